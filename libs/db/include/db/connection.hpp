#pragma once

// One SQLite connection with its cache of prepared statements, and the
// statement/binding helpers every query goes through.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <tl/expected.hpp>

#include "db/error.hpp"
#include "db/row.hpp"
#include "shared_types/expected.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace db {

// How a connection is opened. The file is created when missing (owner-only);
// its folder is not.
struct ConnectOptions {
  std::filesystem::path path;
  bool query_only = false;  // read connections: SQLite refuses every change
  // Plans never look at bound values (SQLITE_DBCONFIG_ENABLE_QPSG). SQLite
  // otherwise plans a bound LIMIT by its value, and then compiles the
  // statement again each time that value is bound: a browse page spent a
  // sixth of its time compiling its one statement.
  bool stable_plans = false;
  std::chrono::milliseconds busy_timeout{10000};
  std::size_t statement_cache = 100;
  // Bytes of the file read through a memory map (PRAGMA mmap_size); 0 reads
  // through the page cache only.
  std::int64_t mmap_bytes = 0;
  // Page cache of the connection in KiB (PRAGMA cache_size = -N); 0 keeps
  // SQLite's default.
  std::int64_t cache_kib = 0;
  // Statement journals and temporary b-trees in memory (PRAGMA temp_store):
  // they only serve the rollback of one statement, never crash recovery.
  bool temp_in_memory = false;
  // WAL pages between automatic checkpoints (PRAGMA wal_autocheckpoint); 0
  // keeps SQLite's 1000. Each checkpoint costs two fsyncs and copies every
  // page written since the last one, however often it changed meanwhile.
  int wal_autocheckpoint = 0;
  // Bytes of log file kept when the log starts over (PRAGMA
  // journal_size_limit); 0 keeps SQLite's default, which never shrinks it.
  std::int64_t journal_size_limit = 0;
  // The connection's appends to the write-ahead log are gathered into
  // large writes (see log_appends.hpp); for writers.
  bool gather_log_appends = false;
  // Slots of 1,200 bytes that serve the connection's small allocations
  // without the C library (SQLITE_DBCONFIG_LOOKASIDE); 0 keeps SQLite's
  // default.
  int lookaside_slots = 0;
  // Statements slower than this are logged at warning level.
  std::chrono::milliseconds slow_statement{1000};
};

// A dynamically built list of bound values (IN lists and the like).
using Value = std::variant<std::nullptr_t, std::int64_t, double, std::string, Blob>;
using Args = std::vector<Value>;

// A prepared statement. Bound positions start at 1. A bind failure is kept
// and reported by the next step(). Bound text and blobs are not copied: they
// must stay as they are until reset() (a lease resets at its end). A scan's
// writer bound some 40 strings a file, each copied into an allocation of
// its own and freed again.
class Statement {
 public:
  explicit Statement(sqlite3_stmt* raw) noexcept : raw_(raw) {}
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  void bind_null(int index);
  void bind_int(int index, std::int64_t value);
  void bind_real(int index, double value);
  void bind_text(int index, std::string_view value);
  void bind_blob(int index, const std::uint8_t* data, std::size_t size);

  // True while a row is available, false once the statement is done.
  tl::expected<bool, DbError> step();
  // Ready to run again, bindings cleared.
  void reset() noexcept;

  // Position of a result column by name, or -1.
  int column_index(std::string_view name) const;
  int column_count() const noexcept;
  sqlite3_stmt* raw() const noexcept { return raw_; }

 private:
  sqlite3_stmt* raw_;
  int bind_error_ = 0;  // the first failed bind's code; 0 (SQLITE_OK) when none
  mutable std::vector<std::string> names_;
  // Decoders mostly ask for the columns in their select order: the search
  // starts after the last column found, so a row of n columns costs n
  // compares instead of n*n/2.
  mutable std::size_t next_column_ = 0;
};

// A statement borrowed from the connection's cache; reset on release.
class StatementLease {
 public:
  StatementLease(Statement* statement, bool* in_use, std::unique_ptr<Statement> owned) noexcept
      : statement_(statement), in_use_(in_use), owned_(std::move(owned)) {}
  StatementLease(StatementLease&& other) noexcept
      : statement_(std::exchange(other.statement_, nullptr)),
        in_use_(std::exchange(other.in_use_, nullptr)),
        owned_(std::move(other.owned_)) {}
  StatementLease& operator=(StatementLease&&) = delete;
  StatementLease(const StatementLease&) = delete;
  ~StatementLease();

  Statement& operator*() const noexcept { return *statement_; }
  Statement* operator->() const noexcept { return statement_; }

 private:
  Statement* statement_;
  bool* in_use_;
  std::unique_ptr<Statement> owned_;
};

namespace detail {

inline void bind_one(Statement& s, int& i, std::nullptr_t) { s.bind_null(++i); }
inline void bind_one(Statement& s, int& i, std::nullopt_t) { s.bind_null(++i); }
inline void bind_one(Statement& s, int& i, std::string_view v) { s.bind_text(++i, v); }
inline void bind_one(Statement& s, int& i, const std::string& v) { s.bind_text(++i, v); }
inline void bind_one(Statement& s, int& i, const char* v) {
  if (v)
    s.bind_text(++i, v);
  else
    s.bind_null(++i);
}
template <class T, std::enable_if_t<std::is_integral_v<T>, int> = 0>
void bind_one(Statement& s, int& i, T v) {
  s.bind_int(++i, static_cast<std::int64_t>(v));
}
template <class T, std::enable_if_t<std::is_floating_point_v<T>, int> = 0>
void bind_one(Statement& s, int& i, T v) {
  s.bind_real(++i, static_cast<double>(v));
}
inline void bind_one(Statement& s, int& i, const Value& v);
template <class T>
void bind_one(Statement& s, int& i, const std::optional<T>& v) {
  if (v)
    bind_one(s, i, *v);
  else
    s.bind_null(++i);
}
// A byte vector is one blob; any other vector binds one value per element.
template <class T>
void bind_one(Statement& s, int& i, const std::vector<T>& v) {
  if constexpr (std::is_same_v<T, std::uint8_t>) {
    s.bind_blob(++i, v.data(), v.size());
  } else {
    for (const auto& x : v) bind_one(s, i, x);
  }
}
inline void bind_one(Statement& s, int& i, const Value& v) {
  std::visit([&](const auto& x) { bind_one(s, i, x); }, v);
}

template <class... A>
void bind_all(Statement& s, const A&... args) {
  [[maybe_unused]] int i = 0;
  (bind_one(s, i, args), ...);
}

template <class R, class = void>
struct has_from_row : std::false_type {};
template <class R>
struct has_from_row<R, std::void_t<decltype(R::from_row(std::declval<const Row&>()))>> : std::true_type {};

// A record that can decode into one it is given (static read_row(row, out)),
// so a list of them is filled where each element stands.
template <class R, class = void>
struct has_read_row : std::false_type {};
template <class R>
struct has_read_row<R, std::void_t<decltype(R::read_row(std::declval<const Row&>(), std::declval<R&>()))>>
    : std::true_type {};

// A record type decodes itself; a plain value is the first column.
template <class R>
tl::expected<R, DbError> decode(const Row& row) {
  if constexpr (has_from_row<R>::value) {
    return R::from_row(row);
  } else {
    R out{};
    if (auto r = row.read_at(0, out); !r) return shared_types::forward_error(r);
    return out;
  }
}

}  // namespace detail

class Connection {
 public:
  // Opens with the options' pragmas (journal_mode WAL, foreign_keys ON,
  // synchronous NORMAL, then query_only for readers). Fails with Query.
  static tl::expected<Connection, DbError> open(const ConnectOptions& options);

  Connection(Connection&&) noexcept;
  Connection& operator=(Connection&&) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();  // closes, ignoring a failure

  // Closes now and reports a failure; the object is empty afterwards.
  tl::expected<void, DbError> close();

  // A cached prepared statement for one SQL text.
  tl::expected<StatementLease, DbError> prepare(std::string_view sql);

  // A statement compiled for one use and finalized with its lease: for a
  // text that will not come again, such as thousands of rows of values,
  // which the cache would keep at a megabyte each.
  tl::expected<StatementLease, DbError> prepare_once(std::string_view sql);

  // Several statements without parameters, run in order; stops at the first failure.
  tl::expected<void, DbError> execute_script(std::string_view sql);

  // Runs one statement to its end; answers the number of rows changed.
  template <class... A>
  tl::expected<std::int64_t, DbError> execute(std::string_view sql, const A&... args) {
    return run_to_end(prepare(sql), args...);
  }

  // As execute, through prepare_once.
  template <class... A>
  tl::expected<std::int64_t, DbError> execute_once(std::string_view sql, const A&... args) {
    return run_to_end(prepare_once(sql), args...);
  }

  // Every row, decoded as R (R::read_row or R::from_row, or a single value
  // from the first column). A record with read_row is decoded in its place
  // in the list: a wide row moved twice per element cost a long list a tenth
  // of its read.
  template <class R, class... A>
  tl::expected<std::vector<R>, DbError> fetch_all(std::string_view sql, const A&... args) {
    std::vector<R> rows;
    tl::expected<void, DbError> read;
    if constexpr (detail::has_read_row<R>::value)
      read = each_row(
          sql,
          [&rows](const Row& row) {
            auto made = R::read_row(row, rows.emplace_back());
            if (!made) rows.pop_back();
            return made;
          },
          args...);
    else
      read = for_each<R>(
          sql, [&rows](R&& row) { rows.push_back(std::move(row)); }, args...);
    if (!read) return shared_types::forward_error(read);
    return rows;
  }

  // Every row, decoded as R and handed to `each` as it is stepped, so a read
  // of a whole table holds one row at a time; stops at the first failure.
  template <class R, class F, class... A>
  tl::expected<void, DbError> for_each(std::string_view sql, F&& each, const A&... args) {
    return each_row(
        sql,
        [&each](const Row& r) -> tl::expected<void, DbError> {
          auto row = detail::decode<R>(r);
          if (!row) return shared_types::forward_error(row);
          each(std::move(*row));
          return {};
        },
        args...);
  }

  // The first row, or none.
  template <class R, class... A>
  tl::expected<std::optional<R>, DbError> fetch_optional(std::string_view sql, const A&... args) {
    auto st = prepare(sql);
    if (!st) return shared_types::forward_error(st);
    detail::bind_all(**st, args...);
    auto more = (*st)->step();
    if (!more) return shared_types::forward_error(more);
    if (!*more) return std::optional<R>{};
    auto row = detail::decode<R>(Row(**st));
    if (!row) return shared_types::forward_error(row);
    return std::optional<R>(std::move(*row));
  }

  // The first row; no row is Query (RowNotFound).
  template <class R, class... A>
  tl::expected<R, DbError> fetch_one(std::string_view sql, const A&... args) {
    auto row = fetch_optional<R>(sql, args...);
    if (!row) return shared_types::forward_error(row);
    if (!*row) return tl::unexpected(DbError::query({QueryFailure::Kind::RowNotFound, 0, {}}));
    return std::move(**row);
  }

  bool in_transaction() const noexcept;
  std::int64_t changes() const noexcept;
  std::int64_t last_insert_rowid() const noexcept;
  const ConnectOptions& options() const noexcept;
  // Pages this connection's cache has written to the log since it opened
  // (commits and spills), counted as its statements finish; 0 for readers.
  std::uint64_t pages_written() const noexcept;
  sqlite3* raw() const noexcept;

 private:
  // Steps the statement and hands each row to on_row, which answers
  // tl::expected<void, DbError>; stops at the first failure.
  template <class F, class... A>
  tl::expected<void, DbError> each_row(std::string_view sql, F&& on_row, const A&... args) {
    auto st = prepare(sql);
    if (!st) return shared_types::forward_error(st);
    return step_rows(*st, on_row, args...);
  }

  // Binds, steps the statement to its end; answers the rows changed.
  template <class... A>
  tl::expected<std::int64_t, DbError> run_to_end(tl::expected<StatementLease, DbError> st, const A&... args) {
    if (!st) return shared_types::forward_error(st);
    auto ran = step_rows(
        *st, [](const Row&) { return tl::expected<void, DbError>(); }, args...);
    if (!ran) return shared_types::forward_error(ran);
    return changes();
  }

  template <class F, class... A>
  static tl::expected<void, DbError> step_rows(StatementLease& st, F&& on_row, const A&... args) {
    detail::bind_all(*st, args...);
    for (;;) {
      auto more = st->step();
      if (!more) return shared_types::forward_error(more);
      if (!*more) return {};
      if (auto r = on_row(Row(*st)); !r) return r;
    }
  }

  struct Impl;
  explicit Connection(std::unique_ptr<Impl> impl) noexcept;
  std::unique_ptr<Impl> impl_;
};

// Query error from SQLite's state of a connection after a failed call.
DbError last_error(sqlite3* handle, int rc);

// Running totals over every writable connection of the process, for benches
// and for finding where a job's writes come from: statements run, pages
// written out of the page caches, pages the caches had to read in.
struct WriteCounters {
  std::uint64_t statements = 0;
  std::uint64_t pages_written = 0;
  std::uint64_t pages_read = 0;
};
WriteCounters write_counters();

}  // namespace db
