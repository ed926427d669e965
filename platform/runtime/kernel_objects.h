// Programs, kernels, thread spaces and tasks.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "platform/runtime/object_table.h"
#include "platform/runtime/program.h"
#include "platform/runtime/sharing.h"

namespace gkrt {

struct Program final : GkProgram {
  explicit Program(const ProgramCode& code) : kernels(code.kernels, code.kernels + code.count) {}

  const Kernels kernels;
};

struct ThreadSpace final : GkThreadSpace {
  ThreadSpace(int columns, int rows) : width(columns), height(rows) {}

  // A kernel runs its whole thread space itself, and so keeps the order that it depends on.
  int SelectThreadDependencyPattern(GkDependency pattern) override {
    const bool known = pattern == GkDependency::kNone || pattern == GkDependency::kVerticalWave;
    return known ? GK_SUCCESS : GK_INVALID_ARG_VALUE;
  }

  const int width;
  const int height;
};

class Kernel final : public GkKernel {
 public:
  Kernel(const ObjectTable& table, const KernelInfo& info);

  int SetKernelArg(uint32_t index, size_t bytes, const void* value) override;
  int AssociateThreadSpace(GkThreadSpace*& space) override;

  int Run(Scheduler* scheduler);

 private:
  struct Argument {
    ParameterInfo parameter;
    bool is_set = false;
    std::vector<uint8_t> bytes;     // of a value
    std::vector<uint32_t> indices;  // of surfaces or a sampler
    std::vector<Memory> surfaces;
    Sampler sampler;
  };

  // Finds what the argument's indices stand for now.
  int Resolve(Argument& argument, const void*& pointer);

  const ObjectTable& table_;
  decltype(KernelInfo::run) run_;
  std::vector<Argument> arguments_;
  std::vector<const void*> pointers_;
  std::vector<std::shared_ptr<Storage>> in_use_;
  std::optional<std::weak_ptr<ThreadSpace>> space_;  // without one the kernel is a single thread
  Sharing sharing_;
};

class Task final : public GkTask {
 public:
  explicit Task(const ObjectTable& table) : table_(table) {}

  int AddKernel(GkKernel* kernel) override;
  // Kernels always run one after the other, and at one speed.
  int AddSync() override { return GK_SUCCESS; }
  int SetProperty(const GkTaskProperty& /*property*/) override { return GK_SUCCESS; }

  int Run(Scheduler* scheduler);

 private:
  const ObjectTable& table_;
  std::vector<std::weak_ptr<Kernel>> kernels_;
};

}  // namespace gkrt
