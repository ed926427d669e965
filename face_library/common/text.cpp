// Text and file helpers of the reports and debug dumps.
#include "face_library/common/text.h"

#include <algorithm>
#include <cstdarg>

#include "face_library/common/kvo_types.h"

namespace kvo {

void PrintLine(const char* text) { Print("%s\n", text); }

void Print(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  std::vfprintf(stderr, format, arguments);
  va_end(arguments);
}

int FormatText(std::span<char> buffer, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  const int length = std::vsnprintf(buffer.data(), buffer.size(), format, arguments);
  va_end(arguments);
  return length < 0 ? -1 : std::min(length, static_cast<int>(buffer.size()) - 1);
}

void CopyText(std::span<char> buffer, std::string_view text) {
  if (!buffer.empty()) buffer[text.copy(buffer.data(), buffer.size() - 1)] = '\0';
}

int OpenFile(FILE** file, const char* path, const char* mode) {
  if (!file || !path || !mode) return kvo_err_invalid_argument;
  *file = std::fopen(path, mode);
  return *file ? kvo_success : kvo_err_general;
}

int WriteFile(const char* path, std::span<const uint8_t> bytes) {
  FILE* file = nullptr;
  if (const int code = OpenFile(&file, path, "wb"); code < 0) return code;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return std::fclose(file) == 0 && written ? kvo_success : kvo_err_general;
}

}  // namespace kvo
