#pragma once

// The progress record of a running scan: the scan pipeline makes it, the
// scanner program writes it as one line on its standard output, the server
// reads the line back and publishes it as a scan.progress event. One
// definition, one reader and one writer for all three.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "json_decode/record.hpp"
#include "shared_types/wire/json.hpp"
#include "shared_types/wire/scan.hpp"

namespace shared_types::wire {

struct ScanProgress {
  std::string job_id;
  std::optional<std::string> path_id;  // absent for a job over all enabled paths; kept apart from ""
  ScanPhase phase = ScanPhase::walking;
  std::int64_t files_seen = 0;
  std::int64_t files_changed = 0;
  std::int64_t files_total = 0;  // the reader checks no relation to files_seen
  std::int64_t errors = 0;
  bool finished = false;

  friend bool operator==(const ScanProgress&, const ScanProgress&) = default;
};

// {"jobId":..,"pathId":..,"phase":..,"filesSeen":..,"filesChanged":..,
// "filesTotal":..,"errors":..,"finished":..}: no white space, pathId left out
// when absent. Texts are written as they are, UTF-8 or not.
void append_json(std::string& out, const ScanProgress& record);

struct ProgressLineError {
  std::string message;  // the reader's text, with the member path when inside one
  std::uint32_t line = 1;
  std::uint32_t column = 0;
};

// One progress line (without its line terminator): one JSON object and
// nothing after it but white space. Keys are exact; unknown keys are skipped
// with their value; a repeated member, a counter that is no 64-bit integer,
// an unknown phase, a missing required member or any value other than an
// object fails. Nothing partial is returned.
tl::expected<ScanProgress, ProgressLineError> read_scan_progress(std::string_view line);

}  // namespace shared_types::wire

namespace json_decode {

template <>
struct Record<shared_types::wire::ScanProgress> {
  using T = shared_types::wire::ScanProgress;
  static constexpr std::string_view name = "ScanProgress";
  static constexpr auto members = json_decode::members(
      required("jobId", &T::job_id), optional("pathId", &T::path_id), required("phase", &T::phase),
      required("filesSeen", &T::files_seen), required("filesChanged", &T::files_changed),
      required("filesTotal", &T::files_total), required("errors", &T::errors), required("finished", &T::finished));
};

}  // namespace json_decode
