// How long one writer job of the stored counts' one-time build holds the
// writer on a large catalogue, for the step it takes now beside a larger
// one, built over the same rows in the same run, round by round in turn.
//
//   counts_build_bench --data DIR [--tracks N] [--steps 2000,5000] [--rounds R]
//
// DIR holds the catalogue (made there by the scan's own apply when it holds
// no database yet, default 200,000 tracks). Before each build the counts are
// put back as the migration that introduced them leaves them: stored counts
// emptied, the views counting from the rows, the build at its start. Each
// step is timed as its submitter sees it (the wall time other writer jobs
// would wait behind it) and by the writer thread's processor time, which
// the other processes on a loaded machine do not stretch.

#include "library_gen.hpp"

#include "db/counts.hpp"
#include "db/db.hpp"
#include "db/migrate.hpp"
#include "db/transaction.hpp"
#include "shared_types/log.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

double thread_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The migration's own statements that start the build: from its first
// write of counts_build up to its first trigger.
tl::expected<std::string, std::string> build_start_sql() {
  for (const db::Migration& m : db::migrations::embedded()) {
    const std::string_view sql = m.sql;
    const auto from = sql.find("INSERT INTO counts_build");
    const auto to = sql.find("CREATE TRIGGER", from);
    if (from != std::string_view::npos && to != std::string_view::npos) return std::string(sql.substr(from, to - from));
  }
  return tl::unexpected(std::string("no migration starts the stored counts' build"));
}

tl::expected<void, db::DbError> restart_build(db::Connection& c, const std::string& start) {
  auto tx = db::Transaction::begin(c);
  if (!tx) return tl::unexpected(tx.error());
  if (auto r = c.execute_script("DELETE FROM artist_tally; DELETE FROM album_tally; DELETE FROM artist_album_ties; "
                                "DELETE FROM counts_build; DROP VIEW artist_counts; DROP VIEW album_counts; "
                                "DROP VIEW artist_albums; " +
                                start);
      !r)
    return r;
  return tx->commit();
}

struct Step {
  double wall_ms = 0;
  double cpu_ms = 0;
};

struct Figures {
  double min = 0, median = 0, max = 0;
};

Figures figures(std::vector<double> v) {
  if (v.empty()) return {};
  std::sort(v.begin(), v.end());
  return {v.front(), v[v.size() / 2], v.back()};
}

}  // namespace

int main(int argc, char** argv) {
  library_gen::Shape shape;
  std::string data;
  std::vector<std::int64_t> steps{2000, 5000};
  int rounds = 2;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--data") == 0) {
      data = argv[i + 1];
    } else if (std::strcmp(argv[i], "--tracks") == 0) {
      shape.tracks = std::strtoul(argv[i + 1], nullptr, 10);
    } else if (std::strcmp(argv[i], "--rounds") == 0) {
      rounds = std::max(1, std::atoi(argv[i + 1]));
    } else if (std::strcmp(argv[i], "--steps") == 0) {
      steps.clear();
      for (const char* at = argv[i + 1]; *at;) {
        char* end = nullptr;
        steps.push_back(std::strtoll(at, &end, 10));
        at = *end == ',' ? end + 1 : end;
        if (steps.back() <= 0) return 2;
      }
    }
  }
  if (data.empty() || shape.tracks == 0 || steps.empty()) {
    std::fprintf(stderr, "usage: counts_build_bench --data DIR [--tracks N] [--steps 2000,5000] [--rounds R]\n");
    return 2;
  }
  shared_types::log::Options log;
  // Every step is a slow mutation by the writer's measure: the table is the report.
  log.default_filter = "warn,db::writer=error";
  shared_types::log::init(log);
  auto made = library_gen::make_data_dir(data, shape);
  if (!made) {
    std::fprintf(stderr, "%s\n", made.error().c_str());
    return 1;
  }
  auto start = build_start_sql();
  if (!start) {
    std::fprintf(stderr, "%s\n", start.error().c_str());
    return 1;
  }
  // The build open starts is left to finish; every build below is the bench's.
  db::OpenOptions options;
  options.count_step = 1'000'000'000;
  auto opened = db::open(db::database_path(data), options);
  if (!opened) {
    std::fprintf(stderr, "database: %s\n", opened.error().text().c_str());
    return 1;
  }
  db::Db& db = *opened;
  db.wait_for_counts();
  auto tracks = db.pool().read(
      [](db::Connection& c) { return c.fetch_one<std::int64_t>("SELECT count(*) FROM tracks"); });
  if (!tracks) return 1;
  std::printf("catalogue: %lld tracks in %s\n", static_cast<long long>(*tracks), data.c_str());

  std::vector<std::vector<Step>> taken(steps.size());
  std::vector<double> whole(steps.size());
  for (int round = 0; round < rounds; ++round) {
    for (std::size_t k = 0; k < steps.size(); ++k) {
      if (auto r = db.writer().call([&](db::Connection& c) { return restart_build(c, *start); }); !r) {
        std::fprintf(stderr, "restart: %s\n", r.error().text().c_str());
        return 1;
      }
      const auto began = std::chrono::steady_clock::now();
      for (bool done = false; !done;) {
        const auto sent = std::chrono::steady_clock::now();
        double cpu = 0;
        auto step = db.writer().call([&](db::Connection& c) -> tl::expected<bool, db::DbError> {
          const double cpu_start = thread_cpu_seconds();
          auto tx = db::Transaction::begin(c);
          if (!tx) return tl::unexpected(tx.error());
          auto d = db::counts::build_step(c, steps[k]);
          if (!d) return d;
          if (auto r = tx->commit(); !r) return tl::unexpected(r.error());
          cpu = thread_cpu_seconds() - cpu_start;
          return *d;
        });
        if (!step) {
          std::fprintf(stderr, "step: %s\n", step.error().text().c_str());
          return 1;
        }
        done = *step;
        taken[k].push_back(
            {std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - sent).count(), cpu * 1000});
      }
      whole[k] += std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    }
  }

  std::printf("\n%8s %6s %24s %24s %10s\n", "tracks", "jobs", "ms a job min/med/max", "cpu ms min/med/max", "build s");
  std::vector<Figures> walls;
  for (std::size_t k = 0; k < steps.size(); ++k) {
    std::vector<double> wall, cpu;
    for (const Step& s : taken[k]) {
      wall.push_back(s.wall_ms);
      cpu.push_back(s.cpu_ms);
    }
    const Figures w = figures(wall), c = figures(cpu);
    walls.push_back(w);
    std::printf("%8lld %6zu %8.1f/%6.1f/%8.1f %8.1f/%6.1f/%8.1f %10.2f\n", static_cast<long long>(steps[k]),
                taken[k].size() / static_cast<std::size_t>(rounds), w.min, w.median, w.max, c.min, c.median, c.max,
                whole[k] / rounds);
  }
  for (std::size_t k = 1; k < steps.size(); ++k)
    std::printf("longest job, %lld tracks against %lld: %.2f\n", static_cast<long long>(steps[0]),
                static_cast<long long>(steps[k]), walls[0].max / walls[k].max);
  std::printf("aim: the longest job of a step under 500 ms\n");
  std::move(db).close();
  return 0;
}
