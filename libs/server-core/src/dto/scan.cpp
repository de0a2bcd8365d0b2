/*
 * Writes library paths, scan jobs and scan errors as JSON, turns scan progress into a JsonValue
 * payload, and decides from an error's kind whether it counts as lost.
 */
#include "server_core/dto/scan.hpp"

namespace server_core::dto {

// Goes through text: the record is serialized by the shared wire code and parsed back, so the
// payload has the same keys as the wire form. If the text does not parse, the result is a null
// value rather than an error.
JsonValue scan_progress_payload(const ScanProgress& record) {
  std::string text;
  shared_types::wire::append_json(text, record);
  return JsonValue::parse(text).value_or(JsonValue());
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

// State, phase and mode are converted with text_of, while target is passed to the writer as it is.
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

// Writes the lost field as held by the view; it does not call lost_for_kind here.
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

// Three exact kinds are not lost, and everything else is, including an unknown or empty kind:
// "phase_failed" gives false, "Phase_failed" gives true. A new kind that should not count as lost
// must be added to this test.
bool lost_for_kind(std::string_view kind) noexcept {
  return kind != "phase_failed" && kind != "cue_image_is_sacd" && kind != "entity_conflict";
}

}  // namespace server_core::dto

SERVER_CORE_DTO_BODY_HERE(server_core::dto::AddLibraryPathRequest)
SERVER_CORE_DTO_BODY_HERE(server_core::dto::SetLibraryPathRequest)
SERVER_CORE_DTO_BODY_HERE(server_core::dto::StartScanRequest)
SERVER_CORE_DTO_QUERY_HERE(server_core::dto::ScanJobsQuery)
SERVER_CORE_DTO_QUERY_HERE(server_core::dto::ScanErrorsQuery)
