#include "shared_types/version.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <future>
#include <iterator>
#include <mutex>
#include <sstream>
#include <sys/stat.h>
#include <thread>

#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include "args.hpp"
#include "cover_pipeline/key.hpp"
#include "fixture_gen/dop_wav.hpp"
#include "fixture_gen/frozen_probe.hpp"
#include "fixture_gen/legacy_text.hpp"
#include "fixture_gen/read_race.hpp"
#include "fixture_gen/temp_dir.hpp"
#include "covers_fixture.hpp"
#include "pictures.hpp"
#include "progress.hpp"
#include "scanner/covers/store.hpp"
#include "shared_types/id.hpp"
#include "platform/process.hpp"
#include "shared_types/text.hpp"
#include "shared_types/time.hpp"
#include "shared_types/wire/scan_progress.hpp"
#include "tag_fixtures.hpp"

namespace corvantique_scanner {
namespace {

namespace fs = std::filesystem;
namespace process = platform::process;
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
      {ScannerError::scan(
           scanner::pipeline::PipelineError{scanner::pipeline::PipelineError::Kind::JobNotFound, {}, "sj_1"}),
       {"скан: задача скана sj_1 не найдена", 4}},
      {ScannerError::stdout_closed(), {"stdout закрыт сервером — прогресс дальше не пишется", 6}},
  };
  for (const auto& [error, expected] : cases) {
    EXPECT_EQ(error.text(), expected.first);
    EXPECT_EQ(error.exit_status(), expected.second);
  }
}

TEST(ProgressLines, CompactMembersInOrder) {
  ScanProgress record{"sj_1", std::nullopt, ScanPhase::probing, 7, 3, 5, -1, false};
  EXPECT_EQ(*progress_line(record),
            "{\"jobId\":\"sj_1\",\"phase\":\"probing\",\"filesSeen\":7,\"filesChanged\":3,\"filesTotal\":7,"
            "\"errors\":-1,\"finished\":false}\n");
  record = {"a\"b\\c", "lp_\n1", ScanPhase::folders, 0, 0, 9, 0, true};
  EXPECT_EQ(*progress_line(record),
            "{\"jobId\":\"a\\\"b\\\\c\",\"pathId\":\"lp_\\n1\",\"phase\":\"folders\",\"filesSeen\":0,"
            "\"filesChanged\":0,\"filesTotal\":9,\"errors\":0,\"finished\":true}\n");
  record.job_id = "\xff";
  const auto refused = progress_line(record);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().rfind("прогресс не сериализуется: ", 0), 0u);
}

// The lines (or refusals) that the JSON library that wrote them before gave
// for the same records: the same bytes, the same texts.
TEST(ProgressLines, AsTheyWereWrittenBefore) {
  using P = ScanPhase;
  const std::pair<ScanProgress, std::string_view> cases[] = {
      {{"sj_1", std::nullopt, P::walking, 0, 0, 0, 0, false},
       R"~(+{"jobId":"sj_1","phase":"walking","filesSeen":0,"filesChanged":0,"filesTotal":0,"errors":0,"finished":false}
)~"},
      {{"a\"b\\c/\x7f\x01\x1f\b\f\n\r\tЁж", std::string(""), P::images, -5, 9223372036854775807LL,
        -9223372036854775807LL - 1, 3, true},
       "+{\"jobId\":\"a\\\"b\\\\c/\x7f\\u0001\\u001f\\b\\f\\n\\r\\tЁж\",\"pathId\":\"\",\"phase\":\"images\","
       "\"filesSeen\":-5,\"filesChanged\":9223372036854775807,\"filesTotal\":-5,\"errors\":3,\"finished\":true}\n"},
      {{"sj", std::string("\xff"), P::folders, 1, 1, 1, 1, true},
       "-прогресс не сериализуется: [json.exception.type_error.316] invalid UTF-8 byte at index 0: 0xFF"},
      {{"\xc3\x28", std::nullopt, P::folders, 1, 1, 1, 1, true},
       "-прогресс не сериализуется: [json.exception.type_error.316] invalid UTF-8 byte at index 1: 0x28"},
      {{"ok\xe0\x80", std::nullopt, P::folders, 1, 1, 1, 1, true},
       "-прогресс не сериализуется: [json.exception.type_error.316] invalid UTF-8 byte at index 3: 0x80"},
      {{"ok", std::string("ab\xe2\x82"), P::folders, 1, 1, 1, 1, true},
       "-прогресс не сериализуется: [json.exception.type_error.316] incomplete UTF-8 string; last byte: 0x82"},
      {{"\xed\xa0\x80", std::nullopt, P::folders, 1, 1, 1, 1, true},
       "-прогресс не сериализуется: [json.exception.type_error.316] invalid UTF-8 byte at index 1: 0xA0"},
      {{"\xc0\xaf", std::nullopt, P::folders, 1, 1, 1, 1, true},
       "-прогресс не сериализуется: [json.exception.type_error.316] invalid UTF-8 byte at index 0: 0xC0"},
      {{"\xf4\x90\x80\x80", std::nullopt, P::folders, 1, 1, 1, 1, true},
       "-прогресс не сериализуется: [json.exception.type_error.316] invalid UTF-8 byte at index 1: 0x90"},
      {{"x\x80y", std::nullopt, P::folders, 1, 1, 1, 1, true},
       "-прогресс не сериализуется: [json.exception.type_error.316] invalid UTF-8 byte at index 1: 0x80"},
      {{"\xef\xbf\xbd", std::nullopt, P::cleaning, 7, 2, 3, 0, false},
       "+{\"jobId\":\"\xef\xbf\xbd\",\"phase\":\"cleaning\",\"filesSeen\":7,\"filesChanged\":2,\"filesTotal\":7,"
       "\"errors\":0,\"finished\":false}\n"},
  };
  for (const auto& [record, want] : cases) {
    const auto line = progress_line(record);
    EXPECT_EQ(line ? "+" + *line : "-" + line.error(), want) << record.job_id;
  }
}

// What the scanner program writes, the server's reader reads back the same.
TEST(ProgressLines, ReadBackEqual) {
  const ScanProgress cases[] = {
      {"sj_7", std::string("lp_\"2\"/Ёж"), ScanPhase::cleaning, 41, 5, 90, 2, false},
      {"sj_8", std::nullopt, ScanPhase::folders, 0, 0, 0, -3, true},
  };
  for (const auto& written : cases) {
    auto line = progress_line(written);
    ASSERT_TRUE(line);
    ASSERT_EQ(line->back(), '\n');
    line->pop_back();
    auto got = shared_types::wire::read_scan_progress(*line);
    ASSERT_TRUE(got) << *line << "\n" << got.error().message;
    EXPECT_EQ(*got, written) << *line;
  }
}

TEST(ProgressLines, ClosedPipeSetsTheFlagAndLaterLinesAreTried) {
  std::signal(SIGPIPE, SIG_IGN);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ProgressOutput output(fds[1]);
  const ScanProgress record{"sj", std::nullopt, ScanPhase::walking, 0, 0, 0, 0, false};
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
  long peak_kib = -1;  // the child's VmHWM as last seen while it ran
};

long peak_kib_of(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return -1;
}

fs::path scanner_program() {
  if (const char* bin = std::getenv("CORVANTIQUE_TEST_BIN"); bin && *bin) return fs::path(bin) / "corvantique-scanner";
  return SCANNER_PROGRAM;
}

// `unprivileged`: run as nobody, where the modes of files hold.
Outcome run_scanner(const std::vector<std::string>& args, std::vector<std::pair<std::string, std::string>> env = {},
                    bool close_stdout_early = false, bool unprivileged = false) {
  process::Options options;
  options.env = std::move(env);
  std::string program = scanner_program().string();
  std::vector<std::string> all = args;
  if (unprivileged) {
    all.insert(all.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups", "--", program});
    program = "/usr/bin/setpriv";
  }
  auto child = process::spawn(program, all, options);
  EXPECT_TRUE(child.has_value());
  if (!child) return {};
  Outcome outcome;
  auto out_fd = child->take_stdout();
  auto err_fd = child->take_stderr();
  auto err = std::async(std::launch::async, [err_fd = std::move(err_fd)]() mutable {
    return platform::read_all(err_fd).value_or(std::string());
  });
  // The high-water mark only grows: the last reading before the child ends
  // holds its peak up to then (it ends right after closing its output).
  std::atomic<bool> running{true};
  auto sampler = std::async(std::launch::async, [&running, &outcome, pid = static_cast<pid_t>(child->id())] {
    while (running) {
      if (const long kib = peak_kib_of(pid); kib > outcome.peak_kib) outcome.peak_kib = kib;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  if (close_stdout_early) {
    // Like `| head -n1`: take the first line, then go away.
    char c = 0;
    while (::read(out_fd.native(), &c, 1) == 1) {
      outcome.out.push_back(c);
      if (c == '\n') break;
    }
    out_fd.reset();
  } else {
    outcome.out = platform::read_all(out_fd).value_or(std::string());
  }
  outcome.err = err.get();
  running = false;
  sampler.get();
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
    EXPECT_EQ(outcome.out, "corvantique-scanner 0.2.1+" + std::string(shared_types::revision()) + "\n");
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
  const std::vector<std::string> order{"jobId",        "pathId",     "phase",  "filesSeen",
                                       "filesChanged", "filesTotal", "errors", "finished"};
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
                      "= l.album_id JOIN images i ON i.id = l.image_id WHERE i.sha256 = '" +
                      key + "' ORDER BY a.title"),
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
  // Enough files that the scan writes lines for a second or more after its
  // first: the five of the set-up were all written before the test closed
  // the pipe when the machine was loaded, and the run ended with status 0.
  fixture_gen::dop_wav::Params wav;
  wav.markers = fixture_gen::dop_wav::Markers::None;
  wav.pcm_rate = 44100;
  for (int i = 0; i < 2000; ++i) {
    const fs::path file = music / "Many" / std::to_string(i / 100) / (std::to_string(i) + ".wav");
    fs::create_directories(file.parent_path());
    ASSERT_TRUE(fixture_gen::dop_wav::write(wav, file)) << file;
  }
  const auto outcome = run_scanner({"--db", lib.db_path().string(), "--job", job}, {}, true);
  EXPECT_EQ(outcome.status, 6) << outcome.err;
  EXPECT_EQ(lines_of(outcome.out).size(), 1u);
  EXPECT_NE(outcome.err.find("stdout закрыт сервером — прогресс дальше не пишется"), std::string::npos);
  EXPECT_NE(outcome.err.find("скан завершён"), std::string::npos);  // the scan itself ran to its end
  EXPECT_EQ(lib.texts("SELECT state FROM scan_jobs"), std::vector<std::string>{"finished"});
}

// A folder the scanner cannot list (here: one it has no right to, the
// scanner running as an unprivileged user) holds back only its own files:
// they stay catalogued, while the rest of the path is swept, split and
// marked as usual and the folder is one scan error.
TEST(ScannerWalk, AnUnreadableFolderHoldsBackOnlyWhatLiesUnderIt) {
  if (::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv missing";
  covers_fixture::Library lib;
  const fs::path music = lib.dir() / "music";
  fixture_gen::dop_wav::Params wav;
  wav.markers = fixture_gen::dop_wav::Markers::None;
  wav.pcm_rate = 44100;
  for (const char* rel : {"Open/01.wav", "Open/02.wav", "Locked/03.wav"}) {
    fs::create_directories((music / rel).parent_path());
    ASSERT_TRUE(fixture_gen::dop_wav::write(wav, music / rel)) << rel;
  }
  const std::string path_id = lib.add_path(music);
  auto run = [&](const std::string& mode, bool unprivileged) {
    const std::string job = shared_types::new_id("sj");
    lib.exec("INSERT INTO scan_jobs (id, library_path_id, state, phase, started_at, mode) VALUES ('" + job + "', '" +
             path_id + "', 'queued', 'walking', '" + shared_types::now_utc() + "', '" + mode + "')");
    std::vector<std::string> args = {"--db", lib.db_path().string(), "--job", job};
    std::string program = scanner_program().string();
    if (unprivileged) {
      args.insert(args.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups", "--", program});
      program = "/usr/bin/setpriv";
    }
    auto child = process::spawn(program, args, {});
    EXPECT_TRUE(child.has_value());
    if (!child) return -1;
    auto out_fd = child->take_stdout();
    auto err_fd = child->take_stderr();
    auto err = std::async(std::launch::async, [err_fd = std::move(err_fd)]() mutable {
      return platform::read_all(err_fd).value_or(std::string());
    });
    (void)platform::read_all(out_fd).value_or(std::string());
    const auto status = child->wait();
    const std::string err_text = err.get();
    EXPECT_TRUE(status.has_value() && *status == 0) << err_text;
    return status ? *status : -1;
  };
  ASSERT_EQ(run("full", false), 0);
  ASSERT_EQ(lib.count("SELECT count(*) FROM tracks"), 3);

  // What the second scan should still do everywhere else: mark a deleted
  // file missing and split a new sheet.
  fs::remove(music / "Open/02.wav");
  fixture_gen::dop_wav::Params image = wav;
  image.frames = 44100 * 4;
  fs::create_directories(music / "Cue");
  ASSERT_TRUE(fixture_gen::dop_wav::write(image, music / "Cue/image.wav"));
  std::ofstream(music / "Cue/image.cue") << "TITLE \"Sheet\"\nFILE \"image.wav\" WAVE\n  TRACK 01 AUDIO\n    TITLE "
                                            "\"One\"\n    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n    TITLE \"Two\"\n "
                                            "   INDEX 01 00:02:00\n";
  // Everything is the unprivileged user's but the locked folder.
  for (const auto& entry : fs::recursive_directory_iterator(lib.dir())) ::chown(entry.path().c_str(), 65534, 65534);
  ::chown(lib.dir().c_str(), 65534, 65534);
  ::chown((music / "Locked").c_str(), 0, 0);
  fs::permissions(music / "Locked", fs::perms::owner_all);

  ASSERT_EQ(run("full", true), 0);
  EXPECT_EQ(lib.texts("SELECT relative_path || ' ' || missing FROM media_files WHERE container != 'cue' ORDER BY "
                      "relative_path"),
            (std::vector<std::string>{"Cue/image.wav 0", "Locked/03.wav 0", "Open/01.wav 0", "Open/02.wav 1"}));
  EXPECT_EQ(lib.texts("SELECT title FROM tracks WHERE title IN ('One', 'Two') ORDER BY title"),
            (std::vector<std::string>{"One", "Two"}));
  EXPECT_EQ(lib.count("SELECT count(*) FROM track_streams s JOIN media_files m ON m.id = s.media_file_id WHERE "
                      "m.relative_path = 'Locked/03.wav'"),
            1);
  EXPECT_EQ(lib.texts("SELECT kind FROM scan_errors WHERE resolved_at IS NULL"),
            std::vector<std::string>{"directory_unreadable"});
}

// Other processes read the database throughout repeated scans and rescans:
// no commit may be seen before all of its log frames are in the file, so
// every read succeeds. Plain sqlite3 processes, one after another, and a
// read connection of this process that stays open.
TEST(ScannerReaders, ReadersThroughRepeatedScansMeetNoError) {
  if (::access("/usr/bin/sqlite3", X_OK) != 0) GTEST_SKIP() << "sqlite3 missing";
  covers_fixture::Library lib;
  const fs::path music = lib.dir() / "music";
  constexpr int kFiles = 1500;
  constexpr int kPerArtist = 100;
  ASSERT_TRUE(fixture_gen::dop_wav::write_numbered(music, kFiles, kPerArtist));
  const std::string path_id = lib.add_path(music);
  const std::string query =
      "SELECT count(*), sum(length(t.title)), count(DISTINCT a.id) FROM tracks t JOIN track_streams s ON s.track_id = "
      "t.id JOIN media_files m ON m.id = s.media_file_id JOIN albums a ON a.id = t.album_id;";

  std::atomic<bool> scanning{true};
  std::atomic<int> reads{0};
  fixture_gen::FailedReads failures;
  std::vector<std::thread> readers;
  for (int r = 0; r < 2; ++r) {
    readers.emplace_back([&] {
      while (scanning) {
        if (auto error = fixture_gen::sqlite_cli_read(lib.db_path(), query)) failures.add(std::move(*error));
        ++reads;
      }
    });
  }
  readers.emplace_back([&] {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(lib.db_path().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
      failures.add("open");
      sqlite3_close(db);
      return;
    }
    sqlite3_busy_timeout(db, 5000);
    while (scanning) {
      char* error = nullptr;
      if (sqlite3_exec(db, query.c_str(), nullptr, nullptr, &error) != SQLITE_OK) failures.add(error ? error : "exec");
      sqlite3_free(error);
      ++reads;
    }
    sqlite3_close(db);
  });

  fixture_gen::dop_wav::Params wav;
  wav.markers = fixture_gen::dop_wav::Markers::None;
  wav.pcm_rate = 44100;
  int round = 0;
  for (const char* mode : {"full", "quick", "full", "quick", "full"}) {
    // Each rescan meets changed files, so that it writes as a scan does.
    if (round++ > 0) {
      for (int i = round; i < kFiles; i += 7) {
        wav.frames = 64 + static_cast<std::uint64_t>(round);
        ASSERT_TRUE(fixture_gen::dop_wav::write(wav, fixture_gen::dop_wav::numbered_path(music, i, kPerArtist)));
      }
    }
    const std::string job = shared_types::new_id("sj");
    lib.exec("INSERT INTO scan_jobs (id, library_path_id, state, phase, started_at, mode) VALUES ('" + job + "', '" +
             path_id + "', 'queued', 'walking', '" + shared_types::now_utc() + "', '" + mode + "')");
    const auto outcome = run_scanner({"--db", lib.db_path().string(), "--job", job}, {{"NO_COLOR", "1"}});
    EXPECT_EQ(outcome.status, 0) << mode << ": " << outcome.err;
  }
  scanning = false;
  for (auto& t : readers) t.join();
  EXPECT_GT(reads.load(), 0);
  EXPECT_EQ(failures.size(), 0u) << "the first failed read: " << failures.first();
  EXPECT_EQ(lib.count("SELECT count(*) FROM tracks"), kFiles);
  EXPECT_EQ(lib.texts("PRAGMA integrity_check"), std::vector<std::string>{"ok"});
}

// The catalogue by natural keys, as readers read it: counts, ties, search
// documents and what the index finds, folders, and whether every count and
// the index are built.
std::vector<std::string> catalogue_of(covers_fixture::Library& lib) {
  std::vector<std::string> out;
  const char* queries[] = {
      "SELECT a.group_key || ' ' || c.albums || ' ' || c.tracks || ' ' || c.all_albums || ' ' || c.all_tracks FROM "
      "artists a LEFT JOIN artist_counts c ON c.artist_id = a.id ORDER BY 1",
      "SELECT al.group_key || ' ' || c.tracks || ' ' || COALESCE(c.duration_ms, '-') FROM albums al LEFT JOIN "
      "album_counts c ON c.album_id = al.id ORDER BY 1",
      "SELECT a.group_key || ' ' || al.group_key FROM artist_albums x JOIN artists a ON a.id = x.artist_id JOIN "
      "albums al ON al.id = x.album_id ORDER BY 1",
      "SELECT kind || ' ' || fold FROM search_docs ORDER BY 1",
      "SELECT d.kind || ' ' || d.fold FROM library_fts f JOIN search_docs d ON d.id = f.rowid WHERE library_fts "
      "MATCH '\"title 2\"' ORDER BY 1",
      "SELECT relative_path || ' ' || track_count FROM folders ORDER BY 1",
      "SELECT 'tree ' || (built_version = source_version) FROM folder_tree_state",
      "SELECT 'building ' || count(*) FROM counts_build",
      "SELECT 'fill ' || count(*) FROM settings WHERE key LIKE 'first_fill%'",
      "SELECT 'integrity ' || integrity_check FROM pragma_integrity_check",
      "SELECT 'schema ' || type || ' ' || name || ' ' || sql FROM sqlite_schema WHERE type IN ('table', 'index', "
      "'trigger', 'view') AND sql IS NOT NULL ORDER BY 1",
  };
  for (const char* sql : queries)
    for (std::string& row : lib.texts(sql)) out.push_back(std::move(row));
  return out;
}

// A scanner killed (SIGKILL) or stopped (SIGTERM, as the server stops it)
// while the writer applies a batch: every file that a progress line had
// counted is in the database with its track, and the next scan catalogues
// every file with its facts, the ones the ended run was reading included.
//
// One run of it; `missed` when the whole scan passed before the scanner
// could be stopped while probing (nothing else is checked then).
void kill_mid_batch(int sig, bool& missed) {
  missed = false;
  covers_fixture::Library lib;
  const fs::path music = lib.dir() / "music";
  constexpr int kFiles = 3000;
  ASSERT_TRUE(fixture_gen::dop_wav::write_numbered(music, kFiles, 200));
  const std::string path_id = lib.add_path(music);
  auto add_job = [&](const std::string& mode) {
    const std::string job = shared_types::new_id("sj");
    lib.exec("INSERT INTO scan_jobs (id, library_path_id, state, phase, started_at, mode) VALUES ('" + job + "', '" +
             path_id + "', 'queued', 'walking', '" + shared_types::now_utc() + "', '" + mode + "')");
    return job;
  };

  const std::string first = add_job("full");
  auto child = process::spawn(scanner_program().string(), {"--db", lib.db_path().string(), "--job", first}, {});
  ASSERT_TRUE(child.has_value());
  auto out_fd = child->take_stdout();
  auto err_fd = child->take_stderr();
  auto err = std::async(std::launch::async, [err_fd = std::move(err_fd)]() mutable {
    return platform::read_all(err_fd).value_or(std::string());
  });
  // The output is drained on a thread of its own: the scanner never waits
  // on the pipe while the test looks at it.
  std::atomic<std::int64_t> seen{0};
  std::atomic<bool> finished{false};
  auto out = std::async(std::launch::async, [&, out_fd = std::move(out_fd)]() mutable {
    std::string all, pending;
    char buf[4096];
    for (ssize_t n; (n = ::read(out_fd.native(), buf, sizeof buf)) > 0;) {
      all.append(buf, static_cast<std::size_t>(n));
      pending.append(buf, static_cast<std::size_t>(n));
      for (std::size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
        const auto line = nlohmann::json::parse(pending.substr(0, end));
        seen = std::max(seen.load(), line["filesSeen"].get<std::int64_t>());
        if (line["finished"].get<bool>()) finished = true;
      }
    }
    out_fd.reset();
    return all;
  });
  // Stopped (SIGSTOP) at a moment when a probe slot holds a note, so that
  // the signal surely ends the run in the middle of reading a file.
  const auto pid = static_cast<pid_t>(child->id());
  while (!finished && seen < 200) std::this_thread::yield();
  const bool caught = fixture_gen::freeze_while_probing(pid, lib.dir() / "probing", [&] { return finished.load(); });
  if (!caught) {
    missed = true;
    (void)child->wait();
    (void)out.get();
    (void)err.get();
    return;
  }
  const std::int64_t reported = seen;
  ASSERT_GT(reported, 0);
  ASSERT_EQ(::kill(pid, sig), 0);
  ::kill(pid, SIGCONT);
  const auto status = child->wait();
  const std::string out_text = out.get();
  const std::string err_text = err.get();
  if (sig == SIGTERM) {
    // A stopped scanner ends the job itself, with a last record.
    EXPECT_TRUE(finished) << out_text;
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 5) << err_text;
  }

  // Rows are counted by what a reader sees: the WAL of the dead writer holds
  // the committed batches, and the next connection recovers them.
  EXPECT_GE(lib.count("SELECT count(*) FROM media_files m WHERE m.last_scan_job_id = '" + first +
                      "' AND m.container IS NOT NULL AND EXISTS (SELECT 1 FROM track_streams s WHERE s.media_file_id = "
                      "m.id)"),
            reported);
  EXPECT_GE(lib.count("SELECT files_seen FROM scan_jobs WHERE id = '" + first + "'"), reported);
  EXPECT_GE(lib.count("SELECT count(*) FROM search_docs WHERE kind = 'track'"), reported);
  EXPECT_EQ(lib.texts("SELECT state FROM scan_jobs WHERE id = '" + first + "'"),
            std::vector<std::string>{sig == SIGKILL ? "running" : "cancelled"});
  // What the ended run wrote is whole: no media row without its track.
  EXPECT_EQ(lib.count("SELECT count(*) FROM media_files m WHERE NOT EXISTS (SELECT 1 FROM track_streams s WHERE "
                      "s.media_file_id = m.id)"),
            0);

  // The server closes the job a dead scanner left open; then a quick scan.
  if (sig == SIGKILL) lib.exec("UPDATE scan_jobs SET state = 'failed' WHERE id = '" + first + "'");
  const std::string second = add_job("quick");
  const auto outcome = run_scanner({"--db", lib.db_path().string(), "--job", second}, {{"NO_COLOR", "1"}});
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(lib.texts("SELECT state || ' ' || files_seen FROM scan_jobs WHERE id = '" + second + "'"),
            std::vector<std::string>{"finished " + std::to_string(kFiles)});
  // Nothing the ended run was reading is taken for a file that crashes the
  // reader: every file is catalogued with its facts.
  EXPECT_EQ(lib.count("SELECT count(*) FROM scan_errors WHERE resolved_at IS NULL"), 0);
  EXPECT_EQ(lib.count("SELECT count(*) FROM media_files WHERE missing = 0 AND container IS NOT NULL AND "
                      "probe_error IS NULL AND sample_rate = 44100 AND duration_ms > 0"),
            kFiles);
  EXPECT_EQ(lib.count("SELECT count(*) FROM tracks"), kFiles);
  EXPECT_EQ(lib.count("SELECT count(*) FROM search_docs WHERE kind = 'track'"), kFiles);
  EXPECT_EQ(lib.count("SELECT count(*) FROM library_fts WHERE library_fts MATCH '\"title 2999\"'"), 1);

  // The first scan wrote into an empty catalogue without its triggers; the
  // rerun closed what it left open: the catalogue is that of one clean scan.
  covers_fixture::Library clean;
  ASSERT_TRUE(fixture_gen::dop_wav::write_numbered(clean.dir() / "music", kFiles, 200));
  const std::string clean_path = clean.add_path(clean.dir() / "music");
  const std::string clean_job = shared_types::new_id("sj");
  clean.exec("INSERT INTO scan_jobs (id, library_path_id, state, phase, started_at, mode) VALUES ('" + clean_job +
             "', '" + clean_path + "', 'queued', 'walking', '" + shared_types::now_utc() + "', 'full')");
  const auto whole = run_scanner({"--db", clean.db_path().string(), "--job", clean_job}, {{"NO_COLOR", "1"}});
  ASSERT_EQ(whole.status, 0) << whole.err;
  EXPECT_EQ(catalogue_of(lib), catalogue_of(clean));
}

TEST(ScannerCrash, KilledMidBatchLosesNothingReported) {
  for (const int sig : {SIGKILL, SIGTERM}) {
    SCOPED_TRACE(sig == SIGKILL ? "SIGKILL" : "SIGTERM");
    // A probe is in flight only a small part of the time, and on a loaded
    // machine a whole scan can pass between the test's looks (one run in
    // eight under load 30): a missed run is made again on a fresh library.
    bool missed = true;
    for (int attempt = 0; attempt < 6 && missed && !testing::Test::HasFatalFailure(); ++attempt)
      kill_mid_batch(sig, missed);
    EXPECT_FALSE(missed) << "the scan ended before it could be stopped while probing, six times";
  }
}

// A library holding all the odd things real shares hold at once: names that
// are not UTF-8, FIFOs named like sidecars, a copy, a CUE image of 40 tracks
// with a 12 MB cover, untagged files of one title, ignored folders, 100,000
// tag items, RIFF INFO that is not UTF-8, RF64, FLAC in Ogg, an MP3 cut
// short. The scan ends with status 0, every file is catalogued or has one
// scan error, and the program stays small.
TEST(ScannerOddLibrary, AllAtOnce) {
  for (const char* tool : {"sox", "ffmpeg", "metaflac"})
    if (!tag_fixtures::have(tool)) GTEST_SKIP() << tool << " missing";
  namespace fx = tag_fixtures;
  covers_fixture::Library lib;
  const fs::path music = lib.dir() / "music";
  const auto q = [](const fs::path& p) { return "'" + p.string() + "'"; };
  const auto sox = [&](const fs::path& p, const std::string& format = "-r 44100 -b 16 -c 2", double seconds = 1.0) {
    fs::create_directories(p.parent_path());
    EXPECT_TRUE(fx::shell("sox -n " + format + " " + q(p) + " synth " + std::to_string(seconds) + " sine 440")) << p;
  };
  const auto ffmpeg = [&](const fs::path& p, const std::string& args, double seconds = 1.0) {
    fs::create_directories(p.parent_path());
    EXPECT_TRUE(fx::shell("ffmpeg -hide_banner -loglevel error -y -f lavfi -i sine=frequency=440:duration=" +
                          std::to_string(seconds) + " " + args + " " + q(p)))
        << p;
  };

  // Plain files, each to be one track.
  std::vector<std::string> plain;
  for (int n = 1; n <= 4; ++n) {
    const std::string rel = "Plain/0" + std::to_string(n) + ".flac";
    sox(music / rel);
    ASSERT_TRUE(
        fx::shell("metaflac --set-tag=TITLE=Plain" + std::to_string(n) + " --set-tag=ALBUM=Plain " + q(music / rel)));
    plain.push_back(rel);
  }
  // Odd ones.
  sox(music / "\xc9t\xe9" / "caf\xe9.flac");
  std::ofstream(music / "\xc9t\xe9" / "caf\xe9.lrc") << "[00:00.50]Bonjour\n";
  for (const char* name : {"Plain/01.lrc", "Plain/cover.jpg"}) ASSERT_EQ(::mkfifo((music / name).c_str(), 0600), 0);
  fs::create_directories(music / "Copy");
  fs::copy_file(music / "Plain/01.flac", music / "Copy/01.flac");
  sox(music / "Cue/image.flac", "-r 8000 -b 16 -c 1", 41.0);
  cover_pictures::Bytes cover = cover_pictures::jpeg(64, 64, 10, 20, 30);
  cover.resize(12 * 1024 * 1024, 0);
  cover_pictures::write_file(lib.dir() / "big.jpg", cover);
  ASSERT_TRUE(
      fx::shell("metaflac --import-picture-from=" + q(lib.dir() / "big.jpg") + " " + q(music / "Cue/image.flac")));
  {
    std::ofstream sheet(music / "Cue/image.cue");
    sheet << "TITLE \"Forty\"\nFILE \"image.flac\" WAVE\n";
    for (int t = 1; t <= 40; ++t)
      sheet << "  TRACK " << (t < 10 ? "0" : "") << t << " AUDIO\n    INDEX 01 00:" << (t - 1 < 10 ? "0" : "")
            << (t - 1) % 60 << ":00\n";
  }
  sox(music / "Untagged/02 - Ocean.wav");
  sox(music / "Untagged/10 - Ocean.wav");
  sox(music / ".git/hidden.flac");
  sox(music / "@eaDir/thumb.flac");
  {
    sox(music / "Many/items.flac");
    std::string lines = "TITLE=Many\n";
    for (int i = 0; i < 100000; ++i) lines += "COMMENT=note " + std::to_string(i) + "\n";
    fx::write_file(lib.dir() / "items.txt", fx::text(lines));
    ASSERT_TRUE(fx::shell("metaflac --remove-all-tags --import-tags-from=" + q(lib.dir() / "items.txt") + " " +
                          q(music / "Many/items.flac")));
  }
  sox(music / "Info/latin.wav");
  fx::add_chunks(music / "Info/latin.wav", {fx::chunk(
                                               "LIST",
                                               [] {
                                                 fx::Bytes info = fx::text("INFO");
                                                 const auto sub = fx::chunk("INAM", fx::text("a\xED\xA0\x80 b\xE9"),
                                                                            false);
                                                 info.insert(info.end(), sub.begin(), sub.end());
                                                 return info;
                                               }(),
                                               false)});
  ffmpeg(music / "Formats/big.wav", "-rf64 always -c:a pcm_s16le");
  ffmpeg(music / "Formats/flac.oga", "-c:a flac -f ogg");
  ffmpeg(music / "Formats/cut.mp3", "-c:a libmp3lame -q:a 4", 10.0);
  fs::resize_file(music / "Formats/cut.mp3", fs::file_size(music / "Formats/cut.mp3") / 2);

  const std::string path_id = lib.add_path(music);
  const std::string job = shared_types::new_id("sj");
  lib.exec("INSERT INTO scan_jobs (id, library_path_id, state, phase, started_at, mode) VALUES ('" + job + "', '" +
           path_id + "', 'queued', 'walking', '" + shared_types::now_utc() + "', 'full')");
  const auto outcome = run_scanner({"--db", lib.db_path().string(), "--job", job}, {{"NO_COLOR", "1"}});
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(lib.texts("SELECT state FROM scan_jobs"), std::vector<std::string>{"finished"});

  // Every plain file is a track of its own.
  for (const auto& rel : plain) {
    EXPECT_EQ(lib.count("SELECT count(*) FROM media_files m JOIN track_streams s ON s.media_file_id = m.id WHERE "
                        "m.relative_path = '" +
                        rel + "' AND m.probe_error IS NULL"),
              1)
        << rel;
  }
  // Every odd file is catalogued, or has exactly one open scan error.
  const std::vector<std::string> odd = {
      "\xef\xbf\xbd"
      "C9t\xef\xbf\xbd"
      "E9/caf\xef\xbf\xbd"
      "E9.flac",
      "Copy/01.flac",
      "Cue/image.flac",
      "Untagged/02 - Ocean.wav",
      "Untagged/10 - Ocean.wav",
      "Many/items.flac",
      "Info/latin.wav",
      "Formats/big.wav",
      "Formats/flac.oga",
      "Formats/cut.mp3"};
  for (const auto& rel : odd) {
    const std::int64_t streams = lib.count(
        "SELECT count(*) FROM media_files m JOIN track_streams s ON s.media_file_id = m.id WHERE "
        "m.relative_path = '" +
        rel + "' AND m.probe_error IS NULL");
    const std::int64_t errors = lib.count("SELECT count(*) FROM scan_errors WHERE resolved_at IS NULL AND path = '" +
                                          (music / rel).string() + "'");
    EXPECT_TRUE((streams > 0 && errors == 0) || (streams == 0 && errors == 1))
        << rel << ": " << streams << " streams, " << errors << " errors";
  }
  EXPECT_EQ(lib.count("SELECT count(*) FROM track_streams s JOIN media_files m ON m.id = s.media_file_id WHERE "
                      "m.relative_path = 'Cue/image.flac' AND s.start_offset_ms IS NOT NULL"),
            40);
  EXPECT_EQ(lib.count("SELECT count(*) FROM media_files WHERE relative_path LIKE '%.git%' OR relative_path LIKE "
                      "'%@eaDir%'"),
            0);
  for (const auto& text : lib.texts("SELECT relative_path FROM media_files UNION ALL SELECT path FROM scan_errors "
                                    "UNION ALL SELECT title FROM tracks WHERE title IS NOT NULL"))
    EXPECT_TRUE(shared_types::text::is_valid_utf8(text)) << text;
  // The 12 MB cover is one picture, held once however many tracks show it.
  EXPECT_EQ(lib.count("SELECT count(*) FROM images WHERE bytes = " + std::to_string(cover.size())), 1);
  ASSERT_GT(outcome.peak_kib, 0);
  RecordProperty("peak_kib", std::to_string(outcome.peak_kib));
  EXPECT_LT(outcome.peak_kib, 100 * 1024) << "peak resident memory of the scanner";
}

// One scan, run as an unprivileged user, of a library holding every case
// that merged, lost or misread tracks: the note of a file a killed run was
// reading, untagged album and disc folders,
// names that differ only in bytes that are not UTF-8, a folder name that is
// not UTF-8, a path past the system's limit, a folder and a cover the scanner
// may not read, a cover cut short, Vorbis comments that are not UTF-8, floods of tag items,
// large covers, sheets and lyrics in Windows code pages, WMA, Matroska, AAC
// and ALAC in MP4, RF64, a FLAC stream from its first frame, FLAC in Ogg and
// a file that is no audio. Every file is its own track with its own facts,
// each odd one is one scan error, and the program stays small. A quick
// rescan then finds nothing changed.
TEST(ScannerOddLibrary, EveryCaseOfARealShareInOneScan) {
  if (::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv missing";
  for (const char* tool : {"sox", "ffmpeg", "flac", "metaflac"})
    if (!tag_fixtures::have(tool)) GTEST_SKIP() << tool << " missing";
  namespace fx = tag_fixtures;
  namespace legacy = fixture_gen::legacy_text;
  covers_fixture::Library lib;
  const fs::path music = lib.dir() / "music";
  const auto q = [](const fs::path& p) { return "'" + p.string() + "'"; };
  const auto sox = [&](const fs::path& p, double seconds, const std::string& format = "-r 8000 -b 16 -c 1") {
    fs::create_directories(p.parent_path());
    EXPECT_TRUE(fx::shell("sox -n " + format + " " + q(p) + " synth " + std::to_string(seconds) + " sine 440")) << p;
  };
  const auto tag = [&](const fs::path& p, const std::vector<std::string>& fields) {
    std::string line = "metaflac --remove-all-tags";
    for (const auto& field : fields) line += " --set-tag=" + q(field);
    EXPECT_TRUE(fx::shell(line + " " + q(p))) << p;
  };
  const auto ffmpeg = [&](const fs::path& p, const std::string& args, double seconds) {
    fs::create_directories(p.parent_path());
    EXPECT_TRUE(
        fx::shell("ffmpeg -hide_banner -loglevel error -y -f lavfi -i sine=frequency=440:sample_rate=44100:"
                  "duration=" +
                  std::to_string(seconds) + " " + args + " " + q(p)))
        << p;
  };
  fixture_gen::dop_wav::Params wav;
  wav.markers = fixture_gen::dop_wav::Markers::None;
  wav.pcm_rate = 44100;
  const auto silent = [&](const fs::path& p) {
    fs::create_directories(p.parent_path());
    ASSERT_TRUE(fixture_gen::dop_wav::write(wav, p)) << p;
  };

  // Untagged albums in folders of their own, and an album's discs in disc folders.
  for (const char* rel : {"Untagged/First/01 Intro.wav", "Untagged/Second/01 Intro.wav", "Untagged/Second/02 Song.wav",
                          "Untagged/Double/CD1/01 One.wav", "Untagged/Double/CD2/01 One.wav"})
    silent(music / rel);
  // Names that differ only in a byte that is not UTF-8, in a folder named so.
  sox(music / "\xc9t\xe9" / "caf\xe9.flac", 2.0);
  tag(music / "\xc9t\xe9" / "caf\xe9.flac", {"TITLE=E acute", "ALBUM=Summer", "TRACKNUMBER=1"});
  sox(music / "\xc9t\xe9" / "caf\xe8.flac", 3.0);
  tag(music / "\xc9t\xe9" / "caf\xe8.flac", {"TITLE=E grave", "ALBUM=Summer", "TRACKNUMBER=2"});
  // A path past PATH_MAX, and a folder the scanner has no right to.
  cover_pictures::Bytes deep_bytes;
  {
    silent(lib.dir() / "deep.wav");
    const auto read = fx::read_file(lib.dir() / "deep.wav");
    deep_bytes.assign(read.begin(), read.end());
  }
  const std::string deep =
      fixture_gen::write_deep_file(music / "Deep", std::string(200, 'n'), 25, "deep.wav", deep_bytes).value_or("");
  ASSERT_GT(deep.size(), static_cast<std::size_t>(PATH_MAX));
  silent(music / "Locked/03.wav");
  // Vorbis comments that are not UTF-8: same lengths, so the block stays whole.
  sox(music / "Latin/latin.flac", 1.0);
  tag(music / "Latin/latin.flac", {"TITLE=CafQQ", "ARTIST=ArtQQ", "ALBUM=Latin"});
  {
    auto bytes = fx::read_file(music / "Latin/latin.flac");
    for (const auto& [from, to] :
         {std::pair<std::string, std::string>{"CafQQ", "Caf\xE9!"}, {"ArtQQ", "Art\xC3\x28"}}) {
      const auto at = std::search(bytes.begin(), bytes.end(), from.begin(), from.end());
      ASSERT_NE(at, bytes.end()) << from;
      std::copy(to.begin(), to.end(), at);
    }
    fx::write_file(music / "Latin/latin.flac", bytes);
  }
  // A thousand of each field.
  sox(music / "Flood/floods.flac", 1.0);
  {
    std::string lines;
    for (int i = 0; i < 1000; ++i) lines += "TITLE=Title " + std::to_string(i) + "\n";
    for (int i = 0; i < 1000; ++i) lines += "TRACKNUMBER=7\n";
    for (const char* field : {"ALBUM=Album", "ARTIST=Artist"})
      for (int i = 0; i < 1000; ++i) lines += std::string(field) + " " + std::to_string(i) + "\n";
    fx::write_file(lib.dir() / "floods.txt", fx::text(lines));
    ASSERT_TRUE(fx::shell("metaflac --remove-all-tags --import-tags-from=" + q(lib.dir() / "floods.txt") + " " +
                          q(music / "Flood/floods.flac")));
  }
  // Large covers beside two albums.
  for (const auto& [album, shade] : {std::pair<std::string, std::uint8_t>{"Large A", 40}, {"Large B", 160}}) {
    sox(music / album / "01.flac", 1.0);
    tag(music / album / "01.flac", {"TITLE=Big " + album, "ALBUM=" + album});
    cover_pictures::write_file(music / album / "cover.jpg", cover_pictures::jpeg(5000, 5000, shade, 90, 200));
  }
  // A cover the scanner may not read.
  sox(music / "Hidden cover/01.flac", 1.0);
  tag(music / "Hidden cover/01.flac", {"TITLE=Hidden", "ALBUM=Hidden cover"});
  cover_pictures::write_file(music / "Hidden cover/cover.jpg", cover_pictures::jpeg(32, 32));
  // A cover cut off half way.
  sox(music / "Cut cover/01.flac", 1.0);
  tag(music / "Cut cover/01.flac", {"TITLE=Cut", "ALBUM=Cut cover"});
  {
    const auto whole = cover_pictures::jpeg(64, 64, 200, 10, 10);
    cover_pictures::write_file(
        music / "Cut cover/cover.jpg",
        cover_pictures::Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() / 2)));
  }
  // Sheets in Windows-1251, one dated, and lyrics in Windows-1252.
  const auto sheet = [&](const std::string& folder, const std::string& head, const std::vector<std::string>& titles) {
    sox(music / folder / "image.flac", 2.0 * static_cast<double>(titles.size()));
    std::string text = head + "FILE \"image.flac\" WAVE\n";
    for (std::size_t i = 0; i < titles.size(); ++i)
      text += "  TRACK 0" + std::to_string(i + 1) + " AUDIO\n    TITLE \"" + titles[i] + "\"\n    INDEX 01 00:0" +
              std::to_string(2 * i) + ":00\n";
    std::ofstream(music / folder / "image.cue", std::ios::binary) << legacy::windows_1251(text);
  };
  sheet("Кино", "REM DATE 1988\nPERFORMER \"Кино\"\nTITLE \"Группа крови\"\n",
        {"Закрой за мной дверь", "Война", "Спокойная ночь"});
  sheet("Аквариум", "PERFORMER \"Аквариум\"\nTITLE \"Радио Африка\"\n",
        {"Рок-н-ролл мёртв", "Капитан Африка", "Твоей звезде", "Время луны"});
  sox(music / "Lyrics/song.flac", 2.0);
  tag(music / "Lyrics/song.flac", {"TITLE=Chanson", "ALBUM=Lyrics"});
  std::ofstream(music / "Lyrics/song.lrc", std::ios::binary) << legacy::windows_1252(
      "[00:00.50]Non, je ne regrette rien, ni le bien qu'on m'a fait\n[00:01.00]Ni le mal, tout "
      "ça m'est bien égal, c'est payé, balayé, oublié\n");
  // Less common formats, each tagged its own way.
  ffmpeg(music / "Formats/asf.wma", "-c:a wmav2 -metadata title=Asf -metadata album=Formats", 2.0);
  ffmpeg(music / "Formats/matroska.mka", "-c:a flac -metadata title=Matroska -metadata album=Formats", 2.0);
  ffmpeg(music / "Formats/aac.m4a", "-c:a aac -metadata title=Aac -metadata album=Formats", 2.0);
  ffmpeg(music / "Formats/alac.m4a", "-c:a alac -metadata title=Alac -metadata album=Formats", 2.0);
  ffmpeg(music / "Formats/rf64.wav", "-rf64 always -c:a pcm_s24le", 2.0);
  ffmpeg(music / "Formats/flac24.oga", "-c:a flac -sample_fmt s32 -f ogg -metadata title=OggFlac", 2.0);
  {
    // A FLAC stream from its first frame: no mark, no metadata blocks.
    sox(lib.dir() / "whole.flac", 3.0, "-r 44100 -b 16 -c 2");
    const auto bytes = fx::read_file(lib.dir() / "whole.flac");
    std::size_t at = 4;
    for (bool last = false; !last;) {
      last = (bytes[at] & 0x80) != 0;
      at += 4 + ((std::size_t{bytes[at + 1]} << 16) | (std::size_t{bytes[at + 2]} << 8) | bytes[at + 3]);
    }
    fs::create_directories(music / "Frames");
    fx::write_file(music / "Frames/frames.flac",
                   fx::Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.end()));
  }
  // A run killed while it read a file left that file's note; no fault marked it.
  fs::create_directories(lib.dir() / "probing");
  std::ofstream(lib.dir() / "probing/probing-2147483646-0", std::ios::binary)
      << 'p' << (fs::canonical(music) / "Flood/floods.flac").string();
  // No audio at all.
  fs::create_directories(music / "Broken");
  fx::write_file(music / "Broken/bad.flac", fx::Bytes(4096, 0x5a));

  const std::string path_id = lib.add_path(music);
  const auto add_job = [&](const std::string& mode) {
    const std::string job = shared_types::new_id("sj");
    lib.exec("INSERT INTO scan_jobs (id, library_path_id, state, phase, started_at, mode) VALUES ('" + job + "', '" +
             path_id + "', 'queued', 'walking', '" + shared_types::now_utc() + "', '" + mode + "')");
    return job;
  };
  const std::string job = add_job("full");
  // Everything is the unprivileged user's but the locked folder and the hidden cover.
  ASSERT_TRUE(fx::shell("chown -R 65534:65534 " + q(lib.dir())));
  ::chown((music / "Locked").c_str(), 0, 0);
  fs::permissions(music / "Locked", fs::perms::owner_all);
  ::chown((music / "Hidden cover/cover.jpg").c_str(), 0, 0);
  fs::permissions(music / "Hidden cover/cover.jpg", fs::perms::none);

  const auto outcome = run_scanner({"--db", lib.db_path().string(), "--job", job}, {{"NO_COLOR", "1"}}, false, true);
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(lib.texts("SELECT state FROM scan_jobs"), std::vector<std::string>{"finished"});

  // Each stream: its file, its track's facts, its own length.
  const std::string latin_folder =
      "\xef\xbf\xbd"
      "C9t\xef\xbf\xbd"
      "E9/";
  const std::vector<std::string> expected = {
      "Cut cover/01.flac|Cut|Cut cover|-|-|flac|16|1",
      "Deep/" + deep + "|deep|" + std::string(200, 'n') + "|-|-|pcm_s24le|24|0",
      "Flood/floods.flac|Title 0|Album 0|-|7|flac|16|1",
      "Formats/aac.m4a|Aac|Formats|-|-|aac|16|2",
      "Formats/alac.m4a|Alac|Formats|-|-|alac|16|2",
      "Formats/asf.wma|Asf|Formats|-|-|wmav2|16|2",
      "Formats/flac24.oga|OggFlac|Formats|-|-|flac|24|2",
      "Formats/matroska.mka|Matroska|Formats|-|-|flac|16|2",
      "Formats/rf64.wav|rf64|Formats|-|-|pcm_s24le|24|2",
      "Frames/frames.flac|frames|Frames|-|-|flac|16|3",
      "Hidden cover/01.flac|Hidden|Hidden cover|-|-|flac|16|1",
      "Large A/01.flac|Big Large A|Large A|-|-|flac|16|1",
      "Large B/01.flac|Big Large B|Large B|-|-|flac|16|1",
      "Latin/latin.flac|Caf\uFFFD!|Latin|-|-|flac|16|1",
      "Lyrics/song.flac|Chanson|Lyrics|-|-|flac|16|2",
      "Untagged/Double/CD1/01 One.wav|One|Double|1|1|pcm_s24le|24|0",
      "Untagged/Double/CD2/01 One.wav|One|Double|2|1|pcm_s24le|24|0",
      "Untagged/First/01 Intro.wav|Intro|First|-|1|pcm_s24le|24|0",
      "Untagged/Second/01 Intro.wav|Intro|Second|-|1|pcm_s24le|24|0",
      "Untagged/Second/02 Song.wav|Song|Second|-|2|pcm_s24le|24|0",
      "Аквариум/image.flac|Время луны|Радио Африка|-|4|flac|16|2",
      "Аквариум/image.flac|Капитан Африка|Радио Африка|-|2|flac|16|2",
      "Аквариум/image.flac|Рок-н-ролл мёртв|Радио Африка|-|1|flac|16|2",
      "Аквариум/image.flac|Твоей звезде|Радио Африка|-|3|flac|16|2",
      "Кино/image.flac|Война|Группа крови|-|2|flac|16|2",
      "Кино/image.flac|Закрой за мной дверь|Группа крови|-|1|flac|16|2",
      "Кино/image.flac|Спокойная ночь|Группа крови|-|3|flac|16|2",
      latin_folder +
          "caf\xef\xbf\xbd"
          "E8.flac|E grave|Summer|-|2|flac|16|3",
      latin_folder +
          "caf\xef\xbf\xbd"
          "E9.flac|E acute|Summer|-|1|flac|16|2",
  };
  EXPECT_EQ(lib.texts("SELECT m.relative_path || '|' || ifnull(t.title, '-') || '|' || ifnull(al.title, '-') || '|' || "
                      "ifnull(t.disc_number, '-') || '|' || ifnull(t.track_number, '-') || '|' || ifnull(m.codec, '-') "
                      "|| '|' || ifnull(m.bit_depth, '-') || '|' || ((ifnull(s.end_offset_ms, m.duration_ms) - "
                      "ifnull(s.start_offset_ms, 0) + 500) / 1000) FROM track_streams s JOIN media_files m ON m.id = "
                      "s.media_file_id JOIN tracks t ON t.id = s.track_id LEFT JOIN albums al ON al.id = t.album_id "
                      "WHERE m.missing = 0 ORDER BY 1"),
            expected);
  // Nothing merged: one stream per track.
  EXPECT_EQ(lib.count("SELECT count(*) FROM tracks"), static_cast<std::int64_t>(expected.size()));
  EXPECT_EQ(lib.texts("SELECT a.name FROM tracks t JOIN artists a ON a.id = t.artist_id WHERE t.title IN ('Title 0', "
                      "'Caf\uFFFD!') ORDER BY a.name"),
            (std::vector<std::string>{"Artist 0", "Art\uFFFD("}));
  EXPECT_EQ(lib.texts("SELECT ifnull(release_date, '-') FROM albums WHERE title = 'Группа крови'"),
            std::vector<std::string>{"1988"});
  EXPECT_EQ(lib.count("SELECT count(*) FROM lyrics WHERE text LIKE '%ça m''est bien égal%'"), 1)
      << testing::PrintToString(lib.texts("SELECT source || ' ' || text FROM lyrics"));
  // The large covers are taken in with their variants.
  EXPECT_EQ(lib.texts("SELECT a.title FROM albums a JOIN album_images l ON l.album_id = a.id JOIN images i ON i.id = "
                      "l.image_id WHERE i.width = 5000 ORDER BY a.title"),
            (std::vector<std::string>{"Large A", "Large B"}));
  EXPECT_EQ(lib.count("SELECT count(*) FROM image_variants WHERE status = 'ready'"), 6);

  // Each odd file is one scan error.
  const std::string root = fs::canonical(music).string() + "/";
  EXPECT_EQ(lib.texts("SELECT kind || ' ' || substr(path, " + std::to_string(root.size() + 1) +
                      ") FROM scan_errors WHERE resolved_at IS NULL ORDER BY 1"),
            (std::vector<std::string>{"directory_unreadable Locked", "file_unreadable Hidden cover/cover.jpg",
                                      "probe_failed Broken/bad.flac", "probe_unreadable Cut cover/cover.jpg"}))
      << testing::PrintToString(lib.texts("SELECT message FROM scan_errors WHERE resolved_at IS NULL"));
  for (const auto& text : lib.texts("SELECT relative_path FROM media_files UNION ALL SELECT path FROM scan_errors "
                                    "UNION ALL SELECT title FROM tracks WHERE title IS NOT NULL"))
    EXPECT_TRUE(shared_types::text::is_valid_utf8(text)) << text;
  ASSERT_GT(outcome.peak_kib, 0);
  RecordProperty("peak_kib", std::to_string(outcome.peak_kib));
  EXPECT_LT(outcome.peak_kib, 200 * 1024) << "peak resident memory of the scanner";

  const std::string quick = add_job("quick");
  ASSERT_TRUE(fx::shell("chown 65534:65534 " + q(lib.dir()) + "/corvantique.db*"));
  const auto again = run_scanner({"--db", lib.db_path().string(), "--job", quick}, {{"NO_COLOR", "1"}}, false, true);
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(lib.texts("SELECT state || ' ' || files_changed || ' ' || changes_detected FROM scan_jobs WHERE id = '" +
                      quick + "'"),
            std::vector<std::string>{"finished 0 0"});
  EXPECT_EQ(lib.count("SELECT count(*) FROM scan_errors WHERE resolved_at IS NULL"), 4);
}

}  // namespace
}  // namespace corvantique_scanner
