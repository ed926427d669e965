// The eye pipelines on the CPU: they touch only the eyes' regions of the frame.
#include "packages/ecc/eye_pipeline.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "gk4nn/core/logger.h"
#include "gk4nn/core/scoped_timer.h"
#include "gk4nn/core/status.h"
#include "gk4nn/ops/half.h"
#include "packages/ecc/model/networks.h"

namespace ecc {
namespace {

constexpr int W = kPlaneWidth, H = kPlaneHeight;

// Also sends a value that is not a number to `lo`, so that no coordinate leaves its plane.
float Clamp(float v, float lo, float hi) { return v >= lo ? std::min(v, hi) : lo; }

// Bilinear sample of a plane with `stride` bytes between neighbours in a row; reads clamp to the edge.
float Sample(const uint8_t* plane, int width, int height, int stride, float x, float y) {
  x = Clamp(x, 0.0f, float(width - 1));
  y = Clamp(y, 0.0f, float(height - 1));
  const int x0 = std::min(int(x), width - 2 < 0 ? 0 : width - 2),
            y0 = std::min(int(y), height - 2 < 0 ? 0 : height - 2);
  const int x1 = std::min(x0 + 1, width - 1), y1 = std::min(y0 + 1, height - 1);
  const float fx = x - x0, fy = y - y0;
  const size_t row = size_t(width) * stride;
  const auto at = [&](int xx, int yy) { return float(plane[yy * row + size_t(xx) * stride]); };
  const float top = at(x0, y0) + fx * (at(x1, y0) - at(x0, y0));
  const float bottom = at(x0, y1) + fx * (at(x1, y1) - at(x0, y1));
  return top + fy * (bottom - top);
}

float SamplePlane(const std::vector<float>& plane, float x, float y) {
  x = Clamp(x, 0.0f, float(W - 1));
  y = Clamp(y, 0.0f, float(H - 1));
  const int x0 = std::min(int(x), W - 2), y0 = std::min(int(y), H - 2);
  const float fx = x - x0, fy = y - y0;
  const float* p = plane.data() + y0 * W + x0;
  const float top = p[0] + fx * (p[1] - p[0]);
  const float bottom = p[W] + fx * (p[W + 1] - p[W]);
  return top + fy * (bottom - top);
}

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

// The reverse of Pack in single precision.
void Unpack(const std::vector<uint8_t>& bytes, int columns, Tensor& t) {
  const size_t pitch = size_t(columns) * 4;
  const int plane_rows = (t.channels + 3) / 4;
  for (int n = 0; n < t.items; ++n) {
    for (int c = 0; c < t.channels; ++c) {
      for (int r = 0; r < t.height; ++r) {
        const size_t y = (size_t(n) * plane_rows + c / 4) * t.height + r;
        std::memcpy(t.Channel(n, c) + size_t(r) * t.width,
                    bytes.data() + y * pitch + size_t(c % 4) * t.width * 4, size_t(t.width) * 4);
      }
    }
  }
}

}  // namespace

std::unique_ptr<EyePipeline> EyePipeline::Create(const gk::ModuleContext& nn, bool fp16,
                                                 std::span<const uint8_t> eccWeights) {
  if (!nn.CanBuild()) return nullptr;
  std::unique_ptr<EyePipeline> pipeline(new EyePipeline(nn.device));
  EyePipeline& e = *pipeline;
  e.nn_ = nn;
  if (!e.nn_.queue && e.nn_.device->CreateQueue(e.nn_.queue) < 0) return nullptr;
  e.fp16_ = fp16;
  const int prec = fp16 ? 1 : 0;
  e.flow_ = std::make_shared<ECC>(ECCParameter{.ctx = e.nn_, .prec = prec});
  e.classifier_ = std::make_shared<EccNG>(EccNGParameter{.ctx = e.nn_, .prec = prec});
  if (!e.flow_->IsBuilt() || !e.classifier_->IsBuilt() ||
      eccWeights.size() != size_t{ECC::kWeightBytes} + EccNG::kWeightBytes) {
    GK_LOG(kError, "The eye networks could not be built for their weights");
    return nullptr;
  }
  if (e.flow_->Load(e.flow_->SplitWeights(eccWeights.first(ECC::kWeightBytes))) < 0 ||
      e.classifier_->Load(e.classifier_->SplitWeights(eccWeights.subspan(ECC::kWeightBytes))) < 0) {
    GK_LOG(kError, "The eye contact weights do not fit their networks");
    return nullptr;
  }
  // Every intermediate holds the largest tensor of both networks.
  e.scratch_ = e.surfaces_.AddMany2D(e.flow_->IntermediateCount(), 1024, 512);
  e.flat_ = e.surfaces_.Add2D(4 * W, 2 * H);
  e.netOut_ = e.surfaces_.Add2D(4 * W, 2 * H);
  e.ngInput_ = e.surfaces_.Add2D(4 * W, 4 * H);
  e.logits_ = e.surfaces_.Add2D(16, 16);
  if (e.surfaces_.Status() < 0) return nullptr;
  return pipeline;
}

EyePipeline::~EyePipeline() = default;

int EyePipeline::CheckRects(const PipelineParameter& p) {
  for (const EyeRect& r : {p.left, p.right}) {
    if (r.width < 8 || r.height < 4 || r.width > kMaxEyeSize || r.height > kMaxEyeSize) {
      GK_LOG(kDebug, "Eye region %dx%d is outside 8x4 to 512x512", r.width, r.height);
      return GK_INVALID_ARGUMENTS;
    }
  }
  return 0;
}

// Tile pixel (u, v) of the eye shows frame point (x + u w / 64, y + v h / 32); the left eye's tile is
// mirrored.
void EyePipeline::Crop(const Nv12View& frame, const PipelineParameter& p) {
  for (int eye = 0; eye < 2; ++eye) {
    const EyeRect& r = RectOf(p, eye);
    const float kx = float(r.width) / W, ky = float(r.height) / H;
    float* red = tiles_.Channel(eye, 0);
    float* green = tiles_.Channel(eye, 1);
    float* blue = tiles_.Channel(eye, 2);
    std::fill_n(tiles_.Channel(eye, 3), kPlaneSize, 0.0f);  // the warp position
    for (int v = 0; v < H; ++v) {
      const float y = r.y + v * ky;
      for (int u = 0; u < W; ++u) {
        const float x = r.x + (eye == 0 ? W - u : u) * kx;
        const float luma = Sample(frame.Luma(), frame.width, frame.height, 1, x, y);
        const float cx = (x - 0.5f) * 0.5f, cy = (y - 0.5f) * 0.5f;
        const float cb =
            Sample(frame.Chroma(), frame.ChromaWidth(), frame.ChromaHeight(), 2, cx, cy) - 128.0f;
        const float cr =
            Sample(frame.Chroma() + 1, frame.ChromaWidth(), frame.ChromaHeight(), 2, cx, cy) - 128.0f;
        // BT.601, limited range, to 0..255, then to -1..1.
        const float l = 1.164f * (luma - 16.0f);
        const int i = v * W + u;
        constexpr float kScale = 2.0f / 255.0f;
        red[i] = Clamp(l + 1.596f * cr, 0, 255) * kScale - 1.0f;
        green[i] = Clamp(l - 0.813f * cr - 0.391f * cb, 0, 255) * kScale - 1.0f;
        blue[i] = Clamp(l + 2.018f * cb, 0, 255) * kScale - 1.0f;
      }
    }
  }
}

void EyePipeline::In(const Nv12View& frame, const PipelineParameter& p, MotionPlanes& motion) {
  if (p.power_saving) {
    // No measurement on this frame: the filter only predicts, one step.
    Filter(nullptr, p, motion);
    return;
  }
  Crop(frame, p);
  Tensor network(2, 4, H, W);
  if (!Flow(network)) {
    Filter(nullptr, p, motion);
    return;
  }
  Filter(&network, p, motion);
  if (p.ng_enabled) {
    const ScopedTimer timer("ecc::EccNG");
    Classify(network);
  }
}

bool EyePipeline::Flow(Tensor& network) {
  const ScopedTimer timer("ecc::ECC");
  Pack(tiles_, fp16_, flat_.width, bytes_);
  if (gk::WriteSurface(flat_, bytes_.data(), bytes_.size()) < 0) return false;
  if ((*flow_)({flat_}, scratch_, {netOut_}).ExecuteSync(5000) < 0) return false;
  bytes_.resize(netOut_.size);
  if (gk::ReadSurface(netOut_, bytes_.data(), bytes_.size()) < 0) return false;
  Unpack(bytes_, netOut_.width, network);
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
    motion.mask[0][i] = motion.mask[1][i] = std::min(lm, rm);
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
      (*classifier_)({ngInput_}, scratch_, {logits_}).ExecuteSync(5000) < 0 ||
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

// out(x, y) = in(x + dx, y + dy) under the mask, with the displacement at the record's weight; the warp
// fades out towards the region's edges so that no seam shows.
void EyePipeline::Out(const Nv12View& frame, const PipelineParameter& p, const MotionPlanes& motion) {
  const float strength = p.weight;
  if (!(strength > 0)) return;
  const ScopedTimer timer("ecc::EyeWarpAndStitch");
  source_.assign(frame.data, frame.data + frame.Bytes());
  const Nv12View source{source_.data(), frame.width, frame.height};
  for (int eye = 0; eye < 2; ++eye) {
    const EyeRect& r = RectOf(p, eye);
    const float sx = float(W) / r.width, sy = float(H) / r.height;
    const float sign = eye == 0 ? -1.0f : 1.0f;    // the left tile was mirrored
    const float offset = eye == 0 ? -1.0f : 0.0f;  // where the mirrored tile's columns fall
    // Displacement (frame pixels) and blend weight at a frame point.
    const auto field = [&](float x, float y, float* dx, float* dy) {
      const float u = (x - r.x) * sx, v = (y - r.y) * sy;
      const float edge = Clamp(std::min({u / 6, (W - 1 - u) / 6, v / 4, (H - 1 - v) / 4}), 0, 1);
      const float pu = u + offset;
      const float m = SamplePlane(motion.mask[eye], pu, v) * edge;
      *dx = sign * SamplePlane(motion.u[eye], pu, v) / sx * strength * p.manual_weight[0];
      *dy = SamplePlane(motion.v[eye], pu, v) / sy * strength * p.manual_weight[1];
      return m;
    };
    const int x0 = std::max(r.x, 0), x1 = std::min(r.x + r.width, frame.width);
    const int y0 = std::max(r.y, 0), y1 = std::min(r.y + r.height, frame.height);
    for (int y = y0; y < y1; ++y) {
      uint8_t* row = frame.Luma() + size_t(y) * frame.width;
      for (int x = x0; x < x1; ++x) {
        float dx, dy;
        const float m = field(float(x), float(y), &dx, &dy);
        if (m <= 0) continue;
        const float before = source.Luma()[size_t(y) * frame.width + x];
        const float warped = Sample(source.Luma(), frame.width, frame.height, 1, x + dx, y + dy);
        row[x] = uint8_t(Clamp(std::lround(before + m * (warped - before)), 0, 255));
      }
    }
    const int cw = frame.ChromaWidth(), ch = frame.ChromaHeight();
    for (int cy = std::max(y0 / 2, 0); cy < std::min((y1 + 1) / 2, ch); ++cy) {
      uint8_t* row = frame.Chroma() + size_t(cy) * cw * 2;
      for (int cx = std::max(x0 / 2, 0); cx < std::min((x1 + 1) / 2, cw); ++cx) {
        float dx, dy;
        const float m = field(2 * cx + 0.5f, 2 * cy + 0.5f, &dx, &dy);
        if (m <= 0) continue;
        for (int k = 0; k < 2; ++k) {
          const float before = source.Chroma()[(size_t(cy) * cw + cx) * 2 + k];
          const float warped = Sample(source.Chroma() + k, cw, ch, 2, cx + dx / 2, cy + dy / 2);
          row[cx * 2 + k] = uint8_t(Clamp(std::lround(before + m * (warped - before)), 0, 255));
        }
      }
    }
  }
}

}  // namespace ecc
