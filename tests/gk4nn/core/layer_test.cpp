/*
 * Checks a single layer's life on a real device: building, naming, thread spaces, sampler surfaces
 * and kernel arguments. Layers come from Make, and a refused one is still an object that can be
 * asked about its state. What reached a kernel is seen through Calls() or through the status of a
 * run, and warnings through a LogCapture that must exist before the calls it watches. The last
 * test needs no device and checks the channel grid's arithmetic against a table.
 */
#include <gmock/gmock.h>

#include "tests/gk4nn/core/core_test.h"
#include "tests/support/operator_test.h"

namespace gk::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A class of its own, so that its instance count starts at 0 here.
struct Counted : OpLayer<Counted, RecordParameter> {
  static constexpr auto kKernel = "Record";
  // A non-zero status here leaves the layer unbuilt, which is how a test makes a refusal on
  // demand.
  int Check(const RecordParameter& p) const override { return p.fail ? GK_INVALID_ARGUMENTS : 0; }
};

// Runs "Affine" from one surface index into another.
int RunAffine(const ModuleContext& ctx, const SurfaceIndex& from, const SurfaceIndex& to) {
  // All three start as null so that the cleanup below can tell what was made. Each step runs only
  // if the ones before it gave 0, and the first failure is the status returned.
  GkKernel* kernel = nullptr;
  GkTask* task = nullptr;
  GkEvent* event = nullptr;
  int status = ctx.device->CreateKernel(ctx.program, "Affine", kernel);
  if (status == 0) status = SetKernelArgs(kernel, 0, from, to, 1.0f, 0.0f);
  if (status == 0) status = ctx.device->CreateTask(task);
  if (status == 0) status = task->AddKernel(kernel);
  if (status == 0) status = ctx.queue->Enqueue(task, event);
  // The event is destroyed without a wait, so the status covers the steps up to the enqueue and
  // not the kernel's own end.
  if (event) ctx.queue->DestroyEvent(event);
  if (task) ctx.device->DestroyTask(task);
  if (kernel) ctx.device->DestroyKernel(kernel);
  return status;
}

TEST_F(CoreTest, LayersCountOnlyTheirBuiltInstancesAndGrowPrefixes) {
  const auto first = Counted::Make(RecordParameter{.ctx = ctx_});
  // The refused instance takes no number: the next one is "Record:1", not "Record:2".
  const auto failed = Counted::Make(RecordParameter{.ctx = ctx_, .fail = true});
  const auto second = Counted::Make(RecordParameter{.ctx = ctx_});
  EXPECT_STREQ(first->GetName(), "Record:0");
  EXPECT_FALSE(failed->IsBuilt());
  EXPECT_STREQ(second->GetName(), "Record:1");
  // Each prefix goes in front of the earlier ones: "Record:1" becomes "A/Record:1", then
  // "B/A/Record:1". Nested models rely on this, with the outermost adding its name last.
  second->SetPrefix("A");
  second->SetPrefix("B");
  EXPECT_STREQ(second->GetName(), "B/A/Record:1");

  // A context without a program leaves the layer unbuilt. Calling it must then give a status, and
  // asking for its kernel must give null.
  const auto unprogrammed = Counted::Make(RecordParameter{.ctx = {.device = device_.get()}});
  EXPECT_FALSE(unprogrammed->IsBuilt());
  EXPECT_EQ((*unprogrammed)({}, {}), GK_NOT_BUILT);
  EXPECT_EQ(unprogrammed->GetKernel(), nullptr);
  EXPECT_EQ(first->Load({}), 1);  // no weights: a warning
}

TEST_F(CoreTest, ThreadSpacesWarnWhenLargeAndFollowTheKernel) {
  const auto layer = layer::Record::Make(RecordParameter{.ctx = ctx_});
  LogCapture log;
  // The largest size that stays silent. A width of 1024 or a height of 4096 is enough for a
  // warning, each on its own, and the call still returns 0.
  EXPECT_EQ(layer->SetThreadSpace(1023, 4095), 0);
  EXPECT_THAT(log.lines, IsEmpty());
  EXPECT_EQ(layer->SetThreadSpace(1024, 1), 0);
  EXPECT_EQ(layer->SetThreadSpace(1, 4096, GkDependency::kVerticalWave), 0);
  EXPECT_THAT(log.lines, ElementsAre(testing::EndsWith("thread space [1024x1] a little bit too much."),
                                     testing::EndsWith("thread space [1x4096] a little bit too much.")));
  // Negative sizes and values outside the enum are refused, unlike the large sizes above, which
  // are merely reported.
  EXPECT_LT(layer->SetThreadSpace(-1, 1), 0);
  EXPECT_LT(layer->SetThreadSpace(1, 1, static_cast<GkDependency>(9)), 0);
  EXPECT_EQ(layer->SetThreadSpace(0, 0), 0);  // no work: the kernel is not called
  ASSERT_EQ((*layer)({}, {}), 0);
  Tasks tasks(ctx_);
  tasks.Add(layer, false);
  ASSERT_EQ(tasks.ExecuteSync(5000), 0);
  EXPECT_THAT(Calls(), IsEmpty());
  // The same Tasks object runs again without calling the layer or adding it anew, so the new size
  // has to reach the kernel that the task already holds.
  EXPECT_EQ(layer->SetThreadSpace(1, 1), 0);  // reaches the kernel at once
  ASSERT_EQ(tasks.ExecuteSync(5000), 0);
  EXPECT_THAT(Calls(), ElementsAre(0));
}

TEST_F(CoreTest, ALayerKeepsOneSamplerSurface) {
  const auto layer = layer::Record::Make(RecordParameter{.ctx = ctx_});
  const Surface image = surfaces_.Add2D(8, 8, Format::kBgra);
  const Surface buffer = surfaces_.Add1D(64);
  LogCapture log;
  // Two refusals: a buffer cannot be sampled, and a requested format must match the surface's own.
  // Format::kNone below asks for no particular format.
  EXPECT_EQ(layer->QueryIndex(buffer, true), nullptr);
  EXPECT_EQ(layer->QueryIndex(image, true, Format::kR32Float), nullptr);
  int width = 0;
  int height = 0;
  SurfaceIndex* first = layer->QueryIndex(image, true, Format::kNone, &width, &height);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(width, 8);
  EXPECT_EQ(height, 8);
  // Copied by value, since the next query replaces the surface behind the pointer and the old
  // index is still needed to show that it has become invalid.
  const SurfaceIndex first_index = *first;
  SurfaceIndex* second = layer->QueryIndex(image, true, Format::kBgra);
  ASSERT_NE(second, nullptr);
  const SurfaceIndex& out = *SurfaceManager::GetIndex(surfaces_.Add2D(8, 8, Format::kBgra));
  EXPECT_EQ(RunAffine(ctx_, *second, out), 0);
  EXPECT_EQ(RunAffine(ctx_, first_index, out), GK_INVALID_OBJECT);  // the second query destroyed the first
  // Without the sampler flag a buffer is accepted. The log checked below holds just the lines of
  // the two refusals, so this query added none.
  EXPECT_NE(layer->QueryIndex(buffer), nullptr);
  EXPECT_THAT(log.lines,
              ElementsAre("[ZOLT][ERROR] Sampler doesn't support non 2D surface",
                          testing::StartsWith("[ZOLT][ERROR] [ERROR] E GK_FAILURE: gk::Layer::QueryIndex"),
                          "[ZOLT][ERROR] Surface format mis-match!"));
}

TEST_F(CoreTest, SetKernelArgsStopsAtTheFirstRefusal) {
  GkKernel* kernel = nullptr;
  ASSERT_EQ(device_->CreateKernel(program_.get(), "Affine", kernel), 0);
  const SurfaceIndex index = *SurfaceManager::GetIndex(surfaces_.Add2D(4, 4));
  EXPECT_EQ(SetKernelArgs(kernel, 0, index, index, 1.0f, 2.0f), 0);
  // Arguments 2 and 3 are floats. 1.0f is accepted at 2, then 2.0 is a double, eight bytes where
  // four are expected.
  EXPECT_EQ(SetKernelArgs(kernel, 2, 1.0f, 2.0), GK_INVALID_ARG_SIZE);
  // Starting at 3, the first value fits the last argument and the second would land at index 4,
  // which the kernel does not have.
  EXPECT_EQ(SetKernelArgs(kernel, 3, 1.0f, 2.0f), GK_INVALID_ARG_INDEX);
  EXPECT_EQ(device_->DestroyKernel(kernel), 0);
}

// The rows follow one rule: divide the channels by the group size, rounding down, take the largest
// divisor of that count not above its square root, and multiply by the group size. For 64 channels
// by 3 there are 21 groups, 3 across, so 9. A prime count gives a single column: 70 by 4 is 17
// groups, so 4. Fewer channels than one group give the channel count itself, as 3 by 4 gives 3.
TEST(ChannelPitchTest, TilesGroupsAsANearSquareGrid) {
  const struct {
    int channels, by4, by3, by1;
  } kTable[] = {{1, 1, 1, 1},       {4, 4, 3, 2},   {5, 4, 3, 1},    {8, 4, 3, 2},     {12, 4, 6, 3},
                {16, 8, 3, 4},      {20, 4, 6, 4},  {24, 8, 6, 4},   {32, 8, 6, 4},    {36, 12, 9, 6},
                {48, 12, 12, 6},    {64, 16, 9, 8}, {96, 16, 12, 8}, {128, 16, 18, 8}, {256, 32, 15, 16},
                {1000, 40, 27, 25}, {70, 4, 3, 7},  {3, 3, 3, 1}};
  for (const auto& [channels, by4, by3, by1] : kTable) {
    EXPECT_EQ(ChannelPitch(channels, 4), by4) << channels;
    EXPECT_EQ(ChannelPitch(channels, 3), by3) << channels;
    EXPECT_EQ(ChannelPitch(channels, 1), by1) << channels;
  }
}

}  // namespace
}  // namespace gk::test
