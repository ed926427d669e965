// The kernel program of background concealment: the two change measures and the block-averaging downscale.
#pragma once

namespace gkrt {
class KernelTable;
}

namespace bc {

const gkrt::KernelTable& Program();

}  // namespace bc
