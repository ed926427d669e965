// The control network of face super resolution.
#include "packages/face_framing/super_resolution/mlp.h"

#include <algorithm>
#include <cstring>

#include "gk4nn/core/logger.h"
#include "gk4nn/core/scoped_timer.h"
#include "gk4nn/core/status.h"
#include "gk4nn/utility/cpu_tensor.h"

namespace sr {
namespace {

// out = weights x + bias, as a 1 x 1 convolution of an in x 1 x 1 tensor.
vt::Values Affine(const vt::Values& x, const std::vector<float>& weights, const std::vector<float>& bias) {
  const int out = static_cast<int>(bias.size()), in = static_cast<int>(x.size());
  const vt::Values product = vt::Conv(x, {in, 1, 1}, weights, {out, in, 1, 1});
  return vt::BroadcastAdd(product, {out, 1, 1}, bias, {out});
}

}  // namespace

Mlp::~Mlp() = default;

// With the defaults the trunk takes 32 * 3 + 32 + 3 * (1024 + 32) = 3296 floats and the blocks 6 *
// 2 * 1056 = 12672, together 15968.
size_t Mlp::FloatCount() const {
  const size_t h = p_.hidden, in = p_.in_features;
  const size_t trunk = h * in + h + (p_.layers > 1 ? (p_.layers - 1) * (h * h + h) : 0);
  return trunk + size_t(p_.blocks) * 2 * (h * h + h);
}

// The shape is checked before the size because FloatCount casts to size_t, where a negative count
// would become huge. Both checks come before the lists are cleared, so a failed check keeps the
// weights loaded earlier. Surplus bytes are ignored.
int Mlp::Load(const void* data, size_t bytes) {
  if (p_.layers < 1 || p_.hidden < 1 || p_.blocks < 0 || p_.in_features < 1) return GK_INVALID_ARGUMENTS;
  if (!data || bytes < FloatCount() * sizeof(float)) return -3;
  const auto* values = static_cast<const uint8_t*>(data);
  // Each call copies the next count floats and moves the shared cursor, so the order of the calls
  // below is the layout of the data. memcpy lets the data have any alignment.
  const auto take = [&](size_t count) {
    std::vector<float> list(count);
    std::memcpy(list.data(), values, count * sizeof(float));
    values += count * sizeof(float);
    return list;
  };
  const size_t h = p_.hidden;
  // Without clearing, a second Load would append, and run_mlp, which loops over the list sizes,
  // would run the old layers too.
  trunk_weights_.clear();
  trunk_biases_.clear();
  for (int l = 0; l < p_.layers; ++l) {
    trunk_weights_.push_back(take(h * (l == 0 ? p_.in_features : h)));
    trunk_biases_.push_back(take(h));
  }
  a_.clear();
  b_.clear();
  c_.clear();
  d_.clear();
  for (int k = 0; k < p_.blocks; ++k) {
    a_.push_back(take(h * h));
    b_.push_back(take(h));
    c_.push_back(take(h * h));
    d_.push_back(take(h));
  }
  return 0;
}

std::vector<std::vector<float>> Mlp::run_mlp(const std::vector<float>& control) const {
  const ScopedTimer timer("sr::Mlp::run_mlp");
  vt::Values x = control;
  if (std::ssize(x) != p_.in_features) {
    GK_LOG(kWarning, "Input X has different channels than `in_channels`");
    x.resize(p_.in_features, 0.0f);
  }
  for (size_t l = 0; l < trunk_weights_.size(); ++l)
    x = vt::Relu(Affine(x, trunk_weights_[l], trunk_biases_[l]));
  std::vector<std::vector<float>> heads;
  for (size_t k = 0; k < a_.size(); ++k) {
    heads.push_back(vt::Sigmoid(Affine(x, a_[k], b_[k])));
    heads.push_back(vt::Tanh(Affine(x, c_[k], d_[k])));
  }
  return heads;
}

gk::Weights Mlp::ShiftWeights(const gk::Weights& weights, const std::vector<std::string>& names,
                              const std::vector<float>& control) const {
  const ScopedTimer timer("sr::Mlp::ShiftWeights");
  gk::Weights result = weights;
  const std::vector<std::vector<float>> heads = run_mlp(control);
  const int h = p_.hidden;
  // Six blocks give 12 heads, so k ends at 5; before Load there are no heads and no entry is
  // changed.
  for (size_t k = 0; k < names.size() && 2 * k + 1 < heads.size(); ++k) {
    // Joining two h x 1 columns on the last axis interleaves them as f0, a0, f1, a1 and so on: 64
    // floats or 256 bytes for h = 32.
    const vt::Values pairs = vt::Concat(heads[2 * k], {h, 1}, heads[2 * k + 1], {h, 1}, -1);
    const auto entry = result.find(names[k]);
    const size_t bytes = pairs.size() * sizeof(float);
    if (entry == result.end() || entry->second.size() < bytes || pairs.empty()) {
      GK_LOG(kWarning, "sr::Mlp::ShiftWeights: no room for the shift weights of %s", names[k].c_str());
      continue;
    }
    std::memcpy(entry->second.data(), pairs.data(), bytes);
  }
  return result;
}

}  // namespace sr
