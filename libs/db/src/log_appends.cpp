#include "log_appends.hpp"

#include <sqlite3.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_map>
#include <vector>

namespace db::log_appends {
namespace {

// Bytes gathered before they are written: some 30 frames. The default
// layer takes writes below 128 KiB only.
constexpr std::size_t kGather = std::size_t{124} << 10;

enum class Kind { Main, Log, Other };

struct Pending {
  std::mutex mutex;
  std::vector<char> bytes;
  sqlite3_int64 at = 0;  // file offset of bytes[0]
  // The header of a commit's last frame went in: its page ends the commit.
  bool commit_frame = false;
};

// A frame header is the only 24-byte write past the log's own 32-byte
// header; a commit's last frame names the database size there, every other
// frame holds zero.
constexpr int kFrameHeader = 24;
constexpr sqlite3_int64 kLogHeader = 32;
bool ends_commit(const void* buf, int amount, sqlite3_int64 offset) {
  if (amount != kFrameHeader || offset < kLogHeader) return false;
  const auto* b = static_cast<const unsigned char*>(buf);
  return (b[4] | b[5] | b[6] | b[7]) != 0;
}

struct File {
  sqlite3_file base;
  sqlite3_file* real;
  Kind kind;
  std::string* db;   // the database's path, for its main file and its log
  Pending* pending;  // logs only
};

sqlite3_vfs* g_real = nullptr;
sqlite3_vfs g_vfs;

struct Logs {
  std::mutex mutex;
  std::unordered_multimap<std::string, File*> by_db;
};
// Never destroyed: threads that still close connections while the process
// exits would otherwise meet the list being torn down under them.
Logs& logs() {
  static Logs* l = new Logs;
  return *l;
}

sqlite3_file* real_of(sqlite3_file* f) { return reinterpret_cast<File*>(f)->real; }

// Writes what is gathered; the caller holds the mutex. Bytes that did not
// go in (a full disk) stay gathered, so the log never gets a hole: every
// later write that does not follow them fails until they are in.
int write_out(File& file) {
  Pending& p = *file.pending;
  if (p.bytes.empty()) return SQLITE_OK;
  const int rc = file.real->pMethods->xWrite(file.real, p.bytes.data(), static_cast<int>(p.bytes.size()), p.at);
  if (rc == SQLITE_OK) p.bytes.clear();
  return rc;
}

int flush(File& file) {
  std::lock_guard lock(file.pending->mutex);
  return write_out(file);
}

// Every log of the database, before a shared-memory call. A commit's frames
// are in the file before its write returns (x_write), so what is still
// gathered here belongs to no published commit, and a write that fails here
// (a full disk) loses nothing: the bytes stay gathered for the next try.
void flush_logs_of(const std::string& db) {
  auto& l = logs();
  std::lock_guard lock(l.mutex);
  auto [from, to] = l.by_db.equal_range(db);
  for (auto it = from; it != to; ++it) flush(*it->second);
}

void flush_if_main(sqlite3_file* f) {
  auto* file = reinterpret_cast<File*>(f);
  if (file->kind == Kind::Main) flush_logs_of(*file->db);
}

int flush_if_log(sqlite3_file* f) {
  auto* file = reinterpret_cast<File*>(f);
  return file->kind == Kind::Log ? flush(*file) : SQLITE_OK;
}

int x_close(sqlite3_file* f) {
  auto* file = reinterpret_cast<File*>(f);
  int rc = SQLITE_OK;
  if (file->kind == Kind::Log) {
    {
      auto& l = logs();
      std::lock_guard lock(l.mutex);
      auto [from, to] = l.by_db.equal_range(*file->db);
      for (auto it = from; it != to; ++it) {
        if (it->second == file) {
          l.by_db.erase(it);
          break;
        }
      }
    }
    rc = flush(*file);
    delete file->pending;
  }
  const int closed = file->real->pMethods->xClose(file->real);
  delete file->db;
  return rc != SQLITE_OK ? rc : closed;
}

int x_read(sqlite3_file* f, void* buf, int amount, sqlite3_int64 offset) {
  auto* file = reinterpret_cast<File*>(f);
  if (file->kind == Kind::Log) {
    // Only a read of gathered bytes needs them written: the rest of the log
    // stays readable while they wait for room.
    Pending& p = *file->pending;
    std::lock_guard lock(p.mutex);
    const auto end = p.at + static_cast<sqlite3_int64>(p.bytes.size());
    if (!p.bytes.empty() && offset < end && offset + amount > p.at) {
      if (int rc = write_out(*file); rc != SQLITE_OK) return rc;
    }
  }
  return file->real->pMethods->xRead(file->real, buf, amount, offset);
}

int x_write(sqlite3_file* f, const void* buf, int amount, sqlite3_int64 offset) {
  auto* file = reinterpret_cast<File*>(f);
  if (file->kind != Kind::Log) return file->real->pMethods->xWrite(file->real, buf, amount, offset);
  Pending& p = *file->pending;
  std::lock_guard lock(p.mutex);
  const auto n = static_cast<std::size_t>(amount);
  const bool follows = !p.bytes.empty() && offset == p.at + static_cast<sqlite3_int64>(p.bytes.size());
  if (!follows || p.bytes.size() + n > kGather) {
    if (int rc = write_out(*file); rc != SQLITE_OK) return rc;
  }
  if (n >= kGather) return file->real->pMethods->xWrite(file->real, buf, amount, offset);
  if (p.bytes.empty()) p.at = offset;
  const auto* bytes = static_cast<const char*>(buf);
  p.bytes.insert(p.bytes.end(), bytes, bytes + n);
  // A commit goes to the file within its own last write: a failure there
  // fails the commit, which SQLite then rolls back, instead of a commit
  // being published without its frames.
  const bool last_page = p.commit_frame && amount != kFrameHeader;
  p.commit_frame = ends_commit(buf, amount, offset);
  return last_page ? write_out(*file) : SQLITE_OK;
}

int x_truncate(sqlite3_file* f, sqlite3_int64 size) {
  auto* file = reinterpret_cast<File*>(f);
  if (file->kind == Kind::Log) {
    // Gathered bytes the cut removes anyway need no room first.
    Pending& p = *file->pending;
    std::lock_guard lock(p.mutex);
    if (p.at >= size) p.bytes.clear();
    if (int rc = write_out(*file); rc != SQLITE_OK) return rc;
  }
  return file->real->pMethods->xTruncate(file->real, size);
}
int x_sync(sqlite3_file* f, int flags) {
  if (int rc = flush_if_log(f); rc != SQLITE_OK) return rc;
  return real_of(f)->pMethods->xSync(real_of(f), flags);
}
int x_file_size(sqlite3_file* f, sqlite3_int64* size) {
  if (int rc = flush_if_log(f); rc != SQLITE_OK) return rc;
  return real_of(f)->pMethods->xFileSize(real_of(f), size);
}
int x_lock(sqlite3_file* f, int level) { return real_of(f)->pMethods->xLock(real_of(f), level); }
int x_unlock(sqlite3_file* f, int level) { return real_of(f)->pMethods->xUnlock(real_of(f), level); }
int x_check_reserved(sqlite3_file* f, int* out) { return real_of(f)->pMethods->xCheckReservedLock(real_of(f), out); }
int x_file_control(sqlite3_file* f, int op, void* arg) {
  if (int rc = flush_if_log(f); rc != SQLITE_OK) return rc;
  return real_of(f)->pMethods->xFileControl(real_of(f), op, arg);
}
int x_sector_size(sqlite3_file* f) { return real_of(f)->pMethods->xSectorSize(real_of(f)); }
int x_device_characteristics(sqlite3_file* f) { return real_of(f)->pMethods->xDeviceCharacteristics(real_of(f)); }
int x_shm_map(sqlite3_file* f, int region, int size, int extend, void volatile** out) {
  flush_if_main(f);
  return real_of(f)->pMethods->xShmMap(real_of(f), region, size, extend, out);
}
int x_shm_lock(sqlite3_file* f, int offset, int n, int flags) {
  flush_if_main(f);
  return real_of(f)->pMethods->xShmLock(real_of(f), offset, n, flags);
}
void x_shm_barrier(sqlite3_file* f) {
  flush_if_main(f);
  real_of(f)->pMethods->xShmBarrier(real_of(f));
}
int x_shm_unmap(sqlite3_file* f, int delete_flag) {
  flush_if_main(f);
  return real_of(f)->pMethods->xShmUnmap(real_of(f), delete_flag);
}
int x_fetch(sqlite3_file* f, sqlite3_int64 offset, int amount, void** out) {
  return real_of(f)->pMethods->xFetch(real_of(f), offset, amount, out);
}
int x_unfetch(sqlite3_file* f, sqlite3_int64 offset, void* p) {
  return real_of(f)->pMethods->xUnfetch(real_of(f), offset, p);
}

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
  file->real = reinterpret_cast<sqlite3_file*>(file + 1);
  file->kind = Kind::Other;
  file->db = nullptr;
  file->pending = nullptr;
  const bool main = name && (flags & SQLITE_OPEN_MAIN_DB);
  const bool log = name && (flags & SQLITE_OPEN_WAL);
  std::unique_ptr<std::string> db;
  std::unique_ptr<Pending> pending;
  try {
    if (main) db = std::make_unique<std::string>(name);
    if (log) {
      db = std::make_unique<std::string>(sqlite3_filename_database(name));
      pending = std::make_unique<Pending>();
      pending->bytes.reserve(kGather);
    }
  } catch (const std::bad_alloc&) {
    return SQLITE_NOMEM;
  }
  const int rc = g_real->xOpen(g_real, name, file->real, flags, out_flags);
  f->pMethods = file->real->pMethods ? &kMethods : nullptr;
  // The layer's calls use the real file's shared-memory methods.
  if (rc != SQLITE_OK || !f->pMethods || file->real->pMethods->iVersion < 3) return rc;
  if (main) {
    file->kind = Kind::Main;
    file->db = db.release();
  } else if (log) {
    file->kind = Kind::Log;
    file->db = db.release();
    file->pending = pending.release();
    try {
      auto& l = logs();
      std::lock_guard lock(l.mutex);
      l.by_db.emplace(*file->db, file);
    } catch (const std::bad_alloc&) {
      // Unlisted, its appends would stay unseen: not opened at all.
      file->real->pMethods->xClose(file->real);
      delete file->db;
      delete file->pending;
      f->pMethods = nullptr;
      return SQLITE_NOMEM;
    }
  }
  return rc;
}

}  // namespace

const char* vfs_name() {
  static const char* name = []() -> const char* {
    if (sqlite3_initialize() != SQLITE_OK) return "";
    g_real = sqlite3_vfs_find(nullptr);
    if (!g_real) return "";
    g_vfs = *g_real;
    g_vfs.szOsFile = static_cast<int>(sizeof(File)) + g_real->szOsFile;
    g_vfs.zName = "corvantique-log-appends";
    g_vfs.pAppData = nullptr;
    g_vfs.xOpen = x_open;
    if (sqlite3_vfs_register(&g_vfs, 0) != SQLITE_OK) return "";
    return g_vfs.zName;
  }();
  return name;
}

}  // namespace db::log_appends
