/*
 * Reads and writes text values by key in the settings table, with one writer that keeps an
 * existing value and one that replaces it.
 */
#include "db/settings.hpp"

namespace db::settings {

tl::expected<std::optional<std::string>, DbError> get(Connection& connection, std::string_view key) {
  // An unknown key comes back as a successful empty optional, separate from a DbError, so callers
  // have two things to check.
  return connection.fetch_optional<std::string>("SELECT value FROM settings WHERE key = ?", key);
}

tl::expected<std::optional<std::string>, DbError> get(const pool::Pool& pool, std::string_view key) {
  return pool.read([&](Connection& c) { return get(c, key); });
}

tl::expected<bool, DbError> insert_default(Connection& writer, std::string_view key, std::string_view value,
                                           std::string_view updated_at) {
  auto n = writer.execute("INSERT INTO settings (key, value, updated_at) VALUES (?, ?, ?) ON CONFLICT(key) DO NOTHING",
                          key, value, updated_at);
  if (!n) return tl::unexpected(n.error());
  // DO NOTHING changes no row when the key is already there, so true means this call stored the
  // value.
  return *n > 0;
}

tl::expected<void, DbError> put(Connection& writer, std::string_view key, std::string_view value,
                                std::string_view updated_at) {
  auto n = writer.execute(
      "INSERT INTO settings (key, value, updated_at) VALUES (?, ?, ?) "
      "ON CONFLICT(key) DO UPDATE SET value = excluded.value, updated_at = excluded.updated_at",
      key, value, updated_at);
  if (!n) return tl::unexpected(n.error());
  return {};
}

}  // namespace db::settings
