#pragma once

// Helpers shared by the query modules: IN lists cut into chunks, a
// transaction that joins the caller's when one is already open, and a
// statement's changed-row count dropped.

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

#include "db/connection.hpp"
#include "db/error.hpp"
#include "db/placeholders.hpp"
#include "db/transaction.hpp"
#include "shared_types/expected.hpp"

namespace db::detail {

// Catalogue, search and image statements bind at most this many ids.
inline constexpr std::size_t kIdChunk = 400;

// Calls f(chunk) for consecutive chunks of at most `size` ids, in order,
// and stops at the first failure. No call for an empty list.
template <class F>
tl::expected<void, DbError> for_each_chunk(const std::vector<std::string>& ids, std::size_t size, F&& f) {
  for (std::size_t start = 0; start < ids.size(); start += size) {
    std::size_t end = std::min(ids.size(), start + size);
    std::vector<std::string> chunk(ids.begin() + static_cast<std::ptrdiff_t>(start),
                                   ids.begin() + static_cast<std::ptrdiff_t>(end));
    if (auto r = f(chunk); !r) return shared_types::forward_error(r);
  }
  return {};
}

// A statement's outcome without its count of changed rows.
inline tl::expected<void, DbError> done(tl::expected<std::int64_t, DbError> r) {
  if (!r) return shared_types::forward_error(r);
  return {};
}

// The length an IN list of n ids is bound at: n up to 4, else n rounded up
// to a power of two, at most kIdChunk. A page's statements then take one of
// a few texts whatever the page holds, so the connection's statement cache
// serves them; the list is filled up with its last id, which no IN test
// tells apart (SQLite also probes each distinct value once).
inline std::size_t padded_size(std::size_t n) { return n <= 4 ? n : std::min(kIdChunk, std::bit_ceil(n)); }

// As for_each_chunk, each chunk filled up to padded_size with its last id.
template <class F>
tl::expected<void, DbError> for_each_padded_chunk(const std::vector<std::string>& ids, F&& f) {
  return for_each_chunk(ids, kIdChunk, [&](std::vector<std::string>& chunk) {
    const std::string last = chunk.back();
    chunk.resize(padded_size(chunk.size()), last);
    return f(chunk);
  });
}

// Appends every element of `more` to `into`.
template <class T>
void append(std::vector<T>& into, std::vector<T>&& more) {
  into.insert(into.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

// Runs f() inside a transaction: its own (BEGIN IMMEDIATE, committed when f
// succeeds, rolled back otherwise) unless the caller already holds one, in
// which case f joins it and the caller decides.
template <class F>
auto atomically(Connection& connection, F&& f) -> std::invoke_result_t<F> {
  if (connection.in_transaction()) return std::forward<F>(f)();
  auto tx = Transaction::begin(connection);
  if (!tx) return shared_types::forward_error(tx);
  auto result = std::forward<F>(f)();
  if (!result) return result;  // the transaction rolls back as it goes
  if (auto c = tx->commit(); !c) return shared_types::forward_error(c);
  return result;
}

}  // namespace db::detail
