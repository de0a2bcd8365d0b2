#pragma once

// An explicit transaction on a writer connection.
//
// Always BEGIN IMMEDIATE: the server and the scanner write one file, and a
// deferred transaction that reads and then writes fails at once with
// "database is locked" when the other process committed in between (SQLite
// does not call the busy handler then). IMMEDIATE takes the write lock up
// front, waiting up to the busy timeout.

#include <tl/expected.hpp>

#include "db/connection.hpp"
#include "db/error.hpp"

namespace db {

class Transaction {
 public:
  static tl::expected<Transaction, DbError> begin(Connection& connection);

  Transaction(Transaction&& other) noexcept : connection_(std::exchange(other.connection_, nullptr)) {}
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  // Rolls back unless committed; a failed rollback leaves the transaction to
  // the writer, which rolls back whatever a job left open.
  ~Transaction();

  tl::expected<void, DbError> commit();
  tl::expected<void, DbError> rollback();

 private:
  explicit Transaction(Connection& connection) noexcept : connection_(&connection) {}
  Connection* connection_;
};

}  // namespace db
