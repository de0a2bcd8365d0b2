#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include <tl/expected.hpp>

#include "db/connection.hpp"
#include "shared_types/expected.hpp"

namespace db {

// The connection's page cache setting as SQLite answers it (negative: KiB,
// positive: pages), for restore_cache_size.
inline tl::expected<std::int64_t, DbError> cache_size(Connection& connection) {
  return connection.fetch_one<std::int64_t>("PRAGMA cache_size");
}

// A page cache of `kib` KiB.
inline tl::expected<void, DbError> set_cache_kib(Connection& connection, std::int64_t kib) {
  return connection.execute_script("PRAGMA cache_size = -" + std::to_string(kib));
}

// Puts back a setting cache_size answered.
inline tl::expected<void, DbError> restore_cache_size(Connection& connection, std::int64_t setting) {
  return connection.execute_script("PRAGMA cache_size = " + std::to_string(setting));
}

// Hands the memory of the connection's unused cached pages back to the heap.
inline tl::expected<void, DbError> shrink_memory(Connection& connection) {
  return connection.execute_script("PRAGMA shrink_memory");
}

// Runs `read` on `connection` with a page cache of `kib` KiB and puts the
// connection's own size back after, whatever `read` answered: a sweep of a
// whole table gets a small one, a read of random keys one that holds them.
template <class F>
auto with_cache_size(Connection& connection, std::int64_t kib, F&& read) -> decltype(read()) {
  auto cache = cache_size(connection);
  if (!cache) return shared_types::forward_error(cache);
  if (auto r = set_cache_kib(connection, kib); !r) return shared_types::forward_error(r);
  auto out = std::forward<F>(read)();
  auto restored = restore_cache_size(connection, *cache);
  if (out && !restored) return shared_types::forward_error(restored);
  return out;
}

}  // namespace db
