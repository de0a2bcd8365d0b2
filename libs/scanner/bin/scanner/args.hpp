#pragma once

// The scanner program's command line and its errors with their exit statuses.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "db/error.hpp"
#include "db/library.hpp"
#include "scanner/pipeline/job.hpp"

namespace corvantique_scanner {

// What -h and --help print, and what follows a wrong argument's error line.
inline constexpr std::string_view kUsage =
    "Usage: corvantique-scanner --db FILE --job ID [-h | --help | -V | --version]\n"
    "\n"
    "Runs one scan job into the library database; the server starts it.\n"
    "  --db FILE                      the library database file\n"
    "  --job ID                       the scan job to run\n"
    "  NO_COLOR                       set and not empty: no colours in the log\n"
    "  SPDLOG_LEVEL                   log filter: a level, or target=level, comma-separated\n";

// The options that take the next argument as their value.
inline const std::vector<std::string_view> kValueOptions{"--db", "--job"};

struct ScannerArgs {
  std::string db;   // the database path exactly as given
  std::string job;  // the scan job id exactly as given
};

// One variant per way a run can fail, in this order.
class ScannerError {
 public:
  enum class Kind { MissingArgument, UnknownArgument, JobClosed, Db, Scan, StdoutClosed };

  static ScannerError missing_argument(std::string option);    // "db" or "job"
  static ScannerError unknown_argument(std::string argument);  // as given
  static ScannerError job_closed(db::library::ScanJobState state);
  static ScannerError database(db::DbError error);
  static ScannerError scan(scanner::pipeline::PipelineError error);
  static ScannerError stdout_closed();

  Kind kind() const noexcept { return kind_; }
  // "не задан аргумент db", "неизвестный аргумент x", "задача закрыта
  // состоянием Cancelled", "база: ...", "скан: ...", "stdout закрыт сервером —
  // прогресс дальше не пишется".
  std::string text() const;
  // 2, 2, 5, 3, 4, 6.
  std::uint8_t exit_status() const noexcept;

 private:
  explicit ScannerError(Kind kind) : kind_(kind) {}
  Kind kind_;
  std::string detail_;
  db::library::ScanJobState state_ = db::library::ScanJobState::finished;
  std::optional<db::DbError> db_;
  std::optional<scanner::pipeline::PipelineError> scan_;
};

// Left to right over the arguments after the program path: "--db" and
// "--job" take the next argument whatever it is (the last one given wins);
// anything else, empty, "--db=x" and "--DB" included, is an unknown argument
// and stops the parse. Then a missing db, else a missing job.
tl::expected<ScannerArgs, ScannerError> parse_args(const std::vector<std::string>& args);

}  // namespace corvantique_scanner
