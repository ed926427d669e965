// A module is a named list of layers, built from one record; calling it gives a task list.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "gk4nn/core/layer.h"
#include "gk4nn/core/task.h"

namespace gk {

// Weight bytes by layer name.
using Weights = std::map<std::string, std::vector<uint8_t>>;

// What a module logs when a layer fails it. Null is no message.
struct LayerMessages {
  const char* reset = nullptr;
  const char* insert = nullptr;
  const char* thread_space = "Fail to create thread space";
};

class Module {
 public:
  using Layers = std::vector<std::shared_ptr<Layer>>;

  Module() = default;
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;
  virtual ~Module() = default;

  virtual void SetPrefix(const std::string& prefix);
  // The last layer's; -1 without layers.
  virtual int OutputPitch() const;
  // Soft: hands the record to the existing layers, unless the module is frozen. Hard: builds anew.
  virtual int Reset(ParameterRef record, bool hard = false);
  virtual const Layers& GetLayers() const { return layers_; }
  // Binds the kernels' arguments; nothing runs yet. Any failure gives a failed list.
  virtual Tasks operator()(const Surfaces& inputs, const Surfaces& intermediates, const Surfaces& outputs);

  // Gives each layer that is named in the map its bytes.
  int Load(const Weights& weights);
  int WeightSize() const;
  void Print() const;

  const char* GetName() const { return name_.c_str(); }
  bool IsBuilt() const { return built_; }
  int IntermediateCount() const { return intermediate_count_; }

 protected:
  virtual int BuildFrom(ParameterRef record) = 0;
  virtual int Call(const Surfaces& inputs, const Surfaces& intermediates, const Surfaces& outputs) = 0;
  // Drops all that was built.
  virtual void Clear() { layers_.clear(); }

  // The last step of a concrete class's constructor.
  void Construct(const std::type_info& type, const char* name, const ModuleContext& context,
                 ParameterRef record);

  // Inside Build: makes and adopts layer `index`, or resets it if it exists, then sets its thread space.
  template <class L>
  int PlaceLayer(size_t index, const typename L::Parameter& record, const LayerMessages& messages) {
    return PlaceLayer(index, L::Make, record, messages);
  }
  // Puts the module's name before that of the layer just appended.
  int AdoptLastLayer();
  // Inside Call: runs a layer and appends it to the task list.
  int PushInLayer(size_t index, bool sync_after, const Surfaces& inputs, const Surfaces& outputs);

  ModuleContext context_;
  int intermediate_count_ = 0;
  Layers layers_;

 private:
  friend class Model;

  int PlaceLayer(size_t index, std::shared_ptr<Layer> (*make)(ParameterRef), ParameterRef record,
                 const LayerMessages& messages);

  const std::type_info* type_ = &typeid(Module);
  std::string name_;
  Tasks tasks_;
  bool built_ = false;
  bool frozen_ = false;
};

// The base of a concrete module (or, as ModelOf, model) whose record is P:
//
//   class Blur : public ModuleOf<BlurParameter> {
//    public:
//     explicit Blur(const BlurParameter& p) { Construct("Blur", p); }
//    private:
//     int Build(const BlurParameter& p) override;  // runs again, with IsBuilt(), at every soft reset
//     int Call(const Surfaces& inputs, const Surfaces& intermediates, const Surfaces& outputs) override;
//   };
template <class P, class Base = Module>
class ModuleOf : public Base {
 public:
  using Parameter = P;

 protected:
  virtual int Build(const P& record) = 0;

  void Construct(const char* name, const P& record) {
    Base::Construct(typeid(*this), name, record.ctx, record);
  }

 private:
  int BuildFrom(ParameterRef record) final {
    const P* p = record.As<P>();
    return p ? Build(*p) : GK_INVALID_ARGUMENTS;
  }
};

// The whole of a module with the one layer L:
//
//   struct Add : OpModule<Add, layer::Add> {
//     using OpModule::OpModule;
//     static constexpr auto kName = "Add";
//     static constexpr LayerMessages kMessages{"Failed to reset layer add", "Failed to insert layer add"};
//   };
template <class Self, class L>
class OpModule : public Module {
 public:
  using Parameter = typename L::Parameter;

  explicit OpModule(const Parameter& record) { Construct(typeid(Self), Self::kName, record.ctx, record); }

 private:
  int BuildFrom(ParameterRef record) final {
    const auto* p = record.As<Parameter>();
    return p ? PlaceLayer<L>(0, *p, Self::kMessages) : GK_INVALID_ARGUMENTS;
  }
  int Call(const Surfaces& inputs, const Surfaces& /*intermediates*/, const Surfaces& outputs) final {
    const int status = PushInLayer(0, false, inputs, outputs);
    // Modules that state kReportsCall also log a failed call under their own name.
    if constexpr (requires { Self::kReportsCall; }) {
      if (status != 0) CheckStatus(status, __FILE__, __LINE__, QualifiedName(typeid(Self), "Call").c_str());
    }
    return status;
  }
};

}  // namespace gk
