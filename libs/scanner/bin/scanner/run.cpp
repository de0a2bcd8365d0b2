#include "run.hpp"

#include <atomic>
#include <cstdio>
#include <filesystem>

#include "db/db.hpp"
#include "platform/path_text.hpp"
#include "platform/stop.hpp"
#include "progress.hpp"
#include "scanner/covers/store.hpp"
#include "scanner/pipeline/job.hpp"
#include "shared_types/log.hpp"
#include "shared_types/version.hpp"
#include "shared_types/expected.hpp"

namespace corvantique_scanner {

namespace {

constexpr std::string_view kTarget = "corvantique_scanner";
// Every target at info; the tag reader only at error.
constexpr std::string_view kDefaultFilter = "info,scanner::tags=error";

// A stop request (the server stopping, a terminal's ^C) ends the job after
// the batch in hand, so that nothing being probed is left half-read.
std::atomic<bool> stop_requested{false};

}  // namespace

tl::expected<void, ScannerError> run(const std::vector<std::string>& args, platform::NativeHandle stdout_handle) {
  auto parsed = parse_args(args);
  if (!parsed) return shared_types::forward_error(parsed);
  shared_types::log::info(kTarget, "сканер запущен",
                          {{"db", parsed->db},
                           {"job", parsed->job},
                           {"version", shared_types::kVersion},
                           {"rev", shared_types::revision()}});

  // The server passes the database it owns; opening would create an empty
  // file in place of a missing one and hide the mistake.
  const std::filesystem::path path = platform::path_from_utf8(parsed->db);
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) {
    return tl::unexpected(ScannerError::database(db::DbError::connection("файл базы не найден: " + parsed->db)));
  }
  auto database = db::open_scanner(path);
  if (!database) return tl::unexpected(ScannerError::database(std::move(database.error())));

  ProgressOutput output(stdout_handle);
  const auto dirs = scanner::covers::data_subdirs(path);
  scanner::pipeline::RunOptions options;
  options.stop = &stop_requested;
  // This writer serves the job alone.
  options.first_fill = true;
  auto summary = scanner::pipeline::run_job(
      database->pool(), database->writer(), {dirs.images, dirs.transcode}, parsed->job,
      [&](const scanner::pipeline::ScanProgress& p) { output.progress_callback(p); }, std::move(options));
  if (!summary) return tl::unexpected(ScannerError::scan(std::move(summary.error())));

  std::move(*database).close();
  shared_types::log::info(kTarget, "скан завершён",
                          {{"state", db::library::state_text(summary->state)},
                           {"seen", summary->files_seen},
                           {"changed", summary->files_changed},
                           {"errors", summary->errors},
                           {"missing", summary->missing}});
  if (summary->state != db::library::ScanJobState::finished)
    return tl::unexpected(ScannerError::job_closed(summary->state));
  if (output.failed()) return tl::unexpected(ScannerError::stdout_closed());
  return {};
}

std::uint8_t async_main(const std::vector<std::string>& args) {
  // Also makes a write to a closed pipe fail: a server that closed it must
  // see status 6, not a kill.
  platform::stop::set_flag_on_request(stop_requested);
  shared_types::log::Options options;
  options.default_filter = std::string(kDefaultFilter);
  shared_types::log::init(options);
  auto result = run(args, platform::standard_output());
  if (result) return 0;
  shared_types::log::error(kTarget, "сканер завершился ошибкой", {{"error", result.error().text()}});
  const auto kind = result.error().kind();
  if (kind == ScannerError::Kind::MissingArgument || kind == ScannerError::Kind::UnknownArgument) {
    std::fwrite(kUsage.data(), 1, kUsage.size(), stderr);
    std::fflush(stderr);
  }
  return result.error().exit_status();
}

}  // namespace corvantique_scanner
