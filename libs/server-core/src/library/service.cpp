/*
 * Resets the server's stored state in two steps and closes scan jobs that an earlier run left
 * open. One call puts a marker file in the data directory; a later call finds it, deletes the
 * database files and the directories beside them, and removes the marker at the end. The marker's
 * existence is all that links the two steps. The reset has to run before the database is opened,
 * while closing scans needs it open.
 */
#include "server_core/library/service.hpp"

#include "shared_types/log.hpp"
#include "shared_types/time.hpp"

#include "db/db.hpp"
#include "db/library.hpp"
#include "db/scan/jobs.hpp"

#include "platform/file.hpp"
#include "platform/path_text.hpp"

namespace server_core::library::service {
namespace {

constexpr std::string_view kTarget = "server_core::library::service";

// Removes one entry; false when it was not there.
tl::expected<bool, std::error_code> remove_present(const std::filesystem::path& p, bool tree) {
  std::error_code ec;
  // symlink_status does not follow links, so a link counts as the entry itself: a dangling one is
  // still present, and removing it leaves its target alone.
  auto status = std::filesystem::symlink_status(p, ec);
  if (ec || !std::filesystem::exists(status)) {
    // A missing entry can show up with ec clear or as no_such_file_or_directory, and both mean
    // false. Other errors go to the caller, since the entry may still exist.
    if (!ec || ec == std::errc::no_such_file_or_directory) return false;
    return tl::unexpected(ec);
  }
  if (tree)
    std::filesystem::remove_all(p, ec);
  else
    std::filesystem::remove(p, ec);
  // An entry that vanished between the check and the removal is as good as removed, so the result
  // is still true.
  if (ec && ec != std::errc::no_such_file_or_directory) return tl::unexpected(ec);
  return true;
}

}  // namespace

tl::expected<void, std::error_code> mark_reset_pending(const std::filesystem::path& data_dir) {
  const auto marker = data_dir / "reset-pending";
  // Truncating lets a second request succeed over an existing marker; the contents are not read by
  // the reset.
  auto file = platform::open_file(marker, platform::OpenMode::create_or_truncate, platform::Visibility::everyone_reads);
  if (!file) return tl::unexpected(std::error_code(file.error().code, std::system_category()));
  return {};
}

tl::expected<void, std::error_code> apply_reset_at_start(const std::filesystem::path& data_dir) {
  std::error_code ec;
  const auto marker = data_dir / "reset-pending";
  // Deletion starts only once the marker is confirmed. A check that fails returns success with
  // nothing deleted, the same as no marker.
  if (!std::filesystem::exists(marker, ec) || ec) return {};
  bool database = false;
  // SQLite keeps recent commits in the -wal file and its index in -shm. They belong to the old
  // database and must not be left beside a new one.
  for (const char* name : {"corvantique.db", "corvantique.db-wal", "corvantique.db-shm"}) {
    auto r = remove_present(data_dir / name, false);
    if (!r) return tl::unexpected(r.error());
    database = database || *r;
  }
  auto images = remove_present(data_dir / "images", true);
  if (!images) return tl::unexpected(images.error());
  auto transcode = remove_present(data_dir / "transcode", true);
  if (!transcode) return tl::unexpected(transcode.error());
  // The scanner's notes name files of the library being forgotten.
  if (auto probing = remove_present(data_dir / "probing", true); !probing) return tl::unexpected(probing.error());
  // The marker goes last: if a removal above fails or the process dies midway, the next call
  // starts over, and entries already gone just report false.
  auto m = remove_present(marker, false);
  if (!m) return tl::unexpected(m.error());
  shared_types::log::warn("server_core::state",
                          "заводской сброс применён: схема поднимается из миграций, как при первой установке",
                          {{"database", database},
                           {"images", *images},
                           {"transcode", *transcode},
                           {"data_dir", platform::utf8_of(data_dir)}});
  return {};
}

// True means at least one open job was found, even if closing it failed. False covers both an
// empty list and a list that could not be read.
bool close_interrupted_scan(const db::Db& database) {
  auto jobs = db::library::open_scan_jobs(database.pool());
  if (!jobs) {
    shared_types::log::error(kTarget, "не удалось прочитать активную задачу скана", {{"error", jobs.error().text()}});
    return false;
  }
  for (const auto& job : *jobs) {
    shared_types::log::warn(kTarget, "обход прерван остановкой сервера: задача закрыта, следующий скан идёт полным",
                            {{"job", job.id}, {"state", job.state}, {"phase", job.phase.value_or("")}});
    const std::string now = shared_types::now_utc();
    // Each job is closed in a writer call of its own, so one failure is logged and the loop goes
    // on to the rest.
    auto closed = database.writer().call(
        [&](db::Connection& c) { return db::scan::finish_job(c, job.id, db::library::ScanJobState::failed, now); });
    if (!closed)
      shared_types::log::error(kTarget, "не удалось закрыть прерванный обход",
                               {{"error", closed.error().text()}, {"job", job.id}});
  }
  return !jobs->empty();
}

}  // namespace server_core::library::service
