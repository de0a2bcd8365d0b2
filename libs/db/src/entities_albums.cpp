// The album of an apply input: which album row its tags and its place name,
// and what the album takes from it.

#include <algorithm>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include <shared_types/id.hpp>
#include <shared_types/name.hpp>
#include <shared_types/text.hpp>

#include "db/entities.hpp"
#include "entity_albums.hpp"
#include "query_support.hpp"
#include "shared_types/expected.hpp"

namespace db::entities {

namespace name = shared_types::name;

namespace {

using Text = std::optional<std::string>;
using shared_types::text::trim;

std::optional<std::string_view> view(const Text& text) {
  if (!text) return std::nullopt;
  return std::string_view(*text);
}

template <class T>
tl::unexpected<DbError> fail(tl::expected<T, DbError>& r) {
  return shared_types::forward_error(r);
}

constexpr std::string_view kAlbumByKey =
    "SELECT id, artist_id, title, genre, label, release_date FROM albums WHERE group_key = ?";

// The year a release date names: its first four characters when they are
// digits ("2005-03-01" and "2005" are one year), else the whole text.
std::optional<std::string> release_year(const Text& date) {
  if (!date) return std::nullopt;
  const std::string_view d = trim(*date);
  if (d.empty()) return std::nullopt;
  if (d.size() >= 4 && std::all_of(d.begin(), d.begin() + 4, [](char c) { return c >= '0' && c <= '9'; }))
    return std::string(d.substr(0, 4));
  return std::string(d);
}

// Whether a file of `media_file_id`'s library path lies in `folder`, as SQL
// on media_files m: below it, or for the top of the path, at the top.
std::string in_folder_sql(const std::string& folder) {
  return folder.empty() ? "instr(m.relative_path, '/') = 0" : "instr(m.relative_path, ?3) = 1";
}

// The present files of an album that lie outside `folder`, which a scan's
// first apply after a retag may not have reached yet.
tl::expected<std::vector<std::string>, DbError> files_outside(Connection& connection, const std::string& album_id,
                                                              const EntityInput& input, const std::string& folder) {
  const std::string sql =
      "SELECT DISTINCT m.id FROM tracks t JOIN track_streams s ON s.track_id = t.id JOIN media_files m ON m.id = "
      "s.media_file_id WHERE t.album_id = ?1 AND +m.missing = 0 AND NOT (m.library_path_id = (SELECT "
      "library_path_id FROM media_files WHERE id = ?2) AND " +
      in_folder_sql(folder) + ")";
  if (folder.empty()) return connection.fetch_all<std::string>(sql, album_id, input.media_file_id);
  return connection.fetch_all<std::string>(sql, album_id, input.media_file_id, folder + "/");
}

tl::expected<std::string, DbError> upsert_album_keyed(Connection& connection, ApplyContext& context,
                                                      const std::string& key,
                                                      const std::optional<std::string>& album_artist_id,
                                                      bool compilation, const EntityTags& tags, std::string_view now,
                                                      const std::optional<AlbumKeyRow>* looked_up = nullptr) {
  Text title;
  if (tags.album) {
    auto t = trim(*tags.album);
    if (!t.empty()) title = std::string(t);
  }

  if (auto hit = context.albums.find(key); hit != context.albums.end()) return hit->second;

  std::optional<AlbumKeyRow> own;
  if (!looked_up) {
    auto found = connection.fetch_optional<AlbumKeyRow>(kAlbumByKey, key);
    if (!found) return fail(found);
    own = std::move(*found);
    looked_up = &own;
  }

  std::string id;
  if (*looked_up) {
    const AlbumKeyRow& row = **looked_up;
    id = row.id;
    // The album says what its files now say; a value no file gives stays.
    auto r = connection.execute(
        "UPDATE albums SET artist_id = COALESCE(?, artist_id), title = COALESCE(?, title), release_date = "
        "COALESCE(?, release_date), original_date = COALESCE(?, original_date), genre = COALESCE(?, genre), label = "
        "COALESCE(?, label), catalog_number = COALESCE(?, catalog_number), disc_total = COALESCE(?, disc_total), "
        "mbid_release_group = COALESCE(mbid_release_group, ?), compilation = CASE WHEN compilation = 1 OR ? THEN 1 "
        "ELSE 0 END, updated_at = ? WHERE id = ?",
        album_artist_id, title, tags.release_date, tags.original_date, tags.genre, tags.label, tags.catalog_number,
        tags.disc_total, tags.release_group_mbid, compilation ? 1 : 0, now, id);
    if (!r) return fail(r);
    auto now_says = [](const Text& stored, const Text& given) { return given && given != stored; };
    const bool text_changed = now_says(row.artist_id, album_artist_id) || now_says(row.title, title) ||
                              now_says(row.genre, tags.genre) || now_says(row.label, tags.label);
    (text_changed ? context.search.changed_album_ids : context.search.album_ids).push_back(id);
    context.album_texts[id] = {album_artist_id ? album_artist_id : row.artist_id, title ? title : row.title,
                               tags.genre ? tags.genre : row.genre, tags.label ? tags.label : row.label};
  } else {
    id = shared_types::new_id("al");
    auto r = connection.execute(
        "INSERT INTO albums (id, group_key, artist_id, title, release_date, original_date, genre, label, "
        "catalog_number, compilation, disc_total, mbid_release_group, created_at, updated_at) VALUES (?, ?, ?, ?, ?, "
        "?, ?, ?, ?, ?, ?, ?, ?, ?)",
        id, key, album_artist_id, title, tags.release_date, tags.original_date, tags.genre, tags.label,
        tags.catalog_number, compilation ? 1 : 0, tags.disc_total, tags.release_group_mbid, now, now);
    if (!r) return fail(r);
    ++context.summary.albums_created;
    context.search.album_ids.push_back(id);
    context.new_albums.insert(id);
    context.album_texts[id] = {album_artist_id, title, tags.genre, tags.label};
  }
  context.albums[key] = id;
  return id;
}

bool without_album_artist(const EntityTags& tags) {
  return !tags.compilation && !(tags.album_artist && !trim(*tags.album_artist).empty());
}

// The key of an input's album folder and title; none where place says
// nothing or there is no title.
std::optional<std::string> folder_title_key(ApplyContext& context, const EntityInput& input) {
  if (!input.album_folder) return std::nullopt;
  const std::string& title = names_of(context, input).album_title_key;
  if (title == "unknown-album") return std::nullopt;
  return *input.album_folder + '\x1f' + title;
}

// The release year an input stands for: none without a place, and none
// where the batch's files of its folder and title give several years (an
// anthology dated track by track).
std::optional<std::string> release_of(ApplyContext& context, const EntityInput& input) {
  if (!input.album_folder) return std::nullopt;
  std::optional<std::string> year = release_year(input.tags.release_date);
  if (!year) return year;
  if (auto key = folder_title_key(context, input)) {
    auto years = context.folder_years.find(*key);
    if (years != context.folder_years.end() && years->second.size() > 1) return std::nullopt;
  }
  return year;
}

}  // namespace

// The album of one input. One title by one album artist is one album,
// unless another folder already holds a release of it from another year:
// then this folder's files are a release of their own, keyed by its year.
// The first release found keeps the plain key, so rescans find the same
// rows.
tl::expected<std::string, DbError> album_of_input(Connection& connection, ApplyContext& context,
                                                  std::string_view album_artist_key,
                                                  const std::optional<std::string>& album_artist_id,
                                                  const EntityInput& input, std::string_view now) {
  const EntityTags& tags = input.tags;
  std::string key = name::compound_key(album_artist_key, names_of(context, input).album_title_key);
  const bool compilation = tags.compilation || album_artist_key == "various-artists";
  const std::optional<std::string> year = release_of(context, input);
  if (!year) return upsert_album_keyed(connection, context, key, album_artist_id, compilation, tags, now);
  const std::string& folder = *input.album_folder;

  auto other_release = [&](const ApplyContext::Release& r) { return r.folder != folder && r.year != *year; };
  bool split = false;
  std::optional<AlbumKeyRow> row;
  std::string album_id;
  if (auto hit = context.albums.find(key); hit != context.albums.end()) {
    album_id = hit->second;
  } else {
    auto found = connection.fetch_optional<AlbumKeyRow>(kAlbumByKey, key);
    if (!found) return fail(found);
    row = std::move(*found);
    if (row) {
      album_id = row->id;
      const std::optional<std::string> stored = release_year(row->release_date);
      if (stored && *stored != *year) {
        // Files elsewhere that this batch does not bring again keep the
        // stored year; those it brings say their own.
        auto outside = files_outside(connection, album_id, input, folder);
        if (!outside) return fail(outside);
        split = std::any_of(outside->begin(), outside->end(), [&](const std::string& file) {
          auto in_batch = context.batch_years.find(file);
          if (in_batch == context.batch_years.end()) return true;
          return in_batch->second && *in_batch->second != *year;
        });
      }
    }
  }
  if (!album_id.empty() && !split) {
    auto releases = context.album_releases.find(album_id);
    split = releases != context.album_releases.end() &&
            std::any_of(releases->second.begin(), releases->second.end(), other_release);
  }
  tl::expected<std::string, DbError> id;
  if (split) {
    key += '\x1f';
    key += *year;
    id = upsert_album_keyed(connection, context, key, album_artist_id, compilation, tags, now);
  } else {
    id = upsert_album_keyed(connection, context, key, album_artist_id, compilation, tags, now, &row);
  }
  if (!id) return id;
  std::vector<ApplyContext::Release>& releases = context.album_releases[*id];
  if (std::none_of(releases.begin(), releases.end(),
                   [&](const ApplyContext::Release& r) { return r.folder == folder && r.year == *year; }))
    releases.push_back({folder, *year});
  return id;
}

tl::expected<std::string, DbError> upsert_album(Connection& connection, ApplyContext& context,
                                                std::string_view album_artist_key,
                                                const std::optional<std::string>& album_artist_id,
                                                const EntityTags& tags, std::string_view now) {
  const std::string key = name::compound_key(album_artist_key, name::album_group_key(view(tags.album)));
  const bool compilation = tags.compilation || album_artist_key == "various-artists";
  return upsert_album_keyed(connection, context, key, album_artist_id, compilation, tags, now);
}

// What the batch's own inputs tell: each file's release year, and the album
// folders where one title is sung by three or more artists and no file
// names an album artist: one compilation, not an album per singer.
void note_releases(ApplyContext& context, const std::vector<EntityInput>& inputs) {
  std::unordered_map<std::string, std::unordered_set<std::string>> singers;
  for (const EntityInput& input : inputs) {
    const InputNames& names = names_of(context, input);
    if (input.album_folder) {
      context.batch_links[*input.album_folder + '\x1f' + names.link_key].emplace_back(input.media_file_id,
                                                                                      names.title_fold);
    }
    auto key = folder_title_key(context, input);
    if (!key) continue;
    if (auto year = release_year(input.tags.release_date)) context.folder_years[*key].insert(*year);
    if (!without_album_artist(input.tags)) continue;
    if (!name::is_placeholder_key(names.artist_key)) singers[*key].insert(names.artist_key);
  }
  for (const auto& [key, artists] : singers) {
    if (artists.size() >= 3) context.various_folders[key] = true;
  }
  for (const EntityInput& input : inputs) {
    if (input.album_folder) context.batch_years[input.media_file_id] = release_of(context, input);
  }
}

// Whether an input without album artist or flag belongs to its folder's
// compilation: the batch's files make one, or the folder's files were
// taken as one before (a quick scan brings only the files that changed).
tl::expected<bool, DbError> various_folder(Connection& connection, ApplyContext& context, const EntityInput& input) {
  auto key = folder_title_key(context, input);
  if (!key) return false;
  if (auto known = context.various_folders.find(*key); known != context.various_folders.end()) return known->second;
  const std::string& folder = *input.album_folder;
  const std::string album_key = name::compound_key("various-artists", names_of(context, input).album_title_key);
  const std::string sql =
      "SELECT 1 FROM tracks t JOIN track_streams s ON s.track_id = t.id JOIN media_files m ON m.id = "
      "s.media_file_id WHERE t.album_id = (SELECT id FROM albums WHERE group_key = ?1) AND +m.missing = 0 AND "
      "+m.library_path_id = (SELECT library_path_id FROM media_files WHERE id = ?2) AND " +
      in_folder_sql(folder) + " LIMIT 1";
  auto found = folder.empty()
                   ? connection.fetch_optional<std::int64_t>(sql, album_key, input.media_file_id)
                   : connection.fetch_optional<std::int64_t>(sql, album_key, input.media_file_id, folder + "/");
  if (!found) return fail(found);
  const bool various = found->has_value();
  context.various_folders[*key] = various;
  return various;
}

}  // namespace db::entities
