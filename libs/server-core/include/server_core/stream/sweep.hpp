#pragma once

// Keeps the transcode cache within its size: abandoned temporary files go,
// then the least recently used renditions until the rest fits.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace db {
class Db;
}

namespace server_core::library::transcode {

inline constexpr std::chrono::seconds kTempGrace{1800};
// The start-up pass's: no build of this process runs yet, so every
// temporary file is one a stopped or killed server left half built.
inline constexpr std::chrono::seconds kNoGrace{-1};
inline constexpr std::chrono::seconds kSweepEvery{900};

struct CacheFile {
  std::filesystem::path path;
  std::uint64_t size = 0;
  std::chrono::seconds age{0};  // 0 for a modification time in the future
  bool temporary = false;       // the name holds ".tmp-"
};

struct SweepPlan {
  std::vector<std::filesystem::path> remove;  // abandoned temporary files, then oldest first
  std::uint64_t freed = 0;
  std::uint64_t kept = 0;
};

using SweepClock = std::function<std::filesystem::file_time_type()>;
inline std::filesystem::file_time_type sweep_now() { return std::filesystem::file_time_type::clock::now(); }

// Every regular file below dir at any depth, links skipped; an unreadable
// or missing directory adds nothing.
std::vector<CacheFile> list_cache_files(const std::filesystem::path& dir, const SweepClock& now = sweep_now);

// Temporary files older than the grace time always go; young ones stay and
// count; then finished files go oldest first (the smaller path first among
// equals) while the total is above the limit.
SweepPlan plan_sweep(const std::vector<CacheFile>& files, std::uint64_t limit, std::chrono::seconds grace);

// Lists, plans, deletes (counting evicted); failures to delete are logged
// and left for the next pass. Blocking.
SweepPlan sweep_pass(const std::filesystem::path& dir, std::uint64_t limit, const SweepClock& now = sweep_now,
                     std::chrono::seconds grace = kTempGrace);

// One pass and its report line ("обход кэша транскода" with the counters
// since the last report).
void sweep_and_report(const std::filesystem::path& dir, std::uint64_t limit, const SweepClock& now = sweep_now,
                      std::chrono::seconds grace = kTempGrace);

// A background thread: a pass at once (without grace for temporary files),
// then every 900 s, until the database handle is gone.
void start_cache_sweep(std::weak_ptr<db::Db> database, std::filesystem::path dir, std::uint64_t limit);

}  // namespace server_core::library::transcode
