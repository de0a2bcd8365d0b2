#include "server_core/dto/scan.hpp"

namespace server_core::dto {

tl::expected<ScanProgress, ProgressLineError> read_scan_progress(std::string_view line) {
  json_decode::Reader r(line);
  ScanProgress record;
  auto fail = [](const json_decode::DecodeFailure& f) {
    const auto at = f.position.value_or(json_decode::Position{});
    return tl::unexpected(ProgressLineError{f.path.prefix() + f.text, at.line, at.column});
  };
  // The record reader also takes the array form; a progress line is an object.
  if (r.peek() != json_decode::Token::object) return fail(r.invalid_type(json_decode::texts::expected_struct("ScanProgress")));
  if (auto got = json_decode::read_value(r, record); !got) return fail(got.error());
  if (auto end = r.finish(); !end) return fail(end.error());
  return record;
}

JsonValue scan_progress_payload(const ScanProgress& record) {
  auto payload = JsonValue::object();
  payload.set("jobId", record.job_id);
  if (record.path_id) payload.set("pathId", *record.path_id);
  payload.set("phase", text_of(record.phase));
  payload.set("filesSeen", record.files_seen);
  payload.set("filesChanged", record.files_changed);
  payload.set("filesTotal", record.files_total);
  payload.set("errors", record.errors);
  payload.set("finished", record.finished);
  return payload;
}

void LibraryPathView::write(JsonWriter& w) const {
  w.begin_object()
      .member("id", id)
      .member("path", path)
      .member("enabled", enabled)
      .member("addedAt", added_at)
      .member("lastScanAt", last_scan_at)
      .member("lastScanStartedAt", last_scan_started_at)
      .member("fsCaseSensitive", fs_case_sensitive)
      .member("rootAccessible", root_accessible)
      .member("files", files)
      .member("missingFiles", missing_files)
      .end_object();
}

void ScanJobView::write(JsonWriter& w) const {
  w.begin_object()
      .member("id", id)
      .member("libraryPathId", library_path_id)
      .member("state", text_of(state))
      .member("phase", text_of(phase))
      .member("mode", text_of(mode))
      .member("target", target)
      .member("startedAt", started_at)
      .member("finishedAt", finished_at)
      .member("filesSeen", files_seen)
      .member("filesChanged", files_changed)
      .member("filesTotal", files_total)
      .member("errors", errors)
      .member("changesDetected", changes_detected)
      .end_object();
}

void ScanErrorView::write(JsonWriter& w) const {
  w.begin_object()
      .member("id", id)
      .member("scanJobId", scan_job_id)
      .member("path", path)
      .member("kind", kind)
      .member("message", message)
      .member("createdAt", created_at)
      .member("lost", lost)
      .member("resolvedAt", resolved_at)
      .end_object();
}

bool lost_for_kind(std::string_view kind) noexcept {
  return kind != "phase_failed" && kind != "cue_image_is_sacd" && kind != "entity_conflict";
}

}  // namespace server_core::dto

SERVER_CORE_DTO_BODY_HERE(server_core::dto::AddLibraryPathRequest)
SERVER_CORE_DTO_BODY_HERE(server_core::dto::SetLibraryPathRequest)
SERVER_CORE_DTO_BODY_HERE(server_core::dto::StartScanRequest)
SERVER_CORE_DTO_QUERY_HERE(server_core::dto::ScanJobsQuery)
SERVER_CORE_DTO_QUERY_HERE(server_core::dto::ScanErrorsQuery)
