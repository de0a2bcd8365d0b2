#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <future>
#include <sstream>

#include <nlohmann/json.hpp>

#include "args.hpp"
#include "cover_pipeline/key.hpp"
#include "covers_fixture.hpp"
#include "pictures.hpp"
#include "progress.hpp"
#include "scanner/covers/store.hpp"
#include "shared_types/id.hpp"
#include "shared_types/process.hpp"
#include "shared_types/time.hpp"

namespace corvantique_scanner {
namespace {

namespace fs = std::filesystem;
namespace process = shared_types::process;
using scanner::pipeline::ScanPhase;
using scanner::pipeline::ScanProgress;

TEST(ScannerArgs, Table) {
  struct Case {
    std::vector<std::string> args;
    std::optional<ScannerArgs> parsed;
    std::string error;
  };
  const Case cases[] = {
      {{}, {}, "не задан аргумент db"},
      {{"--db", "x.db"}, {}, "не задан аргумент job"},
      {{"--job", "1", "--db"}, {}, "не задан аргумент db"},
      {{"--db", "--job", "5"}, {}, "неизвестный аргумент 5"},
      {{""}, {}, "неизвестный аргумент "},
      {{"--db=x.db", "--job", "1"}, {}, "неизвестный аргумент --db=x.db"},
      {{"--DB", "x.db", "--job", "1"}, {}, "неизвестный аргумент --DB"},
      {{"--db", "x.db", "--job"}, {}, "не задан аргумент job"},
      {{"--db", "a.db", "--db", "b.db", "--job", "j"}, ScannerArgs{"b.db", "j"}, ""},
      {{"--job", "--db", "--db", ""}, ScannerArgs{"", "--db"}, ""},
  };
  for (const auto& c : cases) {
    const auto result = parse_args(c.args);
    SCOPED_TRACE(testing::PrintToString(c.args));
    if (c.parsed) {
      ASSERT_TRUE(result.has_value()) << result.error().text();
      EXPECT_EQ(result->db, c.parsed->db);
      EXPECT_EQ(result->job, c.parsed->job);
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().text(), c.error);
      EXPECT_EQ(result.error().exit_status(), 2);
    }
  }
}

TEST(ScannerArgs, ErrorTextsAndStatuses) {
  using S = db::library::ScanJobState;
  const std::pair<ScannerError, std::pair<std::string, int>> cases[] = {
      {ScannerError::job_closed(S::cancelled), {"задача закрыта состоянием Cancelled", 5}},
      {ScannerError::job_closed(S::failed), {"задача закрыта состоянием Failed", 5}},
      {ScannerError::database(db::DbError::writer_stopped()), {"база: писатель остановлен", 3}},
      {ScannerError::scan(scanner::pipeline::PipelineError{scanner::pipeline::PipelineError::Kind::JobNotFound, {}, "sj_1"}),
       {"скан: задача скана sj_1 не найдена", 4}},
      {ScannerError::stdout_closed(), {"stdout закрыт сервером — прогресс дальше не пишется", 6}},
  };
  for (const auto& [error, expected] : cases) {
    EXPECT_EQ(error.text(), expected.first);
    EXPECT_EQ(error.exit_status(), expected.second);
  }
}

TEST(ProgressLines, CompactMembersInOrder) {
  ScanProgress record{"sj_1", std::nullopt, ScanPhase::Probing, 7, 3, 5, -1, false};
  EXPECT_EQ(*progress_line(record),
            "{\"jobId\":\"sj_1\",\"phase\":\"probing\",\"filesSeen\":7,\"filesChanged\":3,\"filesTotal\":7,"
            "\"errors\":-1,\"finished\":false}\n");
  record = {"a\"b\\c", "lp_\n1", ScanPhase::Folders, 0, 0, 9, 0, true};
  EXPECT_EQ(*progress_line(record),
            "{\"jobId\":\"a\\\"b\\\\c\",\"pathId\":\"lp_\\n1\",\"phase\":\"folders\",\"filesSeen\":0,"
            "\"filesChanged\":0,\"filesTotal\":9,\"errors\":0,\"finished\":true}\n");
  record.job_id = "\xff";
  const auto refused = progress_line(record);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().rfind("прогресс не сериализуется: ", 0), 0u);
}

TEST(ProgressLines, ClosedPipeSetsTheFlagAndLaterLinesAreTried) {
  std::signal(SIGPIPE, SIG_IGN);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ProgressOutput output(fds[1]);
  const ScanProgress record{"sj", std::nullopt, ScanPhase::Walking, 0, 0, 0, 0, false};
  output.progress_callback(record);
  EXPECT_FALSE(output.failed());
  ::close(fds[0]);
  EXPECT_FALSE(output.write_progress(record).has_value());
  output.progress_callback(record);
  EXPECT_TRUE(output.failed());
  ::close(fds[1]);
}

// --- the program itself -----------------------------------------------------

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

fs::path scanner_program() {
  if (const char* bin = std::getenv("CORVANTIQUE_TEST_BIN"); bin && *bin) return fs::path(bin) / "corvantique-scanner";
  return SCANNER_PROGRAM;
}

Outcome run_scanner(const std::vector<std::string>& args, std::vector<std::pair<std::string, std::string>> env = {},
                    bool close_stdout_early = false) {
  process::Options options;
  options.env = std::move(env);
  auto child = process::spawn(scanner_program().string(), args, options);
  EXPECT_TRUE(child.has_value());
  if (!child) return {};
  Outcome outcome;
  const int out_fd = child->take_stdout();
  const int err_fd = child->take_stderr();
  auto err = std::async(std::launch::async, [err_fd] { return process::read_to_end(err_fd); });
  if (close_stdout_early) {
    // Like `| head -n1`: take the first line, then go away.
    char c = 0;
    while (::read(out_fd, &c, 1) == 1) {
      outcome.out.push_back(c);
      if (c == '\n') break;
    }
    ::close(out_fd);
  } else {
    outcome.out = process::read_to_end(out_fd);
  }
  outcome.err = err.get();
  auto status = child->wait();
  outcome.status = status ? *status : -1;
  return outcome;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(ScannerProgram, ArgumentTable) {
  covers_fixture::Library lib;
  const std::string db = lib.db_path().string();
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string text;  // in the error line on standard error (text fields are quoted)
  };
  const Case cases[] = {
      {{}, 2, "error=\"не задан аргумент db\""},
      {{"--db", db}, 2, "error=\"не задан аргумент job\""},
      {{"--job", "1", "--db"}, 2, "error=\"не задан аргумент db\""},
      {{"--db", "--job", "5"}, 2, "error=\"неизвестный аргумент 5\""},
      {{""}, 2, "error=\"неизвестный аргумент \""},
      {{"--db=" + db, "--job", "1"}, 2, "error=\"неизвестный аргумент --db=" + db + "\""},
      {{"--DB", db, "--job", "1"}, 2, "error=\"неизвестный аргумент --DB\""},
      {{"--db", (lib.dir() / "absent.db").string(), "--job", "1"}, 3, "error=\"база: запрос к SQLite: "},
      {{"--db", (lib.dir() / "no/such/dir/x.db").string(), "--job", "1"}, 3, "error=\"база: "},
      {{"--db", db, "--job", "sj_unknown"}, 4, "error=\"скан: задача скана sj_unknown не найдена\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const auto outcome = run_scanner(c.args, {{"NO_COLOR", "1"}});
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.out, "");  // failures never reach standard output
    EXPECT_NE(outcome.err.find("сканер завершился ошибкой"), std::string::npos) << outcome.err;
    EXPECT_NE(outcome.err.find(c.text), std::string::npos) << outcome.err;
    EXPECT_EQ(outcome.err.find("скан завершён"), std::string::npos);
  }
  EXPECT_FALSE(fs::exists(lib.dir() / "absent.db"));  // never a new empty database

  for (const auto& args : {std::vector<std::string>{"--db", db, "--job", "x", "-V"},
                           std::vector<std::string>{"--db", "-V"}, std::vector<std::string>{"--bogus", "--version"}}) {
    const auto outcome = run_scanner(args);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.out, "corvantique-scanner 0.2.1+9df6602\n");
    EXPECT_EQ(outcome.err, "");
  }
}

// A generated library: an album whose FLAC file carries the front cover, an
// album with the same bytes as cover.jpg, a broken embedded picture and an
// oversized sidecar.
class ScannerJob : public testing::Test {
 protected:
  covers_fixture::Library lib;
  fs::path music = lib.dir() / "music";
  cover_pictures::Bytes front = cover_pictures::jpeg(700, 700, 30, 60, 90);
  std::string job;

  void SetUp() override {
    covers_fixture::flac(music / "Artist/Embedded/01.flac", {{3, front}});
    covers_fixture::flac(music / "Artist/Embedded/02.flac", {{3, front}});
    covers_fixture::flac(music / "Artist/Sidecar/01.flac");
    cover_pictures::write_file(music / "Artist/Sidecar/cover.jpg", front);
    covers_fixture::flac(music / "Artist/Broken/01.flac", {{3, cover_pictures::Bytes{'n', 'o', 'p', 'e'}}});
    cover_pictures::Bytes huge = cover_pictures::jpeg(8, 8);
    huge.resize(17 * 1024 * 1024, 0);
    cover_pictures::write_file(music / "Artist/Broken/back.jpg", huge);
    const std::string path_id = lib.add_path(music);
    job = shared_types::new_id("sj");
    lib.exec("INSERT INTO scan_jobs (id, library_path_id, state, phase, started_at, mode) VALUES ('" + job + "', '" +
             path_id + "', 'queued', 'walking', '" + shared_types::now_utc() + "', 'full')");
  }
};

TEST_F(ScannerJob, RunsToTheEndWithProgressLinesAndCovers) {
  const auto outcome = run_scanner({"--db", lib.db_path().string(), "--job", job}, {{"NO_COLOR", "1"}});
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  const auto lines = lines_of(outcome.out);
  ASSERT_GE(lines.size(), 3u);
  const std::vector<std::string> order{"jobId", "pathId", "phase", "filesSeen", "filesChanged",
                                       "filesTotal", "errors", "finished"};
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const auto value = nlohmann::ordered_json::parse(lines[i]);
    std::vector<std::string> keys;
    for (const auto& item : value.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, order) << lines[i];
    EXPECT_EQ(value.dump(), lines[i]);  // compact
    EXPECT_EQ(value["jobId"], job);
    EXPECT_GE(value["filesTotal"].get<std::int64_t>(), value["filesSeen"].get<std::int64_t>());
    EXPECT_EQ(value["finished"].get<bool>(), i + 1 == lines.size());
  }
  EXPECT_EQ(outcome.out.back(), '\n');
  EXPECT_EQ(outcome.err.find('\x1b'), std::string::npos);  // NO_COLOR
  EXPECT_NE(outcome.err.find("скан завершён"), std::string::npos);
  EXPECT_NE(outcome.err.find("обложки собраны"), std::string::npos);

  EXPECT_EQ(lib.texts("SELECT state FROM scan_jobs"), std::vector<std::string>{"finished"});
  // One picture for both albums, linked by tag and by sidecar.
  const std::string key = cover_pipeline::sha256_hex(front);
  EXPECT_EQ(lib.texts("SELECT a.title || ' ' || l.role || ' ' || l.source FROM album_images l JOIN albums a ON a.id "
                      "= l.album_id JOIN images i ON i.id = l.image_id WHERE i.sha256 = '" + key +
                      "' ORDER BY a.title"),
            (std::vector<std::string>{"Embedded cover tag", "Sidecar cover sidecar"}));
  EXPECT_TRUE(fs::exists(lib.dir() / "images" / key.substr(0, 2) / (key + ".jpg")));
  for (const char* size : {"64", "256", "512"}) {
    EXPECT_TRUE(fs::exists(lib.dir() / "images" / key.substr(0, 2) / (key + "-" + size + ".jpg"))) << size;
  }
  EXPECT_EQ(lib.count("SELECT COUNT(*) FROM image_variants v JOIN images i ON i.id = v.image_id WHERE i.sha256 = '" +
                      key + "' AND v.status = 'ready'"),
            3);
  // The broken picture was counted, the oversized sidecar refused, the scan went on.
  EXPECT_NE(outcome.err.find("failed=1"), std::string::npos) << outcome.err;
  EXPECT_NE(outcome.err.find("sidecar больше потолка — пропущен"), std::string::npos);
  EXPECT_EQ(lib.count("SELECT COUNT(*) FROM images"), 1);
}

TEST_F(ScannerJob, ClosedStandardOutputEndsWithStatusSix) {
  const auto outcome = run_scanner({"--db", lib.db_path().string(), "--job", job}, {}, true);
  EXPECT_EQ(outcome.status, 6) << outcome.err;
  EXPECT_EQ(lines_of(outcome.out).size(), 1u);
  EXPECT_NE(outcome.err.find("stdout закрыт сервером — прогресс дальше не пишется"), std::string::npos);
  EXPECT_NE(outcome.err.find("скан завершён"), std::string::npos);  // the scan itself ran to its end
  EXPECT_EQ(lib.texts("SELECT state FROM scan_jobs"), std::vector<std::string>{"finished"});
}

}  // namespace
}  // namespace corvantique_scanner
