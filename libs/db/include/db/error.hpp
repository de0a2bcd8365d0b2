#pragma once

// The one error type of the database layer.

#include <optional>
#include <string>

namespace db {

// What the SQL layer reports inside DbError::Query.
struct QueryFailure {
  enum class Kind {
    Database,     // SQLite refused a statement: `code` is its extended result code
    Decode,       // a row did not decode into its record; the message names the column
    RowNotFound,  // no row where exactly one was required
    Connection,   // a connection could not be opened, checked or closed
    PoolTimeout,  // no pooled connection came free within the acquire timeout
    PoolClosed,   // the pool was closed
  };
  Kind kind = Kind::Database;
  int code = 0;
  std::string message;

  // The payload's own text, e.g. "SQLite error 2067: UNIQUE constraint failed: users.username".
  std::string text() const;
};

class DbError {
 public:
  enum class Kind { Query, Migrate, WriterStopped };

  static DbError query(QueryFailure failure);
  // Shorthands for the Query kinds.
  static DbError database(int code, std::string message);
  static DbError decode(std::string message);
  static DbError connection(std::string message);
  static DbError migrate(std::string message);
  static DbError writer_stopped();

  Kind kind() const noexcept { return kind_; }
  // The Query payload; nullptr for the other kinds.
  const QueryFailure* failure() const noexcept { return failure_ ? &*failure_ : nullptr; }
  // The runner's message of a Migrate error; empty otherwise.
  const std::string& migrate_message() const noexcept { return migrate_; }

  // SQLite found no room on the disk for a write.
  bool disk_full() const noexcept;

  // "запрос к SQLite: ...", "миграции: ..." or "писатель остановлен".
  std::string text() const;

 private:
  explicit DbError(Kind kind) : kind_(kind) {}
  Kind kind_;
  std::optional<QueryFailure> failure_;
  std::string migrate_;
};

}  // namespace db
