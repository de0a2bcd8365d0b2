/*
 * Wraps SQLite connections, prepared statements and a per-connection statement cache, and keeps
 * counts of the work done. Opening creates the file if needed, configures the handle, insists on
 * WAL and installs the trace hook last. Prepared text is handed out as a lease: the lease's end
 * resets the statement, and a cached one is then free for the next caller with the same SQL. Bind
 * failures are held back until the statement is stepped, and SQLite failures come back as DbError
 * values. Statement and page totals are shared by the whole process, while each connection also
 * keeps its own written pages.
 */
#include "db/connection.hpp"

#include "log_appends.hpp"
#include "search_rank.hpp"

#include <sqlite3.h>

#include <atomic>
#include <cstring>
#include <list>
#include <unordered_map>

#include "platform/file.hpp"
#include "shared_types/log.hpp"
#include "platform/path_text.hpp"

namespace db {

namespace {

constexpr std::string_view kTarget = "db::connection";
constexpr int kLookasideSlotBytes = 1200;

// Summed over the connections that are not query_only, since trace_statement skips the tally for
// the others.
std::atomic<std::uint64_t> g_statements{0}, g_pages_written{0}, g_pages_read{0};

// What the statement log needs of its connection.
struct Traced {
  const ConnectOptions* options = nullptr;
  std::uint64_t pages_written = 0;
};

// Adds what the connection's cache did since the last call, and resets it.
void tally(sqlite3* handle, Traced& traced) {
  // Runs once per profile event, so this counts finished statement runs, not distinct SQL texts.
  g_statements.fetch_add(1, std::memory_order_relaxed);
  int now = 0, high = 0;
  // The final 1 resets SQLite's counter as it is read, so each call sees only new pages and must
  // add them. Runs that write 5 and then 3 pages give 8; without the reset the second read would
  // return 8 and the total would be 13.
  if (sqlite3_db_status(handle, SQLITE_DBSTATUS_CACHE_WRITE, &now, &high, 1) == SQLITE_OK && now > 0) {
    g_pages_written.fetch_add(static_cast<std::uint64_t>(now), std::memory_order_relaxed);
    traced.pages_written += static_cast<std::uint64_t>(now);
  }
  if (sqlite3_db_status(handle, SQLITE_DBSTATUS_CACHE_MISS, &now, &high, 1) == SQLITE_OK && now > 0)
    g_pages_read.fetch_add(static_cast<std::uint64_t>(now), std::memory_order_relaxed);
}

// Statement log: the SQL text as prepared, never the bound values (they
// include password hashes, token digests and the signing secret).
int trace_statement(unsigned type, void* context, void* p, void* x) {
  // SQLite hands over the statement in p and a pointer to its run time in nanoseconds in x for
  // this event only; other events give them other meanings.
  if (type != SQLITE_TRACE_PROFILE) return 0;
  auto& traced = *static_cast<Traced*>(context);
  const ConnectOptions* options = traced.options;
  auto* stmt = static_cast<sqlite3_stmt*>(p);
  if (!options->query_only) tally(sqlite3_db_handle(stmt), traced);
  const auto ns = *static_cast<const sqlite3_int64*>(x);
  const auto ms = ns / 1000000;
  namespace log = shared_types::log;
  // Compared in nanoseconds and strictly, while the log shows whole milliseconds: with a limit of
  // 200 ms, a run of 200.4 ms is logged as slow with elapsed_ms 200, and one of exactly 200 ms is
  // not.
  if (ns > std::chrono::duration_cast<std::chrono::nanoseconds>(options->slow_statement).count()) {
    const char* sql = sqlite3_sql(stmt);
    log::warn(kTarget, "медленный запрос", {{"sql", sql ? sql : ""}, {"elapsed_ms", ms}});
  } else if (log::enabled(kTarget, log::Level::debug)) {
    const char* sql = sqlite3_sql(stmt);
    log::debug(kTarget, "запрос", {{"sql", sql ? sql : ""}, {"elapsed_ms", ms}});
  }
  return 0;
}

// Creates a missing database file readable by its owner only; SQLite gives
// its -wal and -shm files the mode of the database file.
tl::expected<void, DbError> create_owner_only(const std::filesystem::path& path) {
  auto made = platform::open_file(path, platform::OpenMode::create_new, platform::Visibility::owner_only);
  // A file that already exists counts as success, so reopening a database and losing a race to
  // create it both go on to the open.
  if (made || made.error().kind == platform::ErrorKind::exists) return {};
  return tl::unexpected(DbError::connection("cannot create " + platform::utf8_of(path) + ": " + made.error().message));
}

}  // namespace

WriteCounters write_counters() {
  // Three separate relaxed loads: each number is sound, but a statement finishing in between may
  // show in one and not yet in another.
  return {g_statements.load(std::memory_order_relaxed), g_pages_written.load(std::memory_order_relaxed),
          g_pages_read.load(std::memory_order_relaxed)};
}

// Must be called straight after the failing call, because SQLite keeps only the latest error of a
// handle. The extended code from the handle is preferred; rc stands in when there is no handle or
// the handle records no error.
DbError last_error(sqlite3* handle, int rc) {
  int code = handle ? sqlite3_extended_errcode(handle) : rc;
  const char* msg = handle ? sqlite3_errmsg(handle) : sqlite3_errstr(rc);
  if (code == SQLITE_OK) code = rc;
  return DbError::database(code, msg ? msg : sqlite3_errstr(rc));
}

// --- Statement ---------------------------------------------------------------

Statement::~Statement() { sqlite3_finalize(raw_); }

void Statement::bind_null(int index) {
  // Binds return nothing; the first failure is kept and later ones do not overwrite it, so step()
  // reports the bind that went wrong first.
  if (int rc = sqlite3_bind_null(raw_, index); rc != SQLITE_OK && !bind_error_) bind_error_ = rc;
}
void Statement::bind_int(int index, std::int64_t value) {
  if (int rc = sqlite3_bind_int64(raw_, index, value); rc != SQLITE_OK && !bind_error_) bind_error_ = rc;
}
void Statement::bind_real(int index, double value) {
  if (int rc = sqlite3_bind_double(raw_, index, value); rc != SQLITE_OK && !bind_error_) bind_error_ = rc;
}
void Statement::bind_text(int index, std::string_view value) {
  // SQLITE_STATIC makes SQLite keep the pointer without copying: the caller's text must stay alive
  // and unchanged until the statement is reset or the parameter is bound again. The same holds for
  // blobs.
  int rc = sqlite3_bind_text64(raw_, index, value.data(), value.size(), SQLITE_STATIC, SQLITE_UTF8);
  if (rc != SQLITE_OK && !bind_error_) bind_error_ = rc;
}
void Statement::bind_blob(int index, const std::uint8_t* data, std::size_t size) {
  static const std::uint8_t empty = 0;
  // SQLite binds NULL for a null pointer, whatever the size. An empty buffer may well have a null
  // data pointer, so it gets the address of a static byte with size 0 and is stored as an empty
  // blob.
  int rc = sqlite3_bind_blob64(raw_, index, data ? data : &empty, size, SQLITE_STATIC);
  if (rc != SQLITE_OK && !bind_error_) bind_error_ = rc;
}

// True means a row is ready to read, false that the statement has finished. After a failed bind
// nothing is run, so a statement never executes with a parameter silently left NULL.
tl::expected<bool, DbError> Statement::step() {
  if (bind_error_) {
    int rc = bind_error_;
    return tl::unexpected(DbError::database(rc, std::string("binding parameters: ") + sqlite3_errstr(rc)));
  }
  int rc = sqlite3_step(raw_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return tl::unexpected(last_error(sqlite3_db_handle(raw_), rc));
}

void Statement::reset() noexcept {
  // The result is ignored because sqlite3_reset only repeats the error of the last step, which
  // step() has already returned.
  sqlite3_reset(raw_);
  sqlite3_clear_bindings(raw_);
  bind_error_ = SQLITE_OK;
}

// Looks first at the column after the last one found, then wraps round. Reading id, title, year in
// order hits at the first comparison each time; after year next_column_ is 3, out of range for
// three columns, so the next row starts at 0 again. With duplicate names the answer depends on
// where the search starts. An unknown name gives -1 and leaves the position alone.
int Statement::column_index(std::string_view name) const {
  if (names_.empty()) {
    int n = sqlite3_column_count(raw_);
    names_.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
      const char* c = sqlite3_column_name(raw_, i);
      names_.emplace_back(c ? c : "");
    }
  }
  // Called for every field of every row: a wide listing spent a tenth of
  // its read here while this divided for the wrap and called memcmp on
  // names of a dozen bytes.
  const auto same = [](const std::string& have, std::string_view want) {
    if (have.size() != want.size()) return false;
    for (std::size_t k = 0; k < want.size(); ++k)
      if (have[k] != want[k]) return false;
    return true;
  };
  const std::size_t n = names_.size();
  std::size_t i = next_column_ < n ? next_column_ : 0;
  for (std::size_t k = 0; k < n; ++k) {
    if (same(names_[i], name)) {
      next_column_ = i + 1;
      return static_cast<int>(i);
    }
    if (++i == n) i = 0;
  }
  return -1;
}

int Statement::column_count() const noexcept { return sqlite3_column_count(raw_); }

// The reset comes before the entry is marked free, so the next user finds a statement without old
// bindings, and no pointer bound with SQLITE_STATIC is kept past the lease.
StatementLease::~StatementLease() {
  if (!statement_) return;
  statement_->reset();
  if (in_use_) *in_use_ = false;
}

// --- Connection --------------------------------------------------------------

struct Connection::Impl {
  ConnectOptions options;
  sqlite3* handle = nullptr;
  // Points at the options member beside it, and SQLite later holds the address of traced itself.
  // Both stay valid when a Connection is moved because the Impl stays where it is on the heap.
  Traced traced{&options};

  struct Cached {
    std::string sql;
    std::unique_ptr<Statement> statement;
    bool in_use = false;
  };
  // Most recently used first.
  std::list<Cached> cache;
  // The keys are views of the sql strings inside the list nodes. List nodes do not move, even when
  // spliced, so a key stays valid until its node is erased; the index entry therefore has to go
  // first.
  std::unordered_map<std::string_view, std::list<Cached>::iterator> index;

  ~Impl() { close(); }

  int close() {
    if (!handle) return SQLITE_OK;
    index.clear();
    cache.clear();  // finalizes every cached statement
    // Fails with SQLITE_BUSY while a statement outside the cache, such as one from prepare_once,
    // is still alive. The code is returned to the caller even though sqlite3_close_v2 then takes
    // over the handle.
    int rc = sqlite3_close(handle);
    if (rc != SQLITE_OK) sqlite3_close_v2(handle);  // let SQLite finish it when it can
    handle = nullptr;
    return rc;
  }

  tl::expected<std::unique_ptr<Statement>, DbError> compile(std::string_view sql, bool persistent) {
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v3(handle, sql.data(), static_cast<int>(sql.size()),
                                persistent ? SQLITE_PREPARE_PERSISTENT : 0, &raw, &tail);
    if (rc != SQLITE_OK) return tl::unexpected(last_error(handle, rc));
    // Text holding only blanks or comments compiles without error but yields no statement.
    if (!raw) return tl::unexpected(DbError::database(SQLITE_MISUSE, "empty statement"));
    // Owned before the tail is checked, so refusing the text below also finalizes the first
    // statement.
    auto statement = std::make_unique<Statement>(raw);
    // A second statement in the text would never run: refuse it rather than
    // drop it in silence. Blanks, ";" and comments after the first are fine.
    const char* end = sql.data() + sql.size();
    if (tail && tail < end) {
      sqlite3_stmt* rest = nullptr;
      // Compiles the remainder just to see whether anything is there: "SELECT 1; -- note" yields
      // no statement and passes, "SELECT 1; SELECT 2" is refused. A remainder that does not
      // compile is refused too.
      rc = sqlite3_prepare_v3(handle, tail, static_cast<int>(end - tail), 0, &rest, nullptr);
      const bool more = rc != SQLITE_OK || rest != nullptr;
      sqlite3_finalize(rest);
      if (more) return tl::unexpected(DbError::database(SQLITE_MISUSE, "more than one statement in the text"));
    }
    return statement;
  }
};

Connection::Connection(std::unique_ptr<Impl> impl) noexcept : impl_(std::move(impl)) {}
Connection::Connection(Connection&&) noexcept = default;
Connection& Connection::operator=(Connection&&) noexcept = default;
Connection::~Connection() = default;

tl::expected<Connection, DbError> Connection::open(const ConnectOptions& options) {
  if (auto created = create_owner_only(options.path); !created) return tl::unexpected(created.error());
  auto impl = std::make_unique<Impl>();
  impl->options = options;
  // NOMUTEX leaves out SQLite's per-connection lock, so two threads must not use one connection at
  // the same time.
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_PRIVATECACHE |
              SQLITE_OPEN_EXRESCODE;
  // An empty VFS name falls back to the default VFS, which SQLite selects on a null pointer.
  const char* vfs = options.gather_log_appends && *log_appends::vfs_name() ? log_appends::vfs_name() : nullptr;
  int rc = sqlite3_open_v2(platform::utf8_of(options.path).c_str(), &impl->handle, flags, vfs);
  if (rc != SQLITE_OK) {
    // SQLite usually returns a handle even when opening fails. The message is copied while that
    // handle lives; the Impl's destructor then closes it.
    std::string message = impl->handle ? sqlite3_errmsg(impl->handle) : sqlite3_errstr(rc);
    return tl::unexpected(DbError::connection("cannot open " + platform::utf8_of(options.path) + ": " + message));
  }
  // Has to precede the first statement: SQLite refuses to change the lookaside memory while any of
  // it is in use.
  if (options.lookaside_slots > 0)
    sqlite3_db_config(impl->handle, SQLITE_DBCONFIG_LOOKASIDE, nullptr, kLookasideSlotBytes, options.lookaside_slots);
  sqlite3_busy_timeout(impl->handle, static_cast<int>(options.busy_timeout.count()));
  // Keeps the planner from looking at bound values, so a statement's plan does not vary with its
  // parameters.
  if (options.stable_plans) sqlite3_db_config(impl->handle, SQLITE_DBCONFIG_ENABLE_QPSG, 1, nullptr);
  // From here each early return destroys conn, which closes the handle.
  Connection conn(std::move(impl));

  // journal_mode answers the mode in force; anything but wal means the file
  // could not be switched (for instance a read-only medium).
  auto mode = conn.fetch_one<std::string>("PRAGMA journal_mode = WAL");
  if (!mode) return tl::unexpected(mode.error());
  if (*mode != "wal") return tl::unexpected(DbError::connection("journal_mode is " + *mode + ", not wal"));
  std::vector<std::string_view> pragmas = {"PRAGMA foreign_keys = ON", "PRAGMA synchronous = NORMAL"};
  if (options.query_only) pragmas.push_back("PRAGMA query_only = ON");
  for (auto p : pragmas) {
    if (auto r = conn.execute_script(p); !r) return tl::unexpected(r.error());
  }
  std::vector<std::string> sized;
  if (options.mmap_bytes > 0) sized.push_back("PRAGMA mmap_size = " + std::to_string(options.mmap_bytes));
  // A negative cache_size is a size in KiB, a positive one a number of pages: cache_kib 2000 gives
  // -2000, about 2 MB whatever the page size.
  if (options.cache_kib > 0) sized.push_back("PRAGMA cache_size = -" + std::to_string(options.cache_kib));
  if (options.temp_in_memory) sized.push_back("PRAGMA temp_store = MEMORY");
  // Zero leaves SQLite's default in place; passed on, it would turn automatic checkpoints off.
  if (options.wal_autocheckpoint > 0)
    sized.push_back("PRAGMA wal_autocheckpoint = " + std::to_string(options.wal_autocheckpoint));
  if (options.journal_size_limit > 0)
    sized.push_back("PRAGMA journal_size_limit = " + std::to_string(options.journal_size_limit));
  for (const auto& p : sized) {
    if (auto r = conn.execute_script(p); !r) return tl::unexpected(r.error());
  }
  if (!search_rank::install(conn.impl_->handle))
    return tl::unexpected(DbError::connection("the full-text module is missing: search_rank cannot be registered"));
  // Installed last, so the set-up statements above are neither counted nor logged.
  sqlite3_trace_v2(conn.impl_->handle, SQLITE_TRACE_PROFILE, trace_statement, &conn.impl_->traced);
  return conn;
}

// Unlike the destructor, this reports a failed close. The connection is given up either way, and a
// second call succeeds without doing anything.
tl::expected<void, DbError> Connection::close() {
  if (!impl_) return {};
  int rc = impl_->close();
  impl_.reset();
  if (rc != SQLITE_OK) return tl::unexpected(DbError::connection(std::string("close: ") + sqlite3_errstr(rc)));
  return {};
}

tl::expected<StatementLease, DbError> Connection::prepare(std::string_view sql) {
  auto& impl = *impl_;
  if (auto it = impl.index.find(sql); it != impl.index.end()) {
    auto entry = it->second;
    if (!entry->in_use) {
      // Moves the node to the front without copying, so the iterator, the index key and the
      // statement's address all stay valid.
      impl.cache.splice(impl.cache.begin(), impl.cache, entry);
      entry->in_use = true;
      return StatementLease(entry->statement.get(), &entry->in_use, nullptr);
    }
    // The same text is already running (a nested use): a private copy.
    return prepare_once(sql);
  }
  // Compiled before anything is evicted, so bad SQL leaves the cache as it was.
  auto compiled = impl.compile(sql, true);
  if (!compiled) return tl::unexpected(compiled.error());
  if (impl.options.statement_cache == 0) {
    // Taken before the move, since the order in which arguments are evaluated is not fixed.
    Statement* raw = compiled->get();
    return StatementLease(raw, nullptr, std::move(*compiled));
  }
  // Evict the least recently used statements that are not running.
  for (auto it = impl.cache.end(); impl.cache.size() >= impl.options.statement_cache && it != impl.cache.begin();) {
    --it;
    if (it->in_use) continue;
    impl.index.erase(it->sql);
    it = impl.cache.erase(it);
  }
  impl.cache.push_front(Impl::Cached{std::string(sql), std::move(*compiled), true});
  auto entry = impl.cache.begin();
  // Keyed by the entry's own copy of the text, as the caller's view may not outlive this call.
  impl.index.emplace(entry->sql, entry);
  return StatementLease(entry->statement.get(), &entry->in_use, nullptr);
}

tl::expected<StatementLease, DbError> Connection::prepare_once(std::string_view sql) {
  auto compiled = impl_->compile(sql, false);
  if (!compiled) return tl::unexpected(compiled.error());
  Statement* raw = compiled->get();
  return StatementLease(raw, nullptr, std::move(*compiled));
}

// Runs the statements one after another and discards their rows. Each is compiled only after the
// one before has run, so it can use what that one created. No transaction is opened here: after a
// failure the earlier statements keep their effect unless the caller began one.
tl::expected<void, DbError> Connection::execute_script(std::string_view sql) {
  sqlite3* h = impl_->handle;
  const char* p = sql.data();
  const char* end = sql.data() + sql.size();
  while (p < end) {
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v2(h, p, static_cast<int>(end - p), &raw, &tail);
    if (rc != SQLITE_OK) return tl::unexpected(last_error(h, rc));
    p = tail;
    if (!raw) continue;  // white space or a comment
    Statement st(raw);
    for (;;) {
      auto more = st.step();
      if (!more) return tl::unexpected(more.error());
      if (!*more) break;
    }
  }
  return {};
}

// SQLite leaves autocommit mode for as long as a transaction is open. This and the three accessors
// below need a connection that has not been closed or moved from; pages_written() and raw() answer
// 0 and null for one.
bool Connection::in_transaction() const noexcept { return sqlite3_get_autocommit(impl_->handle) == 0; }
std::int64_t Connection::changes() const noexcept { return sqlite3_changes64(impl_->handle); }
std::int64_t Connection::last_insert_rowid() const noexcept { return sqlite3_last_insert_rowid(impl_->handle); }
const ConnectOptions& Connection::options() const noexcept { return impl_->options; }
std::uint64_t Connection::pages_written() const noexcept { return impl_ ? impl_->traced.pages_written : 0; }
sqlite3* Connection::raw() const noexcept { return impl_ ? impl_->handle : nullptr; }

}  // namespace db
