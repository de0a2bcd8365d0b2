/*
 * Builds the library's error values and renders them as text. The static makers pair a kind with
 * its details, and text() later relies on that pairing, so new errors should be made through them.
 */
#include "db/error.hpp"

#include <sqlite3.h>

#include <utility>

namespace db {

std::string QueryFailure::text() const {
  switch (kind) {
    case Kind::Database: return "SQLite error " + std::to_string(code) + ": " + message;
    case Kind::Decode: return "row does not decode: " + message;
    case Kind::RowNotFound: return "no row returned where one was required";
    case Kind::Connection: return "connection: " + message;
    case Kind::PoolTimeout: return "timed out waiting for a pooled connection";
    case Kind::PoolClosed: return "the connection pool is closed";
  }
  return message;
}

// Fills failure_ together with Kind::Query; text() dereferences it for that kind without a check.
DbError DbError::query(QueryFailure failure) {
  DbError e(Kind::Query);
  e.failure_ = std::move(failure);
  return e;
}

DbError DbError::database(int code, std::string message) {
  return query(QueryFailure{QueryFailure::Kind::Database, code, std::move(message)});
}

DbError DbError::decode(std::string message) {
  return query(QueryFailure{QueryFailure::Kind::Decode, 0, std::move(message)});
}

DbError DbError::connection(std::string message) {
  return query(QueryFailure{QueryFailure::Kind::Connection, 0, std::move(message)});
}

DbError DbError::migrate(std::string message) {
  DbError e(Kind::Migrate);
  e.migrate_ = std::move(message);
  return e;
}

DbError DbError::writer_stopped() { return DbError(Kind::WriterStopped); }

bool DbError::disk_full() const noexcept {
  // The low byte of an extended SQLite code is its primary code: 778 (SQLITE_IOERR_WRITE) masks to
  // 10, an I/O error, not 13 (SQLITE_FULL). Errors that are not database failures give false.
  return failure_ && failure_->kind == QueryFailure::Kind::Database && (failure_->code & 0xff) == SQLITE_FULL;
}

std::string DbError::text() const {
  switch (kind_) {
    case Kind::Query: return "запрос к SQLite: " + failure_->text();
    case Kind::Migrate: return "миграции: " + migrate_;
    case Kind::WriterStopped: return "писатель остановлен";
  }
  return {};
}

}  // namespace db
