#include "shared_types/wire/scan_progress.hpp"

#include "object.hpp"

namespace shared_types::wire {

void append_json(std::string& out, const ScanProgress& r) {
  detail::Object o(out, FloatForm::protocol);  // no floats: either form
  o.m("jobId", r.job_id);
  if (r.path_id) o.m("pathId", *r.path_id);
  o.m("phase", r.phase)
      .m("filesSeen", r.files_seen)
      .m("filesChanged", r.files_changed)
      .m("filesTotal", r.files_total)
      .m("errors", r.errors)
      .m("finished", r.finished);
}

tl::expected<ScanProgress, ProgressLineError> read_scan_progress(std::string_view line) {
  json_decode::Reader r(line);
  ScanProgress record;
  auto fail = [](const json_decode::DecodeFailure& f) {
    const auto at = f.position.value_or(json_decode::Position{});
    return tl::unexpected(ProgressLineError{f.path.prefix() + f.text, at.line, at.column});
  };
  // The record reader also takes the array form; a progress line is an object.
  if (r.peek() != json_decode::Token::object) {
    return fail(r.invalid_type(json_decode::texts::expected_struct("ScanProgress")));
  }
  if (auto got = json_decode::read_value(r, record); !got) return fail(got.error());
  if (auto end = r.finish(); !end) return fail(end.error());
  return record;
}

}  // namespace shared_types::wire
