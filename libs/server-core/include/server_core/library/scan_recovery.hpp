#pragma once

// The few scan-job statements start-up recovery needs, kept apart so that
// they can move to the library queries wholesale.

#include <optional>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "db/db.hpp"
#include "db/error.hpp"

namespace server_core::library::scan_recovery {

struct OpenJob {
  std::string id;
  std::string state;
  std::optional<std::string> phase;
};

// Jobs whose state is queued or running, oldest start first (read pool).
tl::expected<std::vector<OpenJob>, db::DbError> open_scan_jobs(const db::Db& database);

// state = 'failed', finished_at = the given time, through the writer.
tl::expected<void, db::DbError> fail_scan_job(const db::Db& database, const std::string& job_id,
                                              const std::string& finished_at);

// SELECT count(*) FROM users (read pool).
tl::expected<std::int64_t, db::DbError> count_users(const db::Db& database);

}  // namespace server_core::library::scan_recovery
