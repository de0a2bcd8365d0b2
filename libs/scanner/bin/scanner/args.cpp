/*
 * Builds the errors a scanner run can end with and parses the command line that may produce the
 * first of them. Each factory sets a kind together with the payload that kind needs, and text()
 * later picks the payload by kind, so the two must stay in step. exit_status() depends on the kind
 * alone.
 */
#include "args.hpp"

namespace corvantique_scanner {

ScannerError ScannerError::missing_argument(std::string option) {
  ScannerError e(Kind::MissingArgument);
  e.detail_ = std::move(option);
  return e;
}

ScannerError ScannerError::unknown_argument(std::string argument) {
  ScannerError e(Kind::UnknownArgument);
  e.detail_ = std::move(argument);
  return e;
}

ScannerError ScannerError::job_closed(db::library::ScanJobState state) {
  ScannerError e(Kind::JobClosed);
  e.state_ = state;
  return e;
}

// Filling db_ is required: text() dereferences it for Kind::Db without checking that it holds a
// value.
ScannerError ScannerError::database(db::DbError error) {
  ScannerError e(Kind::Db);
  e.db_ = std::move(error);
  return e;
}

ScannerError ScannerError::scan(scanner::pipeline::PipelineError error) {
  ScannerError e(Kind::Scan);
  e.scan_ = std::move(error);
  return e;
}

ScannerError ScannerError::stdout_closed() { return ScannerError(Kind::StdoutClosed); }

namespace {

std::string_view capitalised(db::library::ScanJobState state) {
  using S = db::library::ScanJobState;
  switch (state) {
    case S::queued: return "Queued";
    case S::running: return "Running";
    case S::finished: return "Finished";
    case S::failed: return "Failed";
    case S::cancelled: return "Cancelled";
  }
  // Reached only when the state holds a value outside the cases above.
  return "Failed";
}

}  // namespace

std::string ScannerError::text() const {
  switch (kind_) {
    case Kind::MissingArgument: return "не задан аргумент " + detail_;
    case Kind::UnknownArgument: return "неизвестный аргумент " + detail_;
    case Kind::JobClosed: return "задача закрыта состоянием " + std::string(capitalised(state_));
    case Kind::Db: return "база: " + db_->text();
    case Kind::Scan: return "скан: " + scan_->text();
    case Kind::StdoutClosed: return "stdout закрыт сервером — прогресс дальше не пишется";
  }
  return {};
}

std::uint8_t ScannerError::exit_status() const noexcept {
  switch (kind_) {
    case Kind::MissingArgument:
    case Kind::UnknownArgument: return 2;
    case Kind::Db: return 3;
    case Kind::Scan: return 4;
    case Kind::JobClosed: return 5;
    case Kind::StdoutClosed: return 6;
  }
  // A kind added without its own case would end here with the status of Scan, and text() would
  // give an empty string.
  return 4;
}

tl::expected<ScannerArgs, ScannerError> parse_args(const std::vector<std::string>& args) {
  std::optional<std::string> db;
  std::optional<std::string> job;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--db" || arg == "--job") {
      const std::string option = arg.substr(2);
      // Checked before ++i so the read stays in range: for {"--db"}, 0 + 1 == 1 reports "db" as
      // missing.
      if (i + 1 == args.size()) return tl::unexpected(ScannerError::missing_argument(option));
      (option == "db" ? db : job) = args[++i];
    } else {
      return tl::unexpected(ScannerError::unknown_argument(arg));
    }
  }
  // Tests presence, not content: {"--db", "", "--job", "7"} passes with an empty path.
  if (!db) return tl::unexpected(ScannerError::missing_argument("db"));
  if (!job) return tl::unexpected(ScannerError::missing_argument("job"));
  return ScannerArgs{std::move(*db), std::move(*job)};
}

}  // namespace corvantique_scanner
