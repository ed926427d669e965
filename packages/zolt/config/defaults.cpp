// The built-in defaults: every key that exists, its section, its kind and its first value.
#include "packages/zolt/config/config_store.h"

namespace {

using Floats = std::vector<float>;
using Ints = std::vector<int>;

// Holds the table of settings and copies it into the store. EnterDefaults hands each row to
// PutAny, so a row decides not only the first value but also the type that ConfigStore::Set will
// demand from then on. In an emptied store the order of the rows becomes the order of entry, which
// Keys and Print follow within a section. The table is built once and stays constant, so every
// later load starts from the same values.
struct Default {
  // Has to be one of the names in ConfigStore::SectionNames, because Print visits only those. The
  // spelling also steers Set, which compares it with "ECC" and "FD" to decide whether a value goes
  // on to a tuning table.
  const char* section;
  // Must be unique over all sections, not just its own, since the store's index knows the key
  // alone. A second row with the same key would replace the section and value of the first and
  // keep its position.
  const char* key;
  // The literal fixes the type. A 0 is an int; writing false instead would store a bool, which
  // IsOn, asking for an int, would read as off whatever its value. A single number for SetFloats
  // is written Floats{0.5f}, because a bare 0.5f would be a float and the std::vector<float> sent
  // later would be refused. Text is written as std::string() since a plain literal would be held
  // as a const char pointer.
  std::any value;
};

// A new setting needs a row here, as Set refuses unknown keys. Rows of "ECC" and "FD" have to be
// Floats, or Set stores the new value but logs a failed cast instead of reaching the tuning table.
// A list keeps the order its setter uses: mvFilter starts as 0.25, 0.002, 1.0, and
// zolt_set_mv_filter sends alpha, beta, dt.
const std::vector<Default>& Defaults() {
  // Being local to the function, the table is built at the first call, once even with several
  // threads, and so is ready for a caller that runs during static initialisation.
  static const std::vector<Default> defaults = {
      // Switches, the log level, and the settings of the plugin and the effects.
      {"Settings", "Verbose", 2},
      {"Settings", "EccEnabled", 0},
      {"Settings", "EccNgEnabled", 1},
      {"Settings", "EccGradualMaskEnabled", 1},
      {"Settings", "EccRefineryNetEnabled", 0},
      {"Settings", "EccTaskOverwhelm", std::string()},
      {"Settings", "RefFp16", 0},
      {"Settings", "BackgroundBlurEnabled", 0},
      {"Settings", "BackgroundReplacement", 0},
      {"Settings", "BackgroundUrl", std::string()},
      {"Settings", "BcTestMode", 0},
      {"Settings", "MatteRefineEnabled", 0},
      {"Settings", "BcWeightsUrl", std::string()},
      {"Settings", "BcTaskOverwhelm", std::string()},
      {"Settings", "BcInitialOutputSkip", 2},
      {"Settings", "BcBlurLevel", 1},
      {"Settings", "FaceBeautifierMaxFaceNum", 2},
      {"Settings", "FaceBeautifierEnabled", 0},
      {"Settings", "FaceFramerEnabled", 0},
      {"Settings", "PrivacyEnabled", 0},
      {"Settings", "FaceDetectionEnabled", 0},
      {"Settings", "VexTurboHint", 0},
      {"Settings", "Watermark", 0},
      {"Settings", "WatermarkPlacement", 0},
      {"Settings", "FdMinFace", Floats{0.1f}},
      {"Settings", "FldImpl", face::impl::kKvo},
      {"Settings", "FldTaskOverwhelm", std::string()},
      {"Settings", "FbImpl", fb::impl::kVideoProcessorDefault},
      {"Settings", "RIPRange", 180},
      {"Settings", "PowerSave", 1},
      {"Settings", "EccFp16", 1},
      {"Settings", "DumpTime", 10},
      {"Settings", "DebugMockData", 0},
      {"Settings", "DebugMockUrl", std::string()},
      {"Settings", "FaceFramerBlurEnabled", 0},
      {"Settings", "FaceFramerFailBlurEnabled", 0},
      {"Settings", "FaceFramerSmoothEnabled", 1},
      {"Settings", "FaceFramerSmoothThresh", 96},
      {"Settings", "FaceFramerDelayToCenter", 48},
      {"Settings", "FaceFramerMultiFaceEnabled", 1},
      {"Settings", "FaceFramerFreezeEnabled", 1},
      {"Settings", "ResizeOutputDisplay", 1},
      {"Settings", "FaceFramerSingleToIdle", 30},
      {"Settings", "FaceFramerMultiToIdle", 30},
      {"Settings", "FaceFramerSingleToTrans", 10},
      {"Settings", "FaceFramerSingleToMulti", 60},
      {"Settings", "FaceFramerMultiToSingle", 60},
      {"Settings", "FaceFramerBigToMulti", 30},
      {"Settings", "FaceFramerCropRop", 60},
      {"Settings", "FaceFramerBigFaceHighThr", Floats{0.4f}},
      {"Settings", "FaceFramerBigFaceLowThr", Floats{0.3f}},
      {"Settings", "FaceFramerCropSizeRatio", Floats{1.5f}},
      {"Settings", "CropAspectRatio", Floats{-1.0f}},
      {"Settings", "FaceFramerExceedThresh", Floats{0.8f, 0.8f, 0.8f}},
      {"Settings", "FaceFramerCenterThresh", Floats{0.4f, 0.4f}},
      {"Settings", "FaceFramerMotionSpeed", Floats{0.05f, 0.05f, 0.08f}},
      {"Settings", "FaceFramerTriggerDist", Floats{0.5f}},
      {"Settings", "FaceFramerFilter", Floats{0.05f, 0.001f}},
      {"Settings", "FaceFramerSwitchNum", 35},
      {"Settings", "FaceFramerSR", 0},
      {"Settings", "SrTaskOverwhelm", std::string()},
      {"Settings", "SrTriggerScale", Floats{1.0f}},
      {"Settings", "SrFeathering", Floats{0.3f}},
      {"Settings", "FaceFramerSrCtrl", Floats{1.2f, 0.0f, 0.02f}},
      // Eye contact correction; also in its tuning table.
      {"ECC", "manualWeight", Floats{1.0f}},
      {"ECC", "manualWeightX", Floats{1.0f}},
      {"ECC", "manualWeightY", Floats{1.0f}},
      {"ECC", "mvfBlendingFactor", Floats{0.6f}},
      {"ECC", "mvfGlassBlendingFactor", Floats{0.8f}},
      {"ECC", "mvFilter", Floats{0.25f, 0.002f, 1.0f}},
      {"ECC", "strengthFilter", Floats{0.35f, 0.002f, 1.0f}},
      {"ECC", "ngFilter", Floats{1.0f, 0.001f, 1.0f}},
      {"ECC", "maxMvfLimits", Floats{13.0f, 16.2f, 1.0f, 0.5f}},
      {"ECC", "maxMvfLimitsX", Floats{0.6f, 1.5f, 2.1f, 2.7f, 0.85f, 1.3f, 1.3f}},
      {"ECC", "maxMvfLimitsY", Floats{0.6f, 1.5f, 2.1f, 2.7f, 1.0f, 1.3f, 1.3f}},
      {"ECC", "maxMvfGlassesLimitsX", Floats{0.45f, 1.2f, 2.1f, 2.7f, 1.0f, 1.2f, 0.5f}},
      {"ECC", "maxMvfGlassesLimitsY", Floats{0.45f, 1.5f, 2.1f, 2.7f, 1.0f, 1.5f, 1.0f}},
      {"ECC", "eyeRoiZeroMargin", Floats{8.0f}},
      {"ECC", "eccHealthCounterLimits", Floats{3.9f, 9.9f, 0.0f, 1.0f, 0.0f, 15.0f}},
      {"ECC", "eccHealthReward", Floats{2.0f}},
      {"ECC", "eccHealthPenalty", Floats{-2.6f}},
      {"ECC", "eccHealthThreshold", Floats{0.4f}},
      {"ECC", "gradualMaskRadius", Floats{4.0f}},
      {"ECC", "gradualMaskSlopeIntense", Floats{0.02f}},
      {"ECC", "lightnessCorrectionLimits", Floats{0.88f, 1.5f, 0.0f, 0.0f}},
      // Face analysis; also in its tuning table.
      {"FD", "minFaceSize", Floats{0.05f}},
      {"FD", "maxFaceSize", Floats{1.8f}},
      {"FD", "faceRefPosX", Floats{0.5f}},
      {"FD", "faceRefPosY", Floats{0.5f}},
      {"FD", "eyeOpeningLimits", Floats{0.4f, 0.6f, 0.0f, 1.0f}},
      {"FD", "eyeOpeningGlassesLimits", Floats{0.4f, 0.76f, 0.8f, 1.0f}},
      {"FD", "faceDistanceLimits", Floats{0.64f, 0.8f, 1.0f, 0.0f}},
      {"FD", "multiFaceDistanceLimits", Floats{0.0f, 0.1f, 0.0f, 1.0f}},
      {"FD", "faceSizeLimits", Floats{0.04f, 0.06f, 1.2f, 1.8f, 0.0f, 1.0f, 0.72f}},
      {"FD", "faceRollLimits", Floats{10.0f, 14.0f, 1.0f, 1.0f}},
      {"FD", "faceYawLimits", Floats{21.2f, 30.4f, 1.0f, 1.0f}},
      {"FD", "fldFilter", Floats{0.03f, 0.0001f, 1.0f}},
      {"FD", "fldFilterVer", Floats{0.03f, 0.0001f, 1.0f}},
      {"FD", "fldAlphaLimits", Floats{0.03f, 0.75f, 0.2f, 1.0f}},
      {"FD", "fldVerAlphaLimits", Floats{0.03f, 0.75f, 0.1f, 0.75f}},
      {"FD", "powerSavingFldErrLow", Floats{3.0f, 5.0f}},
      {"FD", "powerSavingFldErrHigh", Floats{6.0f, 8.0f}},
      {"FD", "powerSavingFldResume", Floats{9.0f, 7.0f}},
      {"FD", "faceLostWeightDecay", Floats{0.7f}},
      // Face beautification strengths.
      {"FB", "RedLip", 0},
      {"FB", "BigEye", 0},
      {"FB", "SlimFace", 0},
      {"FB", "HappyFace", 0},
      {"FB", "CuteNose", 0},
      {"FB", "SkinBrightening", 0},
      {"FB", "SkinWhitening", 0},
      {"FB", "SkinFoundation", 0},
      {"FB", "SkinFoundationColor", Ints{203, 115, 142}},
      {"FB", "SkinSmooth", 80},
      {"FB", "CirclesRemoval", 80},
      {"FB", "EyeBagsRemoval", 80},
      {"FB", "EyeWrinklesRemoval", 80},
      {"FB", "Blush", 0},
      // Background concealment tuning.
      {"BBEXP", "bbexpImageLevel", Ints{0, 255}},
      {"BBEXP", "bbexpMatteThreshold", Floats{0.95f, 0.95f, 4.0f, 4.0f}},
      {"BBEXP", "bbexpInterval", 10},
      {"BBEXP", "bbexpBackgroundDiv", 1},
      {"BBEXP", "bbexpMatteRound", 0},
      {"BBEXP", "bbexpFixedSkip", 0},
  };
  return defaults;
}

}  // namespace

// PutAny checks no types, so this restores the section, type and value of a key that is already
// there. Keys outside the table stay unless Clear ran before. Nothing is sent to the tuning tables
// on this way; only Set does that.
void ConfigStore::EnterDefaults() {
  // The value is copied into PutAny's parameter, so the move inside PutAny leaves the table
  // intact. Each call takes the lock for itself, and because the mutex is recursive, a caller may
  // hold it around the whole loop to hide a half-filled store from other threads.
  for (const Default& entry : Defaults()) PutAny(entry.section, entry.key, entry.value);
}
