/*
 * Runs a write transaction as a scoped object: begin opens it, commit or rollback ends it, and the
 * destructor rolls back one that is still open.
 */
#include "db/transaction.hpp"

namespace db {

tl::expected<Transaction, DbError> Transaction::begin(Connection& connection) {
  // IMMEDIATE takes the write lock here, so a busy database fails at begin and not at a later
  // write.
  if (auto r = connection.execute("BEGIN IMMEDIATE"); !r) return tl::unexpected(r.error());
  return Transaction(connection);
}

Transaction::~Transaction() {
  if (connection_ && connection_->raw() && connection_->in_transaction()) (void)connection_->execute("ROLLBACK");
}

tl::expected<void, DbError> Transaction::commit() {
  // Clearing the pointer first makes a second commit a no-op that succeeds.
  Connection* c = std::exchange(connection_, nullptr);
  if (!c) return {};
  if (auto r = c->execute("COMMIT"); !r) {
    connection_ = c;  // still open: the destructor rolls it back
    return tl::unexpected(r.error());
  }
  return {};
}

tl::expected<void, DbError> Transaction::rollback() {
  Connection* c = std::exchange(connection_, nullptr);
  if (!c || !c->in_transaction()) return {};
  if (auto r = c->execute("ROLLBACK"); !r) return tl::unexpected(r.error());
  return {};
}

}  // namespace db
