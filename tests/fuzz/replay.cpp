// Runs a fuzz target once on each file of the folders and files that it is given, as libFuzzer would.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

void Replay(const std::filesystem::path& file) {
  std::ifstream stream(file, std::ios::binary);
  // The extra parentheses keep this from parsing as a function declaration. The stream buffer
  // iterators copy bytes as they are, whitespace included.
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(stream)),
                                   std::istreambuf_iterator<char>());
  std::printf("%s (%zu bytes)\n", file.filename().c_str(), bytes.size());
  // Flushed before the target runs, since an abort inside it would lose buffered output and with
  // it the name of the failing file.
  std::fflush(stdout);
  LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
}

}  // namespace

int main(int argc, char** argv) {
  int inputs = 0;
  for (int i = 1; i < argc; ++i) {
    const std::filesystem::path path = argv[i];
    if (!std::filesystem::is_directory(path)) {
      Replay(path);
      ++inputs;
      continue;
    }
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(path))
      if (entry.is_regular_file()) files.push_back(entry.path());
    // Directory order is unspecified, so sorting makes runs repeatable. Subfolders are not
    // entered.
    std::sort(files.begin(), files.end());
    for (const auto& file : files) Replay(file);
    inputs += static_cast<int>(files.size());
  }
  std::printf("%d inputs replayed\n", inputs);
  // A run without inputs fails, so an empty folder does not pass for a success.
  return inputs > 0 ? 0 : 1;
}
