#pragma once

// Several reads of one request on one leased read connection, in one read
// transaction: they see one snapshot, and the WAL read lock is taken and
// dropped once instead of once per statement (two fcntl calls each, a
// measured 6% of a range request's processor time).
//
//   db::pool::ReadScope scope(pool);
//   auto a = scope.read([&](db::Connection& c) { ... });
//
// Nothing is leased until the first read, so a request refused before it
// reads holds no connection. The scope ends its transaction and gives the
// connection back when destroyed; keep it no longer than the reads need,
// since the pool has few connections. Nothing is cached across scopes.

#include "db/connection.hpp"
#include "db/error.hpp"
#include "db/pool.hpp"
#include "shared_types/expected.hpp"

#include <tl/expected.hpp>

#include <optional>
#include <type_traits>
#include <utility>

namespace db {
class Db;
}  // namespace db

namespace db::pool {

class ReadScope {
 public:
  explicit ReadScope(const Pool& pool) noexcept : pool_(&pool) {}
  ReadScope(const ReadScope&) = delete;
  ReadScope& operator=(const ReadScope&) = delete;
  ~ReadScope() { end(); }

  // Runs f(Connection&) -> tl::expected<T, DbError> inside the scope's
  // transaction, leasing and beginning it first if this is the first read;
  // a failed lease or BEGIN is f's error type's DbError.
  template <class F>
  auto read(F&& f) -> std::invoke_result_t<F, Connection&> {
    if (auto ready = enter(); !ready) return shared_types::forward_error(ready);
    return std::forward<F>(f)(**lease_);
  }

  // Ends the transaction and gives the connection back now; a later read
  // leases again.
  void end() noexcept;

 private:
  tl::expected<void, DbError> enter();

  const Pool* pool_;
  std::optional<Lease> lease_;
};

// Where a read runs: on a connection of its own from the pool, or in a
// request's scope. Readers that take it serve both, so a handler whose reads
// share one scope leases once: under many clients each lease waits its turn
// for one of few connections, and a page that leased three times waited
// three times.
class Reads {
 public:
  Reads(const Pool& pool) noexcept : pool_(&pool) {}    // NOLINT(google-explicit-constructor)
  Reads(ReadScope& scope) noexcept : scope_(&scope) {}  // NOLINT(google-explicit-constructor)
  // The database's read pool.
  Reads(const Db& db) noexcept;  // NOLINT(google-explicit-constructor)

  template <class F>
  auto read(F&& f) const -> std::invoke_result_t<F, Connection&> {
    return scope_ ? scope_->read(std::forward<F>(f)) : pool_->read(std::forward<F>(f));
  }

 private:
  const Pool* pool_ = nullptr;
  ReadScope* scope_ = nullptr;
};

}  // namespace db::pool
