// The kernel program of face super resolution: "reorder" and "highlight".
#pragma once

namespace gkrt {
class KernelTable;
}

namespace sr {

const gkrt::KernelTable& Program();

}  // namespace sr
