/*
 * Manages library paths and scan jobs over HTTP and registers the library routes, including those
 * whose handlers live elsewhere. Handlers read through the pool, but changes go through write,
 * which runs a job on the single writer connection and waits for its result. A change to a path
 * follows one order: validate, write, publish a "library.updated" event, answer. A scan is first
 * stored as a job row and then started by id, so a failed start has to close that row. Scans and
 * path removal both refuse to run beside an active scan.
 */
#include "server_core/library/handlers.hpp"

#include "../answers.hpp"

#include "server_core/dto/json_writer.hpp"
#include "server_core/dto/scan.hpp"
#include "server_core/extract.hpp"
#include "server_core/library/image_cache.hpp"
#include "server_core/library/registry.hpp"
#include "server_core/library/service.hpp"
#include "server_core/routes.hpp"
#include "server_core/text.hpp"

#include "db/library.hpp"
#include "scanner/pipeline/paths.hpp"
#include "shared_types/expected.hpp"
#include "shared_types/id.hpp"
#include "shared_types/log.hpp"
#include "shared_types/path.hpp"
#include "shared_types/text.hpp"
#include "shared_types/time.hpp"

#include <algorithm>

namespace server_core {

namespace library::handlers {
namespace {

constexpr std::string_view kTarget = "server_core::library::service";

using answers::error;
using answers::json;
using answers::param;

// Runs the job on the writer and returns its result, so jobs may capture the caller's locals by
// reference. T cannot be void, because the result is dereferenced.
template <class T>
tl::expected<T, ApiError> write(const state::AppState& state,
                                std::function<tl::expected<T, db::DbError>(db::Connection&)> job) {
  auto r = state.db->writer().call(std::move(job));
  if (!r) return tl::unexpected(from_write_error(r.error()));
  return std::move(*r);
}

// Outside input names a folder below the library path and nothing else.
tl::expected<std::optional<std::string>, ApiError> scan_target(const std::optional<std::string>& given) {
  // Absent and empty both mean no target, so a client may send an empty string without asking for
  // a selective scan.
  if (!given) return std::optional<std::string>{};
  const std::string slashed = shared_types::path::to_slash(*given);
  if (slashed.empty()) return std::optional<std::string>{};
  // Tested ahead of normalisation so that a NUL gets its own message instead of the general one
  // about folders outside the path.
  if (text::holds_nul(slashed))
    return tl::unexpected(validation_field("target", "The target directory must not contain a NUL character"));
  // A drive form ("C:\Music") names another volume on any host; a colon
  // further on ("Live: 1999") is an ordinary character here.
  const bool drive = slashed.size() >= 2 && slashed[1] == ':' &&
                     ((slashed[0] >= 'A' && slashed[0] <= 'Z') || (slashed[0] >= 'a' && slashed[0] <= 'z'));
  // Works on the text as given; the slashed copy serves only the checks above.
  auto inside = scanner::pipeline::normalise_target(*given);
  // The drive test stands beside the normaliser because "C:\Music" must be refused even on a host
  // where it would pass as an ordinary relative name.
  if (drive || !inside)
    return tl::unexpected(validation_field("target", "The target directory must be a folder inside the library path"));
  return std::optional<std::string>(std::move(*inside));
}

// The event goes out at once, so call this only after the write has succeeded.
void publish_path_event(const state::AppState& state, dto::JsonValue payload) {
  state.events.publish("library.updated", std::move(payload));
}

}  // namespace

// Checks run from cheap to costly: the text, then the folder on disk, then the stored paths. Only
// after these is an id made and the row written.
http::Response add_library_path(const state::AppState& state, const Caller&, http::Request& request) {
  auto body = extract::map_json_rejection<dto::AddLibraryPathRequest>(request);
  if (!body) return error(body.error());
  // Surrounding whitespace is dropped here, so a path of spaces alone counts as empty, and the
  // trimmed text is what gets stored and shown in errors.
  const std::string path(shared_types::text::trim(body->path));
  if (path.empty()) return error(validation_field("path", "Library path must not be empty"));
  if (text::holds_nul(path)) return error(validation_field("path", "Library path must not contain a NUL character"));

  auto root = scanner::pipeline::inspect_root(path);
  if (!root) return error(service::library_path_unavailable(path, root.error()));
  // Comparisons use this form rather than the text typed by the user, which is stored separately.
  const std::string match = service::root_match_path(*root);

  auto existing = db::library::library_path_by_match_path(state.db->pool(), match);
  if (!existing) return error(from_db_error(std::move(existing.error())));
  if (*existing) return error(service::library_path_duplicate(path));

  // A folder inside or around an enabled path: the walks of both would list
  // the same files.
  auto others = db::library::list_library_paths(state.db->pool());
  if (!others) return error(from_db_error(std::move(others.error())));
  // True when inner lies strictly below outer. For "/music/jazz" and "/music" the prefix matches
  // and inner[6] is '/', so it is nested; for "/musical" inner[6] is 'a', so it is not. Equal
  // paths are not below each other. An empty outer contains everything.
  const auto below = [](std::string_view inner, std::string_view outer) {
    return outer.empty() ||
           (inner.size() > outer.size() && inner.substr(0, outer.size()) == outer && inner[outer.size()] == '/');
  };
  for (const auto& other : *others) {
    // Disabled paths do not block a new one.
    if (!other.enabled) continue;
    std::string key = other.match_path;
    // A row without a stored match path gets one worked out from the disk now. For "/" the key
    // stays empty on purpose, as below treats an empty outer as the root of everything.
    if (key.empty() && other.path != "/") {
      auto inspected = scanner::pipeline::inspect_root(other.path);
      // A path that cannot be inspected at the moment is left out of the comparison and does not
      // fail the request.
      if (!inspected) continue;
      key = service::root_match_path(*inspected);
    }
    // Tested both ways, because the new path may lie inside an existing one or around it.
    if (below(match, key) || below(key, match)) return error(service::library_path_nested(path, other.path));
  }

  const std::string id = shared_types::new_id("lp");
  const std::string now = shared_types::now_utc();
  const bool case_sensitive = root->case_sensitive;
  auto inserted = write<bool>(state, [&](db::Connection& c) {
    return db::library::insert_library_path(c, id, path, now, case_sensitive, match);
  });
  if (!inserted) return error(inserted.error());
  // The earlier lookup and this insert are separate steps, so the insert has the final say; a
  // false result is answered as a duplicate too.
  if (!*inserted) return error(service::library_path_duplicate(path));

  auto payload = dto::JsonValue::object();
  payload.set("pathId", id);
  publish_path_event(state, std::move(payload));

  // Read back so that the answer shows the stored row. The event has already gone out by now, so a
  // failure here does not undo the addition.
  auto row = db::library::get_library_path(state.db->pool(), id);
  if (!row) return error(from_db_error(std::move(row.error())));
  if (!*row) return error(service::library_path_not_found());
  return json(201, service::path_view_from_row(**row, 0, 0));
}

http::Response list_library_paths(const state::AppState& state, const Caller&, http::Request&) {
  auto rows = db::library::list_library_paths(state.db->pool());
  if (!rows) return error(from_db_error(std::move(rows.error())));
  std::vector<dto::LibraryPathView> views;
  views.reserve(rows->size());
  for (const auto& row : *rows) {
    // One view that fails makes the whole list fail; no partial list is returned.
    auto view = service::library_path_view(state, row);
    if (!view) return error(view.error());
    views.push_back(std::move(*view));
  }
  return json(200, views);
}

http::Response update_library_path(const state::AppState& state, const Caller&, http::Request& request) {
  const std::string& id = param(request, 0);
  auto body = extract::map_json_rejection<dto::SetLibraryPathRequest>(request);
  if (!body) return error(body.error());
  // Looked up first so that an unknown id gives a not-found error and publishes no event.
  auto row = db::library::get_library_path(state.db->pool(), id);
  if (!row) return error(from_db_error(std::move(row.error())));
  if (!*row) return error(service::library_path_not_found());

  const bool enabled = body->enabled;
  auto set = write<int>(state, [&](db::Connection& c) -> tl::expected<int, db::DbError> {
    auto r = db::library::set_library_path_enabled(c, id, enabled);
    if (!r) return shared_types::forward_error(r);
    // The 0 carries no meaning; the job has to return some value because write dereferences the
    // result.
    return 0;
  });
  if (!set) return error(set.error());
  // Published even when the path already had the requested setting, since the old value is not
  // compared.
  auto payload = dto::JsonValue::object();
  payload.set("enabled", enabled);
  payload.set("pathId", id);
  publish_path_event(state, std::move(payload));

  // The row read before the write still has the old setting, so it is fetched again. It may have
  // been removed meanwhile, hence the second not-found check.
  auto again = db::library::get_library_path(state.db->pool(), id);
  if (!again) return error(from_db_error(std::move(again.error())));
  if (!*again) return error(service::library_path_not_found());
  auto view = service::library_path_view(state, **again);
  if (!view) return error(view.error());
  return json(200, *view);
}

http::Response delete_library_path(const state::AppState& state, const Caller&, http::Request& request) {
  const std::string& id = param(request, 0);
  auto row = db::library::get_library_path(state.db->pool(), id);
  if (!row) return error(from_db_error(std::move(row.error())));
  if (!*row) return error(service::library_path_not_found());
  // An early refusal that avoids the write. A scan may still begin after it, which is why the
  // removal reports scan_open as an outcome of its own.
  if (auto idle = service::ensure_no_active_scan(state); !idle) return error(idle.error());

  const std::string now = shared_types::now_utc();
  auto removed = write<db::library::RemoveOutcome>(
      state, [&](db::Connection& c) { return db::library::remove_library_path(c, id, now); });
  if (!removed) return error(removed.error());
  // The outcome is decided inside the write, so it overrides the checks above: the path may have
  // gone or a scan may have opened since. Only removed goes on to the sweep and the event.
  switch (*removed) {
    case db::library::RemoveOutcome::not_found: return error(service::library_path_not_found());
    case db::library::RemoveOutcome::scan_open:
      return error(ApiError("library.scan_running", "A scan is already running"));
    case db::library::RemoveOutcome::removed: break;
  }
  // The path's pictures lost their links with it; the removal stands whatever the sweep does.
  if (auto swept = image_cache::sweep(state); !swept)
    shared_types::log::warn(kTarget, "кэш обложек после снятия пути не очищен",
                            {{"error", swept.error().code.text() + ": " + swept.error().message}});
  auto payload = dto::JsonValue::object();
  payload.set("pathId", id);
  payload.set("removed", true);
  publish_path_event(state, std::move(payload));
  return http::Response::empty(204);
}

// Settles what to scan before anything is stored: target, then path, then a free scanner, then the
// mode. Answers 202 with the job, as the scan goes on after the response.
http::Response start_scan(const state::AppState& state, const Caller&, http::Request& request) {
  auto body = extract::map_json_rejection<dto::StartScanRequest>(request);
  if (!body) return error(body.error());

  std::optional<dto::ScanMode> mode = body->mode;
  auto target = scan_target(body->target);
  if (!target) return error(target.error());
  // A missing mode also differs from selective, so a target has to come with the mode stated
  // outright.
  if (*target && mode != dto::ScanMode::selective)
    return error(validation_field("target", "A target directory is accepted only with mode 'selective'"));
  if (body->path_id) {
    auto path = db::library::get_library_path(state.db->pool(), *body->path_id);
    if (!path) return error(from_db_error(std::move(path.error())));
    if (!*path) return error(service::library_path_not_found());
    // A disabled path exists but may not be scanned, so it gets its own error with the path id in
    // the details.
    if (!(*path)->enabled) {
      auto details = dto::JsonValue::object();
      details.set("pathId", (*path)->id);
      return error(ApiError("library.path_unavailable", "Library path is disabled").with_details(std::move(details)));
    }
  }
  // A target is relative to a library path, so it has no meaning when the request names none.
  if (*target && !body->path_id)
    return error(validation_field("target", "A selective scan needs the library path it walks"));
  // Comes before take_force_full, so a request refused here or earlier leaves that mark alone.
  if (auto idle = service::ensure_no_active_scan(state); !idle) return error(idle.error());

  // A walk cut off by the last shutdown left the quick-scan marks behind.
  if (!mode) mode = state.scans->take_force_full() ? dto::ScanMode::full : dto::ScanMode::quick;

  const std::string id = shared_types::new_id("sj");
  const std::string started = shared_types::now_utc();
  const std::string mode_text(dto::text_of(*mode));
  // path_id and target_text are views into body and target; both stay alive until the insert below
  // has finished.
  std::optional<std::string_view> path_id;
  if (body->path_id) path_id = *body->path_id;
  std::optional<std::string_view> target_text;
  if (*target) target_text = **target;
  auto inserted = write<int>(state, [&](db::Connection& c) -> tl::expected<int, db::DbError> {
    auto r = db::library::insert_scan_job(c, {id, path_id, started, mode_text, target_text});
    if (!r) return shared_types::forward_error(r);
    return 0;
  });
  if (!inserted) return error(inserted.error());

  // The scanner is given only the job's id, so the row must already be stored at this point.
  auto started_scan = state.scans->start_scan(state.db, db::database_path(state.config->data_dir), id);
  if (!started_scan) {
    // The row was inserted a moment ago and no scan will finish it, so it is closed here before
    // the start error is returned.
    library::registry::close_interrupted_scan(*state.db, id, kTarget);
    return error(started_scan.error());
  }
  auto view = service::scan_job_by_id(state, id);
  if (!view) return error(view.error());
  return json(202, *view);
}

http::Response list_scan_jobs(const state::AppState& state, const Caller&, http::Request& request) {
  auto query = extract::query_or_malformed<dto::ScanJobsQuery>(request);
  if (!query) return error(query.error());
  // Out-of-range limits are corrected, not refused: 0 becomes 1 and 500 becomes 100.
  const std::int64_t limit = std::clamp<std::int64_t>(query->limit, 1, 100);
  auto rows = db::library::list_scan_jobs(state.db->pool(), limit);
  if (!rows) return error(from_db_error(std::move(rows.error())));
  std::vector<dto::ScanJobView> views;
  for (const auto& row : *rows) {
    auto view = service::scan_job_view(row);
    if (!view) return error(view.error());
    views.push_back(std::move(*view));
  }
  return json(200, views);
}

// Asks the database first and falls back on the registry's running job. It answers 200 in both the
// found and the idle case.
http::Response active_scan_job(const state::AppState& state, const Caller&, http::Request&) {
  auto row = db::library::active_scan_job(state.db->pool());
  if (!row) return error(from_db_error(std::move(row.error())));
  // A scanner closes its job a moment before its process ends; until the
  // registry lets go of it a new scan is refused, so it is still the active
  // one here.
  if (!*row && state.scans) {
    if (const auto job = state.scans->running_job()) row = db::library::get_scan_job(state.db->pool(), *job);
    // row may have been replaced by the second read, so its error is checked again; without a
    // running job it is unchanged.
    if (!row) return error(from_db_error(std::move(row.error())));
  }
  // No active scan is a normal state, so the body is a JSON null and not a 404.
  if (!*row) return http::Response::json(200, "null");
  auto view = service::scan_job_view(**row);
  if (!view) return error(view.error());
  return json(200, *view);
}

http::Response get_scan_job(const state::AppState& state, const Caller&, http::Request& request) {
  auto view = service::scan_job_by_id(state, param(request, 0));
  if (!view) return error(view.error());
  return json(200, *view);
}

http::Response scan_job_errors(const state::AppState& state, const Caller&, http::Request& request) {
  const std::string& job = param(request, 0);
  auto query = extract::query_or_malformed<dto::ScanErrorsQuery>(request);
  if (!query) return error(query.error());
  // The resolved value is handed to the query as it came, so the filtering is done in the
  // database.
  auto rows = db::library::list_scan_errors(state.db->pool(), job, query->resolved);
  if (!rows) return error(from_db_error(std::move(rows.error())));
  std::vector<dto::ScanErrorView> views;
  views.reserve(rows->size());
  for (auto& row : *rows) {
    dto::ScanErrorView v;
    v.id = std::move(row.id);
    v.scan_job_id = std::move(row.scan_job_id);
    v.path = std::move(row.path);
    // Must be worked out before the next line moves row.kind away.
    v.lost = dto::lost_for_kind(row.kind);
    v.kind = std::move(row.kind);
    v.message = std::move(row.message);
    v.created_at = std::move(row.created_at);
    v.resolved_at = std::move(row.resolved_at);
    views.push_back(std::move(v));
  }
  return json(200, views);
}

}  // namespace library::handlers

// Handlers bound with bind_authed_reading take a ReadScope for their reads, as list_tracks and
// get_track do; the others reach the pool through the state. The binder has to match the handler's
// signature.
void add_library_routes(http::Router& r, const std::shared_ptr<state::AppState>& s) {
  using extract::bind_authed;
  using extract::bind_authed_reading;
  namespace h = library::handlers;
  r.add("POST", "/api/v1/library/paths", bind_authed(s, &h::add_library_path));
  r.add("GET", "/api/v1/library/paths", bind_authed(s, &h::list_library_paths));
  r.add("PATCH", "/api/v1/library/paths/{path_id}", bind_authed(s, &h::update_library_path));
  r.add("DELETE", "/api/v1/library/paths/{path_id}", bind_authed(s, &h::delete_library_path));
  r.add("POST", "/api/v1/library/scan", bind_authed(s, &h::start_scan));
  r.add("GET", "/api/v1/library/scan/jobs", bind_authed(s, &h::list_scan_jobs));
  // "active" would also fit the {job_id} pattern of the next route, where it would be looked up as
  // a job id.
  r.add("GET", "/api/v1/library/scan/jobs/active", bind_authed(s, &h::active_scan_job));
  r.add("GET", "/api/v1/library/scan/jobs/{job_id}", bind_authed(s, &h::get_scan_job));
  r.add("GET", "/api/v1/library/scan/jobs/{job_id}/errors", bind_authed(s, &h::scan_job_errors));
  r.add("GET", "/api/v1/library/artists", bind_authed_reading(s, &h::list_artists));
  r.add("GET", "/api/v1/library/artists/{artist_id}", bind_authed_reading(s, &h::get_artist));
  r.add("GET", "/api/v1/library/albums", bind_authed_reading(s, &h::list_albums));
  r.add("GET", "/api/v1/library/albums/{album_id}", bind_authed_reading(s, &h::get_album));
  r.add("GET", "/api/v1/library/albums/{album_id}/tracks", bind_authed_reading(s, &h::album_tracks));
  r.add("GET", "/api/v1/library/albums/{album_id}/credits", bind_authed(s, &h::album_credits));
  r.add("GET", "/api/v1/library/tracks", bind_authed_reading(s, &h::list_tracks));
  r.add("GET", "/api/v1/library/tracks/{track_id}", bind_authed_reading(s, &h::get_track));
  r.add("GET", "/api/v1/library/tracks/{track_id}/technical", bind_authed(s, &h::track_technical));
  r.add("GET", "/api/v1/library/tracks/{track_id}/credits", bind_authed(s, &h::track_credits));
  r.add("GET", "/api/v1/library/tracks/{track_id}/lyrics", bind_authed(s, &h::track_lyrics));
}

}  // namespace server_core
