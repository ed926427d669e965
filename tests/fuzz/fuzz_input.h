// Reads a fuzz input as a stream of choices: small numbers, hostile numbers and raw bytes. Past its end every
// read gives zero, so that any input is a whole program.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace fuzz {

// The bytes are borrowed, not copied, so the buffer must outlive the object. Byte() alone moves
// used_, and it stops at size_, so the wider reads built on it stay in bounds as well.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  bool empty() const { return used_ >= size_; }
  size_t remaining() const { return empty() ? 0 : size_ - used_; }
  // Does not consume anything, so a caller pairs it with remaining() and takes it after the
  // choices at the front have been read.
  const uint8_t* rest() const { return data_ + used_; }

  uint8_t Byte() { return empty() ? 0 : data_[used_++]; }
  uint32_t Word() {
    uint32_t word = 0;
    // The first byte is the lowest, whatever the host's byte order. With just the bytes 01 02
    // left, the word is 0x0201, since the missing high bytes read as zero.
    for (int i = 0; i < 4; ++i) word |= uint32_t{Byte()} << (8 * i);
    return word;
  }
  // 0 to count - 1.
  uint32_t Below(uint32_t count) { return count <= 256 ? Byte() % count : Word() % count; }
  // Spends a whole byte on one bit, so flipping a flag does not shift the reads after it.
  bool Flag() { return Byte() & 1; }

  // A number that a careless host might pass: the edges of the type, or any bit pattern.
  int32_t Int() {
    static constexpr int32_t kValues[] = {0,
                                          1,
                                          -1,
                                          2,
                                          3,
                                          8,
                                          100,
                                          255,
                                          256,
                                          1000,
                                          1 << 20,
                                          1 << 30,
                                          std::numeric_limits<int32_t>::max(),
                                          std::numeric_limits<int32_t>::min()};
    const uint8_t pick = Byte();
    // Two byte values map to each of the 14 entries: 0 and 1 give 0, 5 gives kValues[2], which is
    // -1. Picks from 28 up fall through and read four more bytes, so the call consumes one byte or
    // five.
    if (pick < 2 * std::size(kValues)) return kValues[pick / 2];
    return static_cast<int32_t>(Word());
  }
  float Float() {
    static constexpr float kValues[] = {0.0f,
                                        -0.0f,
                                        1.0f,
                                        -1.0f,
                                        0.5f,
                                        0.05f,
                                        2.0f,
                                        100.0f,
                                        1e9f,
                                        -1e9f,
                                        1e-40f,
                                        std::numeric_limits<float>::max(),
                                        std::numeric_limits<float>::lowest(),
                                        std::numeric_limits<float>::infinity(),
                                        -std::numeric_limits<float>::infinity(),
                                        std::numeric_limits<float>::quiet_NaN(),
                                        -std::numeric_limits<float>::quiet_NaN()};
    const uint8_t pick = Byte();
    // The same scheme with 17 entries: picks below 34 choose from the table, and 20 or 21 gives
    // 1e-40f, a subnormal.
    if (pick < 2 * std::size(kValues)) return kValues[pick / 2];
    const uint32_t word = Word();
    float value;
    // Copying the bits keeps the pattern as it is, NaNs included, where a cast of the word would
    // convert its numeric value.
    std::memcpy(&value, &word, sizeof value);
    return value;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t used_ = 0;
};

}  // namespace fuzz
