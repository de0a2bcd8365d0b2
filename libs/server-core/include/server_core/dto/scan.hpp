#pragma once

// Library paths, scans and their progress as they cross the API: the scan
// enumerations, the scanner's progress line and its event payload, the
// library path, scan job and scan error views, and the bodies and queries of
// the library path and scan routes.

#include "server_core/dto/common.hpp"
#include "server_core/dto/json_value.hpp"
#include "shared_types/wire/scan_progress.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace server_core::dto {

using shared_types::wire::ScanJobState;
using shared_types::wire::ScanMode;
using shared_types::wire::ScanPhase;

// The record of the scanner program's progress lines (its reader is
// shared_types::wire::read_scan_progress).
using shared_types::wire::ScanProgress;

// The payload of a `scan.progress` event: the record's one JSON form as a
// value, so pathId is left out when absent and the members come out in key
// order, not in the line's order; null when that form is no JSON (text that
// is not UTF-8).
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
  static constexpr auto members = json_decode::members(defaulted("pathId", &T::path_id), defaulted("mode", &T::mode),
                                                       defaulted("target", &T::target));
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
