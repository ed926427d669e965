/*
 * Checks the surface list's slicing and interleaving, and then the creation, copying, wrapping and
 * destruction of surfaces on a device. The list tests use made-up addresses and need no device,
 * while the MemoryFactoryTest cases take device_ and surfaces_ from their fixture. Contents are
 * checked by a round trip: memory is filled with a known value, read or written through the
 * surface, and compared. A surface is either destroyed by hand or given to surfaces_.Keep.
 */
#include <gmock/gmock.h>

#include <cstdlib>
#include <cstring>

#include "gk4nn/core/memory_factory.h"
#include "platform/media/texture.h"
#include "tests/gk4nn/core/core_test.h"
#include "tests/support/operator_test.h"

namespace gk::test {
namespace {

using ::testing::Each;
using ::testing::ElementsAre;

// Turns small numbers into buffer addresses that merely serve as identities. They point at
// nothing, so these surfaces may be compared and moved about but not read, written or destroyed.
Surfaces Named(std::initializer_list<int> names) {
  Surfaces list;
  for (const int name : names) list.push_back(Surface(reinterpret_cast<GkBuffer*>(uintptr_t(name))));
  return list;
}

TEST(SurfacesTest, SliceClampsAndInterleaveMixesInTheOtherList) {
  const Surfaces five = Named({1, 2, 3, 4, 5});
  const struct {
    int start, end;
    Surfaces slice;
  } kSlices[] = {{0, 2, Named({1, 2})},   {-2, 5, Named({4, 5})}, {2, -1, Named({3, 4})}, {3, 1, {}},
                 {-10, 2, Named({1, 2})}, {-1, 100, Named({5})}};
  // A negative bound counts from the end and is then clamped. In a list of five, -2 becomes 3 and
  // gives {4, 5}, while -10 becomes -5 and is raised to 0. A start past the end gives an empty
  // list.
  for (const auto& [start, end, slice] : kSlices)
    EXPECT_EQ(five.Slice(start, end), slice) << start << " " << end;

  // One element of the other list follows every two of this one.
  EXPECT_EQ(Named({1, 2, 3, 4}).Interleave(Named({8, 9}), 2), Named({1, 2, 8, 3, 4, 9}));
  // When this list runs out first, the rest of the other is appended.
  EXPECT_EQ(Named({1, 2}).Interleave(Named({7, 8, 9}), 1), Named({1, 7, 2, 8, 9}));
  // A step of 0 leaves the list as it was and drops the other.
  EXPECT_EQ(Named({1, 2}).Interleave(Named({7}), 0), Named({1, 2}));
  Surfaces joined = Named({1});
  EXPECT_EQ(joined += Named({2}), Named({1, 2}));
  EXPECT_EQ(joined + Named({3}), Named({1, 2, 3}));

  Surface wide = Named({1})[0];
  wide.size = 100;
  EXPECT_EQ(wide, Named({1})[0]);  // only the object and the kind count
  // The same address under another kind is another surface.
  EXPECT_NE(Surface(reinterpret_cast<GkSurface2D*>(uintptr_t(1))), Named({1})[0]);
}

class MemoryFactoryTest : public CoreTest {};

TEST_F(MemoryFactoryTest, MakesZeroedSurfacesOfEachKindAndDestroysEachOnce) {
  LogCapture log;
  EXPECT_EQ(CreateSurface2D(nullptr, 4, 4, Format::kR32Float), Surface());
  EXPECT_THAT(log.lines, ElementsAre("[ZOLT][ERROR] GkDevice is nullptr"));

  GkDevice* device = device_.get();
  Surface buffer = CreateSurface1D(device, 100);
  Surface image = CreateSurface2D(device, 5, 3, Format::kNv12);
  Surface host_buffer = CreateSurface1DUP(device, 64);
  Surface host_image = CreateSurface2DUP(device, 7, 2, Format::kBgra);
  EXPECT_EQ(buffer.kind, SurfaceKind::Buffer);
  EXPECT_EQ(buffer.size, 100u);
  EXPECT_EQ(image.kind, SurfaceKind::Surface2D);
  // Five pixels need three chroma pairs of two bytes, so a row takes 6 bytes rather than 5.
  EXPECT_EQ(image.pitch, 6);  // chroma of odd sizes rounds up
  // Three luma rows and two chroma rows, half of 3 rounded up, make 30 bytes.
  EXPECT_EQ(image.size, 6u * (3 + 2));
  EXPECT_EQ(host_image.kind, SurfaceKind::Surface2DUP);
  // Seven pixels of four bytes each.
  EXPECT_EQ(host_image.pitch, 28);
  ASSERT_NE(host_buffer.host, nullptr);
  for (const Surface& surface : {buffer, image, host_buffer, host_image}) {
    // Starts at 1 so that a read which copies nothing cannot pass for zeroed memory.
    std::vector<uint8_t> bytes(surface.size, 1);
    ASSERT_EQ(ReadSurface(surface, bytes.data(), bytes.size()), 0);
    EXPECT_THAT(bytes, Each(0));
    EXPECT_NE(SurfaceManager::GetIndex(surface), nullptr);
  }

  Surface copy = host_image;
  // Goes through pointers because DestroySurface resets the very object it is given; copies would
  // leave the four originals stale.
  for (Surface* surface : {&buffer, &image, &host_buffer, &host_image}) {
    DestroySurface(device, *surface);
    EXPECT_EQ(*surface, Surface());
    DestroySurface(device, *surface);  // nothing is left to free twice
  }
  DestroySurface(device, copy);  // the runtime refuses the stale object, and its memory is not freed again
  EXPECT_EQ(SurfaceManager::GetIndex(Surface()), nullptr);
}

TEST_F(MemoryFactoryTest, HostMemoryThatTheCallerBringsIsKept) {
  // The block is not freed in this test, because the surface takes it over; a free here as well
  // would release it twice. The size is a multiple of the alignment, as aligned_alloc expects.
  void* host = std::aligned_alloc(4096, 4096);
  std::memset(host, 7, 4096);
  Surface surface = CreateSurface1DUP(device_.get(), 4096, host);
  ASSERT_EQ(surface.host, host);
  const std::vector<uint8_t> bytes{1, 2, 3};
  ASSERT_EQ(WriteSurface(surface, bytes.data(), 3), 0);
  // The fourth byte is still 7, which shows both that the old contents survived and that the write
  // stopped after three bytes.
  EXPECT_THAT(std::vector<uint8_t>(static_cast<uint8_t*>(host), static_cast<uint8_t*>(host) + 4),
              ElementsAre(1, 2, 3, 7));
  DestroySurface(device_.get(), surface);  // and freed with the record
}

TEST_F(MemoryFactoryTest, RefusesHostBuffersSmallerThanAnUnpackedSurface) {
  Surface packed = surfaces_.Add2D(256, 256);
  EXPECT_TRUE(IsPacked(packed));
  Surface padded = packed;
  // The pitch and size stay those of the wider surface, so the rows now have unused ends.
  padded.width = 200;  // rows of 256 floats, 200 of them in use
  EXPECT_FALSE(IsPacked(padded));

  LogCapture log;
  std::vector<uint8_t> small(1000);
  EXPECT_EQ(ReadSurface(padded, small.data(), small.size()), GK_NOT_ENOUGH_MEMORY);
  EXPECT_EQ(WriteSurface(padded, small.data(), small.size()), GK_NOT_ENOUGH_MEMORY);
  // The same 1000 bytes that were refused for the padded surface are accepted for the packed one,
  // with a warning, since its bytes are contiguous and a part of them can be copied.
  EXPECT_EQ(ReadSurface(packed, small.data(), small.size()), 0);
  // A buffer larger than the surface is fine and logs nothing.
  std::vector<uint8_t> whole(packed.size + 10);
  EXPECT_EQ(ReadSurface(padded, whole.data(), whole.size()), 0);
  EXPECT_THAT(
      log.lines,
      ElementsAre("[ZOLT][ERROR] The buffer size is smaller than surface size, could cause read violation.",
                  "[ZOLT][ERROR] The buffer size is smaller than surface size, could cause write violation.",
                  "[ZOLT][WARNING] Using smaller buffer size for reading is unstable"));

  const Surface host = surfaces_.Keep(CreateSurface1DUP(device_.get(), 100));
  std::memset(host.host, 9, 100);
  // One byte longer than the read, to show that nothing is written past the 60 bytes asked for.
  std::vector<uint8_t> sixty(61, 0);
  EXPECT_EQ(ReadSurface(host, sixty.data(), 60), 0);
  EXPECT_EQ(sixty[59], 9);
  EXPECT_EQ(sixty[60], 0);
  EXPECT_EQ(ReadSurface(host, sixty.data(), 0), 0);

  Surface empty;
  EXPECT_EQ(ReadSurface(empty, nullptr, 0), GK_NOT_BUILT);
  Surface other(nullptr, SurfaceKind::OtherSurface);
  other.size = 10;
  EXPECT_EQ(ReadSurface(other, small.data(), 5), GK_NOT_ENOUGH_MEMORY);
  // The 1000-byte buffer is large enough for the 100 bytes, so the missing host memory is what
  // gets reported.
  const Surface wrapped = WrapSurface1DUP(device_.get(), nullptr, 100);
  EXPECT_EQ(ReadSurface(wrapped, small.data(), small.size()), GK_NULL_POINTER);
}

TEST_F(MemoryFactoryTest, WrapsTexturesAndTheRuntimesOwnObjects) {
  platform::Device* graphics = nullptr;
  ASSERT_EQ(device_->GetD3D11Device(graphics), 0);
  const auto texture =
      platform::Texture::Create(graphics, {.width = 64, .height = 48, .format = Format::kNv12});
  ASSERT_TRUE(texture);
  texture->bytes()[0] = 200;
  const Surface over = surfaces_.Keep(CreateSurface2D(device_.get(), texture.get()));
  EXPECT_EQ(over.width, 64);
  EXPECT_EQ(over.height, 48);
  EXPECT_EQ(over.size, 0u);  // as the record of a texture has it
  // 48 luma rows and 24 chroma rows of 64 bytes.
  std::vector<uint8_t> bytes(64 * 72);
  ASSERT_EQ(ReadSurface(over, bytes.data(), bytes.size()), 0);
  EXPECT_EQ(bytes[0], 200);  // the picture is kept

  const auto foreign =
      platform::Texture::Create(platform::MakeRef<platform::Device>().get(), {64, 48, Format::kNv12});
  // A texture made on a different graphics device is refused with an empty surface.
  EXPECT_EQ(CreateSurface2D(device_.get(), foreign.get()), Surface());

  // Wrapping works out pitch and size from the arguments, so this record has a size although the
  // one it wraps has 0.
  const Surface wrapped = WrapSurface2D(device_.get(), over.AsSurface2D(), 64, 48, Format::kNv12);
  EXPECT_EQ(wrapped.pitch, 64);
  EXPECT_EQ(wrapped.size, 64u * 72);
  EXPECT_EQ(WrapSurface1D(device_.get(), nullptr, 5).size, 5u);
}

}  // namespace
}  // namespace gk::test
