// The modules of the landmark regressor: each gives its layers their records and thread spaces.
#pragma once

#include "gk4nn/core/module.h"
#include "packages/face_detection/core_v2/fld/fld_layers.h"

namespace fld::module {

// Wraps the regressor's layers into five modules that a model can insert and call by name. Each
// constructor passes its record to Construct, Build places the layers, and Call feeds them
// surfaces. Three modules hold a single layer; ExtractLandmarks holds two and Validator three, run
// in a fixed order because each layer uses what the one before it wrote.
class PreProcessing : public gk::ModuleOf<PreProcessingParameter> {
 public:
  // Construct is called from this class's own constructor because virtual calls made there already
  // reach its overrides; from a base class constructor they would not.
  explicit PreProcessing(const PreProcessingParameter& p) { Construct("PreProcessing", p); }

 private:
  int Build(const PreProcessingParameter& p) override;
  int Call(const gk::Surfaces& in, const gk::Surfaces& im, const gk::Surfaces& out) override;
};

class CropResizeY8 : public gk::ModuleOf<FrameSizeParameter> {
 public:
  explicit CropResizeY8(const FrameSizeParameter& p) { Construct("CropResizeY8", p); }

 private:
  int Build(const FrameSizeParameter& p) override;
  int Call(const gk::Surfaces& in, const gk::Surfaces& im, const gk::Surfaces& out) override;
};

// One regression stage: the descriptors, then the move.
class ExtractLandmarks : public gk::ModuleOf<ExtractParameter> {
 public:
  explicit ExtractLandmarks(const ExtractParameter& p) { Construct("ExtractLandmarks", p); }

 private:
  int Build(const ExtractParameter& p) override;
  // Takes eight surfaces, all through in; im and out are not read, and the landmarks are updated
  // in place in in[4].
  int Call(const gk::Surfaces& in, const gk::Surfaces& im, const gk::Surfaces& out) override;
};

class PostProcessing : public gk::ModuleOf<FrameSizeParameter> {
 public:
  explicit PostProcessing(const FrameSizeParameter& p) { Construct("PostProcessing", p); }

 private:
  int Build(const FrameSizeParameter& p) override;
  int Call(const gk::Surfaces& in, const gk::Surfaces& im, const gk::Surfaces& out) override;
};

// The patch, its codes and their sum.
class Validator : public gk::ModuleOf<ValidatorParameter> {
 public:
  explicit Validator(const ValidatorParameter& p) { Construct("Validator", p); }

 private:
  int Build(const ValidatorParameter& p) override;
  // Needs at least three inputs, nine intermediates and four outputs, and returns
  // GK_NOT_ENOUGH_SURFACE before any layer is pushed if one list is shorter.
  int Call(const gk::Surfaces& in, const gk::Surfaces& im, const gk::Surfaces& out) override;
};

}  // namespace fld::module
