// Follows a face by a 16 x 16 template and a diamond search, and smooths its rectangle.
#pragma once

#include <array>

#include "face_library/common/kvo_types.h"
#include "face_library/tracking/shared_image.h"

namespace kvo {

inline constexpr int BLOCK_SIZE = 16;

// The masked cost of the best place of a template in an image, and that place's offset from the centre.
struct SearchResult {
  uint32_t cost = INT32_MAX;
  int dx = 0, dy = 0;
};

// The variance of the template over the match mask.
int TemplateVariance(const uint8_t* block, int stride);
// What a match must cost less than, for a template of that variance.
int MatchThreshold(int variance);
SearchResult DiamondSearch(const uint8_t* block, int block_stride, const uint8_t* image, int width,
                           int height, int stride);

class block_matcher {
 public:
  int update_block_template(const kvo_image& gray_image, const kvo_rect& block_region);
  // Moves `rect` to the match in the search region, or marks the face lost.
  int match(const kvo_image& gray_image, const kvo_rect& search_region, kvo_rect& rect);
  int sample_match_image(const kvo_image& gray_image, const kvo_rect& search_region);

  bool lost() const { return lost_; }
  int threshold() const { return threshold_; }

 private:
  float scale_x_ = 1.0f;
  float scale_y_ = 1.0f;
  image_<unsigned char> block_image_;
  image_<unsigned char> match_image_;
  int32_t threshold_ = 0;
  bool has_template_ = false;
  bool lost_ = true;
};

// Three two-state integer Kalman filters: 16 x the centre's x and y, and 8 x the side of the square.
class RectKalmanFilter {
 public:
  void Init(const kvo_rect& rect);
  kvo_rect Update(const kvo_rect& measured);
  // Half a frame ahead.
  kvo_rect Predict() const;

 private:
  struct Channel {
    int32_t x = 0, v = 0;
    int64_t p00 = 0, p01 = 0, p10 = 0, p11 = 0;
    int64_t q00 = 0, q01 = 0, q10 = 0, q11 = 0;
    int64_t r = 0;

    void Correct(int32_t z, int dt);
  };
  std::array<Channel, 3> channels_;
};

}  // namespace kvo
