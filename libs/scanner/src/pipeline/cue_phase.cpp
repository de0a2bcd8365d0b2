/*
 * Turns the CUE sheets stored for one library path into track rows on the audio files they name.
 * The phase reads and parses the sheets, resolves their file names against the library, and
 * gathers rows and problems from all of them into one job. That job is then written in a single
 * transaction, so the lookups are over before the first change is made. A bad sheet or an
 * unresolved file becomes a recorded error and the loop goes on, while a failed database read ends
 * the phase with nothing written.
 */
#include <fmt/format.h>

#include "db/counts.hpp"
#include "db/entities.hpp"
#include "db/transaction.hpp"
#include "db/scan/jobs.hpp"
#include "db/scan/sheets.hpp"
#include "scanner/cue/sheet.hpp"
#include "scanner/pipeline/phases.hpp"
#include "shared_types/file.hpp"
#include "shared_types/log.hpp"
#include "shared_types/path.hpp"
#include "shared_types/text.hpp"
#include "shared_types/time.hpp"
#include "shared_types/expected.hpp"

namespace scanner::pipeline {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view kTarget = "scanner::pipeline";
// A sheet is a few kilobytes; anything larger is not one worth reading whole.
constexpr std::uintmax_t kSheetCap = 1024 * 1024;

}  // namespace

// Runs inside the caller's write and takes everything it needs from the job. Commit is the last
// step, reached only when all the others succeeded.
tl::expected<void, db::DbError> apply_sheet_tracks(db::Connection& c, const SheetApplyJob& job) {
  // The streams replaced and the artist counts they change commit together.
  auto tx = db::Transaction::begin(c);
  if (!tx) return shared_types::forward_error(tx);
  const auto& rows = job.rows;
  const auto& now = job.now;
  const auto& job_id = job.job_id;
  const auto& errors = job.errors;
  std::vector<std::string> files;
  for (const auto& row : rows) {
    // Tracks cut from one image share its media file id, so twelve rows over one image give one
    // entry here and one delete below.
    if (std::find(files.begin(), files.end(), row.media_file_id) == files.end()) files.push_back(row.media_file_id);
  }
  // Deletes come before the inserts, so the new rows replace the old streams instead of joining
  // them.
  for (const auto& id : files) {
    if (auto r = db::scan::delete_untimed_streams(c, id); !r) return r;
  }
  std::vector<db::entities::EntityInput> inputs;
  inputs.reserve(rows.size());
  for (const auto& row : rows) {
    db::entities::EntityInput in;
    in.duration_ms = row.duration_ms;
    // The offsets tell apart the inputs that share one media file: each is a slice of the same
    // image.
    in.start_offset_ms = row.start_offset_ms;
    in.end_offset_ms = row.end_offset_ms;
    in.tags.track_number = row.track_number;
    in.tags.disc_number = row.disc_number;
    in.tags.title = row.title;
    in.tags.artist = row.performer;
    in.tags.album = row.album_title;
    in.tags.album_artist = row.album_performer;
    in.tags.genre = row.genre;
    in.tags.release_date = row.date;
    in.media_file_id = row.media_file_id;
    in.file_pid = row.pid;
    inputs.push_back(std::move(in));
  }
  // A job may hold errors and no rows; the apply is then skipped, but the errors below are still
  // recorded.
  if (!inputs.empty()) {
    auto summary = db::entities::apply_media_file(c, inputs, now);
    if (!summary) return shared_types::forward_error(summary);
    // A conflict does not undo the tracks. It is recorded under "kind:key" in place of a file
    // path.
    for (const auto& conflict : summary->conflicts) {
      const std::string path = fmt::format("{}:{}", conflict.kind, conflict.key);
      if (auto r = db::scan::record_error(c, job_id, path, "entity_conflict",
                                          fmt::format("cue-конфликт MBID: {}", path), now);
          !r)
        return r;
    }
  }
  for (const auto& e : errors) {
    if (auto r = db::scan::record_error(c, job_id, e.path, e.kind, e.message, now); !r) return r;
  }
  if (auto r = db::counts::settle(c); !r) return shared_types::forward_error(r);
  return tx->commit();
}

Result<void> cue_phase(ScanContext& c, const db::library::LibraryPathRow& path, const fs::path& root) {
  using db::library::MediaFileRow;
  auto sheets = c.pool.read([&](db::Connection& conn) { return db::scan::cue_sheets(conn, path.id); });
  if (!sheets) return tl::unexpected(PipelineError::from_db(std::move(sheets.error())));
  // With no sheets there is no write transaction at all.
  if (sheets->empty()) return {};
  const std::string now = shared_types::now_utc();

  SheetApplyJob job;
  job.now = now;
  job.job_id = c.job_id();
  // Both names refer into the job, so what the loop appends is what the write receives.
  std::vector<cue::SheetTrackRow>& rows = job.rows;
  std::vector<SheetError>& errors = job.errors;
  std::optional<std::string> sacd_sheet;
  std::size_t sacd_lines = 0;

  for (const MediaFileRow& sheet_row : *sheets) {
    auto full = relative_to_root(root, sheet_row.relative_path);
    if (!full) continue;
    const std::string display = relative_path_text(root, sheet_row.relative_path);
    auto bytes = shared_types::file::read_whole(*full, kSheetCap);
    if (!bytes) {
      if (bytes.error().kind == shared_types::file::WholeReadFailure::Kind::TooLarge) {
        // The limit is spelled out in this text, so it has to change together with kSheetCap.
        errors.push_back({display, "лист больше 1 МиБ — не читается", "cue_too_large"});
      } else {
        errors.push_back({display, "лист не читается", "cue_unreadable"});
      }
      continue;
    }
    auto sheet = cue::parse_sheet(*bytes);
    if (!sheet) {
      auto [kind, message] = sheet.error().kind_and_message();
      errors.push_back({display, std::move(message), std::move(kind)});
      continue;
    }
    // No continue here: the sheet is reported and still goes on to be resolved.
    if (!sheet->unindexed.empty()) {
      errors.push_back({display, cue::missing_index_message(sheet->unindexed), "cue_missing_index"});
    }

    // Holds one entry per file of the sheet, in the same order. Failures push an empty entry,
    // since skipping one would shift later files onto the wrong position.
    std::vector<std::optional<cue::ResolvedFile>> resolved;
    for (const cue::CueFile& file : sheet->files) {
      std::string f = cue::sheet_file_path(sheet_row.relative_path, file.name);
      std::string key = shared_types::path::to_slash_buf(f);
      std::optional<MediaFileRow> candidate;
      // Captures f and key by reference, so a second call after they are reassigned searches for
      // the new name. A row flagged missing counts as not found; an error means the read itself
      // failed.
      const auto look_up = [&]() -> tl::expected<void, PipelineError> {
        auto exact = c.pool.read([&](db::Connection& conn) { return db::scan::file_named(conn, path.id, f, key); });
        if (!exact) return tl::unexpected(PipelineError::from_db(std::move(exact.error())));
        if (*exact && !(*exact)->missing) candidate = std::move(**exact);
        return {};
      };
      if (auto r = look_up(); !r) return shared_types::forward_error(r);
      // A share in the sheet's own encoding names its files as the raw bytes read.
      if (!candidate && file.raw_name) {
        // Kept so that, when the raw name finds nothing either, the later fallbacks and the error
        // message work with the decoded name.
        const std::string decoded = std::move(f);
        f = cue::sheet_file_path(sheet_row.relative_path, *file.raw_name);
        key = shared_types::path::to_slash_buf(f);
        if (auto r = look_up(); !r) return shared_types::forward_error(r);
        if (!candidate) {
          f = decoded;
          key = shared_types::path::to_slash_buf(f);
        }
      }
      // The image may have been converted since the sheet was written. For "a/disc.wav" the stem
      // is "a/disc", and the bounds are "a/disc." and "a/disc/": '/' is the byte right after '.',
      // so they enclose the keys that begin with "a/disc.".
      if (!candidate) {
        const std::size_t slash = key.rfind('/');
        const std::size_t dot = key.rfind('.');
        // A dot before the last slash belongs to a folder, as in "a.b/disc", and is no extension.
        if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
          const std::string stem = key.substr(0, dot);
          auto found = c.pool.read(
              [&](db::Connection& conn) { return db::scan::files_of_stem(conn, path.id, stem + ".", stem + "/"); });
          if (!found) return tl::unexpected(PipelineError::from_db(std::move(found.error())));
          // Two matches, say disc.flac and disc.ape, leave no way to choose, so neither is taken.
          if (found->size() == 1) candidate = std::move(found->front());
        }
      }
      if (!candidate && f.find("\xEF\xBF\xBD") != std::string::npos) {
        // The sheet names a file whose name is not UTF-8: it reads the way
        // the stored name reads once its escaped bytes are replaced.
        const std::string folder = key.substr(0, key.rfind('/') == std::string::npos ? 0 : key.rfind('/') + 1);
        auto found = c.pool.read([&](db::Connection& conn) {
          return db::scan::files_in_key_range(conn, path.id, folder, folder + "\xF4\x8F\xBF\xBF");
        });
        if (!found) return tl::unexpected(PipelineError::from_db(std::move(found.error())));
        const std::string_view name = shared_types::path::file_name(f);
        for (MediaFileRow& row : *found) {
          const std::string_view stored = row.relative_path;
          // The key range also takes in subfolders, so the parent must match too. The first match
          // wins.
          if (shared_types::path::parent(stored) != shared_types::path::parent(f) ||
              shared_types::text::lossy_utf8(
                  shared_types::text::unescaped_utf8(shared_types::path::file_name(stored))) != name)
            continue;
          candidate = std::move(row);
          break;
        }
      }
      if (!candidate) {
        errors.push_back({display, fmt::format("образ {} не найден в библиотеке", f), "cue_file_missing"});
        resolved.emplace_back();
        continue;
      }
      if (candidate->container && *candidate->container == "sacd") {
        // SACD images yield no tracks. They are gathered into one error after the loop, placed
        // under the first sheet that named one.
        if (!sacd_sheet) sacd_sheet = display;
        ++sacd_lines;
        resolved.emplace_back();
        continue;
      }
      // A mismatch is only logged; the file is still used.
      if (auto declared = cue::declared_container(file.type);
          declared && candidate->container && *candidate->container != *declared) {
        shared_types::log::warn(kTarget, "лист объявляет один контейнер, файл другой — играем по факту",
                                {{"sheet", sheet_row.relative_path},
                                 {"image", f},
                                 {"declared", *declared},
                                 {"actual", *candidate->container}});
      }
      resolved.push_back(cue::ResolvedFile{candidate->duration_ms, candidate->id, candidate->pid});
    }
    cue::track_streams(*sheet, resolved, rows);
  }

  if (sacd_lines > 0) {
    // sacd_sheet is set before the counter first rises, so it holds a value here.
    errors.push_back({*sacd_sheet, fmt::format("Листов: {}.", sacd_lines), "cue_image_is_sacd"});
  }
  for (const auto& e : errors) {
    shared_types::log::warn(kTarget, "сбой листа CUE", {{"kind", e.kind}, {"path", e.path}, {"message", e.message}});
  }
  if (rows.empty() && errors.empty()) return {};
  if (auto r = write(c, [&](db::Connection& conn) { return apply_sheet_tracks(conn, job); }); !r) return r;
  // Counted after the write succeeds, so a failed write leaves the counter as it was.
  c.counters().errors += static_cast<std::int64_t>(errors.size());
  return {};
}

}  // namespace scanner::pipeline
