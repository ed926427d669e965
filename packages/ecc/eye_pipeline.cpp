// The eye pipelines on the CPU: they touch only the eyes' regions of the frame.
#include "packages/ecc/eye_pipeline.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "gk4nn/core/logger.h"
#include "gk4nn/core/memory_factory.h"
#include "gk4nn/core/scoped_timer.h"
#include "gk4nn/core/status.h"
#include "gk4nn/ops/half.h"
#include "gk4nn/utility/dbg/dumper.h"
#include "packages/ecc/model/eye_stages.h"
#include "packages/ecc/model/networks.h"
#include "packages/face_detection/record/limits.h"

namespace ecc {
namespace {

constexpr int W = kPlaneWidth, H = kPlaneHeight;

// Also sends a value that is not a number to `lo`, so that no coordinate leaves its plane.
float Clamp(float v, float lo, float hi) { return v >= lo ? std::min(v, hi) : lo; }

// A tile plane of the network's output, sampled with edges clamped: the warp of the classifier's input.
float SampleTile(const float* plane, float x, float y) {
  x = Clamp(x, 0.0f, float(W - 1));
  y = Clamp(y, 0.0f, float(H - 1));
  const int x0 = std::min(int(x), W - 2), y0 = std::min(int(y), H - 2);
  const float fx = x - x0, fy = y - y0;
  const float* p = plane + y0 * W + x0;
  const float top = p[0] + fx * (p[1] - p[0]);
  const float bottom = p[W] + fx * (p[W + 1] - p[W]);
  return top + fy * (bottom - top);
}

const EyeRect& RectOf(const PipelineParameter& p, int eye) { return eye == 0 ? p.left : p.right; }

// The image of a surface `columns` floats wide that holds the tensor's items one below the other, four
// planes to a row of planes, in single or half precision.
void Pack(const Tensor& t, bool half, int columns, std::vector<uint8_t>& bytes) {
  const size_t pitch = size_t(columns) * 4;
  const int plane_rows = (t.channels + 3) / 4;
  bytes.assign(pitch * t.items * plane_rows * t.height, 0);
  for (int n = 0; n < t.items; ++n) {
    for (int c = 0; c < t.channels; ++c) {
      for (int r = 0; r < t.height; ++r) {
        const size_t y = (size_t(n) * plane_rows + c / 4) * t.height + r;
        const float* from = t.Channel(n, c) + size_t(r) * t.width;
        uint8_t* row = bytes.data() + y * pitch;
        if (half) {
          gk::Convert(from, t.width, reinterpret_cast<gk::Half*>(row) + size_t(c % 4) * t.width);
        } else {
          std::memcpy(row + size_t(c % 4) * t.width * 4, from, size_t(t.width) * 4);
        }
      }
    }
  }
}

// The reverse of Pack.
void Unpack(const std::vector<uint8_t>& bytes, bool half, int columns, Tensor& t) {
  const size_t pitch = size_t(columns) * 4;
  const int plane_rows = (t.channels + 3) / 4;
  for (int n = 0; n < t.items; ++n) {
    for (int c = 0; c < t.channels; ++c) {
      for (int r = 0; r < t.height; ++r) {
        const size_t y = (size_t(n) * plane_rows + c / 4) * t.height + r;
        const uint8_t* row = bytes.data() + y * pitch;
        float* to = t.Channel(n, c) + size_t(r) * t.width;
        if (half) {
          gk::Convert(reinterpret_cast<const gk::Half*>(row) + size_t(c % 4) * t.width, t.width, to);
        } else {
          std::memcpy(to, row + size_t(c % 4) * t.width * 4, size_t(t.width) * 4);
        }
      }
    }
  }
}

// Downloads a whole surface; false when it fails.
bool Read(const gk::Surface& surface, std::vector<uint8_t>& bytes) {
  bytes.resize(surface.size);
  return gk::ReadSurface(surface, bytes.data(), bytes.size()) >= 0;
}

}  // namespace

std::unique_ptr<EyePipeline> EyePipeline::Create(const gk::ModuleContext& nn, GkProgram* cv, GkProgram* sp,
                                                 bool fp16, std::span<const uint8_t> eccWeights,
                                                 std::span<const uint8_t> refineryWeights) {
  if (!nn.CanBuild() || !cv || !sp) {
    GK_LOG(kError, "Eye contact correction needs its three kernel programs");
    return nullptr;
  }
  std::unique_ptr<EyePipeline> pipeline(new EyePipeline(nn.device));
  EyePipeline& e = *pipeline;
  e.nn_ = nn;
  if (!e.nn_.queue && e.nn_.device->CreateQueue(e.nn_.queue) < 0) return nullptr;
  e.cv_ = {.device = nn.device, .program = cv, .queue = e.nn_.queue};
  e.sp_ = {.device = nn.device, .program = sp, .queue = e.nn_.queue};
  e.fp16_ = fp16;
  // The refinement network too runs with only the channels that its weights use.
  e.refineryChannels_ = EccRefineryNet::LiveChannels(refineryWeights);
  e.refineryWeights_ =
      EccRefineryNet::Narrow(refineryWeights, EccRefineryNetParameter{}.base_channels, e.refineryChannels_);
  const int prec = fp16 ? 1 : 0;
  if (eccWeights.size() != size_t{ECC::kWeightBytes} + EccNG::kWeightBytes) {
    GK_LOG(kError, "The eye contact weights do not fit their networks");
    return nullptr;
  }
  // The networks run with only the channels that their weights use.
  const std::span<const uint8_t> flowWeights = eccWeights.first(ECC::kWeightBytes);
  const std::span<const uint8_t> classifierWeights = eccWeights.subspan(ECC::kWeightBytes);
  e.flow_ = std::make_shared<ECC>(
      ECCParameter{.ctx = e.nn_, .live_channels = ECC::LiveChannels(flowWeights), .prec = prec});
  e.classifier_ = std::make_shared<EccNG>(
      EccNGParameter{.ctx = e.nn_, .live_channels = EccNG::LiveChannels(classifierWeights), .prec = prec});
  if (!e.flow_->IsBuilt() || !e.classifier_->IsBuilt()) {
    GK_LOG(kError, "The eye networks could not be built for their weights");
    return nullptr;
  }
  if (e.flow_->Load(e.flow_->SplitWeights(flowWeights)) < 0 ||
      e.classifier_->Load(e.classifier_->SplitWeights(classifierWeights)) < 0) {
    GK_LOG(kError, "The eye contact weights do not fit their networks");
    return nullptr;
  }
  // Every intermediate holds the largest tensor of both networks.
  e.scratch_ = e.surfaces_.AddMany2D(e.flow_->IntermediateCount(), 1024, 512);
  e.flat_ = e.surfaces_.Add2D(4 * W, 2 * H);
  e.netOut_ = e.surfaces_.Add2D(4 * W, 2 * H);
  e.ngInput_ = e.surfaces_.Add2D(4 * W, 4 * H);
  e.logits_ = e.surfaces_.Add2D(16, 16);
  e.mirrored_ = e.surfaces_.Add2D(kCropSize, kCropSize, gk::Format::kBgra);
  for (int eye = 0; eye < 2; ++eye) {
    e.crops_[eye] = e.surfaces_.Add2D(kCropSize, kCropSize, gk::Format::kBgra);
    e.eyes_[eye] = e.surfaces_.Add2D(W, H, gk::Format::kBgra);
    e.warps_[eye] = e.surfaces_.Add2D(kCropSize, kCropSize, gk::Format::kBgra);
  }
  e.motionSurfaces_ = e.surfaces_.AddMany2D(6, W, H);
  // As the stages use them: the unified motion, the fields of the eye in hand, both eyes in NV12, the
  // blur and sharpening of an eye, the weights.
  for (int i = 0; i < EyeWrapAndStitch::kIntermediates; ++i) {
    const bool nv12 = i == 4 || i == 5, colour = i == 10 || i == 11 || i == 24;
    // The refinement's full-size eye planes and its network's working tensors are larger.
    const int width = i == 0               ? 4 * W
                      : i == 8 || i == 9   ? 3 * kCropSize
                      : i >= 14 && i <= 19 ? 1024
                                           : kCropSize;
    const int height = i == 0 ? 512 : i == 14 ? 2048 : i >= 15 && i <= 19 ? 1024 : kCropSize;
    e.wrapScratch_.push_back(e.surfaces_.Add2D(width, height,
                                               nv12     ? gk::Format::kNv12
                                               : colour ? gk::Format::kBgra
                                                        : gk::Format::kR32Float));
  }
  if (e.surfaces_.Status() < 0) {
    GK_LOG(kError, "The eye surfaces could not be made");
    return nullptr;
  }
  return pipeline;
}

EyePipeline::~EyePipeline() = default;

// Thresholds measured on the validation faces through the networks: the lid opening's share of the tile
// is at most 0.04 for nine in ten closed eyes and at least 0.05 for nine in ten open ones; in the eye's
// middle, dark lenses leave a mean luma step of under 3 and a 5-95% spread of under 21 levels for three in
// four, plain eyes over 3.6 and 30 for nineteen in twenty.
EyeSafety EyeSafety::Of(const Tensor& tiles, const Tensor& network) {
  constexpr float kOpening[4] = {0.03f, 0.05f, 0.0f, 1.0f};
  constexpr float kTexture[4] = {2.5f, 4.0f, 0.0f, 1.0f};
  constexpr float kSpread[4] = {20.0f, 35.0f, 0.0f, 1.0f};
  // The eyes' difference against their common movement (at least a pixel), as the network gives them; the
  // motion filter's blend leaves 0.4 of the difference. The eyes of a face looking aside differ by up to
  // twice their common movement; eyes that move apart differ by far more.
  constexpr float kDisagreement[4] = {2.5f, 5.0f, 1.0f, 0.0f};
  EyeSafety s;
  float opening = 1, texture = 0, spread = 0;
  float move[2][2] = {};  // per eye, in the frame's sense: horizontal, vertical
  for (int eye = 0; eye < 2; ++eye) {
    // The lid opening, and the motion where the lids are open.
    const float* dy = network.Channel(eye, 0);
    const float* dx = network.Channel(eye, 1);
    const float* lid = network.Channel(eye, 2);
    double area = 0, u = 0, v = 0;
    for (int i = 0; i < kPlaneSize; ++i) {
      const float m = std::isfinite(lid[i]) ? 1.0f / (1.0f + std::exp(-lid[i])) : 0.0f;
      area += m;
      if (std::isfinite(dx[i]) && std::isfinite(dy[i])) {
        u += m * dx[i];
        v += m * dy[i];
      }
    }
    opening = std::min(opening, float(area / kPlaneSize));
    move[eye][0] = float(area > 1 ? (eye == 0 ? -u : u) / area : 0);  // the left tile is mirrored
    move[eye][1] = float(area > 1 ? v / area : 0);
    // Luma in 0..255 of the eye's middle: its mean step between neighbours and its spread.
    std::vector<float> luma;
    double steps = 0;
    int count = 0;
    const auto at = [&](int r, int c) {
      const int i = r * W + c;
      const float y = 0.299f * tiles.Channel(eye, 0)[i] + 0.587f * tiles.Channel(eye, 1)[i] +
                      0.114f * tiles.Channel(eye, 2)[i];
      return (y + 1) * 127.5f;
    };
    for (int r = 6; r < 26; ++r) {
      for (int c = 12; c < 52; ++c) {
        luma.push_back(at(r, c));
        if (c + 1 < 52) steps += std::abs(at(r, c + 1) - at(r, c)), ++count;
        if (r + 1 < 26) steps += std::abs(at(r + 1, c) - at(r, c)), ++count;
      }
    }
    std::sort(luma.begin(), luma.end());
    texture += float(2 * steps / count) / 2;
    spread += (luma[luma.size() * 95 / 100] - luma[luma.size() * 5 / 100]) / 2;
  }
  s.open = face::LimitsToWeight(opening, kOpening);
  s.lens = face::LimitsToWeight(texture, kTexture) * face::LimitsToWeight(spread, kSpread);
  const float common = std::hypot(move[0][0] + move[1][0], move[0][1] + move[1][1]) / 2;
  const float apart = std::hypot(move[0][0] - move[1][0], move[0][1] - move[1][1]);
  s.agree = face::LimitsToWeight(apart / std::max(common, 1.0f), kDisagreement);
  return s;
}

int EyePipeline::CheckRects(const PipelineParameter& p) {
  constexpr const char* kName = "ecc::InStreamer::Build";
  // Too large is reported before too small, for either eye.
  for (int eye = 0; eye < 2; ++eye) {
    const EyeRect& r = RectOf(p, eye);
    // The extended crop, too, must fit the crop surfaces.
    if (r.width > kMaxEyeSize || r.height > kMaxEyeSize || r.height + p.extended[2 * eye + 1] > kMaxEyeSize)
      return gk::CheckStatus(GK_NOT_ENOUGH_MEMORY, __FILE__, __LINE__, kName, "Eye size too large");
  }
  for (int eye = 0; eye < 2; ++eye) {
    const EyeRect& r = RectOf(p, eye);
    if (r.width < 8 || r.height < 4)
      return gk::CheckStatus(GK_NOT_BUILT, __FILE__, __LINE__, kName, "Eye size too small");
  }
  // The expanded motion planes, H + 2 x margin rows, must fit their surfaces too.
  if (p.extended[1] < 0 || p.extended[3] < 0 || p.margin > (kMaxEyeSize - kPlaneHeight) / 2) {
    return gk::CheckStatus(GK_INVALID_ARGUMENTS, __FILE__, __LINE__, kName,
                           "Eye extension or margin out of range");
  }
  return 0;
}

int EyePipeline::In(const gk::Surface& frame, const PipelineParameter& p, MotionPlanes& motion) {
  const ScopedTimer timer("ecc::InStreamer");
  const EyeCropAndNormalizeParameter record{.ctx = nn_,
                                            .cv = cv_,
                                            .x = {p.left.x, p.right.x},
                                            .y = {p.left.y, p.right.y},
                                            .width = {p.left.width, p.right.width},
                                            .height = {p.left.height, p.right.height},
                                            .extended = p.extended,
                                            .warp_position = p.warp_position,
                                            .fp16 = fp16_ ? 1 : 0};
  if (!crop_) {
    crop_ = std::make_shared<EyeCropAndNormalize>(record);
    if (!crop_->IsBuilt()) {
      crop_.reset();
      return GK_NOT_BUILT;
    }
  } else {
    GK_RETURN_IF_FAILED(crop_->Reset(record));
  }
  GK_RETURN_IF_FAILED(
      Execute((*crop_)({frame}, {mirrored_}, {crops_[0], crops_[1], eyes_[0], eyes_[1], flat_}), false));
  if (p.power_saving) {
    // No measurement on this frame: the filter only predicts, one step.
    Filter(nullptr, p, motion);
    return 0;
  }
  Tensor network(2, 4, H, W);
  if (!Read(flat_, bytes_) || !Flow(network)) {
    Filter(nullptr, p, motion);
    return 0;
  }
  Unpack(bytes_, fp16_, flat_.width, tiles_);
  safety_ = EyeSafety::Of(tiles_, network);
  Filter(&network, p, motion);
  if (p.ng_enabled) {
    const ScopedTimer classify("ecc::EccNG");
    Classify(network);
  }
  return 0;
}

bool EyePipeline::Flow(Tensor& network) {
  const ScopedTimer timer("ecc::ECC");
  if (Execute((*flow_)({flat_}, scratch_, {netOut_}), false) < 0) return false;
  std::vector<uint8_t> out;
  if (!Read(netOut_, out)) return false;
  Unpack(out, false, netOut_.width, network);
  return true;
}

void EyePipeline::Filter(const Tensor* network, const PipelineParameter& p, MotionPlanes& motion) {
  const float g = p.glass_weight;
  const float alpha = (1.0f - g / 2) * p.mv_filter[0], beta = p.mv_filter[1], dt = p.mv_filter[2];
  // Filtered tile planes, in the tiles' own orientation: [tile][vertical, horizontal, mask].
  std::array<std::array<std::vector<float>, 3>, 2> planes;
  for (int tile = 0; tile < 2; ++tile) {
    for (int c = 0; c < 3; ++c) {
      std::vector<float>& out = planes[tile][c];
      out.resize(kPlaneSize);
      AlphaBetaState* state = &filter_[(size_t(tile) * 3 + c) * kPlaneSize];
      for (int i = 0; i < kPlaneSize; ++i) {
        if (network) {
          float z = network->Channel(tile, c)[i];
          if (c == 2) z = 1.0f / (1.0f + std::exp(-z));  // the lid opening's logit to a mask
          if (!std::isfinite(z)) z = 0;
          out[i] = AlphaBetaStep(&state[i], z, alpha, beta, dt);
        } else {
          state[i].position += state[i].velocity * p.frame_step;
          out[i] = state[i].position;
        }
      }
    }
  }
  // One mask for both eyes, the smaller of the two where the tiles show the same part of an eye.
  std::vector<float>& mask = planes[1][2];
  for (int i = 0; i < kPlaneSize; ++i) mask[i] = std::min(planes[0][2][i], mask[i]);
  planes[0][2] = mask;
  // The left tile mirrored back, so that both eyes' planes lie as the frame does.
  for (auto& plane : planes[0]) {
    for (int r = 0; r < H; ++r) std::reverse(plane.begin() + r * W, plane.begin() + (r + 1) * W);
  }
  // Each eye's motion blended with the other's: horizontal motion has opposite signs in the two tiles.
  const float b = (1.0f - g) * p.mvf_blending + g * p.mvf_glass_blending;
  const float own = 1.0f - b / 2, other = b / 2;
  for (int i = 0; i < kPlaneSize; ++i) {
    const float lv = planes[0][0][i], lu = planes[0][1][i], lm = planes[0][2][i];
    const float rv = planes[1][0][i], ru = planes[1][1][i], rm = planes[1][2][i];
    motion.u[0][i] = own * lu - other * ru;
    motion.u[1][i] = -other * lu + own * ru;
    motion.v[0][i] = own * lv + other * rv;
    motion.v[1][i] = other * lv + own * rv;
    motion.mask[0][i] = lm;
    motion.mask[1][i] = rm;
  }
}

void EyePipeline::Classify(const Tensor& network) {
  // The two tiles above each other, then the same tiles warped by the network's own motion.
  Tensor input(1, 8, 2 * H, W);
  for (int tile = 0; tile < 2; ++tile) {
    const float* dy = network.Channel(tile, 0);
    const float* dx = network.Channel(tile, 1);
    for (int c = 0; c < 4; ++c) {
      const float* src = tiles_.Channel(tile, c);
      float* plain = input.Channel(0, c) + tile * kPlaneSize;
      float* warped = input.Channel(0, 4 + c) + tile * kPlaneSize;
      std::copy_n(src, kPlaneSize, plain);
      if (c == 3) continue;  // channel 7 stays zero
      for (int v = 0; v < H; ++v) {
        for (int u = 0; u < W; ++u) {
          const int i = v * W + u;
          warped[i] = SampleTile(src, u + dx[i], v + dy[i]);
        }
      }
    }
  }
  std::array<float, 16 * 16> logits{};
  Pack(input, fp16_, ngInput_.width, bytes_);
  if (gk::WriteSurface(ngInput_, bytes_.data(), bytes_.size()) < 0 ||
      Execute((*classifier_)({ngInput_}, scratch_, {logits_}), false) < 0 ||
      gk::ReadSurface(logits_, logits.data(), sizeof logits) < 0) {
    return;  // the last probabilities stay
  }
  // A softmax that cannot overflow; a result that is not a number keeps the last one.
  const float top = std::max({logits[0], logits[1], logits[2]});
  std::array<float, 3> e{};
  float sum = 0;
  for (int k = 0; k < 3; ++k) sum += e[k] = std::exp(logits[k] - top);
  if (!std::isfinite(sum) || sum <= 0) return;
  for (int k = 0; k < 3; ++k) probabilities_[k] = e[k] / sum;
  GK_LOG(kDebug, "ECC classifier: %.3f %.3f %.3f", probabilities_[0], probabilities_[1], probabilities_[2]);
}

int EyePipeline::Out(const gk::Surface& frame, const PipelineParameter& p, const MotionPlanes& motion) {
  if (!(p.weight > 0)) return 0;
  const ScopedTimer timer("ecc::OutStreamer");
  const std::vector<float>* planes[6] = {&motion.u[0], &motion.v[0], &motion.mask[0],
                                         &motion.u[1], &motion.v[1], &motion.mask[1]};
  for (int i = 0; i < 6; ++i) {
    GK_RETURN_IF_FAILED(
        gk::WriteSurface(motionSurfaces_[i], planes[i]->data(), planes[i]->size() * sizeof(float)));
  }
  const EyeWrapAndStitchParameter record{.ctx = nn_,
                                         .cv = cv_,
                                         .sp = sp_,
                                         .margin = p.margin,
                                         .extended = p.extended,
                                         .x = {p.left.x, p.right.x},
                                         .y = {p.left.y, p.right.y},
                                         .width = {p.left.width, p.right.width},
                                         .height = {p.left.height, p.right.height},
                                         .strength = p.weight,
                                         .glass_weight = p.glass_weight,
                                         .manual_weight_x = p.manual_weight[0],
                                         .manual_weight_y = p.manual_weight[1],
                                         .gradual_mask = p.gradual_mask_enabled ? 1 : 0,
                                         .mask_radius = p.gradual_mask_radius,
                                         .mask_slope = p.gradual_mask_slope,
                                         .refinery_fp16 = p.refinery_fp16 ? 1 : 0,
                                         .refinery_enabled = p.refinery_enabled ? 1 : 0,
                                         .refinery_channels = refineryChannels_};
  if (!wrap_) {
    wrap_ = std::make_shared<EyeWrapAndStitch>(record);
    if (!wrap_->IsBuilt()) {
      wrap_.reset();
      return GK_NOT_BUILT;
    }
    // The refinement network's weights, kept since: its module is frozen.
    GK_RETURN_IF_FAILED(wrap_->Load(wrap_->SplitWeights(refineryWeights_)));
    refineryWeights_ = {};
  } else {
    GK_RETURN_IF_FAILED(wrap_->Reset(record));
  }
  gk::Surfaces inputs{crops_[0], crops_[1]};
  inputs.insert(inputs.end(), motionSurfaces_.begin(), motionSurfaces_.end());
  return Execute((*wrap_)(inputs, wrapScratch_, {frame, warps_[0], warps_[1]}), true);
}

TaskShape TaskShape::Of(const std::string& pattern, bool turbo) {
  TaskShape shape{.turbo = turbo};
  if (pattern.empty()) return shape;
  const std::vector<std::string> pieces = gk::SplitString(pattern, ',');
  if (pieces.empty()) return shape;
  shape.in = pieces.front();
  shape.out = pieces.back();
  GK_LOG(kDebug, "Ecc task0 overwhelm pattern: %s", shape.in.c_str());
  GK_LOG(kDebug, "Ecc task1 overwhelm pattern: %s", shape.out.c_str());
  return shape;
}

int EyePipeline::Execute(gk::Tasks tasks, bool out) const {
  // At most 16 kernels to a runtime task, cut where the pattern says.
  GK_RETURN_IF_FAILED(tasks.SetBatch({.kernels_per_task = gk::Tasks::kMaxKernelsPerTask, .cut_level = 0}));
  if (shape_.turbo) tasks.EnableTurbo();
  const std::string& pattern = out ? shape_.out : shape_.in;
  if (!pattern.empty()) tasks.SetSplit(pattern);
  return tasks.ExecuteSync(5000);
}

void EyePipeline::DebugDump() const {
  gk::Dumper& dumper = gk::Dumper::Instance();
  dumper.DumpOpticalFlow(0, "mv0_filtered", motionSurfaces_[0], motionSurfaces_[1]);
  dumper.DumpOpticalFlow(0, "mv1_filtered", motionSurfaces_[3], motionSurfaces_[4]);
  dumper.DumpImage(0, "mask0_filtered", motionSurfaces_[2]);
  dumper.DumpImage(0, "mask1_filtered", motionSurfaces_[5]);
  dumper.DumpImage(0, "eye_crop_left_ext", crops_[0]);
  dumper.DumpImage(0, "eye_crop_right_ext", crops_[1]);
  dumper.DumpImage(1, "ecc_in", flat_);
  dumper.DumpImage(1, "ecc_out", netOut_);
  dumper.DumpImage(0, "left_eye_resize", eyes_[0]);
  dumper.DumpImage(0, "right_eye_resize", eyes_[1]);
  dumper.DumpImage(0, "left_eye_warp", warps_[0]);
  dumper.DumpImage(0, "right_eye_warp", warps_[1]);
  dumper.DumpImage(0, "extended_uv", wrapScratch_[0]);
  dumper.DumpImage(0, "refinerynetoutput", wrapScratch_[25]);  // of the last refined frame
}

}  // namespace ecc
