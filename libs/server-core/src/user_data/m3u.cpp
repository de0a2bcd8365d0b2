#include "server_core/user_data/user_data.hpp"

#include "server_core/extract.hpp"

#include "db/entities.hpp"
#include "db/user_data.hpp"
#include "shared_types/text.hpp"
#include "shared_types/time.hpp"

#include <utility>

namespace server_core::library::user_data {
namespace {

// A label is one line: CR, LF and the other control characters would end
// it early or split the entry on import.
void append_label_text(std::string& out, std::string_view text) {
  for (char ch : text) {
    const auto byte = static_cast<unsigned char>(ch);
    out.push_back(byte < 0x20 || byte == 0x7f ? ' ' : ch);
  }
}

struct StreamFile {
  std::string library_path;
  std::string relative_path;
  bool missing = false;
  static tl::expected<StreamFile, db::DbError> from_row(const db::Row& row) {
    StreamFile f;
    db::Decoder d(row);
    d("library_path", f.library_path)("relative_path", f.relative_path)("missing", f.missing);
    return d.finish(std::move(f));
  }
};

// The file of the track's first stream (preferred first), when present.
std::optional<std::string> track_file_path(const state::AppState& s, const std::string& track_id) {
  auto row = s.db->pool().read([&](db::Connection& c) {
    return c.fetch_optional<StreamFile>(
        "SELECT lp.path AS library_path, m.relative_path, m.missing FROM tracks t JOIN track_streams ts ON "
        "ts.track_id = t.id JOIN media_files m ON m.id = ts.media_file_id JOIN library_paths lp ON lp.id = "
        "m.library_path_id WHERE t.id = ? ORDER BY ts.preferred DESC, ts.id LIMIT 1",
        track_id);
  });
  if (!row || !*row || (*row)->missing) return std::nullopt;
  return joined_path((*row)->library_path, (*row)->relative_path);
}

std::optional<std::string> track_by_path(const state::AppState& s, const std::string& line) {
  std::string match = line;
  for (auto& ch : match)
    if (ch == '\\') ch = '/';
  // The library path loses a trailing separator. The export keeps a trailing
  // backslash before its joint, so that form (two slashes here) matches too.
  auto row = s.db->pool().read([&](db::Connection& c) {
    return c.fetch_optional<std::string>(
        "SELECT t.id FROM media_files m JOIN library_paths lp ON lp.id = m.library_path_id JOIN track_streams ts ON "
        "ts.media_file_id = m.id JOIN tracks t ON t.id = ts.track_id WHERE ?1 IN (rtrim(replace(lp.path, '\\', '/'), "
        "'/') || '/' || m.relative_path, replace(rtrim(lp.path, '/'), '\\', '/') || '/' || m.relative_path) ORDER BY "
        "ts.preferred DESC, ts.id LIMIT 1",
        match);
  });
  if (!row || !*row) return std::nullopt;
  return **row;
}

bool track_known(const state::AppState& s, const std::string& id) {
  auto exists = db::entities::track_exists(s.db->pool(), id);
  return exists && *exists;
}

// The media types of M3U text, parameters such as a charset allowed.
bool is_m3u_content_type(std::optional<std::string_view> header) {
  if (!header) return false;
  std::string_view type = header->substr(0, header->find(';'));
  type = shared_types::text::trim(type);
  return shared_types::text::equal_ascii_nocase(type, "audio/x-mpegurl") ||
         shared_types::text::equal_ascii_nocase(type, "application/x-mpegurl");
}

// The JSON body, or the M3U text itself with the name in the query string.
tl::expected<dto::ImportPlaylistRequest, ApiError> import_request(const http::Request& r) {
  if (!is_m3u_content_type(r.headers.get("content-type")))
    return extract::map_json_rejection<dto::ImportPlaylistRequest>(r);
  auto query = extract::query_or_malformed<dto::ImportPlaylistQuery>(r);
  if (!query) return tl::unexpected(std::move(query.error()));
  auto bytes = extract::read_body_bytes(r);
  if (!bytes)
    return tl::unexpected(
        extract::rejection_error(json_decode::reject(bytes.error(), json_decode::RejectionForm::envelope)));
  if (!shared_types::text::is_valid_utf8(*bytes))
    return tl::unexpected(ApiError(json_decode::code_malformed, "The playlist text is not UTF-8"));
  return dto::ImportPlaylistRequest{query->name.value_or(""), std::string(*bytes)};
}

}  // namespace

std::string joined_path(std::string_view library_path, std::string_view relative_path) {
  while (!library_path.empty() && library_path.back() == '/') library_path.remove_suffix(1);
  std::string out(library_path);
  out += '/';
  out += relative_path;
  return out;
}

std::string m3u_text(const std::vector<ExportEntry>& entries) {
  std::string out = "#EXTM3U\n";
  for (const auto& e : entries) {
    out += "#EXTINF:";
    const std::int64_t ms = e.duration_ms.value_or(0);
    out += std::to_string(ms > 0 ? ms / 1000 : 0);
    out += ',';
    append_label_text(out, e.artist.value_or(""));
    out += " - ";
    append_label_text(out, e.title.value_or(""));
    out += '\n';
    out += kIdLinePrefix;
    append_label_text(out, e.track_id);
    out += '\n';
    out += e.path ? *e.path : std::string(kMissingFilePath);
    out += '\n';
  }
  return out;
}

std::vector<ImportEntry> parse_m3u(std::string_view text) {
  std::vector<ImportEntry> out;
  // A plain flag and text: GCC 12 misreads moves out of an optional here.
  bool has_pending = false;
  std::string pending;
  auto take_pending = [&]() -> std::optional<std::string> {
    if (!has_pending) return std::nullopt;
    has_pending = false;
    return std::exchange(pending, std::string());
  };
  while (!text.empty()) {
    const auto lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    text = lf == std::string_view::npos ? std::string_view() : text.substr(lf + 1);
    line = shared_types::text::trim(line);
    if (line.empty()) continue;
    if (line.size() >= kIdLinePrefix.size() && line.substr(0, kIdLinePrefix.size()) == kIdLinePrefix) {
      // An id left without a path line is still an entry: its file was missing.
      if (has_pending) out.push_back(ImportEntry{take_pending(), std::nullopt});
      pending = std::string(shared_types::text::trim(line.substr(kIdLinePrefix.size())));
      has_pending = true;
      continue;
    }
    if (line.front() == '#') continue;
    out.push_back(ImportEntry{take_pending(), std::string(line)});
  }
  if (has_pending) out.push_back(ImportEntry{take_pending(), std::nullopt});
  return out;
}

http::Response export_playlist(const state::AppState& s, const Caller& c, http::Request& r) {
  const std::string id = r.params.empty() ? std::string() : r.params[0];
  auto detail = playlist_detail(s, c.user_id, id);
  if (!detail) return detail.error().into_response();
  std::vector<ExportEntry> entries;
  entries.reserve(detail->items.size());
  for (const auto& item : detail->items) {
    const auto& t = item.track;
    entries.push_back(ExportEntry{t.id, t.artist, t.title, t.duration_ms, track_file_path(s, t.id)});
  }
  return http::Response::text(200, m3u_text(entries), "application/x-mpegurl; charset=utf-8");
}

http::Response import_playlist(const state::AppState& s, const Caller& c, http::Request& r) {
  auto body = import_request(r);
  if (!body) return body.error().into_response();
  auto name = require_playlist_name(body->name);
  if (!name) return name.error().into_response();
  std::vector<std::string> ids;
  std::int64_t skipped = 0;
  for (auto& entry : parse_m3u(body->content)) {
    if (entry.id && track_known(s, *entry.id)) {
      ids.push_back(std::move(*entry.id));
      continue;
    }
    if (!entry.path) continue;  // a bare id that names no track: nothing to match
    if (auto found = track_by_path(s, *entry.path))
      ids.push_back(std::move(*found));
    else
      ++skipped;
  }
  const std::int64_t added = static_cast<std::int64_t>(ids.size());
  std::string user = c.user_id, now = shared_types::now_utc();
  auto playlist_id = run_write(s, [=, n = std::move(*name), ids = std::move(ids)](db::Connection& conn) {
    return db::user_data::create_imported_playlist(conn, user, n, now, ids);
  });
  if (!playlist_id) return playlist_id.error().into_response();
  auto view = playlist_view(s, c.user_id, *playlist_id);
  if (!view) return view.error().into_response();
  dto::PlaylistImportResult result{std::move(*view), added, skipped};
  dto::JsonWriter w;
  result.write(w);
  return http::Response::json(201, std::move(w).str());
}

}  // namespace server_core::library::user_data
