// Files per second of whole scan jobs over a generated library, and the
// process's peak resident memory in each: the first full scan, a quick rescan
// with nothing changed, then a full rescan, all through run_job on a freshly
// migrated database opened as the scanner program opens it.
//
//   scan_bench [--files N] [--sparse] [--library DIR] [--generate-only]
//              [--data DIR] [--stages initial,quick,full] [--btree-pages]
//              [--statements] [--composers N] [--row-by-row]
//
// --files N        size of the generated library (default 10000)
// --sparse         WAV sample data left as a hole, so a million files fit
// --library DIR    the library folder: generated there when it does not
//                  exist yet (and kept), scanned as it is otherwise
// --generate-only  write the library and stop
// --data DIR       keep the database there, so a later run can go on from it
// --stages LIST    which scans to run, in the order given
// --btree-pages    after each phase, the log frames written and the pages
//                  read by table and index (through a counting VFS)
// --statements     after each stage, the writer's seconds by statement (its
//                  triggers included), the costliest first, and its longest
//                  transactions; the trace takes
//                  the place of the one the statement and page counts by
//                  phase come from, so those read 0
// --composers N    every WAV written names one of N composers (LIST INFO),
//                  each the composer of files/N tracks across the library,
//                  so that every walk batch credits all of them
// --row-by-row     the first scan written as every later one is, its
//                  counts, search index and folder counter kept by the
//                  triggers row by row (not as a first fill)
//
// Beside the writer's statements and pages by phase it prints the pages the
// read connection fetched and SQLite's own peak heap per stage, so that a
// peak resident set can be split into page caches and the rest, and the
// writer's time keeping the stored counts: in all and in the costliest
// commit.
//
// Most files are small WAVs written here directly; about one in thirty is a
// FLAC made by flac calls over many of them, one in ten a DSF. Every file
// gets its own artist, album and title through its folders and name.

#include "btree_pages.hpp"
#include "peak_rss.hpp"

#include "db/counts.hpp"
#include "db/db.hpp"
#include "db/migrate.hpp"
#include "fixture_gen/dsf.hpp"
#include "fixture_gen/temp_dir.hpp"
#include "scanner/pipeline/job.hpp"
#include "shared_types/id.hpp"
#include "shared_types/log.hpp"
#include "platform/process.hpp"
#include "shared_types/time.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <sys/resource.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <pthread.h>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kTracksPerAlbum = 20;
constexpr std::size_t kAlbumsPerArtist = 10;

// User and system seconds of the whole process: steadier than wall time on a
// busy machine, and it counts the probe threads as well as the writer.
double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Processor seconds of the thread that calls it.
double thread_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The writer thread's processor seconds so far: under load the single
// writer is what a scan waits for, and its processor time, unlike its wall
// time, does not grow with the other processes on the machine.
double writer_cpu_seconds(db::Db& db) {
  auto spent = db.writer().call(
      [](db::Connection&) -> tl::expected<double, db::DbError> { return thread_cpu_seconds(); });
  return spent ? *spent : -1;
}

// The writer thread's processor clock, read from any thread: a phase change
// is seen while the writer is busy, and a call would wait behind its work.
std::optional<clockid_t> writer_clock(db::Db& db) {
  auto clock = db.writer().call([](db::Connection&) -> tl::expected<std::optional<clockid_t>, db::DbError> {
    clockid_t id{};
    if (pthread_getcpuclockid(pthread_self(), &id) != 0) return std::nullopt;
    return id;
  });
  return clock ? *clock : std::nullopt;
}

double clock_seconds(std::optional<clockid_t> clock) {
  timespec t{};
  if (!clock || clock_gettime(*clock, &t) != 0) return 0;
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

void put_le(std::string& out, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// 0.1 s of 16-bit stereo at 44.1 kHz; the samples depend on `seed` so no two
// files hold the same audio. A sparse file holds only its header and silence.
// A non-empty `composer` goes into a LIST INFO chunk before the samples.
bool write_wav(const fs::path& path, std::uint32_t seed, bool sparse, const std::string& composer) {
  constexpr std::uint32_t kRate = 44100, kFrames = 4410, kChannels = 2, kBytes = kFrames * kChannels * 2;
  std::string info;
  if (!composer.empty()) {
    std::string text = composer;
    text.push_back('\0');
    if (text.size() % 2) text.push_back('\0');
    info = "LIST";
    put_le(info, static_cast<std::uint32_t>(4 + 8 + text.size()), 4);
    info += "INFOIMUS";
    put_le(info, static_cast<std::uint32_t>(text.size()), 4);
    info += text;
  }
  std::string out;
  out.reserve(44 + info.size() + kBytes);
  out += "RIFF";
  put_le(out, static_cast<std::uint32_t>(36 + info.size() + kBytes), 4);
  out += "WAVEfmt ";
  put_le(out, 16, 4);
  put_le(out, 1, 2);  // PCM
  put_le(out, kChannels, 2);
  put_le(out, kRate, 4);
  put_le(out, kRate * kChannels * 2, 4);
  put_le(out, kChannels * 2, 2);
  put_le(out, 16, 2);
  out += info;
  out += "data";
  put_le(out, kBytes, 4);
  if (sparse) {
    {
      std::ofstream f(path, std::ios::binary);
      f.write(out.data(), static_cast<std::streamsize>(out.size()));
      if (!f) return false;
    }
    std::error_code ec;
    fs::resize_file(path, out.size() + kBytes, ec);
    return !ec;
  }
  std::uint32_t x = seed * 2654435761u + 1;
  for (std::uint32_t i = 0; i < kFrames * kChannels; ++i) {
    x = x * 1664525u + 1013904223u;
    put_le(out, (x >> 16) & 0x0FFF, 2);  // quiet noise
  }
  std::ofstream f(path, std::ios::binary);
  f.write(out.data(), static_cast<std::streamsize>(out.size()));
  return static_cast<bool>(f);
}

// "Artist 003/Album 031/07 Title 00612": the hints give artist, album and title.
fs::path file_stem(const fs::path& root, std::size_t i) {
  const std::size_t album = i / kTracksPerAlbum, artist = album / kAlbumsPerArtist;
  char folder[64], name[64];
  std::snprintf(folder, sizeof folder, "Artist %03zu/Album %04zu", artist, album);
  std::snprintf(name, sizeof name, "%02zu Title %05zu", i % kTracksPerAlbum + 1, i);
  return root / folder / name;
}

bool run_flac(const std::vector<std::string>& wavs) {
  std::vector<std::string> args = {"--silent", "--force", "--delete-input-file", "-0"};
  args.insert(args.end(), wavs.begin(), wavs.end());
  platform::process::Options options;
  options.out = platform::process::Sink::null();
  options.err = platform::process::Sink::inherit();
  auto child = platform::process::spawn("flac", args, options);
  if (!child) {
    std::fprintf(stderr, "flac: %s\n", child.error().message.c_str());
    return false;
  }
  auto status = child->wait();
  return status && *status == 0;
}

struct Mix {
  std::size_t wav = 0, flac = 0, dsf = 0;
};

// Every tenth file a DSF, every thirtieth (of the rest) a FLAC.
tl::expected<Mix, std::string> generate(const fs::path& root, std::size_t files, bool sparse, std::size_t composers) {
  Mix mix;
  std::vector<std::string> to_flac;
  for (std::size_t i = 0; i < files; ++i) {
    const fs::path stem = file_stem(root, i);
    if (i % kTracksPerAlbum == 0) fs::create_directories(stem.parent_path());
    if (i % 10 == 9) {
      fixture_gen::dsf::Params p;
      p.plane_bytes = 4096;
      if (auto w = fixture_gen::dsf::write(p, stem.string() + ".dsf"); !w) return tl::unexpected(w.error().message);
      ++mix.dsf;
      continue;
    }
    const std::string wav = stem.string() + ".wav";
    const std::string composer = composers ? "Composer " + std::to_string(i % composers) : std::string();
    if (!write_wav(wav, static_cast<std::uint32_t>(i), sparse, composer)) return tl::unexpected("cannot write " + wav);
    if (i % 30 == 4) {
      to_flac.push_back(wav);
      ++mix.flac;
    } else {
      ++mix.wav;
    }
    // Bounded argument lists: a million-file library makes tens of thousands.
    if (to_flac.size() == 2000) {
      if (!run_flac(to_flac)) return tl::unexpected(std::string("flac failed"));
      to_flac.clear();
    }
  }
  if (!to_flac.empty() && !run_flac(to_flac)) return tl::unexpected(std::string("flac failed"));
  return mix;
}

template <class F>
bool execute(db::Db& db, F statement) {
  auto r = db.writer().call(std::move(statement));
  if (!r) std::fprintf(stderr, "database: %s\n", r.error().text().c_str());
  return static_cast<bool>(r);
}

struct Stage {
  const char* key;
  const char* name;
  const char* mode;
};

// Seconds and database work (statements, pages written and read by the
// writable connections) in each phase, as the progress records show the phase
// change.
class PhaseClock {
 public:
  static constexpr std::size_t kPhases = 6;

  explicit PhaseClock(std::optional<clockid_t> writer = std::nullopt) : writer_(writer) {}
  void start() {
    seconds_.fill(0);
    cpu_.fill(0);
    writer_cpu_.fill(0);
    writer_since_ = clock_seconds(writer_);
    work_.fill({});
    phase_ = scanner::pipeline::ScanPhase::walking;
    since_ = std::chrono::steady_clock::now();
    cpu_since_ = cpu_seconds();
    counted_ = db::write_counters();
  }
  void see(const scanner::pipeline::ScanProgress& p) {
    close_phase();
    phase_ = p.phase;
  }
  // Charges the work since the last phase change to the current phase.
  void close_phase() {
    const auto now = std::chrono::steady_clock::now();
    const db::WriteCounters counted = db::write_counters();
    const auto k = static_cast<std::size_t>(phase_);
    seconds_[k] += std::chrono::duration<double>(now - since_).count();
    const double cpu_now = cpu_seconds();
    cpu_[k] += cpu_now - cpu_since_;
    cpu_since_ = cpu_now;
    const double writer_now = clock_seconds(writer_);
    writer_cpu_[k] += writer_now - writer_since_;
    writer_since_ = writer_now;
    work_[k].statements += counted.statements - counted_.statements;
    work_[k].pages_written += counted.pages_written - counted_.pages_written;
    work_[k].pages_read += counted.pages_read - counted_.pages_read;
    since_ = now;
    counted_ = counted;
  }
  const std::array<double, kPhases>& seconds() const { return seconds_; }
  // Processor seconds of all threads charged to each phase.
  const std::array<double, kPhases>& cpu() const { return cpu_; }
  // The writer thread's processor seconds charged to each phase.
  const std::array<double, kPhases>& writer_cpu() const { return writer_cpu_; }
  const std::array<db::WriteCounters, kPhases>& work() const { return work_; }

 private:
  std::array<double, kPhases> seconds_{}, cpu_{}, writer_cpu_{};
  double cpu_since_ = 0;
  std::optional<clockid_t> writer_;
  double writer_since_ = 0;
  std::array<db::WriteCounters, kPhases> work_{};
  scanner::pipeline::ScanPhase phase_ = scanner::pipeline::ScanPhase::walking;
  std::chrono::steady_clock::time_point since_;
  db::WriteCounters counted_;
};

// Pages the scan's read connection had to fetch since the last call: the
// phase counters above are the writer's alone.
std::int64_t reader_misses(db::Db& db) {
  auto misses = db.pool().read([](db::Connection& c) -> tl::expected<std::int64_t, db::DbError> {
    int now = 0, high = 0;
    sqlite3_db_status(c.raw(), SQLITE_DBSTATUS_CACHE_MISS, &now, &high, 1);
    return now;
  });
  return misses ? *misses : -1;
}

// KiB a connection holds in its page cache and its prepared statements now.
struct Held {
  long long cache = -1, statements = -1;
};
Held held_by(db::Connection& c) {
  int cache = 0, statements = 0, high = 0;
  sqlite3_db_status(c.raw(), SQLITE_DBSTATUS_CACHE_USED, &cache, &high, 0);
  sqlite3_db_status(c.raw(), SQLITE_DBSTATUS_STMT_USED, &statements, &high, 0);
  return {cache / 1024, statements / 1024};
}

// Wall seconds and runs of each statement text the writer stepped, through
// SQLite's profile trace: a statement's triggers run inside its own steps.
class StatementClock {
 public:
  static int on_trace(unsigned type, void* self, void* statement, void* nanoseconds) {
    if (type != SQLITE_TRACE_PROFILE) return 0;
    auto* clock = static_cast<StatementClock*>(self);
    const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(statement));
    std::string key = sql ? std::string(sql).substr(0, 110) : std::string("?");
    const double seconds = static_cast<double>(*static_cast<sqlite3_int64*>(nanoseconds)) / 1e9;
    std::lock_guard lock(clock->mutex_);
    clock->see_transaction(key, seconds);
    Spent& spent = clock->spent_[std::move(key)];
    spent.seconds += seconds;
    ++spent.runs;
    return 0;
  }
  void print(const char* stage) {
    std::lock_guard lock(mutex_);
    std::vector<std::pair<std::string, Spent>> rows(spent_.begin(), spent_.end());
    std::sort(rows.begin(), rows.end(),
              [](const auto& a, const auto& b) { return a.second.seconds > b.second.seconds; });
    double total = 0;
    for (const auto& r : rows) total += r.second.seconds;
    std::printf("\n%s: the writer's statements, %.3f s in all\n", stage, total);
    for (std::size_t i = 0; i < rows.size() && i < 25; ++i)
      std::printf("%8.3f %7lld  %s\n", rows[i].second.seconds, rows[i].second.runs, rows[i].first.c_str());
    spent_.clear();
    std::sort(longest_.begin(), longest_.end(), [](const auto& a, const auto& b) { return a.seconds > b.seconds; });
    std::printf("\n%s: the writer's longest transactions, seconds, and the costliest statement in each\n", stage);
    for (std::size_t i = 0; i < longest_.size() && i < 8; ++i)
      std::printf("%8.3f  %s\n", longest_[i].seconds, longest_[i].costliest.c_str());
    longest_.clear();
  }

 private:
  struct Spent {
    double seconds = 0;
    long long runs = 0;
  };
  // From the end of a BEGIN to the end of its COMMIT: as long as the
  // writer held the database's write lock.
  struct Transaction {
    double seconds = 0;
    std::string costliest;
    double costliest_seconds = 0;
  };
  void see_transaction(const std::string& sql, double seconds) {
    const auto now = std::chrono::steady_clock::now();
    if (sql.rfind("BEGIN", 0) == 0) {
      open_ = Transaction{};
      began_ = now;
      return;
    }
    if (!began_) return;
    if (seconds > open_.costliest_seconds) {
      open_.costliest_seconds = seconds;
      open_.costliest = sql.substr(0, 70);
    }
    if (sql.rfind("COMMIT", 0) != 0 && sql.rfind("ROLLBACK", 0) != 0) return;
    open_.seconds = std::chrono::duration<double>(now - *began_).count();
    began_.reset();
    longest_.push_back(std::move(open_));
    std::sort(longest_.begin(), longest_.end(), [](const auto& a, const auto& b) { return a.seconds > b.seconds; });
    if (longest_.size() > 8) longest_.pop_back();
  }
  Transaction open_;
  std::optional<std::chrono::steady_clock::time_point> began_;
  std::vector<Transaction> longest_;
  std::mutex mutex_;
  std::map<std::string, Spent> spent_;
};

}  // namespace

int main(int argc, char** argv) {
  std::size_t files = 10000, composers = 0;
  bool sparse = false, generate_only = false, usage = false, btree_pages = false, statements = false;
  bool row_by_row = false;
  std::optional<fs::path> library, data;
  std::string stage_list = "initial,quick,full";
  for (int i = 1; i < argc && !usage; ++i) {
    const bool has_value = i + 1 < argc;
    if (std::strcmp(argv[i], "--files") == 0 && has_value) {
      files = std::strtoull(argv[++i], nullptr, 10);
      usage = files == 0;
    } else if (std::strcmp(argv[i], "--library") == 0 && has_value) {
      library = fs::path(argv[++i]);
    } else if (std::strcmp(argv[i], "--data") == 0 && has_value) {
      data = fs::path(argv[++i]);
    } else if (std::strcmp(argv[i], "--stages") == 0 && has_value) {
      stage_list = argv[++i];
    } else if (std::strcmp(argv[i], "--sparse") == 0) {
      sparse = true;
    } else if (std::strcmp(argv[i], "--generate-only") == 0) {
      generate_only = true;
    } else if (std::strcmp(argv[i], "--btree-pages") == 0) {
      btree_pages = true;
    } else if (std::strcmp(argv[i], "--statements") == 0) {
      statements = true;
    } else if (std::strcmp(argv[i], "--row-by-row") == 0) {
      row_by_row = true;
    } else if (std::strcmp(argv[i], "--composers") == 0 && has_value) {
      composers = std::strtoull(argv[++i], nullptr, 10);
    } else {
      usage = true;
    }
  }
  constexpr Stage kStages[] = {
      {"initial", "initial full", "full"}, {"quick", "quick rescan", "quick"}, {"full", "full rescan", "full"}};
  std::vector<Stage> stages;
  for (std::size_t at = 0; at <= stage_list.size() && !usage;) {
    std::size_t comma = stage_list.find(',', at);
    if (comma == std::string::npos) comma = stage_list.size();
    const std::string word = stage_list.substr(at, comma - at);
    const auto known = std::find_if(std::begin(kStages), std::end(kStages),
                                    [&](const Stage& s) { return word == s.key; });
    if (known == std::end(kStages))
      usage = true;
    else
      stages.push_back(*known);
    at = comma + 1;
  }
  if (usage || (generate_only && !library)) {
    std::fprintf(stderr,
                 "usage: scan_bench [--files N] [--sparse] [--library DIR] [--generate-only] [--data DIR] "
                 "[--stages initial,quick,full] [--btree-pages] [--statements] [--composers N] [--row-by-row]\n");
    return 2;
  }
  shared_types::log::Options log;
  // The writer's slow-mutation warnings would bury the table.
  log.default_filter = "warn,db::writer=error";
  shared_types::log::init(log);

  fixture_gen::TempDir dir("scan-bench");
  const fs::path root = library ? fs::absolute(*library) : dir / "music";
  if (!fs::exists(root)) {
    fs::create_directories(root);
    const auto made = std::chrono::steady_clock::now();
    auto mix = generate(root, files, sparse, composers);
    if (!mix) {
      std::fprintf(stderr, "library: %s\n", mix.error().c_str());
      return 1;
    }
    std::printf("library: %zu files (%zu WAV, %zu FLAC, %zu DSF) written in %.1f s\n", files, mix->wav, mix->flac,
                mix->dsf, std::chrono::duration<double>(std::chrono::steady_clock::now() - made).count());
  } else {
    std::printf("library: %s as it is\n", root.string().c_str());
  }
  if (generate_only) return 0;

  const fs::path data_dir = data ? *data : dir / "data";
  fs::create_directories(data_dir);
  if (btree_pages && !bench::btree_pages::install()) {
    std::fprintf(stderr, "the counting VFS could not be installed\n");
    return 1;
  }
  // As the scanner program opens it: the server has migrated the file.
  if (auto migrated = db::migrate(data_dir / "corvantique.db"); !migrated) {
    std::fprintf(stderr, "database: %s\n", migrated.error().text().c_str());
    return 1;
  }
  auto opened = db::open_scanner(data_dir / "corvantique.db");
  if (!opened) {
    std::fprintf(stderr, "database: %s\n", opened.error().text().c_str());
    return 1;
  }
  db::Db& db = *opened;
  // A new file's stored counts are built at once: it has no tracks.
  db.wait_for_counts();
  auto known_path = db.pool().read([&](db::Connection& c) {
    return c.fetch_optional<std::string>("SELECT id FROM library_paths WHERE path = ?", root.string());
  });
  if (!known_path) {
    std::fprintf(stderr, "database: %s\n", known_path.error().text().c_str());
    return 1;
  }
  const std::string path_id = known_path->value_or(shared_types::new_id("lp"));
  if (!*known_path && !execute(db, [&](db::Connection& c) {
        return c.execute(
            "INSERT INTO library_paths (id, path, enabled, added_at, fs_case_sensitive, match_path) VALUES (?, ?, 1, "
            "?, 0, ?)",
            path_id, root.string(), shared_types::now_utc(), path_id);
      }))
    return 1;
  const scanner::pipeline::ImageStore images{data_dir / "images", data_dir / "transcode"};
  // Outlives the writer, which may still step statements as it closes.
  static StatementClock statement_clock;
  if (statements && !execute(db, [&](db::Connection& c) -> tl::expected<void, db::DbError> {
        sqlite3_trace_v2(c.raw(), SQLITE_TRACE_PROFILE, &StatementClock::on_trace, &statement_clock);
        return {};
      }))
    return 1;

  std::printf("%-14s %8s %8s %7s %9s %10s %14s\n", "stage", "seen", "changed", "errors", "seconds", "files/s",
              "peak RSS KiB");
  std::vector<PhaseClock> phases(stages.size(), PhaseClock(writer_clock(db)));
  std::vector<double> cpu(stages.size()), writer_cpu(stages.size());
  std::vector<std::int64_t> read_misses(stages.size());
  std::vector<long long> sqlite_peak(stages.size());
  std::vector<Held> writer_held(stages.size()), reader_held(stages.size());
  std::vector<db::counts::SettleCounters> settled(stages.size());
  for (std::size_t n = 0; n < std::size(stages); ++n) {
    const Stage& stage = stages[n];
    const std::string job_id = shared_types::new_id("sj");
    if (!execute(db, [&](db::Connection& c) {
          return c.execute(
              "INSERT INTO scan_jobs (id, library_path_id, state, phase, started_at, mode) VALUES (?, ?, 'queued', "
              "'walking', ?, ?)",
              job_id, path_id, shared_types::now_utc(), stage.mode);
        }))
      return 1;
    bench::reset_peak_rss();
    bench::btree_pages::reset();
    reader_misses(db);
    sqlite3_memory_highwater(1);
    const auto start = std::chrono::steady_clock::now();
    phases[n].start();
    db::counts::take_settle_counters();
    const double cpu_start = cpu_seconds();
    const double writer_start = writer_cpu_seconds(db);
    // With --btree-pages each phase gets its own table, printed as the next
    // one begins.
    const fs::path db_file = fs::canonical(data_dir / "corvantique.db");
    scanner::pipeline::ScanPhase shown = scanner::pipeline::ScanPhase::walking;
    auto show_phase = [&] {
      std::printf("\n%s, %s, by b-tree:\n%s", stage.name, std::string(scanner::pipeline::phase_text(shown)).c_str(),
                  bench::btree_pages::report(db_file).c_str());
      bench::btree_pages::reset();
    };
    scanner::pipeline::RunOptions options;
    options.first_fill = !row_by_row;
    auto summary = scanner::pipeline::run_job(
        db.pool(), db.writer(), images, job_id,
        [&](const auto& p) {
          phases[n].see(p);
          if (btree_pages && p.phase != shown) {
            show_phase();
            shown = p.phase;
          }
        },
        std::move(options));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    phases[n].close_phase();
    cpu[n] = cpu_seconds() - cpu_start;
    writer_cpu[n] = writer_cpu_seconds(db) - writer_start;
    settled[n] = db::counts::take_settle_counters();
    read_misses[n] = reader_misses(db);
    sqlite_peak[n] = sqlite3_memory_highwater(1) / 1024;
    auto held = [](db::Connection& c) -> tl::expected<Held, db::DbError> { return held_by(c); };
    if (auto w = db.writer().call(held)) writer_held[n] = *w;
    if (auto r = db.pool().read(held)) reader_held[n] = *r;
    if (!summary) {
      std::fprintf(stderr, "%s: %s\n", stage.name, summary.error().text().c_str());
      return 1;
    }
    std::printf("%-14s %8lld %8lld %7lld %9.2f %10.0f %14ld\n", stage.name, static_cast<long long>(summary->files_seen),
                static_cast<long long>(summary->files_changed), static_cast<long long>(summary->errors), seconds,
                summary->files_seen / seconds, bench::peak_rss_kib());
    if (summary->state != db::library::ScanJobState::finished) {
      std::fprintf(stderr, "%s: the job did not finish\n", stage.name);
      return 1;
    }
    if (btree_pages) show_phase();
    if (statements) statement_clock.print(stage.name);
  }
  auto rows = db.pool().read([](db::Connection& c) -> tl::expected<std::string, db::DbError> {
    auto tracks = c.fetch_one<std::int64_t>("SELECT count(*) FROM tracks");
    if (!tracks) return tl::unexpected(tracks.error());
    auto albums = c.fetch_one<std::int64_t>("SELECT count(*) FROM albums");
    if (!albums) return tl::unexpected(albums.error());
    return std::to_string(*tracks) + " tracks in " + std::to_string(*albums) + " albums";
  });
  if (!rows) {
    std::fprintf(stderr, "database: %s\n", rows.error().text().c_str());
    return 1;
  }
  // A table's title and its row of phase names.
  const auto print_header = [](const char* title) {
    std::printf("%s\n%-14s", title, "stage");
    for (std::size_t k = 0; k < PhaseClock::kPhases; ++k)
      std::printf(" %9s",
                  std::string(scanner::pipeline::phase_text(static_cast<scanner::pipeline::ScanPhase>(k))).c_str());
    std::printf("\n");
  };
  std::printf("library after the scans: %s\n\n", rows->c_str());
  print_header("seconds by phase");
  for (std::size_t n = 0; n < std::size(stages); ++n) {
    std::printf("%-14s", stages[n].name);
    for (double t : phases[n].seconds()) std::printf(" %9.2f", t);
    std::printf("\n");
  }
  // Cores kept busy in each phase: processor seconds of all threads over the
  // phase's wall time (a phase that overlaps another, such as the probing
  // under the walk, is charged to the one the progress names).
  std::printf("\n");
  print_header("cores used by phase (cpu seconds / seconds)");
  for (std::size_t n = 0; n < std::size(stages); ++n) {
    std::printf("%-14s", stages[n].name);
    for (std::size_t k = 0; k < PhaseClock::kPhases; ++k) {
      const double t = phases[n].seconds()[k];
      if (t > 0)
        std::printf(" %9.2f", phases[n].cpu()[k] / t);
      else
        std::printf(" %9s", "-");
    }
    std::printf("\n");
  }
  std::printf("\n");
  print_header("the writer thread's cpu seconds by phase");
  for (std::size_t n = 0; n < std::size(stages); ++n) {
    std::printf("%-14s", stages[n].name);
    for (double t : phases[n].writer_cpu()) std::printf(" %9.2f", t);
    std::printf("\n");
  }
  std::printf("\ncpu seconds (user+system): all threads, the writer's thread / pages the read connection fetched\n");
  for (std::size_t n = 0; n < std::size(stages); ++n)
    std::printf("%-14s %9.2f %9.2f %12lld\n", stages[n].name, cpu[n], writer_cpu[n],
                static_cast<long long>(read_misses[n]));
  std::printf("\nstored counts kept: commits, seconds in all, milliseconds in the costliest commit\n");
  for (std::size_t n = 0; n < std::size(stages); ++n)
    std::printf("%-14s %9lld %9.3f %9.1f\n", stages[n].name, static_cast<long long>(settled[n].runs),
                static_cast<double>(settled[n].nanoseconds) / 1e9,
                static_cast<double>(settled[n].max_nanoseconds) / 1e6);
  std::printf("\nKiB: SQLite's peak / at the end: writer cache, writer statements, reader cache, reader statements\n");
  for (std::size_t n = 0; n < std::size(stages); ++n)
    std::printf("%-14s %9lld %9lld %9lld %9lld %9lld\n", stages[n].name, sqlite_peak[n], writer_held[n].cache,
                writer_held[n].statements, reader_held[n].cache, reader_held[n].statements);
  std::printf("\nstatements / pages written / pages read by phase\n");
  for (std::size_t n = 0; n < std::size(stages); ++n) {
    std::printf("%-14s", stages[n].name);
    for (const auto& w : phases[n].work())
      std::printf(" %llu/%llu/%llu", static_cast<unsigned long long>(w.statements),
                  static_cast<unsigned long long>(w.pages_written), static_cast<unsigned long long>(w.pages_read));
    std::printf("\n");
  }
  // The writer's copier must be done with the counting VFS before exit
  // tears its registry down.
  std::move(db).close();
  return 0;
}
