/*
 * Builds a module's layers from a record and turns a call into a task list. Construct and Reset
 * both go through the concrete class's BuildFrom, which places layers by index; operator() starts
 * a fresh tasks_, lets Call fill it through PushInLayer, and hands it out. Because tasks_ is a
 * member, calls on one module must not overlap.
 */
#include "gk4nn/core/module.h"

#include <cstdio>

namespace gk {

void Module::Construct(const std::type_info& type, const char* name, const ModuleContext& context,
                       ParameterRef record) {
  // Type and name come before the build, since PlaceLayer logs with type_ and AdoptLastLayer
  // prefixes with name_.
  type_ = &type;
  name_ = name;
  context_ = context;
  if (!context_.CanBuild()) return;
  const int status = BuildFrom(record);
  if (status != 0) CheckStatus(status, __FILE__, __LINE__, QualifiedName(type).c_str());
  // A positive status is logged but counts as built; a negative one leaves the module unbuilt.
  built_ = status >= 0;
}

int Module::PlaceLayer(size_t index, std::shared_ptr<Layer> (*make)(ParameterRef), ParameterRef record,
                       const LayerMessages& messages) {
  const auto check = [this](int status, const char* message) {
    if (status == 0) return 0;
    return CheckStatus(status, __FILE__, __LINE__, QualifiedName(*type_, "Build").c_str(), message);
  };
  if (index < layers_.size()) {
    GK_RETURN_IF_FAILED(check(layers_[index]->Reset(record), messages.reset));
  } else {
    layers_.push_back(make(record));
    if (const int status = check(AdoptLastLayer(), messages.insert); status < 0) {
      // A layer that failed to build is dropped, so the next build makes a new one at this index
      // instead of resetting it.
      layers_.pop_back();
      return status;
    }
    // The layer went to the end whatever index was asked for: with two layers, index 5 becomes 2.
    index = layers_.size() - 1;
  }
  const ThreadSpace threads = layers_[index]->Threads();
  return check(layers_[index]->SetThreadSpace(threads.width, threads.height, threads.pattern),
               messages.thread_space);
}

int Module::AdoptLastLayer() {
  if (!layers_.back()->IsBuilt()) return GK_NOT_BUILT;
  layers_.back()->SetPrefix(name_);
  return 0;
}

void Module::SetPrefix(const std::string& prefix) {
  name_ = prefix + "/" + name_;
  // Layers got the module's name on adoption, so they take only the new part. With prefix "Net",
  // module "Blur" becomes "Net/Blur"; a layer adopted later gets that whole path at once.
  for (const auto& layer : layers_) layer->SetPrefix(prefix);
}

int Module::OutputPitch() const { return layers_.empty() ? -1 : layers_.back()->OutputPitch(); }

int Module::Reset(ParameterRef record, bool hard) {
  if (hard) {
    GK_LOG(kDebug, "Hard reseting %s", GetName());
    Clear();
    // Build then sees IsBuilt() false, as at construction, and the frozen check below does not
    // stop a hard reset.
    built_ = frozen_ = false;
  }
  if (frozen_) return 0;
  GK_CHECK(BuildFrom(record), "Fail to reset module: %s", GetName());
  if (hard) built_ = true;
  return 0;
}

Tasks Module::operator()(const Surfaces& inputs, const Surfaces& intermediates, const Surfaces& outputs) {
  if (!built_) return Tasks(context_, GK_NOT_BUILT);
  if (std::ssize(intermediates) < intermediate_count_) return Tasks(context_, GK_NOT_ENOUGH_SURFACE);
  // Drops whatever an earlier failed call left behind.
  tasks_ = Tasks(context_);
  if (GK_REPORT(Call(inputs, intermediates, outputs)) < 0) return Tasks(context_, GK_FAILURE);
  return std::move(tasks_);
}

int Module::PushInLayer(size_t index, bool sync_after, const Surfaces& inputs, const Surfaces& outputs) {
  if (index >= layers_.size()) return GK_INVALID_ARGUMENTS;
  const auto& layer = layers_[index];
  GK_CHECK((*layer)(inputs, outputs), "Fail to call %s", layer->GetName());
  GK_CHECK(tasks_.Add(layer, sync_after), "Fail to add %s", layer->GetName());
  return 0;
}

int Module::Load(const Weights& weights) {
  for (const auto& layer : layers_) {
    const auto slice = weights.find(layer->GetName());
    // A layer without an entry is passed over, and names that match no layer are ignored; neither
    // is an error.
    if (slice != weights.end()) GK_CHECK(layer->Load(slice->second), "Failed to load %s", layer->GetName());
  }
  return 0;
}

int Module::WeightSize() const {
  int bytes = 0;
  for (const auto& layer : layers_) bytes += layer->WeightSize();
  return bytes;
}

void Module::Print() const {
  int position = 0;
  for (const auto& layer : layers_) {
    std::printf("[%d] %s\n", ++position, layer->GetName());
    layer->Print();
  }
}

}  // namespace gk
