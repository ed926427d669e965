// zolt-run: the example host. It stands where a camera pipeline would: it reads 8-bit 4:2:0 Y4M frames, hands
// each to the library and writes the result, with only the public headers.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "zolt/zolt.h"

namespace {

// Turns a Y4M stream into another one of the same frame size by passing each frame through one
// library context. Parse reads the options, ParseHeader checks the stream header taken by Reader,
// and main sets up the context before the loop. One buffer of planes and one NV12 sample serve the
// whole run: a frame is read into the planes, interleaved into the sample, processed in place,
// split back into the planes and written. Report queries the context right after a frame is
// processed, so its line belongs to that frame. Errors found along the way end the process through
// Fail, so the helpers have no error results to pass up, apart from Reader's end of stream and
// short read.
constexpr const char* kUsage =
    "Usage: zolt-run [options] INPUT OUTPUT\n"
    "Runs the effects on an 8-bit 4:2:0 Y4M clip; '-' is standard input or output.\n"
    "\n"
    "  --blur                  blur the background\n"
    "  --replace IMAGE_WxH.nv12  replace the background by a raw NV12 image of that size\n"
    "  --eye-contact           correct the gaze towards the camera\n"
    "  --frame                 follow the faces with the crop\n"
    "  --beautify              beautify the faces\n"
    "  --privacy               report when a further person appears\n"
    "  --faces                 look for faces, for the report\n"
    "  --report FILE           one JSON line per frame: faces, gaze, weight, privacy and the time in the "
    "library\n"
    "  --help                  this text\n"
    "\n"
    "Other settings come from the environment and the configuration files (docs/settings.md).\n";

struct Options {
  bool blur = false, eyeContact = false, frame = false, beautify = false, privacy = false, faces = false;
  std::string replace, report, input, output;
};

// Being noreturn, it lets callers use a value straight after its check. The release calls at the
// end of main are not reached this way.
[[noreturn]] void Fail(const std::string& message) {
  std::fprintf(stderr, "zolt-run: %s\n", message.c_str());
  std::exit(1);
}

// The result always holds a value, because bad input ends in Fail and --help exits; main relies on
// this when it dereferences without a test.
std::optional<Options> Parse(int argc, char** argv) {
  Options options;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Advances the loop's own index, so the loop does not see the value again as an argument. The
    // next argument is taken whatever it looks like, even with a leading dash.
    const auto value = [&]() -> std::string {
      if (i + 1 >= argc) Fail(arg + " needs a value (see --help)");
      return argv[++i];
    };
    if (arg == "--help") {
      std::fputs(kUsage, stdout);
      std::exit(0);
    } else if (arg == "--blur") {
      options.blur = true;
    } else if (arg == "--replace") {
      options.replace = value();
    } else if (arg == "--eye-contact") {
      options.eyeContact = true;
    } else if (arg == "--frame") {
      options.frame = true;
    } else if (arg == "--beautify") {
      options.beautify = true;
    } else if (arg == "--privacy") {
      options.privacy = true;
    } else if (arg == "--faces") {
      options.faces = true;
    } else if (arg == "--report") {
      options.report = value();
    } else if (arg.size() > 1 && arg[0] == '-') {
      // A lone "-" has size 1 and so misses this branch; it is kept as a file name and later
      // stands for a standard stream.
      Fail("unknown option " + arg + " (see --help)");
    } else {
      files.push_back(arg);
    }
  }
  if (files.size() != 2) Fail("give an INPUT and an OUTPUT (see --help)");
  options.input = files[0];
  options.output = files[1];
  return options;
}

// A Y4M stream's frame size and the header tags to pass on.
struct Header {
  int width = 0, height = 0;
  std::string tags;  // frame rate, interlacing and aspect, as read
};

class Reader {
 public:
  explicit Reader(FILE* file) : file_(file) {}

  // A line without its end; none at the end of the stream.
  std::optional<std::string> Line(size_t longest) {
    std::string line;
    // The character stays an int until it is stored, so that a byte of 0xFF is not mistaken for
    // EOF.
    for (int c; (c = std::fgetc(file_)) != EOF;) {
      if (c == '\n') return line;
      if (line.size() >= longest) Fail("a Y4M header line is too long");
      line.push_back(static_cast<char>(c));
    }
    // Only an end right after a newline, or an empty stream, counts as a normal end; a partial
    // line is an error.
    if (!line.empty()) Fail("the stream ends inside a header line");
    return std::nullopt;
  }
  bool Read(uint8_t* data, size_t bytes) { return std::fread(data, 1, bytes, file_) == bytes; }

 private:
  FILE* file_;
};

Header ParseHeader(const std::string& line) {
  std::istringstream words(line);
  std::string word;
  words >> word;
  if (word != "YUV4MPEG2") Fail("the input is not a Y4M stream");
  Header header;
  while (words >> word) {
    // Extraction with >> never yields an empty word, so there is always a first character.
    const char tag = word[0];
    const std::string value = word.substr(1);
    if (tag == 'W' || tag == 'H') {
      char* end = nullptr;
      const long number = std::strtol(value.c_str(), &end, 10);
      // The whole value must be a number: "W640x" stops at the x and fails, and a bare "W" is
      // empty. The upper bound also makes the cast to int exact.
      if (value.empty() || *end || number <= 0 || number > 65536) Fail("a bad frame size in the Y4M header");
      (tag == 'W' ? header.width : header.height) = static_cast<int>(number);
    } else if (tag == 'C') {
      // The check runs only when a C word is present; a header without one is taken as 4:2:0.
      if (value != "420" && value != "420jpeg" && value != "420paldv" && value != "420mpeg2")
        Fail("the Y4M colour space " + value + " is not 8-bit 4:2:0");
    } else if (tag == 'F' || tag == 'I' || tag == 'A' || tag == 'X') {
      // Each word keeps a leading space, giving for instance " F30:1 Ip", so main can append the
      // tags directly after its own colour space. The size and colour words are left out because
      // main writes them itself.
      header.tags += " " + word;
    }
  }
  // Zero can only mean that the word was absent, since a parsed size of 0 has already failed.
  if (header.width == 0 || header.height == 0) Fail("the Y4M header has no frame size");
  return header;
}

void WriteAll(FILE* file, const void* data, size_t bytes) {
  if (std::fwrite(data, 1, bytes, file) != bytes)
    Fail("cannot write the output: " + std::string(std::strerror(errno)));
}

void Report(FILE* file, ZoltContext* context, int frame, double ms) {
  const int count = zolt_get_face_number(context);
  // Zeroed first, so that an entry the call does not fill prints as zeros.
  ZoltFaceResult faces[ZOLT_MAX_FACES] = {};
  zolt_get_face_result(context, faces);
  float gaze[2] = {0, 0};
  zolt_get_eye_gaze(context, &gaze[0], &gaze[1]);
  std::fprintf(file, "{\"frame\":%d,\"ms\":%.2f,\"faces\":[", frame, ms);
  // Bounded by the array as well as by the reported count, so a larger count cannot read past the
  // end.
  for (int i = 0; i < count && i < ZOLT_MAX_FACES; ++i) {
    const ZoltFaceResult& face = faces[i];
    std::fprintf(file, "%s{\"rect\":[%d,%d,%d,%d],\"landmarks\":[", i ? "," : "", face.x, face.y, face.width,
                 face.height);
    for (int p = 0; p < ZOLT_LANDMARKS; ++p)
      std::fprintf(file, "%s[%.2f,%.2f]", p ? "," : "", face.landmarks[p][0], face.landmarks[p][1]);
    std::fputs("]}", file);
  }
  std::fprintf(file, "],\"gaze\":[%.4f,%.4f],\"weight\":%.3f,\"privacy\":%d}\n", gaze[0], gaze[1],
               zolt_get_weights(context), zolt_get_privacy_mode_status(context));
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = *Parse(argc, argv);

  FILE* in = options.input == "-" ? stdin : std::fopen(options.input.c_str(), "rb");
  if (!in) Fail("cannot open " + options.input + ": " + std::strerror(errno));
  FILE* out = nullptr;
  if (options.output == "-") {
    // The frames take standard output; the library's log goes where the messages go.
    const int frames = dup(STDOUT_FILENO);
    // The duplicate has to be taken first, because dup2 then points descriptor 1 at standard error
    // and the original would be lost. Text printed to standard output from here on cannot mix with
    // the frames.
    if (frames < 0 || dup2(STDERR_FILENO, STDOUT_FILENO) < 0) Fail("cannot set up standard output");
    out = fdopen(frames, "wb");
  } else {
    out = std::fopen(options.output.c_str(), "wb");
  }
  if (!out) Fail("cannot open " + options.output + ": " + std::strerror(errno));
  FILE* report = nullptr;
  // Without --report the pointer stays null, which the loop and the closing step test for.
  if (!options.report.empty() && !(report = std::fopen(options.report.c_str(), "w")))
    Fail("cannot open " + options.report + ": " + std::strerror(errno));

  Reader reader(in);
  const std::optional<std::string> first = reader.Line(1024);
  if (!first) Fail("the input is empty");
  const Header header = ParseHeader(*first);
  const int width = header.width, height = header.height;
  if (width < ZOLT_MIN_WIDTH || width > ZOLT_MAX_WIDTH || height < ZOLT_MIN_HEIGHT ||
      height > ZOLT_MAX_HEIGHT)
    Fail("frames of " + std::to_string(width) + "x" + std::to_string(height) +
         " are outside 320x240 to 3840x2160");

  MediaDevice* device = media_create_device();
  ZoltContext* context = zolt_create_context(width, height, device, 1);
  if (!context) Fail("the library could not make a context (is another one running?)");
  // Values first, then the switches that use them.
  if (!options.replace.empty()) zolt_set_background_url(context, options.replace.c_str());
  zolt_toggle_background_replacement(context, !options.replace.empty());
  // Replacement needs this switch too, so either option turns it on.
  zolt_toggle_background_concealment(context, options.blur || !options.replace.empty());
  zolt_toggle_ecc(context, options.eyeContact);
  zolt_toggle_face_centering(context, options.frame);
  zolt_toggle_face_beautify(context, options.beautify);
  zolt_toggle_privacy_mode(context, options.privacy);
  zolt_toggle_face_detection(context, options.faces);

  // Odd sizes round up, so the last column and row still have chroma: 641x481 has chroma planes of
  // 321x241.
  const int chroma_width = (width + 1) / 2, chroma_height = (height + 1) / 2;
  // Widened before multiplying. For 641x481, luma is 308321 bytes and each chroma plane 77361, so
  // the planes take 463043.
  const size_t luma = size_t(width) * height, chroma = size_t(chroma_width) * chroma_height;
  std::vector<uint8_t> planes(luma + 2 * chroma);
  // The requested stride is even because an interleaved chroma row takes two bytes per chroma
  // sample: a width of 641 needs 642.
  MediaSample* sample = media_create_memory_sample(width, height, width + width % 2);
  uint8_t* nv12 = nullptr;
  int pitch = 0;
  // Locked once for the whole run; the loop reuses this pointer and pitch for each frame. Rows are
  // addressed by the returned pitch, which need not equal the width.
  if (!sample || media_lock_sample(sample, reinterpret_cast<void**>(&nv12), &pitch, nullptr) != 0)
    Fail("out of memory");

  const std::string out_header = "YUV4MPEG2 W" + std::to_string(width) + " H" + std::to_string(height) +
                                 " C420jpeg" + header.tags + "\n";
  WriteAll(out, out_header.data(), out_header.size());
  const bool progress = isatty(STDERR_FILENO);
  int frame = 0;
  for (;; ++frame) {
    const std::optional<std::string> marker = reader.Line(1024);
    if (!marker) break;
    // Only the prefix is compared, so a marker with parameters passes. They are not carried over:
    // the output marker is a bare FRAME.
    if (marker->rfind("FRAME", 0) != 0) Fail("frame " + std::to_string(frame) + " has no FRAME header");
    if (!reader.Read(planes.data(), planes.size())) Fail("frame " + std::to_string(frame) + " is cut off");

    // I420 planes into NV12: the luma rows, then rows of interleaved (U, V).
    const uint8_t* u = &planes[luma];
    const uint8_t* v = u + chroma;
    for (int row = 0; row < height; ++row)
      std::memcpy(nv12 + size_t(row) * pitch, &planes[size_t(row) * width], width);
    for (int row = 0; row < chroma_height; ++row) {
      // The chroma rows follow the luma rows directly, so chroma row 0 is row `height` of the
      // sample; at 320x240 with a pitch of 320 it starts at byte 76800.
      uint8_t* line = nv12 + size_t(height + row) * pitch;
      for (int x = 0; x < chroma_width; ++x) {
        line[2 * x] = u[size_t(row) * chroma_width + x];
        line[2 * x + 1] = v[size_t(row) * chroma_width + x];
      }
    }
    context->waitMs = frame == 0 ? 600000 : 0;  // the effects are ready before the first frame
    const auto start = std::chrono::steady_clock::now();
    // The same sample is source and destination, so the result is read back from nv12 below. Only
    // this call is timed, not the conversion or the file access.
    zolt_process_frame(&context, sample, sample);
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (report) Report(report, context, frame, ms);

    // The input planes are already copied into the sample, so their buffer can be overwritten with
    // the result.
    for (int row = 0; row < height; ++row)
      std::memcpy(&planes[size_t(row) * width], nv12 + size_t(row) * pitch, width);
    uint8_t* u_out = &planes[luma];
    uint8_t* v_out = u_out + chroma;
    for (int row = 0; row < chroma_height; ++row) {
      const uint8_t* line = nv12 + size_t(height + row) * pitch;
      for (int x = 0; x < chroma_width; ++x) {
        u_out[size_t(row) * chroma_width + x] = line[2 * x];
        v_out[size_t(row) * chroma_width + x] = line[2 * x + 1];
      }
    }
    WriteAll(out, "FRAME\n", 6);
    WriteAll(out, planes.data(), planes.size());
    if (progress) std::fprintf(stderr, "\rframe %d", frame + 1);
  }
  if (progress) std::fputc('\n', stderr);
  // Buffered writes may fail only when flushed, so these results must be checked before reporting
  // success.
  if (std::fflush(out) != 0 || (out != stdout && std::fclose(out) != 0)) Fail("cannot write the output");
  if (report && std::fclose(report) != 0) Fail("cannot write the report");

  // The context was created with the device, so the device is released last.
  media_release(sample);
  zolt_destroy_context(context);
  media_release(device);
  return 0;
}
