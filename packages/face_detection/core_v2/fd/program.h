// The kernel program of the cascade face detector.
#pragma once

namespace gkrt {
class KernelTable;
}

namespace fd {

const gkrt::KernelTable& Program();

}  // namespace fd
