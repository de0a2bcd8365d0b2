#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include <tl/expected.hpp>

#include "db/connection.hpp"

namespace db {

// Runs `read` on `connection` with a page cache of `kib` KiB and puts the
// connection's own size back after, whatever `read` answered: a sweep of a
// whole table gets a small one, a read of random keys one that holds them.
template <class F>
auto with_cache_size(Connection& connection, std::int64_t kib, F&& read) -> decltype(read()) {
  auto cache = connection.fetch_one<std::int64_t>("PRAGMA cache_size");
  if (!cache) return tl::unexpected(std::move(cache.error()));
  if (auto r = connection.execute_script("PRAGMA cache_size = -" + std::to_string(kib)); !r)
    return tl::unexpected(std::move(r.error()));
  auto out = std::forward<F>(read)();
  auto restored = connection.execute_script("PRAGMA cache_size = " + std::to_string(*cache));
  if (out && !restored) return tl::unexpected(std::move(restored.error()));
  return out;
}

}  // namespace db
