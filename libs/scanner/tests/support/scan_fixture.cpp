/*
 * Sets up a scan from end to end: audio and text files on disk, a database beside them, rows for
 * library paths and jobs, and a run of the scan pipeline on one job. A test writes files, calls
 * add_path and add_job, passes the job id to run, then reads the rows back with count, text or
 * texts. Failures are reported through GoogleTest, except in the constructor, which throws when
 * the database can't be opened.
 */
#include "scan_fixture.hpp"

#include <fstream>

#include "shared_types/id.hpp"
#include "platform/process.hpp"
#include "shared_types/time.hpp"

namespace pipeline_test {

// The ASSERT macros return from this function only. After a failure the caller carries on, with
// the test marked as failed.
void write_audio(const fs::path& path, double seconds, const std::vector<std::pair<std::string, std::string>>& tags,
                 const std::vector<std::string>& codec_args) {
  fs::create_directories(path.parent_path());
  std::vector<std::string> args = {"-v",
                                   "error",
                                   "-y",
                                   "-f",
                                   "lavfi",
                                   "-i",
                                   "sine=frequency=440:sample_rate=44100:duration=" + std::to_string(seconds),
                                   "-ac",
                                   "2"};
  for (const auto& [key, value] : tags) {
    args.push_back("-metadata");
    args.push_back(key + "=" + value);
  }
  // ffmpeg applies options to the next file named, so the codec arguments must stand after the
  // input and before the output path.
  args.insert(args.end(), codec_args.begin(), codec_args.end());
  args.push_back(path.string());
  platform::process::Options options;
  options.out = platform::process::Sink::null();
  // Error messages from ffmpeg show up in the test's own output.
  options.err = platform::process::Sink::inherit();
  auto child = platform::process::spawn("ffmpeg", args, options);
  ASSERT_TRUE(child) << child.error().message;
  auto status = child->wait();
  ASSERT_TRUE(status && *status == 0) << "ffmpeg failed for " << path;
}

void write_silent_wav(const fs::path& path) {
  // 8000 samples a second at 2 bytes each make 16000 bytes a second, so 1600 bytes last 0.1 s.
  constexpr std::uint32_t kRate = 8000, kBytes = 1600;
  auto le = [](std::string& out, std::uint32_t v, int n) {
    for (int i = 0; i < n; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  std::string out = "RIFF";
  // The RIFF size leaves out the first 8 bytes of the file: 36 remaining header bytes plus 1600 of
  // data give 1636.
  le(out, 36 + kBytes, 4);
  out += "WAVEfmt ";
  // The 16 bytes of the format chunk follow: PCM, one channel, sample rate, bytes per second,
  // bytes per sample frame and bits per sample. A change to one of the last four has to be carried
  // through to the others.
  le(out, 16, 4);
  le(out, 1, 2);
  le(out, 1, 2);
  le(out, kRate, 4);
  le(out, kRate * 2, 4);
  le(out, 2, 2);
  le(out, 16, 2);
  out += "data";
  le(out, kBytes, 4);
  out.append(kBytes, '\0');
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << out;
}

void write_text(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Music and database live in sibling folders, so a scan of root() doesn't meet the database or the
// picture store. dir_ is declared before db_, so the database is destroyed before its folder.
Library::Library() : dir_("pipeline") {
  root_ = dir_ / "music";
  fs::create_directories(root_);
  fs::create_directories(dir_ / "data");
  auto opened = db::open(dir_ / "data" / "corvantique.db");
  if (!opened) throw std::runtime_error(opened.error().text());
  db_.emplace(std::move(*opened));
}

std::string Library::add_path(const std::string& path, bool enabled) {
  const std::string id = shared_types::new_id("lp");
  // added_at orders the paths of an all-paths job: keep the order of the calls.
  static int seq = 0;
  // Each call is one second later than the one before. The counter is static, so it runs on across
  // all Library objects in the process.
  const std::string added = shared_types::format_utc(1'600'000'000 + seq++);
  auto r = db_->writer().call([&](db::Connection& c) {
    // match_path gets the row's id, not the path, so it differs between rows even when the same
    // path is added twice.
    return c.execute(
        "INSERT INTO library_paths (id, path, enabled, added_at, fs_case_sensitive, match_path) VALUES (?, ?, ?, ?, "
        "0, ?)",
        id, path, enabled ? 1 : 0, added, id);
  });
  EXPECT_TRUE(r) << r.error().text();
  return id;
}

// The row starts as queued in the walking phase; nothing is scanned until its id is given to run.
std::string Library::add_job(const std::string& mode, const std::optional<std::string>& path_id,
                             const std::optional<std::string>& target) {
  const std::string id = shared_types::new_id("sj");
  const std::string now = shared_types::now_utc();
  auto r = db_->writer().call([&](db::Connection& c) {
    return c.execute(
        "INSERT INTO scan_jobs (id, library_path_id, state, phase, started_at, mode, target) VALUES (?, ?, 'queued', "
        "'walking', ?, ?, ?)",
        id, path_id, now, mode, target);
  });
  EXPECT_TRUE(r) << r.error().text();
  return id;
}

scanner::pipeline::Result<scanner::pipeline::ScanSummary> Library::run(const std::string& job_id,
                                                                       scanner::pipeline::RunOptions options) {
  // Leaves only the reports of the latest run in progress.
  progress.clear();
  // Pictures go to a store of the test's own, never into the working folder.
  return scanner::pipeline::run_job(
      db_->pool(), db_->writer(), {dir_ / "data" / "images", {}}, job_id,
      [this](const scanner::pipeline::ScanProgress& p) { progress.push_back(p); }, std::move(options));
}

// EXPECT is used because ASSERT needs a void function. A failed query marks the test as failed and
// answers -1, which no COUNT can give; text and texts answer "<error>" and an empty list.
std::int64_t Library::count(const std::string& sql) {
  auto r = db_->pool().read([&](db::Connection& c) { return c.fetch_one<std::int64_t>(sql); });
  EXPECT_TRUE(r) << sql << ": " << r.error().text();
  return r ? *r : -1;
}

std::string Library::text(const std::string& sql) {
  auto r = db_->pool().read([&](db::Connection& c) { return c.fetch_one<std::string>(sql); });
  EXPECT_TRUE(r) << sql << ": " << r.error().text();
  return r ? *r : std::string("<error>");
}

std::vector<std::string> Library::texts(const std::string& sql) {
  auto r = db_->pool().read([&](db::Connection& c) { return c.fetch_all<std::string>(sql); });
  EXPECT_TRUE(r) << sql << ": " << r.error().text();
  return r ? *r : std::vector<std::string>{};
}

}  // namespace pipeline_test
