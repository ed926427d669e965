/*
 * Keeps named modules in a map and, beside it, one flat list that shares their layers in the order
 * of insertion. AddModule fills both, and ResetModule mends the list when a reset swaps a module's
 * layers, so SplitWeights and the base's Load can simply walk layers_.
 */
#include "gk4nn/core/model.h"

#include <algorithm>

namespace gk {

void Model::SetPrefix(const std::string& prefix) {
  // The layers are renamed through their modules alone; layers_ holds the same objects, so walking
  // it as well would add the prefix twice.
  for (const auto& [name, module] : modules_) module->SetPrefix(prefix);
}

Weights Model::SplitWeights(std::span<const uint8_t> blob) const {
  Weights weights;
  if (!IsBuilt()) return weights;
  for (const auto& layer : layers_) {
    // With 100 bytes and layers of 60, 30 and 20, the slices have 60, 30 and 10 bytes, and later
    // layers get no entry.
    const size_t size = std::min<size_t>(std::max(layer->WeightSize(), 0), blob.size());
    if (size == 0) continue;
    weights[layer->GetName()].assign(blob.data(), blob.data() + size);
    blob = blob.subspan(size);
  }
  return weights;
}

int Model::AddModule(std::string_view name, std::shared_ptr<Module> module) {
  if (!module || !module->IsBuilt()) return GK_NOT_BUILT;
  if (FindModule(name)) return GK_DUPLICATE_NAME;
  module->SetPrefix(GetName());
  layers_.insert(layers_.end(), module->GetLayers().begin(), module->GetLayers().end());
  modules_.emplace(name, std::move(module));
  return 0;
}

std::shared_ptr<Module> Model::GetModule(std::string_view name) const {
  return modules_.at(std::string(name));
}

void Model::FreezeModule(std::string_view name) {
  if (Module* module = FindModule(name)) module->frozen_ = true;
}

int Model::CallModule(std::string_view name, const Surfaces& inputs, const Surfaces& intermediates,
                      const Surfaces& outputs, bool sync_after) {
  Module* module = FindModule(name);
  return module ? tasks_.Append((*module)(inputs, intermediates, outputs), sync_after) : GK_NOT_BUILT;
}

void Model::Clear() {
  // If modules_ were kept, InsertModule would find the old modules during a hard reset and reset
  // them instead of adding them to the emptied list.
  Module::Clear();
  modules_.clear();
}

int Model::ResetModule(Module& module, ParameterRef record) {
  const Layers before = module.GetLayers();
  const int status = module.Reset(record);
  const Layers& after = module.GetLayers();
  // Pointers are compared, so layers that were reset in place count as unchanged. A failed reset
  // that swapped layers still goes on to update the list.
  if (after == before) return status;
  // The module's layers lie together, where it added them; a module that had none adds its own at the end.
  auto first = layers_.end();
  if (!before.empty()) first = std::find(layers_.begin(), layers_.end(), before.front());
  const auto count = std::min(std::ssize(before), std::distance(first, layers_.end()));
  // With layers_ {a, b, c, d}, before {b, c} and after {x}, this gives {a, x, d}, so the order of
  // the weights holds.
  layers_.insert(layers_.erase(first, first + count), after.begin(), after.end());
  return status;
}

Module* Model::FindModule(std::string_view name) const {
  const auto found = modules_.find(name);
  return found == modules_.end() ? nullptr : found->second.get();
}

}  // namespace gk
