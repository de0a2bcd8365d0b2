#pragma once

// Library paths, scans and their progress as they cross the API: the scan
// enumerations, the scanner's progress line and its event payload, the
// library path, scan job and scan error views, and the bodies and queries of
// the library path and scan routes.

#include "server_core/dto/common.hpp"
#include "server_core/dto/json_value.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace server_core::dto {

enum class ScanJobState : std::uint8_t { queued, running, finished, failed, cancelled };
enum class ScanPhase : std::uint8_t { walking, probing, applying, images, cleaning, folders };
enum class ScanMode : std::uint8_t { quick, full, selective };

// One progress record of a running scan, as the scanner program writes it.
struct ScanProgress {
  std::string job_id;
  std::optional<std::string> path_id;  // kept apart from an empty text
  ScanPhase phase = ScanPhase::walking;
  std::int64_t files_seen = 0;
  std::int64_t files_changed = 0;
  std::int64_t files_total = 0;  // no relation to files_seen is checked
  std::int64_t errors = 0;
  bool finished = false;

  friend bool operator==(const ScanProgress&, const ScanProgress&) = default;
};

struct ProgressLineError {
  std::string message;  // the reader's text, with the member path when inside one
  std::uint32_t line = 1;
  std::uint32_t column = 0;
};

// One line of the scanner's standard output (without its line terminator):
// one JSON object and nothing after it but white space. Keys are exact;
// unknown keys are skipped with their value; a repeated member, a counter
// that is no 64-bit integer, an unknown phase, a missing required member or
// any value other than an object fails. Nothing partial is returned.
tl::expected<ScanProgress, ProgressLineError> read_scan_progress(std::string_view line);

// The payload of a `scan.progress` event: pathId left out when absent; the
// members come out in key order, not in the line's order.
JsonValue scan_progress_payload(const ScanProgress& record);

struct LibraryPathView {
  std::string id;
  std::string path;
  bool enabled = true;
  std::string added_at;
  std::optional<std::string> last_scan_at;
  std::optional<std::string> last_scan_started_at;
  bool fs_case_sensitive = true;
  std::optional<bool> root_accessible;  // null until the latest scan checked it
  std::int64_t files = 0;
  std::int64_t missing_files = 0;

  void write(JsonWriter& w) const;
};

struct ScanJobView {
  std::string id;
  std::optional<std::string> library_path_id;
  ScanJobState state = ScanJobState::queued;
  ScanPhase phase = ScanPhase::walking;
  ScanMode mode = ScanMode::quick;
  std::optional<std::string> target;
  std::string started_at;
  std::optional<std::string> finished_at;
  std::int64_t files_seen = 0;
  std::int64_t files_changed = 0;
  std::int64_t files_total = 0;
  std::int64_t errors = 0;
  bool changes_detected = false;

  void write(JsonWriter& w) const;
};

struct ScanErrorView {
  std::string id;
  std::string scan_job_id;
  std::string path;
  std::string kind;
  std::string message;
  std::string created_at;
  bool lost = true;  // see lost_for_kind
  std::optional<std::string> resolved_at;

  void write(JsonWriter& w) const;
};

// False for the kinds whose record is kept ("phase_failed",
// "cue_image_is_sacd", "entity_conflict"), true for every other kind.
bool lost_for_kind(std::string_view kind) noexcept;

struct AddLibraryPathRequest {
  std::string path;
};

struct SetLibraryPathRequest {
  bool enabled = false;
};

// All three optional; the array form may stop after any element.
struct StartScanRequest {
  std::optional<std::string> path_id;
  std::optional<ScanMode> mode;
  std::optional<std::string> target;
};

struct ScanJobsQuery {
  std::int64_t limit = 20;
};

struct ScanErrorsQuery {
  bool resolved = true;
};

}  // namespace server_core::dto

namespace json_decode {

template <>
struct Enumeration<server_core::dto::ScanPhase> {
  static constexpr std::array<std::string_view, 6> spellings{"walking",  "probing",  "applying",
                                                            "images",   "cleaning", "folders"};
};
template <>
struct Enumeration<server_core::dto::ScanMode> {
  static constexpr std::array<std::string_view, 3> spellings{"quick", "full", "selective"};
};
// Written only; job states are read from the database as text.
template <>
struct Enumeration<server_core::dto::ScanJobState> {
  static constexpr std::array<std::string_view, 5> spellings{"queued", "running", "finished", "failed",
                                                            "cancelled"};
};

template <>
struct Record<server_core::dto::ScanProgress> {
  using T = server_core::dto::ScanProgress;
  static constexpr std::string_view name = "ScanProgress";
  static constexpr auto members = json_decode::members(
      required("jobId", &T::job_id), optional("pathId", &T::path_id), required("phase", &T::phase),
      required("filesSeen", &T::files_seen), required("filesChanged", &T::files_changed),
      required("filesTotal", &T::files_total), required("errors", &T::errors),
      required("finished", &T::finished));
};

template <>
struct Record<server_core::dto::AddLibraryPathRequest> {
  using T = server_core::dto::AddLibraryPathRequest;
  static constexpr std::string_view name = "AddLibraryPathRequest";
  static constexpr auto members = json_decode::members(required("path", &T::path));
};

template <>
struct Record<server_core::dto::SetLibraryPathRequest> {
  using T = server_core::dto::SetLibraryPathRequest;
  static constexpr std::string_view name = "SetLibraryPathRequest";
  static constexpr auto members = json_decode::members(required("enabled", &T::enabled));
};

template <>
struct Record<server_core::dto::StartScanRequest> {
  using T = server_core::dto::StartScanRequest;
  static constexpr std::string_view name = "StartScanRequest";
  static constexpr auto members = json_decode::members(
      defaulted("pathId", &T::path_id), defaulted("mode", &T::mode), defaulted("target", &T::target));
};

template <>
struct Record<server_core::dto::ScanJobsQuery> {
  using T = server_core::dto::ScanJobsQuery;
  static constexpr std::string_view name = "ScanJobsQuery";
  static constexpr auto members = json_decode::members(defaulted("limit", &T::limit));
};

template <>
struct Record<server_core::dto::ScanErrorsQuery> {
  using T = server_core::dto::ScanErrorsQuery;
  static constexpr std::string_view name = "ScanErrorsQuery";
  static constexpr auto members = json_decode::members(defaulted("resolved", &T::resolved));
};

}  // namespace json_decode

SERVER_CORE_DTO_BODY(server_core::dto::AddLibraryPathRequest)
SERVER_CORE_DTO_BODY(server_core::dto::SetLibraryPathRequest)
SERVER_CORE_DTO_BODY(server_core::dto::StartScanRequest)
SERVER_CORE_DTO_QUERY(server_core::dto::ScanJobsQuery)
SERVER_CORE_DTO_QUERY(server_core::dto::ScanErrorsQuery)
