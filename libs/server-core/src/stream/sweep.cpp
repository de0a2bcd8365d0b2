/*
 * Keeps the transcode cache directory within a byte budget by deleting outdated temporary files
 * and then the oldest finished ones. Each pass lists the files, plans the removals without
 * touching the disk, deletes them and logs the outcome. The counters in stats() are shared with
 * the streaming code, and a mutex guards the values remembered between reports. A detached thread
 * repeats the pass until the database object is gone.
 */
#include "server_core/stream/sweep.hpp"

#include "server_core/stream/cache.hpp"
#include "shared_types/log.hpp"
#include "platform/path_text.hpp"

#include <algorithm>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

namespace server_core::library::transcode {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "server_core::library::transcode";

// Collects regular files from the whole tree. Symbolic links are skipped, so the walk does not
// leave the cache through one. A directory that cannot be opened adds nothing, which makes a
// missing cache an empty list.
void walk(const fs::path& dir, const SweepClock& now, std::vector<CacheFile>& out) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  if (ec) return;
  for (; it != end; it.increment(ec)) {
    if (ec) return;
    const auto& entry = *it;
    // Kept apart from ec, so trouble with a single entry does not stop the iteration over its
    // neighbours.
    std::error_code e;
    const auto status = entry.symlink_status(e);
    if (e || fs::is_symlink(status)) continue;
    if (fs::is_directory(status)) {
      walk(entry.path(), now, out);
      continue;
    }
    if (!fs::is_regular_file(status)) continue;
    CacheFile f;
    f.path = entry.path();
    f.size = entry.file_size(e);
    // On failure file_size returns the largest possible value, which would wreck the totals, so
    // the size counts as zero.
    if (e) f.size = 0;
    const auto written = entry.last_write_time(e);
    const auto t = now();
    // A write time that is unreadable or in the future leaves the age at its initial value instead
    // of producing a negative one.
    if (!e && written < t) f.age = std::chrono::duration_cast<std::chrono::seconds>(t - written);
    f.temporary = platform::utf8_of(f.path.filename()).find(".tmp-") != std::string::npos;
    out.push_back(std::move(f));
  }
}

// Remembered between reports: hits and misses are reported as differences.
std::mutex g_report_mutex;
std::uint64_t g_last_hits = 0;
std::uint64_t g_last_misses = 0;

}  // namespace

std::vector<CacheFile> list_cache_files(const fs::path& dir, const SweepClock& now) {
  std::vector<CacheFile> out;
  walk(dir, now, out);
  return out;
}

// Works on the list alone. Temporary files older than grace go regardless of the limit; finished
// files go only while the total is above it.
SweepPlan plan_sweep(const std::vector<CacheFile>& files, std::uint64_t limit, std::chrono::seconds grace) {
  SweepPlan plan;
  std::uint64_t total = 0;
  std::vector<const CacheFile*> candidates;
  for (const auto& f : files) {
    // Younger temporary files may belong to a running build. They count towards the total but are
    // no candidates, so the total can stay above the limit once every finished file has been
    // chosen.
    if (f.temporary && f.age <= grace) {
      total += f.size;
    } else if (f.temporary) {
      plan.freed += f.size;
      plan.remove.push_back(f.path);
    } else {
      total += f.size;
      // Points into files, which must stay unchanged until the plan is complete.
      candidates.push_back(&f);
    }
  }
  // Youngest first, so the oldest sits at the back; equal ages: larger path first.
  std::stable_sort(candidates.begin(), candidates.end(), [](const CacheFile* a, const CacheFile* b) {
    if (a->age != b->age) return a->age < b->age;
    return b->path < a->path;
  });
  // With a limit of 100 and sizes 60, 50 and 30 from youngest to oldest, the total of 140 falls to
  // 110 and then to 60; kept is 60 and freed is 80.
  while (total > limit && !candidates.empty()) {
    const CacheFile* f = candidates.back();
    candidates.pop_back();
    total -= f->size;
    plan.freed += f->size;
    plan.remove.push_back(f->path);
  }
  plan.kept = total;
  return plan;
}

SweepPlan sweep_pass(const fs::path& dir, std::uint64_t limit, const SweepClock& now, std::chrono::seconds grace) {
  SweepPlan plan = plan_sweep(list_cache_files(dir, now), limit, grace);
  for (const auto& p : plan.remove) {
    std::error_code ec;
    // remove returns false without an error when the file has already vanished. That is logged but
    // not counted as evicted.
    if (fs::remove(p, ec) && !ec) {
      stats().evicted.fetch_add(1);
    } else {
      shared_types::log::warn(
          kTarget, "файл кэша не удалён",
          {{"path", platform::utf8_of(p)}, {"error", ec ? ec.message() : std::string("already gone")}});
    }
  }
  return plan;
}

void sweep_and_report(const fs::path& dir, std::uint64_t limit, const SweepClock& now, std::chrono::seconds grace) {
  SweepPlan plan;
  try {
    // An exception that left this function would end the process, since the sweeper thread has no
    // handler of its own.
    plan = sweep_pass(dir, limit, now, grace);
  } catch (const std::exception& e) {
    shared_types::log::warn(kTarget, "обход кэша транскода не отработал", {{"error", e.what()}});
    return;
  }
  auto& s = stats();
  std::lock_guard lock(g_report_mutex);
  // Read once, so the logged difference and the remembered value agree; a hit counted during
  // logging falls into the next report. From 100 to 120 hits the report says 20.
  const auto hits = s.hits.load();
  const auto misses = s.misses.load();
  shared_types::log::info(kTarget, "обход кэша транскода",
                          {{"budget", limit},
                           {"kept", plan.kept},
                           {"removed", plan.remove.size()},
                           {"freed", plan.freed},
                           {"built", s.built.exchange(0)},
                           {"evicted", s.evicted.exchange(0)},
                           {"hits", hits - g_last_hits},
                           {"misses", misses - g_last_misses}});
  g_last_hits = hits;
  g_last_misses = misses;
}

void start_cache_sweep(std::weak_ptr<db::Db> database, fs::path dir, std::uint64_t limit) {
  // Holds the database only weakly, so the sweeper does not prolong its life and can notice when
  // it is gone.
  std::thread([database = std::move(database), dir = std::move(dir), limit] {
    // The first pass uses kNoGrace and all later ones kTempGrace, so the age limit for temporary
    // files differs only at the start.
    for (auto grace = kNoGrace;; grace = kTempGrace) {
      sweep_and_report(dir, limit, sweep_now, grace);
      // Checked every second, so a stopped server leaves no sweeper behind for long.
      for (auto waited = std::chrono::seconds(0); waited < kSweepEvery; waited += std::chrono::seconds(1)) {
        if (database.expired()) return;
        std::this_thread::sleep_for(std::chrono::seconds(1));
      }
    }
  }).detach();
}

}  // namespace server_core::library::transcode
