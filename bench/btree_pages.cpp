/*
 * Installs a SQLite VFS that passes file operations on to the default one and tallies page traffic
 * on the way. `install` swaps in `x_open`, which tags a file as database, log or other; `x_read`
 * and `x_write` then do the real operation first and count it afterwards if it succeeded. The
 * tallies sit in one process-wide registry under a mutex, since connections on several threads may
 * report at once. `report` copies them out, opens the database itself to learn which b-tree owns
 * which page, and sums by name.
 */
#include "btree_pages.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

namespace bench::btree_pages {
namespace {

// Journals, temporary files and unnamed files stay `Other`: their reads and writes are forwarded
// but not counted.
enum class Kind { Other, Main, Wal };

struct Counts {
  std::uint32_t page_size = 0;  // from the file's header
  std::unordered_map<std::uint32_t, std::uint64_t> written, read;
  std::unordered_map<std::int64_t, std::uint32_t> frame_page;  // log offset of a frame's page → page number
};

struct Registry {
  std::mutex mutex;
  std::map<std::string, Counts> by_db;
  // Threads that wrote a database file: in WAL mode only checkpoints do, and
  // their log reads are copies, not the run's own reads.
  std::unordered_set<std::thread::id> copiers;
};

Registry& registry() {
  static Registry r;
  return r;
}

sqlite3_vfs* g_real = nullptr;
sqlite3_vfs g_vfs;

// SQLite sees this as a `sqlite3_file`, so `base` has to remain the first member for the casts to
// hold. The real VFS's own file object follows directly behind it in the same allocation.
struct File {
  sqlite3_file base;
  sqlite3_file* real;
  Kind kind;
  std::string db;  // the main database's path this file belongs to
};

sqlite3_file* real_of(sqlite3_file* f) { return reinterpret_cast<File*>(f)->real; }

std::uint32_t be32(const unsigned char* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// SQLite allocates and frees the file object as raw bytes and runs no destructor, so the string
// built in `x_open` is destroyed by hand here.
int x_close(sqlite3_file* f) {
  auto* file = reinterpret_cast<File*>(f);
  const int rc = file->real->pMethods ? file->real->pMethods->xClose(file->real) : SQLITE_OK;
  file->db.~basic_string();
  return rc;
}

int x_read(sqlite3_file* f, void* buf, int amount, sqlite3_int64 offset) {
  auto* file = reinterpret_cast<File*>(f);
  const int rc = file->real->pMethods->xRead(file->real, buf, amount, offset);
  // A short read still counts as a page read, but the header check below insists on a full one.
  if (file->kind == Kind::Other || (rc != SQLITE_OK && rc != SQLITE_IOERR_SHORT_READ)) return rc;
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  Counts& c = r.by_db[file->db];
  if (file->kind == Kind::Main) {
    // Bytes 16 and 17 of the database header hold the page size, high byte first: 0x10 0x00 gives
    // 4096. 65536 does not fit in two bytes and is stored as 1.
    if (offset == 0 && amount >= 18 && rc == SQLITE_OK) {
      const auto* p = static_cast<const unsigned char*>(buf);
      const std::uint32_t size = (std::uint32_t{p[16]} << 8) | p[17];
      c.page_size = size == 1 ? 65536 : size;
    }
    // Only whole-page reads count, which leaves out small reads of the header. Pages are numbered
    // from 1, so with 4096-byte pages offset 8192 is page 3.
    if (c.page_size && amount == static_cast<int>(c.page_size))
      ++c.read[static_cast<std::uint32_t>(offset / c.page_size) + 1];
  } else if (!r.copiers.count(std::this_thread::get_id())) {
    if (auto it = c.frame_page.find(offset); it != c.frame_page.end()) ++c.read[it->second];
  }
  return rc;
}

int x_write(sqlite3_file* f, const void* buf, int amount, sqlite3_int64 offset) {
  auto* file = reinterpret_cast<File*>(f);
  const int rc = file->real->pMethods->xWrite(file->real, buf, amount, offset);
  if (file->kind == Kind::Other || rc != SQLITE_OK) return rc;
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  if (file->kind == Kind::Main) {
    r.copiers.insert(std::this_thread::get_id());
  } else if (amount == 24 && offset >= 32) {  // a frame header: page number first
    const std::uint32_t page = be32(static_cast<const unsigned char*>(buf));
    Counts& c = r.by_db[file->db];
    ++c.written[page];
    c.frame_page[offset + 24] = page;
  }
  return rc;
}

int x_truncate(sqlite3_file* f, sqlite3_int64 size) { return real_of(f)->pMethods->xTruncate(real_of(f), size); }
int x_sync(sqlite3_file* f, int flags) { return real_of(f)->pMethods->xSync(real_of(f), flags); }
int x_file_size(sqlite3_file* f, sqlite3_int64* size) { return real_of(f)->pMethods->xFileSize(real_of(f), size); }
int x_lock(sqlite3_file* f, int level) { return real_of(f)->pMethods->xLock(real_of(f), level); }
int x_unlock(sqlite3_file* f, int level) { return real_of(f)->pMethods->xUnlock(real_of(f), level); }
int x_check_reserved(sqlite3_file* f, int* out) { return real_of(f)->pMethods->xCheckReservedLock(real_of(f), out); }
int x_file_control(sqlite3_file* f, int op, void* arg) {
  return real_of(f)->pMethods->xFileControl(real_of(f), op, arg);
}
int x_sector_size(sqlite3_file* f) { return real_of(f)->pMethods->xSectorSize(real_of(f)); }
int x_device_characteristics(sqlite3_file* f) { return real_of(f)->pMethods->xDeviceCharacteristics(real_of(f)); }
int x_shm_map(sqlite3_file* f, int region, int size, int extend, void volatile** out) {
  return real_of(f)->pMethods->xShmMap(real_of(f), region, size, extend, out);
}
int x_shm_lock(sqlite3_file* f, int offset, int n, int flags) {
  return real_of(f)->pMethods->xShmLock(real_of(f), offset, n, flags);
}
void x_shm_barrier(sqlite3_file* f) { real_of(f)->pMethods->xShmBarrier(real_of(f)); }
int x_shm_unmap(sqlite3_file* f, int delete_flag) { return real_of(f)->pMethods->xShmUnmap(real_of(f), delete_flag); }
// No memory-mapped reads: they would pass by the counts.
int x_fetch(sqlite3_file*, sqlite3_int64, int, void** out) {
  *out = nullptr;
  return SQLITE_OK;
}
int x_unfetch(sqlite3_file*, sqlite3_int64, void*) { return SQLITE_OK; }

const sqlite3_io_methods kMethods = {3,
                                     x_close,
                                     x_read,
                                     x_write,
                                     x_truncate,
                                     x_sync,
                                     x_file_size,
                                     x_lock,
                                     x_unlock,
                                     x_check_reserved,
                                     x_file_control,
                                     x_sector_size,
                                     x_device_characteristics,
                                     x_shm_map,
                                     x_shm_lock,
                                     x_shm_barrier,
                                     x_shm_unmap,
                                     x_fetch,
                                     x_unfetch};

int x_open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* out_flags) {
  auto* file = reinterpret_cast<File*>(f);
  // Points just past this object, into the space `install` reserved by enlarging `szOsFile`.
  file->real = reinterpret_cast<sqlite3_file*>(file + 1);
  new (&file->db) std::string();
  file->kind = Kind::Other;
  if (name && (flags & SQLITE_OPEN_MAIN_DB)) {
    file->kind = Kind::Main;
    file->db = name;
  } else if (name && (flags & SQLITE_OPEN_WAL)) {
    file->kind = Kind::Wal;
    // Turns the log's name into that of its database, so both files count under one key.
    file->db = sqlite3_filename_database(name);
  }
  // Takes `g_real`, not the wrapper, because the real open may rely on its own `pAppData`, which
  // the copy has cleared.
  const int rc = g_real->xOpen(g_real, name, file->real, flags, out_flags);
  // SQLite calls `xClose` only when `pMethods` is set, even after a failed open. Mirroring the
  // real file's state keeps the two in step; when it is null no close will follow, so the string
  // is destroyed at once.
  f->pMethods = file->real->pMethods ? &kMethods : nullptr;
  if (!f->pMethods) file->db.~basic_string();
  return rc;
}

}  // namespace

bool install() {
  // A second pass would find the wrapper as the default and make it forward to itself without end.
  if (g_real) return true;
  g_real = sqlite3_vfs_find(nullptr);
  if (!g_real) return false;
  g_vfs = *g_real;
  g_vfs.szOsFile = static_cast<int>(sizeof(File)) + g_real->szOsFile;
  g_vfs.zName = "btree-pages";
  g_vfs.pAppData = nullptr;
  g_vfs.xOpen = x_open;
  return sqlite3_vfs_register(&g_vfs, 1) == SQLITE_OK;
}

void reset() {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  // The page size and the frame offsets are kept: open connections may not read the header again,
  // and frames logged before the reset can still be read after it.
  for (auto& [db, c] : r.by_db) {
    c.written.clear();
    c.read.clear();
  }
}

std::string report(const std::filesystem::path& db_path) {
  Counts counts;
  {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    // The key is the full path SQLite handed to `x_open`, so `db_path` has to be spelled the same
    // way.
    auto it = r.by_db.find(db_path.string());
    if (it == r.by_db.end()) return "no pages counted for " + db_path.string() + "\n";
    counts.written = it->second.written;
    counts.read = it->second.read;
  }
  // The lock is released by now, as this connection goes through the counting VFS too and `x_read`
  // takes the same mutex. Its own reads miss this report because the counts were copied
  // beforehand.
  sqlite3* h = nullptr;
  if (sqlite3_open_v2(db_path.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(h);
    return "cannot open " + db_path.string() + "\n";
  }
  std::unordered_map<std::uint32_t, std::string> owner;
  sqlite3_stmt* st = nullptr;
  // If SQLite was built without dbstat the prepare fails, `owner` stays empty and the pages are
  // all listed as "(free or gone)".
  if (sqlite3_prepare_v2(h, "SELECT name, pageno FROM dbstat", -1, &st, nullptr) == SQLITE_OK) {
    while (sqlite3_step(st) == SQLITE_ROW)
      owner[static_cast<std::uint32_t>(sqlite3_column_int64(st, 1))] = reinterpret_cast<const char*>(
          sqlite3_column_text(st, 0));
  }
  sqlite3_finalize(st);
  sqlite3_close(h);
  struct Row {
    std::uint64_t written = 0, read = 0, distinct = 0;
  };
  std::map<std::string, Row> rows;
  auto name_of = [&](std::uint32_t page) {
    auto it = owner.find(page);
    return it == owner.end() ? std::string("(free or gone)") : it->second;
  };
  // Page 7 logged three times and page 9 once, both of one b-tree, give 4 log frames and 2 pages.
  for (auto [page, n] : counts.written) {
    Row& row = rows[name_of(page)];
    row.written += n;
    ++row.distinct;
  }
  for (auto [page, n] : counts.read) rows[name_of(page)].read += n;
  std::vector<std::pair<std::string, Row>> sorted(rows.begin(), rows.end());
  std::sort(sorted.begin(), sorted.end(),
            [](const auto& a, const auto& b) { return a.second.written > b.second.written; });
  Row total;
  std::string out = fmt::format("{:<44} {:>12} {:>12} {:>12}\n", "b-tree", "log frames", "their pages", "pages read");
  for (const auto& [name, row] : sorted) {
    out += fmt::format("{:<44} {:>12} {:>12} {:>12}\n", name, row.written, row.distinct, row.read);
    total.written += row.written;
    total.distinct += row.distinct;
    total.read += row.read;
  }
  out += fmt::format("{:<44} {:>12} {:>12} {:>12}\n", "all", total.written, total.distinct, total.read);
  return out;
}

}  // namespace bench::btree_pages
