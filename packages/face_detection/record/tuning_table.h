// A table of named lists of floats that any thread may read and overwrite.
#pragma once

#include <functional>
#include <initializer_list>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace face {

// The names and the length of each list are fixed at construction.
class TuningTable {
 public:
  using Entries = std::map<std::string, std::vector<float>, std::less<>>;

  TuningTable(std::initializer_list<Entries::value_type> defaults) : entries_(defaults) {}

  // A copy of the named list, or {0} if there is none.
  std::vector<float> Get(std::string_view name) const;

  // Overwrites the list from its start. Surplus values are ignored; positions beyond `values` stay as they
  // are. An unknown name or no values give GK_INVALID_ARGUMENTS.
  int Set(std::string_view name, std::span<const float> values);

 private:
  mutable std::mutex mutex_;
  Entries entries_;
};

}  // namespace face
