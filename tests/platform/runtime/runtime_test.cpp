// The compute runtime as the library sees it: loaded from lib/ and reached only through its interfaces.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <thread>

#include "gk4nn/core/layer.h"
#include "gk4nn/core/owners.h"
#include "gk4nn/core/runtime_binding.h"
#include "platform/runtime/program.h"

namespace gkrt {
namespace {

using ::testing::Each;
using ::testing::ElementsAre;

// out[0] = in[0] * factor, out[1] = the sampler's filter, out[2] = the thread space's width, out[3] its
// height.
void Probe(const Launch& launch, Sampler sampler, Plane<const float> in, Plane<float> out, float factor) {
  // The launch is not an argument to be set: counting starts at the sampler, so sampler, in, out
  // and factor are arguments 0 to 3, and 4 is out of range.
  out.Row(0)[0] = in.Row(0)[0] * factor;
  out.Row(0)[1] = sampler.linear;
  out.Row(0)[2] = static_cast<float>(launch.width);
  out.Row(0)[3] = static_cast<float>(launch.height);
}

// out[i] = the width of surface i of the list, 0 for "no surface".
void Widths(const Launch& /*launch*/, std::array<Memory, 5> list, Plane<float> out) {
  // For a buffer the width is its size in bytes, so one of 96 bytes yields 96. Five values go into
  // row 0, so out must be at least five wide.
  for (size_t i = 0; i < list.size(); ++i)
    out.Row(0)[i] = static_cast<float>(list[i].data ? list[i].width : 0);
}

// Adds 1 to every value, rows shared among the workers.
void Increment(const Launch& launch, Plane<float> values) {
  // Each call touches one row only, so the workers need no lock. As the new value builds on the
  // old one, the sum counts the runs: a lost or doubled run shows as a wrong number.
  launch.ForEach(values.height(), 1000, [&](int y) {
    for (int x = 0; x < values.width(); ++x) values.Row(y)[x] += 1;
  });
}

// Takes no arguments, so a launch gets as far as the body with nothing set. Its nonzero result
// comes back as the status of Enqueue.
int Refuse(const Launch& /*launch*/) { return GK_INVALID_ARG_VALUE; }

// Built on the first call and kept until the process ends, so the reference stays valid for each
// fixture that loads it. CreateKernel finds kernels by the strings given here.
const KernelTable& Kernels() {
  static const KernelTable table{{MakeKernel<Probe>("Probe"), MakeKernel<Widths>("Widths"),
                                  MakeKernel<Increment>("Increment"), MakeKernel<Refuse>("Refuse")}};
  return table;
}

// Each test gets its own device, program and queue. Surfaces made through Surface() belong to the
// fixture; kernels, tasks, events, samplers and thread spaces are destroyed by whoever creates
// them.
class RuntimeTest : public ::testing::Test {
 protected:
  RuntimeTest() {
    // A null device stops the test before LoadProgram would use it. The constructor throws because
    // the ASSERT macros return from the function and cannot be used in one.
    if (!device_ || gk::LoadProgram(device_.get(), Kernels(), program_) != 0) {
      throw std::runtime_error("no compute runtime");
    }
    device_->CreateQueue(queue_);
  }
  ~RuntimeTest() override {
    // The destructor's body runs before the members are destroyed, so the device still exists
    // here.
    for (GkSurface2D* surface : surfaces_) device_->DestroySurface(surface);
  }

  GkSurface2D* Surface(int width, int height, platform::Format format = platform::Format::kR32Float) {
    GkSurface2D* surface = nullptr;
    EXPECT_EQ(device_->CreateSurface2D(width, height, format, surface), 0);
    surfaces_.push_back(surface);
    return surface;
  }
  // Kernel arguments take this index and not the surface pointer. It is returned by value, so a
  // caller can still hold it after the surface is destroyed.
  static SurfaceIndex Index(GkResource* resource) {
    SurfaceIndex* index = nullptr;
    EXPECT_EQ(resource->GetIndex(index), 0);
    return *index;
  }
  // Runs one kernel in one task and waits for it.
  int Run(GkKernel* kernel) {
    // The task lives for this run only, while the kernel keeps its arguments for the next one. A
    // refused launch is not a failure here: its status goes back to the caller, which may expect
    // it.
    GkTask* task = nullptr;
    GkEvent* event = nullptr;
    EXPECT_EQ(device_->CreateTask(task), 0);
    EXPECT_EQ(task->AddKernel(kernel), 0);
    const int status = queue_->Enqueue(task, event);
    // A refused launch leaves the event null, and then there is nothing to wait for or destroy.
    if (event) {
      EXPECT_EQ(event->WaitForTaskFinished(5000), 0);
      EXPECT_EQ(queue_->DestroyEvent(event), 0);
    }
    EXPECT_EQ(device_->DestroyTask(task), 0);
    return status;
  }
  // Reads from the start of the surface, row by row: 4 values of a 4 by 4 surface are its first
  // row. The count is in floats, ReadSurface's in bytes.
  std::vector<float> Values(GkSurface2D* surface, size_t count) {
    std::vector<float> values(count);
    EXPECT_EQ(surface->ReadSurface(values.data(), nullptr, count * sizeof(float)), 0);
    return values;
  }

  // The program is declared after the device and so is destroyed before it; keep this order.
  gk::OwnedDevice device_ = gk::MakeDevice();
  gk::OwnedProgram program_;
  GkQueue* queue_ = nullptr;
  std::vector<GkSurface2D*> surfaces_;
};

TEST_F(RuntimeTest, AnswersItsCapabilities) {
  uint32_t value = 0;
  size_t bytes = sizeof value;
  ASSERT_EQ(device_->GetCaps(GkCapability::kHardwareThreads, bytes, &value), 0);
  EXPECT_EQ(bytes, 4u);
  EXPECT_GT(value, 0u);
  EXPECT_LT(value, 1024u);
  ASSERT_EQ(device_->GetCaps(GkCapability::kPlatform, bytes, &value), 0);
  EXPECT_NE(value, 15u);
  EXPECT_NE(value, 23u);
  // Two bytes cannot hold the four-byte answer, so the query is refused.
  bytes = 2;
  EXPECT_LT(device_->GetCaps(GkCapability::kPlatform, bytes, &value), 0);
  EXPECT_LT(device_->GetCaps(static_cast<GkCapability>(3), bytes, &value), 0);
  EXPECT_LT(device_->GetCaps(GkCapability::kPlatform, bytes, nullptr), 0);
  EXPECT_STREQ(gk::GetGkErrorString(GK_INVALID_OBJECT), "GK_INVALID_OBJECT");
}

TEST_F(RuntimeTest, LaunchesAKernelWithItsArgumentsSamplerAndThreadSpace) {
  GkSurface2D* in = Surface(4, 4);
  GkSurface2D* out = Surface(4, 4);
  const float three = 3;
  // Only the first value is written, as Probe reads no other.
  ASSERT_EQ(in->WriteSurface(&three, nullptr, sizeof three), 0);
  GkSampler* linear = nullptr;
  ASSERT_EQ(
      device_->CreateSampler({.min_filter = GkFilter::kLinear, .mag_filter = GkFilter::kLinear}, linear), 0);
  GkSampler* point = nullptr;
  ASSERT_EQ(device_->CreateSampler({}, point), 0);
  GkSampler* wrapping = nullptr;
  EXPECT_LT(device_->CreateSampler({.address_u = static_cast<GkAddressMode>(1)}, wrapping), 0);

  GkKernel* kernel = nullptr;
  ASSERT_EQ(device_->CreateKernel(program_.get(), "Probe", kernel), 0);
  // No argument is set yet, and the launch reports that instead of running the kernel.
  EXPECT_EQ(Run(kernel), GK_ARG_NOT_SET);
  ASSERT_EQ(gk::SetKernelArgs(kernel, 0, Index(linear), Index(in), Index(out), 2.0f), 0);
  GkThreadSpace* space = nullptr;
  ASSERT_EQ(device_->CreateThreadSpace(7, 3, space), 0);
  EXPECT_EQ(space->SelectThreadDependencyPattern(GkDependency::kVerticalWave), 0);
  EXPECT_LT(space->SelectThreadDependencyPattern(static_cast<GkDependency>(2)), 0);
  ASSERT_EQ(kernel->AssociateThreadSpace(space), 0);
  ASSERT_EQ(Run(kernel), 0);
  // 3 * 2 = 6, then 1 for the linear filter, then the 7 by 3 thread space.
  EXPECT_THAT(Values(out, 4), ElementsAre(6, 1, 7, 3));

  // Replaces argument 0 alone. The other three and the thread space carry over from the run
  // before, so just the filter's value changes, to 0.
  ASSERT_EQ(gk::SetKernelArgs(kernel, 0, Index(point)), 0);
  ASSERT_EQ(Run(kernel), 0);
  EXPECT_EQ(Values(out, 2)[1], 0);
  // Setting it succeeds; the wrong kind of object is noticed only at the launch.
  ASSERT_EQ(gk::SetKernelArgs(kernel, 0, Index(in)), 0);  // a surface where a sampler belongs
  EXPECT_EQ(Run(kernel), GK_INVALID_OBJECT);

  EXPECT_EQ(device_->DestroySampler(linear), 0);
  EXPECT_EQ(linear, nullptr);
  EXPECT_EQ(device_->DestroySampler(point), 0);
  EXPECT_EQ(device_->DestroyThreadSpace(space), 0);
  EXPECT_EQ(device_->DestroyKernel(kernel), 0);
}

TEST_F(RuntimeTest, IndexZeroIsNoSurface) {
  GkSurface2D* out = Surface(8, 1);
  GkBuffer* buffer = nullptr;
  ASSERT_EQ(device_->CreateBuffer(96, buffer), 0);
  // Entries left alone hold index zero. Slot 1 is the 8 wide surface and slot 3 the buffer, hence
  // 0, 8, 0, 96, 0.
  std::array<SurfaceIndex, 5> list;
  list[1] = Index(out);
  list[3] = Index(buffer);
  GkKernel* kernel = nullptr;
  ASSERT_EQ(device_->CreateKernel(program_.get(), "Widths", kernel), 0);
  // The whole list is a single argument, so its size is that of all five indices and out becomes
  // argument 1.
  ASSERT_EQ(kernel->SetKernelArg(0, sizeof list, list.data()), 0);
  ASSERT_EQ(gk::SetKernelArgs(kernel, 1, Index(out)), 0);
  ASSERT_EQ(Run(kernel), 0);
  EXPECT_THAT(Values(out, 5), ElementsAre(0, 8, 0, 96, 0));

  EXPECT_EQ(device_->DestroySurface(buffer), 0);
  EXPECT_EQ(Run(kernel), GK_INVALID_OBJECT);  // the list names a surface that is gone
  EXPECT_EQ(device_->DestroyKernel(kernel), 0);
}

TEST_F(RuntimeTest, RefusesWhatIsUnknownMisshapenOrDestroyed) {
  GkKernel* kernel = nullptr;
  EXPECT_EQ(device_->CreateKernel(program_.get(), "Absent", kernel), GK_KERNEL_NOT_FOUND);
  EXPECT_EQ(device_->CreateKernel(program_.get(), nullptr, kernel), GK_NULL_POINTER);
  ASSERT_EQ(device_->CreateKernel(program_.get(), "Probe", kernel), 0);
  const double wide = 1;
  // A double has 8 bytes where factor takes 4. The next call has a fitting size but an index past
  // the last argument.
  EXPECT_EQ(kernel->SetKernelArg(3, sizeof wide, &wide), GK_INVALID_ARG_SIZE);
  EXPECT_EQ(kernel->SetKernelArg(4, sizeof(float), &wide), GK_INVALID_ARG_INDEX);
  EXPECT_EQ(kernel->SetKernelArg(3, sizeof(float), nullptr), GK_NULL_POINTER);

  GkKernel* refusing = nullptr;
  ASSERT_EQ(device_->CreateKernel(program_.get(), "Refuse", refusing), 0);
  EXPECT_EQ(Run(refusing), GK_INVALID_ARG_VALUE);

  // Destroying sets the caller's pointer to null, so a copy is kept to present the dead handle
  // again. The runtime must recognise it and answer with an error.
  GkKernel* stale = kernel;
  EXPECT_EQ(device_->DestroyKernel(kernel), 0);
  EXPECT_EQ(kernel, nullptr);
  EXPECT_EQ(device_->DestroyKernel(stale), GK_INVALID_OBJECT);
  GkTask* task = nullptr;
  ASSERT_EQ(device_->CreateTask(task), 0);
  EXPECT_EQ(task->AddKernel(stale), GK_INVALID_OBJECT);
  // The refused kernel before it leaves the task usable. A kernel is checked when added and again
  // at Enqueue, since it can be destroyed in between; the error is then GK_INVALID_OBJECT and not
  // the kernel's own result.
  EXPECT_EQ(task->AddKernel(refusing), 0);
  EXPECT_EQ(device_->DestroyKernel(refusing), 0);
  GkEvent* event = nullptr;
  EXPECT_EQ(queue_->Enqueue(task, event), GK_INVALID_OBJECT);  // its kernel was destroyed since
  GkTask* gone = task;
  EXPECT_EQ(device_->DestroyTask(task), 0);
  EXPECT_EQ(queue_->Enqueue(gone, event), GK_INVALID_OBJECT);
  EXPECT_EQ(event, nullptr);

  GkSurface2D* surface = nullptr;
  EXPECT_LT(device_->CreateSurface2D(0, 4, platform::Format::kR32Float, surface), 0);
  EXPECT_LT(device_->CreateSurface2D(4, 4, static_cast<platform::Format>(2), surface), 0);
  EXPECT_LT(device_->CreateSurface2D(nullptr, surface), 0);
  EXPECT_EQ(surface, nullptr);
  GkBuffer* buffer = nullptr;
  EXPECT_LT(device_->CreateBuffer(0, buffer), 0);
  GkProgram* program = nullptr;
  const char garbage[24] = "not a program";
  EXPECT_EQ(device_->LoadProgram(garbage, sizeof garbage, program, "-precompiled"), GK_INVALID_PROGRAM);
  EXPECT_EQ(device_->CreateKernel(program, "Probe", kernel), GK_INVALID_PROGRAM);
  GkThreadSpace* space = nullptr;
  EXPECT_LT(device_->CreateThreadSpace(-1, 1, space), 0);

  // A second device beside the fixture's, so that destroying it twice leaves the fixture's alone.
  GkDevice* other = nullptr;
  uint32_t version = 0;
  ASSERT_EQ(gk::CreateGkDevice(other, version), 0);
  GkDevice* destroyed = other;
  EXPECT_EQ(gk::DestroyGkDevice(other), 0);
  EXPECT_EQ(other, nullptr);
  EXPECT_EQ(gk::DestroyGkDevice(destroyed), GK_INVALID_OBJECT);
}

TEST_F(RuntimeTest, TransfersAreClippedToTheSurfaceAndFillsTakeAnyWord) {
  GkSurface2D* surface = Surface(5, 3, platform::Format::kNv12);  // 30 bytes
  std::vector<uint8_t> bytes(40, 9);
  ASSERT_EQ(surface->WriteSurface(bytes.data(), nullptr), 0);  // all of it: the default count
  // Ten bytes longer than the surface and filled with 1, so a read past the 30 bytes would show in
  // the tail.
  std::vector<uint8_t> read(40, 1);
  ASSERT_EQ(surface->ReadSurface(read.data(), nullptr, kGkWholeSurface), 0);
  EXPECT_THAT(std::vector(read.begin(), read.begin() + 30), Each(9));
  EXPECT_THAT(std::vector(read.begin() + 30, read.end()), Each(1));

  // The word is laid down lowest byte first and repeated. 30 is no multiple of 4, so the last
  // repeat starts at byte 28 and is cut after D4, C3.
  ASSERT_EQ(surface->InitSurface(0xA1B2C3D4), 0);
  ASSERT_EQ(surface->ReadSurface(read.data(), nullptr, 30), 0);
  EXPECT_THAT(std::vector(read.begin(), read.begin() + 6), ElementsAre(0xD4, 0xC3, 0xB2, 0xA1, 0xD4, 0xC3));
  EXPECT_THAT(std::vector(read.begin() + 28, read.begin() + 30), ElementsAre(0xD4, 0xC3));
  // An even fill makes the short write visible: two bytes turn to 5 and the rest stay 7.
  ASSERT_EQ(surface->InitSurface(0x07070707), 0);
  bytes.assign(2, 5);
  ASSERT_EQ(surface->WriteSurface(bytes.data(), nullptr, 2), 0);
  ASSERT_EQ(surface->ReadSurface(read.data(), nullptr, 30), 0);
  EXPECT_THAT(std::vector(read.begin(), read.begin() + 4), ElementsAre(5, 5, 7, 7));
  EXPECT_EQ(surface->ReadSurface(nullptr, nullptr, 30), GK_NULL_POINTER);

  GkSurface2D* copy = Surface(5, 3, platform::Format::kNv12);
  GkEvent* event = nullptr;
  ASSERT_EQ(queue_->EnqueueCopyGPUToGPU(copy, surface, 0, event), 0);
  ASSERT_EQ(event->WaitForTaskFinished(5000), 0);
  GkEvent* stale = event;
  EXPECT_EQ(queue_->DestroyEvent(event), 0);
  EXPECT_EQ(queue_->DestroyEvent(stale), GK_INVALID_OBJECT);
  std::vector<uint8_t> copied(30);
  ASSERT_EQ(copy->ReadSurface(copied.data(), nullptr, 30), 0);
  EXPECT_EQ(copied, std::vector(read.begin(), read.begin() + 30));
  // A copy needs a source, and both surfaces must agree in size and format; each of these calls
  // breaks one of the three.
  EXPECT_LT(queue_->EnqueueCopyGPUToGPU(copy, nullptr, 0, event), 0);
  EXPECT_LT(queue_->EnqueueCopyGPUToGPU(Surface(6, 3, platform::Format::kNv12), surface, 0, event), 0);
  EXPECT_LT(queue_->EnqueueCopyGPUToGPU(Surface(5, 3, platform::Format::kA8), surface, 0, event), 0);
}

TEST_F(RuntimeTest, ReadsSeeTheWorkEnqueuedBeforeThem) {
  // Nothing writes to it before the kernel does, so the expected 2 also relies on a new surface
  // starting at zero.
  GkSurface2D* values = Surface(64, 300);
  GkKernel* kernel = nullptr;
  ASSERT_EQ(device_->CreateKernel(program_.get(), "Increment", kernel), 0);
  ASSERT_EQ(gk::SetKernelArgs(kernel, 0, Index(values)), 0);
  GkTask* task = nullptr;
  ASSERT_EQ(device_->CreateTask(task), 0);
  ASSERT_EQ(task->AddKernel(kernel), 0);
  // Both kernels add to the same values. The sync makes the second wait for the first, so no
  // addition is lost and each value ends at 2.
  ASSERT_EQ(task->AddSync(), 0);
  ASSERT_EQ(task->AddKernel(kernel), 0);
  ASSERT_EQ(task->SetProperty({.turbo = 1}), 0);
  GkEvent* event = nullptr;
  ASSERT_EQ(queue_->Enqueue(task, event), 0);
  EXPECT_THAT(Values(values, 64 * 300), Each(2));  // before the wait
  uint64_t nanoseconds = 0;
  EXPECT_EQ(event->GetExecutionTime(nanoseconds), 0);
  EXPECT_EQ(queue_->DestroyEvent(event), 0);
  EXPECT_EQ(device_->DestroyTask(task), 0);
  EXPECT_EQ(device_->DestroyKernel(kernel), 0);
}

TEST_F(RuntimeTest, TwoThreadsShareTheDevice) {
  // Each thread has its own kernel and surface; the device, program and queue are shared. The
  // surface is not made through Surface(), which would have both threads append to surfaces_
  // without a lock.
  const auto work = [&](std::vector<float>& result) {
    GkSurface2D* values = nullptr;
    GkKernel* kernel = nullptr;
    ASSERT_EQ(device_->CreateSurface2D(128, 128, platform::Format::kR32Float, values), 0);
    ASSERT_EQ(device_->CreateKernel(program_.get(), "Increment", kernel), 0);
    ASSERT_EQ(gk::SetKernelArgs(kernel, 0, Index(values)), 0);
    for (int i = 0; i < 200; ++i) ASSERT_EQ(Run(kernel), 0);
    result.resize(128 * 128);
    ASSERT_EQ(values->ReadSurface(result.data(), nullptr, kGkWholeSurface), 0);
    EXPECT_EQ(device_->DestroyKernel(kernel), 0);
    EXPECT_EQ(device_->DestroySurface(values), 0);
  };
  std::vector<float> first;
  std::vector<float> second;
  // std::thread copies its arguments, so the result needs std::ref to reach second. It may be read
  // only after the join.
  std::thread other(work, std::ref(second));
  work(first);
  other.join();
  EXPECT_THAT(first, Each(200));
  EXPECT_THAT(second, Each(200));
}

}  // namespace
}  // namespace gkrt
