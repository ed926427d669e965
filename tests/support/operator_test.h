// A device with a kernel program, and tensors that go to and from its surfaces.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <span>
#include <string>
#include <vector>

#include "gk4nn/core/module.h"

namespace gk::test {

// Plain values in [item][channel][y][x] order.
struct Tensor {
  Tensor(int channel_count, int columns, int rows, int items = 1);
  // Multiples of 1/64 in [-2, 2]: half precision holds them exactly.
  static Tensor Random(int channels, int width, int height, int batch = 1);

  float& at(int item, int channel, int y, int x) { return values[Offset(item, channel, y, x)]; }
  float at(int item, int channel, int y, int x) const { return values[Offset(item, channel, y, x)]; }
  // Sets every value to value(item, channel, y, x).
  Tensor& Fill(const std::function<float(int, int, int, int)>& value);

  int channels, width, height, batch;
  std::vector<float> values;

 private:
  size_t Offset(int item, int channel, int y, int x) const {
    return ((static_cast<size_t>(item) * channels + channel) * height + y) * width + x;
  }
};

// Whether every value is within tolerance * max(1, |expected|); names the first that is not.
::testing::AssertionResult Near(const Tensor& actual, const Tensor& expected, float tolerance = 0);

// The same bytes on every run.
std::vector<uint8_t> RandomBytes(size_t count);

// Runs the body once on each instruction set that this machine has.
void ForEachInstructionSet(const std::function<void()>& body);

// Collects the log's lines, as "[ZOLT][LEVEL] text", for as long as it lives.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();

  std::vector<std::string> lines;
};

class OperatorTest : public ::testing::Test {
 protected:
  explicit OperatorTest(const gkrt::KernelTable& kernels);

  // The context of a further program on the same device.
  ModuleContext AddProgram(const gkrt::KernelTable& kernels);

  // Surfaces live until the test ends. A pitch of 0 is the usual one for the channels.
  Surface Upload(const Tensor& tensor, int prec = 0, int pitch = 0);
  // A surface for a tensor of that shape, filled with NaN so that a value left unwritten shows.
  Surface Blank(const Tensor& shape, int prec = 0, int pitch = 0);
  Tensor Download(const Surface& surface, const Tensor& shape, int prec = 0, int pitch = 0);

  Surface UploadImage(int width, int height, Format format, std::span<const uint8_t> bytes);
  std::vector<uint8_t> DownloadBytes(const Surface& surface);

  // Calls the module and runs its task list.
  static int RunModule(Module& module, const Surfaces& inputs, const Surfaces& outputs,
                       const Surfaces& intermediates = {});

  OwnedDevice device_ = MakeDevice();
  std::vector<OwnedProgram> programs_;
  SurfaceStore surfaces_{device_.get()};
  ModuleContext ctx_;
};

}  // namespace gk::test
