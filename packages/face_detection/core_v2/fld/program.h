// The kernel program of the landmark regressor.
#pragma once

namespace gkrt {
class KernelTable;
}

namespace fld {

const gkrt::KernelTable& Program();

}  // namespace fld
