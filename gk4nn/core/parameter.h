// What all parameter records of modules and layers have in common.
#pragma once

#include <typeinfo>

#include "platform/runtime/gk_runtime.h"

namespace gk {

// The first field, `ctx`, of every record.
struct ModuleContext {
  GkDevice* device = nullptr;
  GkProgram* program = nullptr;
  GkQueue* queue = nullptr;

  bool CanBuild() const { return device && program; }
};

// Refers to a record of any class, and gives it back only as that class.
class ParameterRef {
 public:
  template <class P>
  ParameterRef(const P& record) : record_(&record), type_(&typeid(P)) {}

  template <class P>
  const P* As() const {
    return *type_ == typeid(P) ? static_cast<const P*>(record_) : nullptr;
  }

 private:
  const void* record_;
  const std::type_info* type_;
};

}  // namespace gk
