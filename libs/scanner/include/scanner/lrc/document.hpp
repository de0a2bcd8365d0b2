#pragma once

// LRC lyrics (time-tagged lines) read into a document. The parser never
// fails: text that is not LRC gives a document without timed lines.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace scanner::lrc {

struct LrcLine {
  std::string text;
  std::int64_t time_ms = 0;
};

struct LrcDocument {
  // In the order of the time tags in the text, not sorted by time.
  std::vector<LrcLine> lines;
  // ID tags by lower-case name; the last value of a name wins.
  std::map<std::string, std::string> tags;
  // The last valid [offset:] value; kept, not applied to the times.
  std::int64_t offset_ms = 0;
  // At least one valid time tag anywhere in the text.
  bool synced = false;
};

LrcDocument parse(std::string_view text);

}  // namespace scanner::lrc
