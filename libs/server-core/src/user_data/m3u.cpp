#include "server_core/user_data/user_data.hpp"

#include "server_core/extract.hpp"
#include "server_core/user_data/m3u.hpp"

#include "db/user_data.hpp"
#include "shared_types/text.hpp"
#include "shared_types/time.hpp"
#include "shared_types/expected.hpp"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <memory>
#include <semaphore>
#include <utility>

namespace server_core::library::user_data {
namespace {

// The file of the track's first stream (preferred first), when present.
std::optional<std::string> track_file_path(const state::AppState& s, const std::string& track_id) {
  auto row = db::user_data::track_stream_file(s.db->pool(), track_id);
  if (!row || !*row || (*row)->missing) return std::nullopt;
  return joined_path((*row)->library_path, (*row)->relative_path);
}

// Entries are looked up a chunk at a time: each chunk borrows a read
// connection for a few milliseconds, so a long import leaves the pool (four
// connections, shared with every other request) free in between.
constexpr std::size_t kLookupChunk = 256;

// Above this many entries the answer is made on a body thread, so that long
// imports never hold the handler threads; two at a time resolve, each taking
// one read connection in turns.
constexpr std::size_t kInlineEntries = 1000;
constexpr std::ptrdiff_t kLongImportsAtOnce = 2;
std::counting_semaphore<kLongImportsAtOnce> long_imports(kLongImportsAtOnce);

// A failed lookup fails no request: its entries just match nothing.
template <class R, class Lookup>
std::vector<R> chunked(const std::vector<std::string_view>& keys, R none, Lookup lookup) {
  std::vector<R> out;
  out.reserve(keys.size());
  for (std::size_t at = 0; at < keys.size(); at += kLookupChunk) {
    const std::vector<std::string_view> part(
        keys.begin() + static_cast<std::ptrdiff_t>(at),
        keys.begin() + static_cast<std::ptrdiff_t>(std::min(at + kLookupChunk, keys.size())));
    auto found = lookup(part);
    if (found) {
      out.insert(out.end(), std::make_move_iterator(found->begin()), std::make_move_iterator(found->end()));
    } else {
      out.insert(out.end(), part.size(), none);
    }
  }
  return out;
}

struct Resolved {
  std::vector<std::string> ids;
  std::vector<dto::SkippedEntry> skipped;
};

// The library's files, read once, for the entries no exact path matched. A
// failed read leaves them unmatched.
FileIndex library_index(const db::pool::Pool& pool) {
  std::vector<LibraryFile> files;
  if (auto rows = db::user_data::library_files(pool)) {
    files.reserve(rows->size());
    for (auto& r : *rows) {
      std::string root = r.library_path;
      std::replace(root.begin(), root.end(), '\\', '/');
      files.push_back(
          LibraryFile{joined_path(root, r.relative_path), std::move(r.track_id), r.preferred, std::move(r.stream_id)});
    }
  }
  return FileIndex(files);
}

// An entry whose id names a track takes it; the others are matched by path,
// exactly first, then through the library's index.
Resolved resolve_entries(const db::pool::Pool& pool, const std::vector<ImportEntry>& entries) {
  std::vector<std::string_view> ids;
  for (const auto& e : entries)
    if (e.id) ids.push_back(*e.id);
  const auto known = chunked<bool>(ids, false,
                                   [&](const auto& part) { return db::user_data::tracks_exist(pool, part); });

  std::vector<bool> by_id(entries.size(), false);
  std::vector<std::optional<std::string>> files(entries.size());
  std::vector<std::string_view> paths;
  for (std::size_t i = 0, k = 0; i < entries.size(); ++i) {
    if (entries[i].id) by_id[i] = known[k++];
    if (by_id[i] || !entries[i].path) continue;
    files[i] = entry_file_path(*entries[i].path);
    if (files[i]) paths.push_back(*files[i]);
  }
  const auto matched = chunked<std::optional<std::string>>(
      paths, std::nullopt, [&](const auto& part) { return db::user_data::tracks_by_file_paths(pool, part); });

  Resolved out;
  std::optional<FileIndex> index;
  for (std::size_t i = 0, k = 0; i < entries.size(); ++i) {
    if (by_id[i]) {
      out.ids.push_back(*entries[i].id);
      continue;
    }
    // a bare id that names no track has nothing to match
    if (!entries[i].path) continue;
    auto skip = [&](Skip why) {
      out.skipped.push_back(dto::SkippedEntry{static_cast<std::int64_t>(entries[i].line), *entries[i].path,
                                              std::string(skip_reason(why))});
    };
    if (!files[i]) {
      skip(Skip::not_a_file);
      continue;
    }
    if (const auto& exact = matched[k++]) {
      out.ids.push_back(*exact);
      continue;
    }
    if (!index) index.emplace(library_index(pool));
    auto found = index->find(*files[i]);
    if (found.track_id)
      out.ids.push_back(std::move(*found.track_id));
    else
      skip(found.why);
  }
  return out;
}

// The whole import after its checks: the playlist made, answered as JSON.
tl::expected<std::string, ApiError> run_import(const state::AppState& s, const std::string& user, std::string name,
                                               const std::vector<ImportEntry>& entries) {
  auto resolved = resolve_entries(s.db->pool(), entries);
  const auto added = static_cast<std::int64_t>(resolved.ids.size());
  const std::string now = shared_types::now_utc();
  auto playlist_id = run_write(
      s, [user, name = std::move(name), now, ids = std::move(resolved.ids)](db::Connection& conn) {
        return db::user_data::create_imported_playlist(conn, user, name, now, ids);
      });
  if (!playlist_id) return shared_types::forward_error(playlist_id);
  auto view = playlist_view(s, user, *playlist_id);
  if (!view) return shared_types::forward_error(view);
  const auto skipped = static_cast<std::int64_t>(resolved.skipped.size());
  dto::PlaylistImportResult result{std::move(*view), added, skipped, std::move(resolved.skipped)};
  dto::JsonWriter w;
  result.write(w);
  return std::move(w).str();
}

// A long import: the answer's head goes out at once and its body when the
// import is done. A failure after the head cuts the connection (logged by
// the HTTP layer) instead of answering with the error.
http::Response long_import(const state::AppState& s, const std::string& user, std::string name,
                           std::vector<ImportEntry> entries) {
  struct Work {
    std::shared_ptr<const state::AppState> state;
    std::string user;
    std::string name;
    std::vector<ImportEntry> entries;
    bool answered = false;
  };
  auto work = std::make_shared<Work>(
      Work{std::make_shared<const state::AppState>(s), user, std::move(name), std::move(entries), false});
  auto answer = http::Response::stream(
      201, http::Producer::blocking([work](const http::CancelToken& cancel) {
        if (work->answered) return http::Chunk::end();
        work->answered = true;
        while (!long_imports.try_acquire_for(std::chrono::milliseconds(250)))
          if (cancel.cancelled()) return http::Chunk::end();
        auto done = run_import(*work->state, work->user, std::move(work->name), work->entries);
        long_imports.release();
        work->state.reset();
        if (!done)
          return http::Chunk::failed("playlist import: " + done.error().code.text() + " " + done.error().message);
        return http::Chunk::data(std::move(*done));
      }));
  answer.headers.set("content-type", "application/json");
  return answer;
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
  if (!query) return shared_types::forward_error(query);
  auto bytes = extract::read_body_bytes(r);
  if (!bytes)
    return tl::unexpected(
        extract::rejection_error(json_decode::reject(bytes.error(), json_decode::RejectionForm::envelope)));
  if (!shared_types::text::is_valid_utf8(*bytes))
    return tl::unexpected(ApiError(json_decode::code_malformed, "The playlist text is not UTF-8"));
  return dto::ImportPlaylistRequest{query->name.value_or(""), std::string(*bytes)};
}

}  // namespace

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
  auto entries = parse_m3u(body->content);
  if (entries.size() > kInlineEntries) return long_import(s, c.user_id, std::move(*name), std::move(entries));
  auto done = run_import(s, c.user_id, std::move(*name), entries);
  if (!done) return done.error().into_response();
  return http::Response::json(201, std::move(*done));
}

}  // namespace server_core::library::user_data
