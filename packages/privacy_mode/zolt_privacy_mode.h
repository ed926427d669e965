// The privacy status: raised for the one frame in which a further person appears.
#pragma once

#include <cstdint>

class ZoltPrivacyMode {
 public:
  // 1 when the face number rose above that of the previous update, to anything but 1; else 0.
  void Update(int faceNumber) {
    const int previous = faceCount_;
    faceCount_ = faceNumber;
    status_ = previous < faceNumber && faceNumber != 1 ? 1 : 0;
  }
  uint8_t GetStatus() const { return status_; }

 private:
  int32_t faceCount_ = 0;
  uint8_t status_ = 0;
};
