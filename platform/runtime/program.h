// Kernel programs: tables of named C++ functions, and the adapter that hands each its arguments.
//
//   void Scale(const Launch&, Plane<const float> in, Plane<float> out, float factor);
//   const KernelTable table{{MakeKernel<Scale>("scale")}};
//
// After the launch a kernel may take:
//   Memory, Plane<T>        bound as a SurfaceIndex
//   std::array<Memory, N>   bound as N of them
//   Sampler                 bound as a sampler's index
//   any other plain value   bound as its bytes
// It returns nothing, or a status: a negative one fails the enqueue.
#pragma once

#include <array>
#include <cstring>
#include <initializer_list>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/runtime/gk_runtime.h"
#include "platform/runtime/launch.h"
#include "platform/runtime/plane.h"

namespace gkrt {

struct ParameterInfo {
  enum class Kind { kValue, kSurfaces, kSampler };

  Kind kind;
  size_t bytes;  // as bound
};

struct KernelInfo {
  std::string name;
  std::span<const ParameterInfo> parameters;
  // Each argument points at the value's bytes, at an array of Memory or at a Sampler.
  int (*run)(const Launch& launch, const void* const* arguments);
};

using Kernels = std::vector<KernelInfo>;

// The bytes given to GkDevice::LoadProgram.
struct ProgramCode {
  static constexpr std::array<char, 8> kTag = {'G', 'K', 'C', 'P', 'U', '0', '0', '1'};

  std::array<char, 8> tag = kTag;
  const KernelInfo* kernels = nullptr;
  size_t count = 0;
};

class KernelTable {
 public:
  KernelTable(std::initializer_list<Kernels> groups) {
    for (const Kernels& group : groups) kernels_.insert(kernels_.end(), group.begin(), group.end());
  }

  ProgramCode code() const { return {.kernels = kernels_.data(), .count = kernels_.size()}; }
  const Kernels& kernels() const { return kernels_; }

 private:
  Kernels kernels_;
};

namespace detail {

template <class T>
inline constexpr ParameterInfo kParameter{ParameterInfo::Kind::kValue, sizeof(T)};
template <>
inline constexpr ParameterInfo kParameter<Sampler>{ParameterInfo::Kind::kSampler, sizeof(SurfaceIndex)};
template <size_t N>
inline constexpr ParameterInfo kParameter<std::array<Memory, N>>{ParameterInfo::Kind::kSurfaces,
                                                                 N * sizeof(SurfaceIndex)};
template <>
inline constexpr ParameterInfo kParameter<Memory> = kParameter<std::array<Memory, 1>>;
template <class T>
inline constexpr ParameterInfo kParameter<Plane<T>> = kParameter<Memory>;

template <class T>
T Unpack(const void* argument) {
  static_assert(std::is_trivially_copyable_v<T>);
  if constexpr (requires { T::Chroma(Memory{}); }) {
    return T(*static_cast<const Memory*>(argument));
  } else {
    T value;
    std::memcpy(static_cast<void*>(&value), argument, sizeof(T));
    return value;
  }
}

template <auto kFunction, class Result, class... Args>
KernelInfo Adapt(std::string name, Result (* /*signature*/)(const Launch&, Args...)) {
  static constexpr std::array<ParameterInfo, sizeof...(Args)> kParameters{kParameter<std::decay_t<Args>>...};
  return {std::move(name), kParameters, [](const Launch& launch, const void* const* arguments) {
            return [&]<size_t... kIndex>(std::index_sequence<kIndex...>) {
              if constexpr (std::is_void_v<Result>) {
                kFunction(launch, Unpack<std::decay_t<Args>>(arguments[kIndex])...);
                return 0;
              } else {
                return int{kFunction(launch, Unpack<std::decay_t<Args>>(arguments[kIndex])...)};
              }
            }
            (std::index_sequence_for<Args...>{});
          }};
}

}  // namespace detail

template <auto kFunction>
KernelInfo MakeKernel(std::string name) {
  return detail::Adapt<kFunction>(std::move(name), kFunction);
}

}  // namespace gkrt
