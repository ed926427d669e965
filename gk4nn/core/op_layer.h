// The pattern of every concrete layer. A class states only what is its own:
//
//   struct Add : OpLayer<Add, AddParameter> {
//     static constexpr auto kKernel = "Add";  // the base appends "_FP16" when the record's `prec` is 1
//     ThreadSpace Threads() const override;
//     int Call(const Surfaces&, const Surfaces&) override { return Bind(In{0}, In{1}, Out{0}, p_.scale0); }
//   };
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "gk4nn/core/layer.h"

namespace gk {

// The values of a record's `prec`.
constexpr int kSinglePrecision = 0;
constexpr int kHalfPrecision = 1;

template <class Self, class P>
class OpLayer : public Layer {
 public:
  using Parameter = P;

  // A layer that is built, unless the record lacks a device or a program or is refused.
  static std::shared_ptr<Layer> Make(ParameterRef record) {
    const std::shared_ptr<OpLayer> layer = std::make_shared<Self>();
    if (const P* p = record.As<P>()) layer->Construct(*p);
    return layer;
  }

  // Keeps the kernel and the name. A refused record changes nothing. A record of another device or program
  // gives GK_INVALID_ARGUMENTS, or the status that the class names as its kForeignRecord.
  int Reset(ParameterRef record) final {
    const P* p = record.As<P>();
    if (!p || p->ctx.device != context_.device || p->ctx.program != context_.program) {
      if constexpr (requires { Self::kForeignRecord; }) return Self::kForeignRecord;
      return GK_INVALID_ARGUMENTS;
    }
    GK_RETURN_IF_FAILED(Check(*p));
    const P previous = std::exchange(p_, *p);
    const int status = Update();
    if (status < 0) p_ = previous;
    return status;
  }

  const P& parameter() const { return p_; }

 protected:
  // The steps of a build, in order; a reset takes only Check and Update.

  // Refuses a record before it is taken. In a reset, IsBuilt() is true and p_ is still the old record.
  virtual int Check(const P& /*record*/) const { return 0; }
  // Makes the checks that hold only for the choice of the kernel, and what the layer owns.
  virtual int Build() { return 0; }
  // Derives whatever follows from p_.
  virtual int Update() { return 0; }
  virtual std::string KernelName() const {
    std::string name;
    if constexpr (requires { Self::kKernel; }) name = Self::kKernel;
    if constexpr (requires { p_.prec; }) name += p_.prec == kHalfPrecision ? "_FP16" : "";
    return name;
  }

  P p_{};

 private:
  void Construct(const P& record) {
    static std::atomic<int> instances = 0;
    context_ = record.ctx;
    if (!context_.CanBuild()) return;
    int status = Check(record);
    p_ = record;
    if (status >= 0) status = Build();
    if (status >= 0) status = Update();
    if (status != 0) CheckStatus(status, __FILE__, __LINE__, QualifiedName(typeid(Self)).c_str());
    if (status < 0) return;
    kernel_name_ = KernelName();
    name_ = kernel_name_ + ":" + std::to_string(instances++);
    built_ = true;
  }
};

}  // namespace gk
