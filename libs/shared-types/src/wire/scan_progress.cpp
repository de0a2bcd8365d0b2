/*
 * Turns a scan progress record into one JSON object and reads such a line back. Reading goes from
 * a check of the outer type to the record and then to the end of the line, and the first failure
 * ends it with its text and place.
 */
#include "shared_types/wire/scan_progress.hpp"

#include "shared_types/wire/object.hpp"

namespace shared_types::wire {

void append_json(std::string& out, const ScanProgress& r) {
  Object(out, FloatForm::protocol)  // no floats: either form
      .m("jobId", r.job_id)
      .present("pathId", r.path_id)
      .m("phase", r.phase)
      .m("filesSeen", r.files_seen)
      .m("filesChanged", r.files_changed)
      .m("filesTotal", r.files_total)
      .m("errors", r.errors)
      .m("finished", r.finished);
}

tl::expected<ScanProgress, ProgressLineError> read_scan_progress(std::string_view line) {
  json_decode::Reader r(line);
  ScanProgress record;
  // Puts the path to the failing member before the message. A failure without a position gets the
  // default one.
  auto fail = [](const json_decode::DecodeFailure& f) {
    const auto at = f.position.value_or(json_decode::Position{});
    return tl::unexpected(ProgressLineError{f.path.prefix() + f.text, at.line, at.column});
  };
  // The record reader also takes the array form; a progress line is an object.
  if (r.peek() != json_decode::Token::object) {
    return fail(r.invalid_type(json_decode::texts::expected_struct("ScanProgress")));
  }
  if (auto got = json_decode::read_value(r, record); !got) return fail(got.error());
  // A line whose record reads well can still fail here.
  if (auto end = r.finish(); !end) return fail(end.error());
  return record;
}

}  // namespace shared_types::wire
