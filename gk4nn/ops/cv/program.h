// The kernel program of the vision operators.
#pragma once

namespace gkrt {
class KernelTable;
}

namespace gk::vis {

const gkrt::KernelTable& Program();

}  // namespace gk::vis
