/*
 * Turns a key path into a file in the configuration folder, reads that file whole and parses it
 * line by line into typed values. Each line is split at its first equals sign, and a prefix on the
 * right-hand side picks the parser that encodes the text into the key's bytes. The parsers share
 * one result type, in which a non-empty problem means refusal. A refused line is recorded with its
 * number and skipped, so one bad line does not cost the others. No state is kept between calls:
 * the folder and the file are looked up afresh each time.
 */
#include "platform/system/registry.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <unordered_map>

#include "platform/system/files.h"

namespace platform::registry {
namespace {

// Carriage return is not among these, so ParseKey strips it before trimming.
constexpr std::string_view kBlanks = " \t";
// The keys that live in files, each in <folder>/<last component in lower case>.conf.
constexpr std::string_view kKeyFolder = R"(SYSTEM\CurrentControlSet\Services\camera\ZOLT\)";

std::string_view Trim(std::string_view text) {
  const size_t begin = text.find_first_not_of(kBlanks);
  // Text of blanks alone must leave here: substr with npos as its start would throw.
  if (begin == std::string_view::npos) return {};
  return text.substr(begin, text.find_last_not_of(kBlanks) + 1 - begin);
}

// Both characters are cast to uint8_t because std::tolower is undefined for the negative values a
// plain char can hold.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(),
                    [](char a, char b) { return std::tolower(uint8_t(a)) == std::tolower(uint8_t(b)); });
}

// A failed parse says why.
struct Parsed {
  std::string data;
  // Empty means success. The data cannot tell, since an empty "hex:" rightly yields no bytes.
  std::string problem;
};

Parsed Refused(std::string why) { return {.problem = std::move(why)}; }

// A text in double quotes, where \" and \\ stand for themselves, and what follows it.
bool Unquote(std::string_view& text, std::string& out) {
  // Starts at 1 because the caller has checked that text[0] is the opening quote. On success
  // `text` is left just after the closing quote; without one it is unchanged, though `out` is
  // already partly filled.
  for (size_t i = 1; i < text.size(); ++i) {
    if (text[i] == '"') {
      text.remove_prefix(i + 1);
      return true;
    }
    // Steps over the backslash so that the character after it is copied and cannot close the text:
    // "a\"b" gives a"b. Before any other character a backslash is kept, so "C:\dir" needs no
    // doubling.
    if (text[i] == '\\' && i + 1 < text.size() && (text[i + 1] == '"' || text[i + 1] == '\\')) ++i;
    out += text[i];
  }
  return false;
}

Parsed ParseString(std::string_view text) {
  std::string string;
  if (!text.starts_with('"')) {
    string = text;
  } else if (!Unquote(text, string) || !Trim(text).empty()) {
    return Refused("a quoted text must end with its closing quote");
  }
  // The terminator is part of the data, so an empty value is one NUL byte, not zero bytes.
  return {string + '\0'};
}

Parsed ParseDword(std::string_view text) {
  const bool hex = StartsWithNoCase(text, "0x");
  const bool negative = !hex && text.starts_with('-');
  // `negative` counts as 1 here and skips the minus sign. The sign does not combine with
  // hexadecimal: "-0x10" leaves "0x10", which stops at the x and is refused.
  const std::string_view digits = text.substr(hex ? 2 : negative);
  uint64_t magnitude = 0;
  const auto [end, error] =
      std::from_chars(digits.data(), digits.data() + digits.size(), magnitude, hex ? 16 : 10);
  // Negative numbers reach down to -2147483648, others up to 4294967295. The 64-bit magnitude lets
  // this limit be checked before narrowing; anything too long even for 64 bits comes back as an
  // error from from_chars.
  const uint64_t largest = negative ? uint64_t{1} << 31 : UINT32_MAX;
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() || magnitude > largest) {
    return Refused("dword: takes a 32-bit number, in decimal or after 0x in hexadecimal");
  }
  // Unsigned wrap-around gives two's complement: "-5" becomes 0xFFFFFFFB, stored below as FB FF FF
  // FF whatever the byte order of the host.
  const auto value = static_cast<uint32_t>(negative ? 0 - magnitude : magnitude);
  std::string data(4, '\0');
  for (int i = 0; i < 4; ++i) data[i] = static_cast<char>(value >> (8 * i));
  return {data};
}

Parsed ParseBinary(std::string_view text) {
  std::string data;
  std::string digits;
  // "DE AD,be" gives the three bytes DE AD BE.
  for (const char c : text) {
    if (std::isxdigit(uint8_t(c))) {
      digits += c;
    } else if (c != ' ' && c != '\t' && c != ',') {
      return Refused("hex: takes pairs of hexadecimal digits");
    }
    if (digits.size() == 2) {
      data += static_cast<char>(std::strtoul(digits.c_str(), nullptr, 16));
      digits.clear();
    }
  }
  // A digit left over means that their number was odd.
  if (!digits.empty()) return Refused("hex: takes pairs of hexadecimal digits");
  return {data};
}

Parsed ParseMultiString(std::string_view text) {
  std::string data;
  // Each pass takes one item and the comma after it. A comma after the last item therefore adds
  // nothing: "a, b," gives the same two strings as "a, b".
  while (!(text = Trim(text)).empty()) {
    std::string item;
    if (text.starts_with('"')) {
      if (!Unquote(text, item)) return Refused("a quoted item must end with its closing quote");
      text = Trim(text);
    } else {
      // The item is copied out before the view moves on. An unquoted item ends at the next comma,
      // so one that contains a comma has to be quoted.
      item = Trim(text.substr(0, text.find(',')));
      text.remove_prefix(std::min(text.find(','), text.size()));
    }
    if (!text.empty() && !text.starts_with(',')) return Refused("multi: items are separated by commas");
    if (!text.empty()) text.remove_prefix(1);
    data += item + '\0';
  }
  // The closing NUL of the list; a list without items is this byte alone.
  return {data + '\0'};
}

struct Form {
  std::string_view prefix;
  Type type;
  Parsed (*parse)(std::string_view text);
};

constexpr Form kForms[] = {
    {"dword:", Type::kDword, ParseDword},
    {"hex:", Type::kBinary, ParseBinary},
    {"multi:", Type::kMultiString, ParseMultiString},
};

// One line that is neither blank nor a comment.
Parsed ParseLine(std::string_view line, Value& value) {
  const size_t equals = line.find('=');
  if (equals == std::string_view::npos) return Refused("a value is written NAME = VALUE");
  value.name = Trim(line.substr(0, equals));
  if (value.name.empty()) return Refused("the value has no name");
  if (value.name.size() > kLongestName) return Refused("the name is longer than 127 characters");
  // Only the first equals sign divides the line, so the value may contain more of them.
  const std::string_view text = Trim(line.substr(equals + 1));
  for (const Form& form : kForms) {
    // Quotes are still in place here, so a string that begins with a prefix can be written quoted:
    // "dword:5" in quotes matches no form and stays text.
    if (StartsWithNoCase(text, form.prefix)) {
      value.type = form.type;
      return form.parse(Trim(text.substr(form.prefix.size())));
    }
  }
  value.type = Type::kString;
  return ParseString(text);
}

}  // namespace

std::filesystem::path ConfigFolder() {
  const char* moved = std::getenv("ZOLT_CONFIG_DIR");
  return moved && *moved ? moved : "/etc/zolt";
}

std::optional<std::filesystem::path> KeyFile(std::string_view key_path) {
  if (!StartsWithNoCase(key_path, kKeyFolder)) return {};
  std::string name(key_path.substr(kKeyFolder.size()));
  // Letters, digits, '_' and '-' only: without separators or dots the name cannot lead out of the
  // configuration folder.
  const bool plain = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return std::isalnum(uint8_t(c)) || c == '_' || c == '-';
  });
  if (!plain) return {};
  // Key paths ignore letter case but file names may not, so one spelling is fixed: a last
  // component of "Param" leads to param.conf.
  std::transform(name.begin(), name.end(), name.begin(), [](char c) { return std::tolower(uint8_t(c)); });
  return ConfigFolder() / (name + ".conf");
}

std::optional<Key> OpenKey(std::string_view key_path) {
  const auto path = KeyFile(key_path);
  if (!path) return {};
  files::Problem problem;
  const std::optional<std::string> text = files::ReadFile(*path, kLargestFile, problem);
  // Tested before `text`, which is empty in both cases: an absent file means no key, while an
  // unreadable one is a key with a problem and no values.
  if (problem.missing) return {};
  if (!text) return Key{.problems = {path->string() + " " + problem.text + ": not read"}};
  return ParseKey(*text);
}

Key ParseKey(std::string_view text) {
  // A UTF-8 byte order mark would otherwise become part of the first line.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  Key key;
  std::unordered_map<std::string, size_t> places;
  // Counts blank and comment lines too, so that the number in a problem is the one an editor
  // shows.
  for (int number = 1; !text.empty(); ++number) {
    std::string_view line = text.substr(0, text.find('\n'));
    // The last line may lack its newline; the minimum keeps the removal within the text.
    text.remove_prefix(std::min(line.size() + 1, text.size()));
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = Trim(line);
    // A comment marker counts only at the start of a line; after a value it belongs to that value.
    if (line.empty() || line.starts_with('#') || line.starts_with(';')) continue;

    Value value;
    // NUL ends strings in the encoded data, so one inside a line would split a value.
    Parsed parsed = line.find('\0') == std::string_view::npos ? ParseLine(line, value)
                                                              : Refused("the line holds a NUL character");
    if (!parsed.problem.empty()) {
      key.problems.push_back("line " + std::to_string(number) + ": " + parsed.problem);
      continue;
    }
    value.data = std::move(parsed.data);
    // Each name's place in the values, so that a name given again is found at once.
    const auto [place, added] = places.try_emplace(value.name, key.values.size());
    if (added) {
      key.values.push_back(std::move(value));
    } else {
      // Values are only appended, so stored places stay valid. The later value takes over the
      // earlier one's place: A, B, A leaves the last A, then B. A refused repeat never gets here,
      // and the earlier value stands.
      key.values[place->second] = std::move(value);
    }
  }
  return key;
}

}  // namespace platform::registry
