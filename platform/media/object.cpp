#include "platform/media/object.h"

namespace platform {

void Object::Release() const {
  if (references_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

}  // namespace platform
