// The kernel program of the neural-network operators.
#pragma once

namespace gkrt {
class KernelTable;
}

namespace gk::nn {

const gkrt::KernelTable& Program();

}  // namespace gk::nn
