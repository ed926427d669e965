/*
 * Checks how models build, name, reset, run and load the modules inside them. The fixture feeds
 * one fixed random plane through a model and compares the result with the same arithmetic done on
 * the CPU, so a wrong parameter or a stale kernel shows up in the pixels. Small models defined
 * here cover nesting, freezing and weights. A model must be built before it is called; the call
 * gives a Tasks object, and the pixels can be read once its ExecuteSync has returned 0.
 */
#include <gmock/gmock.h>
#include <stdlib.h>

#include <random>

#include "tests/gk4nn/core/core_test.h"

namespace gk::test {
namespace {

using ::testing::ElementsAre;
using ::testing::SizeIs;
using ::testing::StartsWith;

// The fixed seed gives the same values at each call, so a failure can be repeated.
std::vector<float> RandomValues(size_t count) {
  std::mt19937 generator(3);
  std::uniform_real_distribution<float> value(-4, 4);
  std::vector<float> values(count);
  for (float& v : values) v = value(generator);
  return values;
}

class ModelTest : public CoreTest {
 protected:
  PipelineParameter Params(float scale, float offset) {
    return {.ctx = ctx_, .width = kWidth, .height = kHeight, .scale = scale, .offset = offset};
  }
  // Runs the model over the input and gives its output.
  std::vector<float> Run(Model& model) {
    // New surfaces for each run, so a result left by an earlier run cannot be taken for this
    // one's.
    const Surfaces middle = surfaces_.AddMany2D(1, kWidth, kHeight);
    const Surface out = surfaces_.Add2D(kWidth, kHeight);
    Tasks tasks = model({input_}, middle, {out});
    EXPECT_EQ(tasks.ExecuteSync(5000), 0);
    return Values(out);
  }

  static constexpr int kWidth = 300;
  static constexpr int kHeight = 200;
  // Must stay above input_, whose initializer uploads these values; members are initialized in the
  // order of their declaration.
  const std::vector<float> values_ = RandomValues(kWidth * kHeight);
  const Surface input_ = Plane(kWidth, kHeight, values_);
};

// Record modules under the names of their values.
struct WeightedParameter {
  ModuleContext ctx;
  std::vector<RecordParameter> records;
};

class Weighted : public ModelOf<WeightedParameter> {
 public:
  // Construct is called from this constructor and not from the base's, because a virtual call to
  // Build made while the base is being constructed would not reach the override below.
  explicit Weighted(const WeightedParameter& p) { Construct("Weighted", p); }
  // The value doubles as the module's name: two records with value 1 share the name "1", which the
  // insertion test uses to hit an existing module.
  int Insert(const RecordParameter& p) { return InsertModule<module::Record>(std::to_string(p.value), p); }

 private:
  int Build(const WeightedParameter& p) override {
    for (const RecordParameter& record : p.records) GK_CHECK(Insert(record));
    return 0;
  }
  // Runs nothing, as this model serves the tests of names, layers and weights.
  int Call(const Surfaces&, const Surfaces&, const Surfaces&) override { return 0; }
};

// Runs the model on a device of its own with that many threads, the most that GKRT_THREADS allows.
void RunPipelineAt(const char* threads) {
  constexpr int kWidth = 333;
  constexpr int kHeight = 250;
  const std::vector<float> values = RandomValues(kWidth * kHeight);
  const std::vector<float> expected = PipelineOnCpu(values, kWidth, kHeight, 1.5f, -0.25f);
  // Set just while the device is made and removed right after, so that devices made by later tests
  // do not inherit the limit.
  setenv("GKRT_THREADS", threads, 1);
  const OwnedDevice device = MakeDevice();
  unsetenv("GKRT_THREADS");
  OwnedProgram program;
  ASSERT_EQ(LoadProgram(device.get(), TestProgram(), program), 0);
  ModuleContext ctx{device.get(), program.get()};
  ASSERT_EQ(device->CreateQueue(ctx.queue), 0);
  SurfaceStore surfaces(device.get());
  const Surface in = surfaces.Add2D(kWidth, kHeight);
  const Surfaces middle = surfaces.AddMany2D(1, kWidth, kHeight);
  const Surface out = surfaces.Add2D(kWidth, kHeight);
  // One check for all the surfaces added above, whose additions return surfaces rather than a
  // status.
  ASSERT_EQ(surfaces.Status(), 0);
  ASSERT_EQ(WriteSurface(in, values.data(), in.size), 0);

  Pipeline pipeline({.ctx = ctx, .width = kWidth, .height = kHeight, .scale = 1.5f, .offset = -0.25f});
  ASSERT_TRUE(pipeline.IsBuilt());
  Tasks tasks = pipeline({in}, middle, {out});
  tasks.SetBatch({16, 0});
  ASSERT_EQ(tasks.ExecuteSync(5000), 0);

  std::vector<float> actual(values.size());
  ASSERT_EQ(ReadSurface(out, actual.data(), out.size), 0);
  // Exact equality of floats, without a tolerance: the device has to give the CPU's bits whatever
  // the number of threads.
  EXPECT_EQ(actual, expected);
  // Two layers give a single entry in the report, and its name begins with the first layer's path.
  ASSERT_THAT(tasks.Report(), SizeIs(1));
  EXPECT_THAT(tasks.Report()[0].name, StartsWith("Pipeline/Affine/Affine:"));
}

TEST(PipelineTest, GivesTheRightPixelsOnOneThread) { RunPipelineAt("1"); }

// Compared with the same CPU result as the run on one thread, so passing both means that the two
// runs agree with each other.
TEST(PipelineTest, GivesTheSamePixelsOnEightThreads) { RunPipelineAt("8"); }

TEST_F(ModelTest, NamesLayersByTheirPathFromTheOutermostModel) {
  Pipeline inner(Params(1, 0));
  ASSERT_TRUE(inner.IsBuilt());
  EXPECT_THAT(inner.GetLayers()[0]->GetName(), StartsWith("Pipeline/Affine/Affine:"));
  EXPECT_THAT(inner.GetLayers()[1]->GetName(), StartsWith("Pipeline/Box/BoxX3:"));

  struct OuterParameter {
    ModuleContext ctx;
    PipelineParameter inner;
  };
  class Outer : public ModelOf<OuterParameter> {
   public:
    // The string given to Construct is the model's part of the layer paths, while the string given
    // to InsertModule is just the key for finding the module.
    explicit Outer(const OuterParameter& p) { Construct("Outer", p); }

   private:
    int Build(const OuterParameter& p) override { return InsertModule<Pipeline>("Inner", p.inner); }
    int Call(const Surfaces& in, const Surfaces& middle, const Surfaces& out) override {
      return CallModule("Inner", in, middle, out);
    }
  };
  Outer outer({.ctx = ctx_, .inner = Params(1, 0)});
  ASSERT_TRUE(outer.IsBuilt());
  EXPECT_STREQ(outer.GetName(), "Outer");
  // The key "Inner" finds the module, but the module keeps its own name, so the paths below read
  // "Outer/Pipeline/..." and contain no "Inner".
  EXPECT_STREQ(outer.GetModule("Inner")->GetName(), "Pipeline");
  const auto& layers = outer.GetLayers();
  ASSERT_THAT(layers, SizeIs(2));
  EXPECT_THAT(layers[0]->GetName(), StartsWith("Outer/Pipeline/Affine/Affine:"));
  EXPECT_THAT(layers[1]->GetName(), StartsWith("Outer/Pipeline/Box/BoxX3:"));
  EXPECT_EQ(Run(outer), PipelineOnCpu(values_, kWidth, kHeight, 1, 0));
  EXPECT_THROW(outer.GetModule("Absent"), std::out_of_range);
}

TEST_F(ModelTest, SoftResetsKeepTheKernelsAndHardResetsBuildAnew) {
  Pipeline pipeline(Params(2, 1));
  EXPECT_EQ(Run(pipeline), PipelineOnCpu(values_, kWidth, kHeight, 2, 1));
  // Kept to compare addresses after the soft reset. It must not be used after the hard one, which
  // discards the layers.
  const GkKernel* kernel = pipeline.GetLayers()[0]->GetKernel();
  ASSERT_NE(kernel, nullptr);

  ASSERT_EQ(pipeline.Reset(Params(3, 0)), 0);
  EXPECT_EQ(Run(pipeline), PipelineOnCpu(values_, kWidth, kHeight, 3, 0));
  // The same kernel now gives 3 * x + 0 before the box filter, so a soft reset changes the
  // arguments without creating a kernel.
  EXPECT_EQ(pipeline.GetLayers()[0]->GetKernel(), kernel);

  ASSERT_EQ(pipeline.Reset(Params(-1, 2), /*hard=*/true), 0);
  EXPECT_TRUE(pipeline.IsBuilt());
  // Still two layers and not four. The kernel's address is not compared here, since a new kernel
  // may be given the old one's address.
  ASSERT_THAT(pipeline.GetLayers(), SizeIs(2));  // the old sub-modules and their layers are gone
  EXPECT_EQ(Run(pipeline), PipelineOnCpu(values_, kWidth, kHeight, -1, 2));
}

TEST_F(ModelTest, AFrozenModuleIgnoresSoftResets) {
  class Frozen : public ModelOf<PipelineParameter> {
   public:
    explicit Frozen(const PipelineParameter& p) { Construct("Frozen", p); }

   private:
    int Build(const PipelineParameter& p) override {
      GK_CHECK(InsertModule<Pipeline>("Net", p));
      FreezeModule("Net");
      // Freezing a name that does not exist has no effect and does not make the build fail.
      FreezeModule("Absent");
      return 0;
    }
    int Call(const Surfaces& in, const Surfaces& middle, const Surfaces& out) override {
      return CallModule("Net", in, middle, out);
    }
  };
  Frozen model(Params(2, 0));
  // Returns 0 although the frozen module ignores the values: the run below still matches scale 2
  // and offset 0, not 5 and 5.
  ASSERT_EQ(model.Reset(Params(5, 5)), 0);
  EXPECT_EQ(Run(model), PipelineOnCpu(values_, kWidth, kHeight, 2, 0));
  // Freezing does not hold back a hard reset made directly on the module.
  ASSERT_EQ(model.GetModule("Net")->Reset(Params(5, 5), /*hard=*/true), 0);
  EXPECT_EQ(Run(model), PipelineOnCpu(values_, kWidth, kHeight, 5, 5));
}

TEST_F(ModelTest, RunsNothingThatCannotRun) {
  // The parameters lack a context, so the build fails. Calling the model anyway gives a Tasks
  // object that carries the failure.
  Pipeline unbuilt({.width = kWidth, .height = kHeight});
  EXPECT_FALSE(unbuilt.IsBuilt());
  EXPECT_EQ(unbuilt({input_}, surfaces_.AddMany2D(1, kWidth, kHeight), {input_}).Status(), -1);

  Pipeline pipeline(Params(1, 0));
  // Without the middle surface, the call cannot pass a result from one module to the next. The
  // failure empties the Tasks, and executing them gives an error rather than a success with no
  // work.
  Tasks starved = pipeline({input_}, {}, {input_});
  EXPECT_EQ(starved.Status(), -1);
  EXPECT_EQ(starved.Size(), 0u);
  EXPECT_LT(starved.ExecuteSync(5000), 0);

  // Box's call gets no output: Affine's kernel was pushed, but nothing runs.
  Tasks failed = pipeline({input_}, surfaces_.AddMany2D(1, kWidth, kHeight), {});
  EXPECT_EQ(failed.Status(), -1);
  // Zero, although one kernel had been pushed before the failure: a call that fails halfway does
  // not leave a partial pipeline to run.
  EXPECT_EQ(failed.Size(), 0u);

  module::Record refused({.ctx = ctx_, .fail = true});
  EXPECT_FALSE(refused.IsBuilt());
  Weighted model({.ctx = ctx_});
  // A module that failed to build can still be held by a shared pointer, so AddModule has to check
  // for it itself.
  EXPECT_EQ(model.AddModule("Refused",
                            std::make_shared<module::Record>(RecordParameter{.ctx = ctx_, .fail = true})),
            GK_NOT_BUILT);
}

TEST_F(ModelTest, SplitsWeightsInLayerOrderAsFarAsTheBlobReaches) {
  // The middle layer needs no weights, so it must get no slice and must not shift the one after
  // it.
  Weighted model({.ctx = ctx_,
                  .records = {{.ctx = ctx_, .value = 1, .weight_size = 10},
                              {.ctx = ctx_, .value = 2, .weight_size = 0},
                              {.ctx = ctx_, .value = 3, .weight_size = 6}}});
  ASSERT_TRUE(model.IsBuilt());
  const auto& layers = model.GetLayers();
  EXPECT_THAT(layers[0]->GetName(), StartsWith("Weighted/Record/Record:"));
  // The slices' sizes, in layer order; -1 for a layer without one.
  const auto sizes = [&](size_t blob) {
    // Slices are cut in order until the blob ends. With 12 bytes the first layer takes 10 and the
    // third gets the 2 that are left, a short slice. With 10 nothing is left, so the third has no
    // entry at all.
    const Weights weights = model.SplitWeights(std::vector<uint8_t>(blob));
    std::vector<int> found;
    for (const auto& layer : layers) {
      const auto slice = weights.find(layer->GetName());
      found.push_back(slice == weights.end() ? -1 : static_cast<int>(slice->second.size()));
    }
    return found;
  };
  EXPECT_THAT(sizes(16), ElementsAre(10, -1, 6));
  EXPECT_THAT(sizes(12), ElementsAre(10, -1, 2));
  EXPECT_THAT(sizes(10), ElementsAre(10, -1, -1));
  EXPECT_THAT(sizes(0), ElementsAre(-1, -1, -1));

  std::vector<uint8_t> blob(16);
  // Each byte holds its own offset, so the loaded values show where a slice began: the third
  // layer's start at 10, right after the first layer's ten.
  for (size_t i = 0; i < blob.size(); ++i) blob[i] = static_cast<uint8_t>(i);
  ASSERT_EQ(model.Load(model.SplitWeights(blob)), 0);
  EXPECT_THAT(static_cast<const layer::Record&>(*layers[2]).loaded, ElementsAre(10, 11, 12, 13, 14, 15));
  // Names that match no layer are passed over without an error.
  EXPECT_EQ(model.Load({{"no layer", {1}}}), 0);
}

TEST_F(ModelTest, InsertingAgainResetsAndATakenNameIsRefused) {
  Weighted model({.ctx = ctx_, .records = {{.ctx = ctx_, .value = 1}}});
  // Value 1 gives the name "1", which is taken, so the existing module is reset with the new
  // weight size instead of a second one being added.
  ASSERT_EQ(model.Insert({.ctx = ctx_, .value = 1, .weight_size = 4}), 0);
  ASSERT_THAT(model.GetLayers(), SizeIs(1));
  EXPECT_EQ(model.GetLayers()[0]->WeightSize(), 4);
  // The module is refused before it is registered, so neither its name nor its layer stays in the
  // model.
  EXPECT_EQ(model.Insert({.ctx = ctx_, .value = 2, .fail = true}), GK_NOT_BUILT);
  EXPECT_THROW(model.GetModule("2"), std::out_of_range);  // the name stays free

  const auto built = std::make_shared<module::Record>(RecordParameter{.ctx = ctx_});
  // Copied into a string, since the pointer from GetName may not keep the old text if the name
  // changes. A refused module must not have gained the model's prefix.
  const std::string name = built->GetName();
  EXPECT_EQ(model.AddModule("1", built), GK_DUPLICATE_NAME);
  EXPECT_EQ(built->GetName(), name);
  EXPECT_THAT(model.GetLayers(), SizeIs(1));
}

}  // namespace
}  // namespace gk::test
