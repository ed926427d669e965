// Template matching by a diamond search, and the rectangle's Kalman filters.
#include "face_library/tracking/block_matcher.h"

#include <cmath>

#include "face_library/image/gray_resize.h"

namespace kvo {
namespace {

// The columns of each row that the disc of the mask covers.
constexpr std::array<std::pair<int, int>, BLOCK_SIZE> kMaskRows = {{{5, 10},
                                                                    {3, 12},
                                                                    {2, 13},
                                                                    {1, 14},
                                                                    {1, 14},
                                                                    {0, 15},
                                                                    {0, 15},
                                                                    {0, 15},
                                                                    {0, 15},
                                                                    {0, 15},
                                                                    {0, 15},
                                                                    {1, 14},
                                                                    {1, 14},
                                                                    {2, 13},
                                                                    {3, 12},
                                                                    {5, 10}}};

constexpr int kNoMove = 4;
constexpr int kMaxMoves = 256;
constexpr std::array<std::pair<int, int>, 9> kPattern = {
    {{0, -2}, {-1, -1}, {1, -1}, {-2, 0}, {0, 0}, {2, 0}, {-1, 1}, {1, 1}, {0, 2}}};
// The points worth evaluating after each move: the others were seen before it.
constexpr std::array<uint16_t, 9> kEvaluatedAfter = {0b000101111, 0b000001011, 0b000100101,
                                                     0b101001011, 0b111101111, 0b110100101,
                                                     0b101001000, 0b110100000, 0b111101000};

uint32_t Cost(const uint8_t* block, int block_stride, const uint8_t* image, int stride) {
  uint32_t sum = 0;
  for (int r = 0; r < BLOCK_SIZE; ++r) {
    const uint8_t* const t = block + r * block_stride;
    const uint8_t* const i = image + ptrdiff_t{r} * stride;
    for (int c = kMaskRows[r].first; c <= kMaskRows[r].second; ++c) {
      const int d = t[c] - i[c];
      sum += static_cast<uint32_t>(d * d);
    }
  }
  return sum;
}

}  // namespace

int TemplateVariance(const uint8_t* block, int stride) {
  int64_t n = 0, sum = 0, sumsq = 0;
  for (int r = 0; r < BLOCK_SIZE; ++r) {
    for (int c = kMaskRows[r].first; c <= kMaskRows[r].second; ++c) {
      const int v = block[r * stride + c];
      ++n, sum += v, sumsq += v * v;
    }
  }
  if (n == 0) return -1;
  const int64_t mean = sum / n;
  return static_cast<int>(sumsq / n - mean * mean);
}

int MatchThreshold(int variance) { return variance * 80000 / 1296; }

SearchResult DiamondSearch(const uint8_t* block, int block_stride, const uint8_t* image, int width,
                           int height, int stride) {
  const auto fits = [&](int x, int y) {
    return x >= 0 && y >= 0 && x + BLOCK_SIZE <= width && y + BLOCK_SIZE <= height;
  };
  const auto cost_at = [&](int x, int y) {
    return Cost(block, block_stride, image + ptrdiff_t{y} * stride + x, stride);
  };
  const int x0 = (width - BLOCK_SIZE) / 2, y0 = (height - BLOCK_SIZE) / 2;
  if (!fits(x0, y0)) return {};
  int x = x0, y = y0, move = kNoMove;
  uint32_t best = cost_at(x, y);
  // Equal costs can lead the search around in a circle on a flat picture: the number of moves is bounded.
  for (int step = 2, moves = 0; step > 0 && moves < kMaxMoves; ++moves) {
    int winner = kNoMove;
    uint32_t winner_cost = best;
    for (int point = 0; point < 9; ++point) {
      if (point == kNoMove || !(kEvaluatedAfter[move] >> point & 1)) continue;
      const int px = x + kPattern[point].first * step, py = y + kPattern[point].second * step;
      if (!fits(px, py)) continue;
      const uint32_t cost = cost_at(px, py);
      // The lower point number wins a tie, also against the centre.
      if (cost < winner_cost || (cost == winner_cost && point < winner)) winner = point, winner_cost = cost;
    }
    if (winner == kNoMove) {
      step /= 2;
      move = kNoMove;
      continue;
    }
    x += kPattern[winner].first * step;
    y += kPattern[winner].second * step;
    best = winner_cost;
    move = winner;
  }
  constexpr std::array<std::pair<int, int>, 5> kCross = {{{0, -1}, {-1, 0}, {0, 0}, {1, 0}, {0, 1}}};
  int fx = x, fy = y;
  uint32_t final_cost = best;
  int final_index = 2;
  for (int i = 0; i < 5; ++i) {
    if (i == 2) continue;
    const int px = x + kCross[i].first, py = y + kCross[i].second;
    if (!fits(px, py)) continue;
    const uint32_t cost = cost_at(px, py);
    if (cost < final_cost || (cost == final_cost && i < final_index)) {
      final_cost = cost, final_index = i, fx = px, fy = py;
    }
  }
  return {.cost = final_cost, .dx = fx - x0, .dy = fy - y0};
}

int block_matcher::update_block_template(const kvo_image& gray_image, const kvo_rect& block_region) {
  has_template_ = false;
  KVO_CHECK(block_image_.create(BLOCK_SIZE, BLOCK_SIZE, BLOCK_SIZE));
  KVO_ASSERT(block_image_.data != nullptr);  // what a successful create gives, spelt out for the analyser
  KVO_CHECK(crop_resize_grayimage_nn(gray_image.data, gray_image.width, gray_image.height, gray_image.stride,
                                     (const kvo_rect*)&block_region, block_image_.data, BLOCK_SIZE,
                                     BLOCK_SIZE, BLOCK_SIZE));
  scale_x_ = static_cast<float>(BLOCK_SIZE) / (block_region.right - block_region.left);
  scale_y_ = static_cast<float>(BLOCK_SIZE) / (block_region.bottom - block_region.top);
  threshold_ = MatchThreshold(TemplateVariance(block_image_.data, BLOCK_SIZE));
  has_template_ = true;
  lost_ = false;
  return kvo_success;
}

int block_matcher::sample_match_image(const kvo_image& gray_image, const kvo_rect& search_region) {
  const int resize_w = static_cast<int>((search_region.right - search_region.left) * scale_x_ + 0.5f);
  const int resize_h = static_cast<int>((search_region.bottom - search_region.top) * scale_y_ + 0.5f);
  KVO_CHECK(match_image_.create(resize_w, resize_h, resize_w));
  KVO_CHECK(crop_resize_grayimage_nn(gray_image.data, gray_image.width, gray_image.height, gray_image.stride,
                                     (const kvo_rect*)&search_region, match_image_.data, match_image_.width,
                                     match_image_.height, match_image_.stride));
  return kvo_success;
}

int block_matcher::match(const kvo_image& gray_image, const kvo_rect& search_region, kvo_rect& rect) {
  KVO_CHECK_COND(has_template_, kvo_err_invalid_status);
  KVO_CHECK(sample_match_image(gray_image, search_region));
  const SearchResult found = DiamondSearch(block_image_.data, BLOCK_SIZE, match_image_.data,
                                           match_image_.width, match_image_.height, match_image_.stride);
  if (!(found.cost < static_cast<uint32_t>(std::max(threshold_, 0)))) {
    lost_ = true;
    return kvo_success;
  }
  const int left = static_cast<int>((((match_image_.width - BLOCK_SIZE) >> 1) + found.dx) / scale_x_ + 0.5f);
  const int top = static_cast<int>((((match_image_.height - BLOCK_SIZE) >> 1) + found.dy) / scale_y_ + 0.5f);
  const int right = left + static_cast<int>(BLOCK_SIZE / scale_x_ + 0.5f);
  const int bottom = top + static_cast<int>(BLOCK_SIZE / scale_y_ + 0.5f);
  rect = {left + search_region.left, top + search_region.top, right + search_region.left,
          bottom + search_region.top};
  return kvo_success;
}

void RectKalmanFilter::Init(const kvo_rect& rect) {
  channels_ = {};
  channels_[0].x = (rect.left + rect.right) * 8;
  channels_[1].x = (rect.top + rect.bottom) * 8;
  channels_[2].x = (rect.right - rect.left) * 8;
}

void RectKalmanFilter::Channel::Correct(int32_t z, int dt) {
  const int64_t x1 = x + int64_t{v} * dt;
  const int64_t a00 = p00 + dt * (p01 + p10 + dt * p11) + q00;
  const int64_t a01 = p01 + dt * p11 + q01;
  const int64_t a10 = p10 + dt * p11 + q10;
  const int64_t a11 = p11 + q11;
  const int64_t e = z - x1;
  const int64_t s = a00 + r;
  x = static_cast<int32_t>(x1 + a00 * e / s);
  v = static_cast<int32_t>(v + a10 * e / s);
  const double sd = static_cast<double>(s);
  p00 = static_cast<int64_t>(double(a00) * double(r) / sd);
  p01 = static_cast<int64_t>(double(a01) * double(r) / sd);
  p10 = static_cast<int64_t>((sd * double(a10) - double(a10) * double(a00)) / sd);
  p11 = static_cast<int64_t>((sd * double(a11) - double(a10) * double(a01)) / sd);
}

kvo_rect RectKalmanFilter::Update(const kvo_rect& m) {
  const int32_t z[3] = {(m.left + m.right) * 8, (m.top + m.bottom) * 8, (m.right - m.left) * 8};
  const int64_t side = int64_t{m.right - m.left} * 8;
  const int64_t noise = std::max<int64_t>(8, side * side >> 7);
  for (int c = 0; c < 3; ++c) {
    Channel& ch = channels_[c];
    ch.r = noise;
    if (c < 2) {
      ch.q00 = noise >> 3;
      ch.q11 = noise >> 3;
    } else {
      ch.q00 = noise >> 2;
    }
    ch.Correct(z[c], c < 2 ? 1 : 0);
  }
  const int32_t x2 = channels_[2].x;
  const int left = (channels_[0].x - x2) >> 4, top = (channels_[1].x - x2) >> 4;
  return {left, top, left + (x2 >> 3), top + (x2 >> 3)};
}

kvo_rect RectKalmanFilter::Predict() const {
  const int cx = (channels_[0].x + channels_[0].v / 2) >> 4, cy = (channels_[1].x + channels_[1].v / 2) >> 4;
  const int h = channels_[2].x >> 4;
  return {cx - h, cy - h, cx + h, cy + h};
}

}  // namespace kvo
