// Text and file helpers of the reports and debug dumps.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string_view>

namespace kvo {

// To standard error: a host may use standard output for its video.
void PrintLine(const char* text);
[[gnu::format(printf, 1, 2)]] void Print(const char* format, ...);

// Both cut what does not fit. FormatText gives the length written, or -1 on a formatting error.
[[gnu::format(printf, 2, 3)]] int FormatText(std::span<char> buffer, const char* format, ...);
void CopyText(std::span<char> buffer, std::string_view text);

int OpenFile(FILE** file, const char* path, const char* mode);
int WriteFile(const char* path, std::span<const uint8_t> bytes);

}  // namespace kvo
