/*
 * Brings a SQLite database up to the schema that an ordered list of migrations describes, keeping
 * its record in _schema_migrations. Both entry points pick a list and hand it to migrate_list,
 * which opens a write connection, turns foreign keys off and calls run. There the recorded rows
 * are checked against the list first; then each unrecorded migration is applied in list order, in
 * its own transaction. The first error ends the run, and the migrations committed before it stay
 * applied, so a later run resumes after them.
 */
#include "db/migrate.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "db/first_fill.hpp"
#include "db/pool.hpp"
#include "db/transaction.hpp"
#include "platform/digest.hpp"

namespace db {

namespace migrations {

namespace {

DbError runner_error(const std::string& message) { return DbError::migrate(message); }

// Prefers the message of the failed query itself; an error that carries no QueryFailure falls back
// to its general text.
std::string sqlite_text(const DbError& e) {
  const QueryFailure* f = e.failure();
  return f ? f->message : e.text();
}

DbError bookkeeping(const DbError& e) { return runner_error("while executing migrations: " + sqlite_text(e)); }

struct Applied {
  std::int64_t version = 0;
  Blob checksum;
  static tl::expected<Applied, DbError> from_row(const Row& row) {
    Applied a;
    Decoder d(row);
    d("version", a.version)("checksum", a.checksum);
    return d.finish(std::move(a));
  }
};

// The script and its bookkeeping row share one transaction, so a script that fails halfway leaves
// neither schema changes nor a record: an early return drops tx, which rolls back.
tl::expected<void, DbError> apply(Connection& c, const Migration& m, const Blob& sum) {
  auto tx = Transaction::begin(c);
  if (!tx) return tl::unexpected(bookkeeping(tx.error()));
  const auto started = std::chrono::steady_clock::now();
  if (auto r = c.execute_script(m.sql); !r)
    return tl::unexpected(
        runner_error("while executing migration " + std::to_string(m.version) + ": " + sqlite_text(r.error())));
  // The time is not known yet, as it is to include the commit; -1 stands in until the UPDATE
  // below.
  auto row = c.execute(
      "INSERT INTO _schema_migrations (version, description, success, checksum, execution_time) "
      "VALUES (?, ?, TRUE, ?, -1)",
      m.version, m.description, sum);
  if (!row) return tl::unexpected(bookkeeping(row.error()));
  if (auto r = tx->commit(); !r) return tl::unexpected(bookkeeping(r.error()));
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started);
  // Runs after the commit: if it fails, the caller gets an error although the migration is in
  // place, and the next run skips it with -1 still recorded.
  if (auto r = c.execute("UPDATE _schema_migrations SET execution_time = ? WHERE version = ?",
                         static_cast<std::int64_t>(ns.count()), m.version);
      !r)
    return tl::unexpected(bookkeeping(r.error()));
  return {};
}

tl::expected<void, DbError> restore_fill_indexes(Connection& c) {
  // On a new database no migration has created the settings table yet, so there is no fill to
  // finish.
  auto settings = c.fetch_one<std::int64_t>("SELECT EXISTS (SELECT 1 FROM sqlite_schema WHERE name = 'settings')");
  if (!settings) return tl::unexpected(settings.error());
  if (*settings == 0) return {};
  return first_fill::restore_indexes(c);
}

}  // namespace

Blob checksum(std::string_view sql) { return platform::digest::of(platform::digest::Algorithm::sha384, sql); }

tl::expected<void, DbError> run(Connection& c, std::span<const Migration> list) {
  if (auto r = c.execute_script("CREATE TABLE IF NOT EXISTS _schema_migrations (\n"
                                "    version BIGINT PRIMARY KEY,\n"
                                "    description TEXT NOT NULL,\n"
                                "    installed_on TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,\n"
                                "    success BOOLEAN NOT NULL,\n"
                                "    checksum BLOB NOT NULL,\n"
                                "    execution_time BIGINT NOT NULL\n"
                                ")");
      !r)
    return tl::unexpected(bookkeeping(r.error()));

  auto failed = c.fetch_optional<std::int64_t>(
      "SELECT version FROM _schema_migrations WHERE success = false ORDER BY version LIMIT 1");
  if (!failed) return tl::unexpected(bookkeeping(failed.error()));
  // The outer value is the query's result, the inner one the optional version; a table without
  // failed rows gives an empty optional and the run goes on.
  if (*failed)
    return tl::unexpected(runner_error("migration " + std::to_string(**failed) +
                                       " is partially applied; fix the database and delete its row from "
                                       "_schema_migrations"));

  auto applied = c.fetch_all<Applied>("SELECT version, checksum FROM _schema_migrations ORDER BY version");
  if (!applied) return tl::unexpected(bookkeeping(applied.error()));

  auto find = [&](std::int64_t v) -> const Migration* {
    for (const auto& m : list)
      if (m.version == v) return &m;
    return nullptr;
  };
  // A recorded version absent from the list means the schema is ahead of this list, so nothing is
  // applied on top of it.
  for (const auto& a : *applied) {
    if (!find(a.version))
      return tl::unexpected(runner_error("migration " + std::to_string(a.version) +
                                         " was previously applied but is missing in the resolved migrations"));
  }
  bool whole = false;
  for (const auto& m : list) {
    // Taken over the exact text: even a changed space or SQL comment in an applied migration makes
    // the run fail below.
    const Blob sum = checksum(m.sql);
    const Applied* recorded = nullptr;
    for (const auto& a : *applied)
      if (a.version == m.version) recorded = &a;
    if (recorded) {
      if (recorded->checksum != sum)
        return tl::unexpected(
            runner_error("migration " + std::to_string(m.version) + " was previously applied but has been modified"));
      continue;
    }
    // Done once per run and only when something is pending, so an up-to-date database is left
    // alone here.
    if (!whole) {
      // A fill a killed scan left open goes without some indexes; a
      // migration is written against the schema as the migrations left it.
      if (auto r = restore_fill_indexes(c); !r) return r;
      whole = true;
    }
    if (auto r = apply(c, m, sum); !r) return r;
  }
  return {};
}

}  // namespace migrations

namespace {

tl::expected<void, DbError> migrate_list(const std::filesystem::path& path, std::span<const Migration> list) {
  auto c = Connection::open(pool::write_options(path));
  if (!c) return tl::unexpected(c.error());
  // Outside any transaction, or SQLite ignores it. The table rebuilds depend
  // on it: dropping the old table must not cascade or null references.
  if (auto r = c->execute_script("PRAGMA foreign_keys = OFF"); !r) return tl::unexpected(r.error());
  if (auto r = migrations::run(*c, list); !r) return r;
  // Closed explicitly so that a failure to close reaches the caller.
  if (auto r = c->close(); !r) return tl::unexpected(r.error());
  return {};
}

}  // namespace

tl::expected<void, DbError> migrate(const std::filesystem::path& path) {
  return migrate_list(path, migrations::embedded());
}

// Takes the leading migrations up to and including `last`, which relies on the embedded list
// ascending by version: with 1, 2, 3 and last = 2, n ends at 2. A database that already records
// version 3 is then refused by run, not taken back.
tl::expected<void, DbError> migrate_to(const std::filesystem::path& path, std::int64_t last) {
  auto all = migrations::embedded();
  std::size_t n = 0;
  while (n < all.size() && all[n].version <= last) ++n;
  return migrate_list(path, all.first(n));
}

}  // namespace db
