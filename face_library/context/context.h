// What stands behind a detection handle: parameters, image geometry, scheduler, detector and tracker.
#pragma once

#include "face_library/common/memory.h"
#include "face_library/context/scheduler.h"
#include "face_library/detection/face_detector.h"
#include "face_library/kvo_face_detection.h"
#include "face_library/tracking/face_tracker.h"

namespace kvo {

inline constexpr int kMaxNumContexts = 64;

// The views that the ranges of the parameters cover.
uint64_t RopRipFlags(const kvo_face_detection_parameters& params);
int32_t CalculateMinFaceSize(int32_t width, int32_t height, float ratio);

class Context {
 public:
  // Refuses when kMaxNumContexts live; enters the context in the table.
  static Context* Create(const kvo_face_detection_config* config);
  static void Destroy(Context* context);
  // The live context of a handle, or none.
  static Context* Find(const kvo_face_detection* fd);

  int Construct(const kvo_face_detection_config* config);
  int SetParameters(const kvo_face_detection_parameters& parameters);
  int SetCurrentImageProperties(int32_t width, int32_t height, int32_t rotation);
  int Reset();

  const kvo_face_detection_parameters& parameters() const { return parameters_; }
  Scheduler* scheduler() { return scheduler_.get(); }
  FaceDetector* face_detector() { return face_detector_.get(); }
  FaceTracker* face_tracker() { return face_tracker_.get(); }
  kvo_face_detection* handle() { return kvo_fd_.get(); }

 private:
  int InitApiObject(const kvo_face_detection_config* config);
  int ApplyParameters();

  kvo_face_detection_parameters parameters_ = {32, 0.076f, 135, 90, 30, 0, 0};
  Owned<Scheduler> scheduler_;
  Owned<FaceDetector> face_detector_;
  Owned<FaceTracker> face_tracker_;
  int32_t image_width_ = 1920;
  int32_t image_height_ = 1080;
  int32_t image_rotation_ = 0;
  OwnedBlock<kvo_face_detection> kvo_fd_;
};

}  // namespace kvo
