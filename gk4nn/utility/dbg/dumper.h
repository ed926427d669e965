// Writes intermediate pictures and texts to the temporary directory, as GK_DEBUG_DUMP asks: a number lets
// through the requests of that level and above, and ":" with a regular expression the names that match it.
#pragma once

#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <span>

#include "gk4nn/core/surface.h"

namespace gk {

class Dumper {
 public:
  using Writer = std::function<void(std::ostream&)>;

  // The process's dumper. It reads the variable once.
  static Dumper& Instance();
  static std::unique_ptr<Dumper> Create(const char* setting, const std::filesystem::path& directory);

  virtual ~Dumper() = default;

  // Appends the bytes of a media sample's first buffer to the file <name>.
  virtual void DumpSample(int level, const char* name, std::span<const uint8_t> buffer) = 0;
  // Appends to <name>.txt.
  virtual void DumpText(int level, const char* name, const Writer& writer) = 0;
  // Colours a motion field, given as two float surfaces, into a numbered PNG.
  virtual void DumpOpticalFlow(int level, const char* name, const Surface& x, const Surface& y) = 0;
  // Level 1 appends the bytes to a raw file; level 0 writes a numbered PNG.
  virtual void DumpImage(int level, const char* name, const Surface& surface) = 0;
};

}  // namespace gk
