#include <array>
#include <string>

#include "db/entities.hpp"
#include "query_support.hpp"
#include "shared_types/expected.hpp"

namespace db::entities {

const std::string_view kOrphanTracksSql =
    "SELECT id FROM tracks WHERE NOT EXISTS (SELECT 1 FROM track_streams s WHERE s.track_id = tracks.id)";
const std::string_view kOrphanAlbumsSql =
    "SELECT id FROM albums WHERE NOT EXISTS (SELECT 1 FROM tracks t WHERE t.album_id = albums.id)";
const std::string_view kOrphanArtistsSql =
    "SELECT id FROM artists WHERE NOT EXISTS (SELECT 1 FROM tracks t WHERE t.artist_id = artists.id) AND NOT EXISTS "
    "(SELECT 1 FROM albums a WHERE a.artist_id = artists.id) AND NOT EXISTS (SELECT 1 FROM track_credits c WHERE "
    "c.artist_id = artists.id) AND group_key NOT IN ('unknown-artist', 'unknown-album', 'various-artists')";

namespace {

struct KindTable {
  std::string_view table;
  std::string_view kind;
};

constexpr std::array<KindTable, 3> kTables{{{"artists", "artist"}, {"albums", "album"}, {"tracks", "track"}}};

}  // namespace

tl::expected<std::int64_t, DbError> prune_orphans(Connection& connection, EntityKind kind, std::string_view selection) {
  auto ids = connection.fetch_all<std::string>(selection);
  if (!ids) return shared_types::forward_error(ids);
  return prune_ids(connection, kind, *ids);
}

tl::expected<std::int64_t, DbError> prune_ids(Connection& connection, EntityKind kind,
                                              const std::vector<std::string>& ids) {
  const KindTable& k = kTables[static_cast<std::size_t>(kind)];

  // The listed ids are deleted by key: nothing runs between the selection
  // and the deletes, so these are exactly the rows it found, and neither
  // walks the table a second time (a rescan usually finds nothing to prune).
  // Documents, favorites and ratings point at entities without a foreign
  // key; the keys of the last two start with the user, so each of their
  // deletes reads the whole table: one per chunk of ids, not one per id.
  std::int64_t deleted = 0;
  auto pruned = detail::for_each_chunk(ids, detail::kIdChunk, [&](const std::vector<std::string>& chunk) {
    const std::string in = " IN (" + placeholders(chunk.size()) + ")";
    auto entities = connection.execute("DELETE FROM " + std::string(k.table) + " WHERE id" + in, chunk);
    if (!entities) return tl::expected<void, DbError>(shared_types::forward_error(entities));
    deleted += *entities;
    for (std::string_view table : {"search_docs", "favorites", "ratings"}) {
      if (auto r = connection.execute("DELETE FROM " + std::string(table) + " WHERE kind = ? AND entity_id" + in,
                                      k.kind, chunk);
          !r)
        return tl::expected<void, DbError>(shared_types::forward_error(r));
    }
    return tl::expected<void, DbError>{};
  });
  if (!pruned) return shared_types::forward_error(pruned);
  return deleted;
}

}  // namespace db::entities
