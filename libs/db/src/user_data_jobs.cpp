/*
 * Changes playlists, ratings and favorites on a connection the caller passes in. Adding, removing
 * or reordering playlist items ends with touch_playlist, so the playlist's updated_at follows its
 * content. create_imported_playlist opens a transaction around create_playlist and
 * add_playlist_tracks, so those two must not begin one themselves. The bool results come from
 * changed-row counts, where false means that no row was affected and is not an error.
 */
#include "db/user_data.hpp"
#include "db/transaction.hpp"
#include "shared_types/expected.hpp"

#include <shared_types/id.hpp>

#include <utility>

namespace db::user_data {

tl::expected<std::string, DbError> create_playlist(Connection& connection, std::string_view user_id,
                                                   std::string_view name, const std::optional<std::string>& description,
                                                   std::string_view kind, std::string_view now) {
  std::string id = shared_types::new_id("pl");
  auto r = connection.execute(
      "INSERT INTO playlists (id, user_id, name, description, kind, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?)",
      id, user_id, name, description, kind, now, now);
  if (!r) return shared_types::forward_error(r);
  return id;
}

// Both fields are overwritten: passing nullopt as the description clears the stored one. False
// means that this user has no playlist with that id.
tl::expected<bool, DbError> rename_playlist(Connection& connection, std::string_view user_id,
                                            std::string_view playlist_id, std::string_view name,
                                            const std::optional<std::string>& description, std::string_view now) {
  auto r = connection.execute(
      "UPDATE playlists SET name = ?, description = ?, updated_at = ? WHERE user_id = ? AND id = ?", name, description,
      now, user_id, playlist_id);
  if (!r) return shared_types::forward_error(r);
  return *r > 0;
}

// With user_id in the condition, another user's playlist looks the same as a missing one: nothing
// is deleted and the result is false.
tl::expected<bool, DbError> delete_playlist(Connection& connection, std::string_view user_id,
                                            std::string_view playlist_id) {
  auto r = connection.execute("DELETE FROM playlists WHERE user_id = ? AND id = ?", user_id, playlist_id);
  if (!r) return shared_types::forward_error(r);
  return *r > 0;
}

// Matching no playlist still counts as success; only a failed statement is an error.
tl::expected<void, DbError> touch_playlist(Connection& connection, std::string_view user_id,
                                           std::string_view playlist_id, std::string_view now) {
  auto r = connection.execute("UPDATE playlists SET updated_at = ? WHERE user_id = ? AND id = ?", now, user_id,
                              playlist_id);
  if (!r) return shared_types::forward_error(r);
  return {};
}

// Appends the tracks in the given order after the current last item and returns how many were
// added. It runs several statements with no transaction of its own, so a caller that needs all or
// nothing must hold one.
tl::expected<std::int64_t, DbError> add_playlist_tracks(Connection& connection, std::string_view user_id,
                                                        std::string_view playlist_id,
                                                        const std::vector<std::string>& track_ids,
                                                        std::string_view now) {
  // Returns before touch_playlist, so an empty list leaves updated_at alone.
  if (track_ids.empty()) return 0;
  // max() over no items still returns one row, holding NULL, hence an optional inside fetch_one.
  // An empty playlist then starts from 0.0 and its first item gets ord 1.0.
  auto max = connection.fetch_one<std::optional<double>>("SELECT max(ord) FROM playlist_items WHERE playlist_id = ?",
                                                         playlist_id);
  if (!max) return shared_types::forward_error(max);
  const double base = max->value_or(0.0);
  std::int64_t inserted = 0;
  for (std::size_t i = 0; i < track_ids.size(); ++i) {
    // With a highest ord of 7.0, three tracks get 8.0, 9.0 and 10.0. Each row has its own new id,
    // so the same track can be listed twice and each copy removed separately.
    auto r = connection.execute(
        "INSERT INTO playlist_items (id, playlist_id, track_id, ord, added_at) VALUES (?, ?, ?, ?, ?)",
        shared_types::new_id("pi"), playlist_id, track_ids[i], (static_cast<double>(i) + base) + 1.0, now);
    if (!r) return shared_types::forward_error(r);
    ++inserted;
  }
  if (auto t = touch_playlist(connection, user_id, playlist_id, now); !t) return shared_types::forward_error(t);
  return inserted;
}

tl::expected<bool, DbError> remove_playlist_item(Connection& connection, std::string_view user_id,
                                                 std::string_view playlist_id, std::string_view item_id,
                                                 std::string_view now) {
  // The inner select finds the item only if its playlist belongs to the user, so a wrong user,
  // playlist or item id deletes nothing.
  auto r = connection.execute(
      "DELETE FROM playlist_items WHERE playlist_id = ? AND id = (SELECT id FROM playlist_items WHERE playlist_id = ? "
      "AND id = ? AND playlist_id IN (SELECT id FROM playlists WHERE user_id = ?))",
      playlist_id, playlist_id, item_id, user_id);
  if (!r) return shared_types::forward_error(r);
  // Nothing was removed, so the playlist keeps its old updated_at.
  if (*r == 0) return false;
  if (auto t = touch_playlist(connection, user_id, playlist_id, now); !t) return shared_types::forward_error(t);
  return true;
}

tl::expected<bool, DbError> reorder_playlist_items(Connection& connection, std::string_view user_id,
                                                   std::string_view playlist_id,
                                                   const std::vector<std::string>& item_ids, std::string_view now) {
  bool changed = false;
  for (std::size_t i = 0; i < item_ids.size(); ++i) {
    auto r = connection.execute(
        "UPDATE playlist_items SET ord = ? WHERE id = ? AND playlist_id = ? AND playlist_id IN (SELECT id FROM "
        "playlists WHERE user_id = ?)",
        static_cast<double>(i), item_ids[i], playlist_id, user_id);
    if (!r) return shared_types::forward_error(r);
    // SQLite counts matched rows even when the value stays the same, so sending the current order
    // again still yields true and a new updated_at.
    changed = changed || *r > 0;
  }
  if (!changed) return false;
  if (auto t = touch_playlist(connection, user_id, playlist_id, now); !t) return shared_types::forward_error(t);
  return true;
}

tl::expected<std::string, DbError> create_imported_playlist(Connection& connection, std::string_view user_id,
                                                            std::string_view name, std::string_view now,
                                                            const std::vector<std::string>& track_ids) {
  // One commit for the whole list: each row's own took a log append and a
  // page-cache sweep, most of a 1,500-line import's time.
  auto tx = Transaction::begin(connection);
  // From here on, each early return destroys tx, which rolls back the playlist and the items added
  // so far.
  if (!tx) return shared_types::forward_error(tx);
  auto id = create_playlist(connection, user_id, name, std::nullopt, "imported", now);
  if (!id) return id;
  if (auto added = add_playlist_tracks(connection, user_id, *id, track_ids, now); !added)
    return shared_types::forward_error(added);
  // The id is handed out only after the commit succeeds, so a caller never holds the id of a
  // playlist that was rolled back.
  if (auto done = tx->commit(); !done) return shared_types::forward_error(done);
  return id;
}

// A user has one rating per kind and entity; rating again replaces the value and its time.
tl::expected<void, DbError> upsert_rating(Connection& connection, std::string_view user_id, std::string_view kind,
                                          std::string_view entity_id, std::int64_t value, std::string_view updated_at) {
  auto r = connection.execute(
      "INSERT INTO ratings (user_id, kind, entity_id, value, updated_at) VALUES (?, ?, ?, ?, ?) ON CONFLICT(user_id, "
      "kind, entity_id) DO UPDATE SET value = excluded.value, updated_at = excluded.updated_at",
      user_id, kind, entity_id, value, updated_at);
  if (!r) return shared_types::forward_error(r);
  return {};
}

tl::expected<bool, DbError> delete_rating(Connection& connection, std::string_view user_id, std::string_view kind,
                                          std::string_view entity_id) {
  auto r = connection.execute("DELETE FROM ratings WHERE user_id = ? AND kind = ? AND entity_id = ?", user_id, kind,
                              entity_id);
  if (!r) return shared_types::forward_error(r);
  return *r > 0;
}

// Adding an existing favorite returns false and keeps its first created_at, label and snapshot;
// new values for them are not stored.
tl::expected<bool, DbError> insert_favorite(Connection& connection, std::string_view user_id, std::string_view kind,
                                            std::string_view entity_id, std::string_view created_at,
                                            std::string_view label, std::string_view snapshot) {
  auto r = connection.execute(
      "INSERT INTO favorites (user_id, kind, entity_id, created_at, label, snapshot) VALUES (?, ?, ?, ?, ?, ?) ON "
      "CONFLICT(user_id, kind, entity_id) DO NOTHING",
      user_id, kind, entity_id, created_at, label, snapshot);
  if (!r) return shared_types::forward_error(r);
  return *r > 0;
}

// False means that there was no such favorite, so deleting twice is harmless.
tl::expected<bool, DbError> delete_favorite(Connection& connection, std::string_view user_id, std::string_view kind,
                                            std::string_view entity_id) {
  auto r = connection.execute("DELETE FROM favorites WHERE user_id = ? AND kind = ? AND entity_id = ?", user_id, kind,
                              entity_id);
  if (!r) return shared_types::forward_error(r);
  return *r > 0;
}

}  // namespace db::user_data
