// A model is a module made of named sub-modules. The order of their insertion is the order of the weights.
#pragma once

#include <span>
#include <string_view>

#include "gk4nn/core/module.h"

namespace gk {

class Model : public Module {
 public:
  // Goes to the sub-modules; the model's own name stays.
  void SetPrefix(const std::string& prefix) override;

  // Cuts a blob into the layers' slices, as far as it reaches. Layer names change when a model is added to
  // another, so split and load once the tree is whole.
  virtual Weights SplitWeights(std::span<const uint8_t> blob) const;

  // Adds a T made from the record, or soft-resets the sub-module of that name.
  template <class T>
  int InsertModule(std::string_view name, const typename T::Parameter& record) {
    if (Module* existing = FindModule(name)) return ResetModule(*existing, record);
    return AddModule(name, std::make_shared<T>(record));
  }
  int AddModule(std::string_view name, std::shared_ptr<Module> module);
  // Throws std::out_of_range for an unknown name.
  std::shared_ptr<Module> GetModule(std::string_view name) const;
  // Soft resets leave a frozen module as it is.
  void FreezeModule(std::string_view name);

 protected:
  // Inside Call: runs a sub-module and joins its kernels to the task list.
  int CallModule(std::string_view name, const Surfaces& inputs, const Surfaces& intermediates,
                 const Surfaces& outputs, bool sync_after = false);
  void Clear() override;

 private:
  Module* FindModule(std::string_view name) const;
  // A soft reset may make a module's layers anew (another family of kernels): the model's list follows.
  int ResetModule(Module& module, ParameterRef record);

  std::map<std::string, std::shared_ptr<Module>, std::less<>> modules_;
};

// The base of a concrete model whose record is P; see ModuleOf.
template <class P>
using ModelOf = ModuleOf<P, Model>;

}  // namespace gk
