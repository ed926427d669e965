// A device with the test program loaded, for the core's tests.
#pragma once

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "gk4nn/core/owners.h"
#include "tests/gk4nn/core/test_pipeline.h"

namespace gk::test {

class CoreTest : public ::testing::Test {
 protected:
  CoreTest() {
    // Throws because gtest's fatal assertions cannot be used in a constructor. The test's body
    // then does not run.
    if (LoadProgram(device_.get(), TestProgram(), program_) != 0)
      throw std::runtime_error("no compute runtime");
    ctx_ = {device_.get(), program_.get()};
    device_->CreateQueue(ctx_.queue);
    // The record of calls outlives a single test, so entries left by an earlier one are dropped
    // here.
    Calls().clear();
  }

  Surface Plane(int width, int height, const std::vector<float>& values) {
    const Surface surface = surfaces_.Add2D(width, height);
    EXPECT_EQ(WriteSurface(surface, values.data(), values.size() * sizeof(float)), 0);
    return surface;
  }
  std::vector<float> Values(const Surface& surface) {
    std::vector<float> values(surface.size / sizeof(float));
    EXPECT_EQ(ReadSurface(surface, values.data(), surface.size), 0);
    return values;
  }

  // Members are destroyed in reverse order, so the surfaces and the program go before the device
  // they were made on. ctx_ holds plain pointers into these owners.
  OwnedDevice device_ = MakeDevice();
  OwnedProgram program_;
  ModuleContext ctx_;
  SurfaceStore surfaces_{device_.get()};
};

}  // namespace gk::test
