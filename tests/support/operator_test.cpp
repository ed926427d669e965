/*
 * Moves tensors between plain float vectors and 2D device surfaces, runs modules on them and
 * compares the results. A test uploads its inputs, makes blank outputs, runs the module and
 * downloads what it wrote. Upload and Download walk the surface with the same row visitor, so a
 * tensor comes back intact only when both get the same precision and pitch. The fixture owns the
 * device, programs and surfaces.
 */
#include "tests/support/operator_test.h"

#include <hwy/targets.h>

#include <cmath>
#include <random>

#include "gk4nn/core/trace_provider.h"
#include "gk4nn/ops/half.h"
#include "gk4nn/ops/nn/tensor.h"
#include "platform/system/tracing.h"

namespace gk::test {
namespace {

// Random and RandomBytes advance this one state, so the data a test gets depends on the draws made
// before it in the process.
std::mt19937& Generator() {
  static std::mt19937 generator(7);
  return generator;
}

nn::TensorLayout LayoutOf(const Tensor& tensor, int pitch) {
  return {tensor.channels, pitch ? pitch : ChannelPitch(tensor.channels), tensor.width, tensor.height};
}

// Calls visit(offset in the tensor's values, the row on the surface) for each row of each plane.
template <class Visit>
void VisitRows(const Tensor& tensor, int prec, int pitch, const Surface& surface, uint8_t* bytes,
               Visit visit) {
  size_t offset = 0;
  // Planes count through the channels of one item before the next item: with 3 channels, plane 5
  // is channel 2 of item 1.
  for (int plane = 0; plane < tensor.batch * tensor.channels; ++plane) {
    const gkrt::Rect rect = LayoutOf(tensor, pitch).Channel(plane % tensor.channels, plane / tensor.channels);
    for (int y = rect.y; y < rect.y + rect.height; ++y, offset += tensor.width) {
      uint8_t* row = bytes + ptrdiff_t{y} * surface.pitch;
      if (prec == kHalfPrecision) {
        // rect.x counts values, not bytes, so the cast has to come before the addition.
        visit(offset, reinterpret_cast<Half*>(row) + rect.x);
      } else {
        visit(offset, reinterpret_cast<float*>(row) + rect.x);
      }
    }
  }
}

}  // namespace

// Offset reads channels, height and width, so those members must stay declared before values.
// Offset(items, 0, 0, 0) is one past the last element, which is the element count.
Tensor::Tensor(int channel_count, int columns, int rows, int items)
    : channels(channel_count), width(columns), height(rows), batch(items), values(Offset(items, 0, 0, 0)) {}

Tensor Tensor::Random(int channels, int width, int height, int batch) {
  Tensor tensor(channels, width, height, batch);
  // The remainder runs from 0 to 256, so the quotient runs from 0 to 4 and the result from -2 to
  // 2.
  for (float& value : tensor.values) value = static_cast<float>(Generator()() % 257) / 64 - 2;
  return tensor;
}

Tensor& Tensor::Fill(const std::function<float(int, int, int, int)>& value) {
  for (int i = 0; i < std::ssize(values); ++i) {
    // This inverts Offset. With width 4, height 3 and 2 channels, i = 17 gives x 1, y 1, channel
    // 1, item 0.
    values[i] =
        value(i / width / height / channels, i / width / height % channels, i / width % height, i % width);
  }
  return *this;
}

::testing::AssertionResult Near(const Tensor& actual, const Tensor& expected, float tolerance) {
  if (actual.values.size() != expected.values.size()) return ::testing::AssertionFailure() << "sizes differ";
  for (size_t i = 0; i < actual.values.size(); ++i) {
    const float wanted = expected.values[i];
    // The test is written as "close enough, go on" because NaN fails every comparison: a NaN left
    // from Blank falls through to the failure. With tolerance 0.01, an expected 200 may be off by
    // 2 and an expected 0.5 by 0.01.
    if (std::abs(actual.values[i] - wanted) <= tolerance * std::max(1.0f, std::abs(wanted))) continue;
    return ::testing::AssertionFailure()
           << "plane " << i / actual.width / actual.height << ", row " << i / actual.width % actual.height
           << ", column " << i % actual.width << " is " << actual.values[i] << ", not " << wanted;
  }
  return ::testing::AssertionSuccess();
}

std::vector<uint8_t> RandomBytes(size_t count) {
  std::vector<uint8_t> bytes(count);
  for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(Generator()());
  return bytes;
}

void ForEachInstructionSet(const std::function<void()>& body) {
  for (const int64_t target : hwy::SupportedAndGeneratedTargets()) {
    SCOPED_TRACE(hwy::TargetName(target));
    hwy::SetSupportedTargetsForTest(target);
    body();
  }
  // Zero lifts the restriction, so later tests choose among the machine's own targets again.
  hwy::SetSupportedTargetsForTest(0);
}

LogCapture::LogCapture() {
  platform::tracing::EnableProvider(kTraceControlGuid, 0, kTraceLogLines,
                                    [this](const auto& message) { lines.emplace_back(message.text); });
}

// The callback writes to lines through this, so it is switched off here, before the members are
// destroyed.
LogCapture::~LogCapture() { platform::tracing::DisableProvider(kTraceControlGuid); }

// AddProgram uses device_ and programs_, so ctx_ must stay declared after them.
OperatorTest::OperatorTest(const gkrt::KernelTable& kernels) : ctx_(AddProgram(kernels)) {}

ModuleContext OperatorTest::AddProgram(const gkrt::KernelTable& kernels) {
  OwnedProgram& program = programs_.emplace_back();
  // Throws because gtest's fatal assertions cannot be used in a constructor or a function that
  // returns a value.
  if (LoadProgram(device_.get(), kernels, program) != 0) throw std::runtime_error("no compute runtime");
  ModuleContext context{device_.get(), program.get()};
  device_->CreateQueue(context.queue);
  return context;
}

Surface OperatorTest::Blank(const Tensor& shape, int prec, int pitch) {
  const nn::TensorLayout layout = LayoutOf(shape, pitch);
  // The items of a batch lie below one another on one surface.
  const Surface surface = surfaces_.Add2D(layout.SurfaceWidth(), layout.SurfaceHeight() * shape.batch);
  // The fill takes 32-bit words, so the half-precision NaN stands in it twice.
  surface.AsSurface2D()->InitSurface(prec == kHalfPrecision ? 0x7e007e00 : 0x7fc00000);
  return surface;
}

Surface OperatorTest::Upload(const Tensor& tensor, int prec, int pitch) {
  const Surface surface = Blank(tensor, prec, pitch);
  // The bytes start as zeros, so whatever lies outside the tensor's rows is uploaded as zero and
  // not as NaN.
  std::vector<uint8_t> bytes(surface.size);
  VisitRows(tensor, prec, pitch, surface, bytes.data(),
            [&](size_t offset, auto* row) { Convert(&tensor.values[offset], tensor.width, row); });
  EXPECT_EQ(WriteSurface(surface, bytes.data(), bytes.size()), 0);
  return surface;
}

Tensor OperatorTest::Download(const Surface& surface, const Tensor& shape, int prec, int pitch) {
  Tensor tensor(shape.channels, shape.width, shape.height, shape.batch);
  // The temporary byte vector lives until the whole call ends, so its pointer stays valid during
  // the walk.
  VisitRows(tensor, prec, pitch, surface, DownloadBytes(surface).data(),
            [&](size_t offset, const auto* row) { Convert(row, tensor.width, &tensor.values[offset]); });
  return tensor;
}

Surface OperatorTest::UploadImage(int width, int height, Format format, std::span<const uint8_t> bytes) {
  const Surface surface = surfaces_.Add2D(width, height, format);
  EXPECT_EQ(bytes.size(), surface.size);
  EXPECT_EQ(WriteSurface(surface, bytes.data(), bytes.size()), 0);
  return surface;
}

std::vector<uint8_t> OperatorTest::DownloadBytes(const Surface& surface) {
  std::vector<uint8_t> bytes(surface.size);
  EXPECT_EQ(ReadSurface(surface, bytes.data(), bytes.size()), 0);
  return bytes;
}

int OperatorTest::RunModule(Module& module, const Surfaces& inputs, const Surfaces& outputs,
                            const Surfaces& intermediates) {
  // The module takes the intermediates before the outputs, unlike this function's own parameters.
  return module(inputs, intermediates, outputs).ExecuteSync(5000);
}

}  // namespace gk::test
