#include "platform/runtime/kernel_objects.h"

#include <atomic>
#include <chrono>

#include "platform/runtime/surfaces.h"

namespace gkrt {

using Kind = ParameterInfo::Kind;

Kernel::Kernel(const ObjectTable& table, const KernelInfo& info)
    : table_(table), run_(info.run), pointers_(info.parameters.size()) {
  for (const ParameterInfo& parameter : info.parameters) {
    Argument& argument = arguments_.emplace_back(Argument{.parameter = parameter});
    if (parameter.kind == Kind::kValue) {
      argument.bytes.resize(parameter.bytes);
    } else {
      argument.indices.resize(parameter.bytes / sizeof(SurfaceIndex));
      argument.surfaces.resize(argument.indices.size());
    }
  }
}

int Kernel::SetKernelArg(uint32_t index, size_t bytes, const void* value) {
  if (index >= arguments_.size()) return GK_INVALID_ARG_INDEX;
  Argument& argument = arguments_[index];
  if (bytes != argument.parameter.bytes) return GK_INVALID_ARG_SIZE;
  if (!value) return GK_NULL_POINTER;
  const auto* source = static_cast<const uint8_t*>(value);
  std::copy_n(source, argument.bytes.size(), argument.bytes.begin());
  // An index's number follows its table pointer. It is read as bytes, which is safe whatever was bound.
  for (size_t i = 0; i < argument.indices.size(); ++i) {
    std::memcpy(&argument.indices[i], source + i * sizeof(SurfaceIndex) + sizeof(void*), sizeof(uint32_t));
  }
  argument.is_set = true;
  return GK_SUCCESS;
}

int Kernel::AssociateThreadSpace(GkThreadSpace*& space) {
  const auto found = table_.Find<ThreadSpace>(space);
  if (!found) return GK_INVALID_THREAD_SPACE;
  space_ = found;
  return GK_SUCCESS;
}

int Kernel::Resolve(Argument& argument, const void*& pointer) {
  if (!argument.is_set) return GK_ARG_NOT_SET;
  if (argument.parameter.kind == Kind::kValue) {
    pointer = argument.bytes.data();
  } else if (argument.parameter.kind == Kind::kSampler) {
    const Binding binding = table_.Lookup(argument.indices[0]);
    if (!binding.is_sampler) return GK_INVALID_OBJECT;
    argument.sampler.linear = binding.linear;
    pointer = &argument.sampler;
  } else {
    for (size_t i = 0; i < argument.indices.size(); ++i) {
      argument.surfaces[i] = {};
      if (argument.indices[i] == 0) continue;
      const auto& storage = in_use_.emplace_back(table_.Lookup(argument.indices[i]).storage.lock());
      if (!storage) return GK_INVALID_OBJECT;
      argument.surfaces[i] = storage->Access();
    }
    pointer = argument.surfaces.data();
  }
  return GK_SUCCESS;
}

int Kernel::Run(Scheduler* scheduler) {
  // With a single thread there is nothing to decide.
  const bool measured = scheduler != nullptr;
  const int threads = measured ? sharing_.Threads(scheduler->Threads()) : 1;
  std::atomic<bool> shared = false;
  Launch launch{.scheduler = threads > 1 ? scheduler : nullptr, .threads = threads, .shared = &shared};
  if (space_) {
    const auto space = space_->lock();
    if (!space) return GK_INVALID_THREAD_SPACE;
    launch.width = space->width;
    launch.height = space->height;
  }
  const int status = Guarded([&] {
    for (size_t i = 0; i < arguments_.size(); ++i) {
      if (const int refused = Resolve(arguments_[i], pointers_[i])) return refused;
    }
    if (launch.width == 0 || launch.height == 0) return static_cast<int>(GK_SUCCESS);
    const auto start = std::chrono::steady_clock::now();
    const int result = run_(launch, pointers_.data());
    if (measured)
      sharing_.Record(shared.load(std::memory_order_relaxed) ? threads : 1,
                      (std::chrono::steady_clock::now() - start).count());
    return result;
  });
  in_use_.clear();
  return status;
}

int Task::AddKernel(GkKernel* kernel) {
  const auto found = table_.Find<Kernel>(kernel);
  if (!found) return GK_INVALID_OBJECT;
  return Guarded([&] {
    kernels_.push_back(found);
    return GK_SUCCESS;
  });
}

int Task::Run(Scheduler* scheduler) {
  for (const auto& entry : kernels_) {
    const auto kernel = entry.lock();
    if (!kernel) return GK_INVALID_OBJECT;
    if (const int status = kernel->Run(scheduler); status < 0) return status;
  }
  return GK_SUCCESS;
}

}  // namespace gkrt
