/*
 * Turns the SACD images stored for a library path into virtual tracks, one for each track of an
 * image's plain stereo area. The step lists the images, opens each and reads its catalogue, and
 * sorts the results into entries that can be played and failures to report. Both lists then go to
 * the database in a single transaction, so the disk reading is over before the write begins. A
 * broken image costs only its own tracks: the step notes the failure and goes on to the next one.
 */
#include <fmt/format.h>

#include "db/counts.hpp"
#include "db/transaction.hpp"
#include "db/scan/jobs.hpp"
#include "db/scan/sheets.hpp"
#include "sacd/image_file.hpp"
#include "sacd/toc.hpp"
#include "scanner/pipeline/phases.hpp"
#include "scanner/pipeline/sacd.hpp"
#include "scanner/probe/sacd.hpp"
#include "shared_types/log.hpp"
#include "shared_types/time.hpp"
#include "shared_types/expected.hpp"

namespace scanner::pipeline {
namespace {

constexpr std::string_view kTarget = "scanner::pipeline";

// The track record gives its texts as views, while an input outlives the record it was built from,
// so each text is copied; an absent one stays absent.
std::optional<std::string> owned(const std::optional<std::string_view>& v) {
  return v ? std::optional<std::string>(std::string(*v)) : std::nullopt;
}

}  // namespace

// Gives one of three results: the catalogue, the reader's own error, or SacdPanicked when anything
// was thrown. Nothing thrown while reading escapes, so one malformed image cannot end the scan.
SacdCatalog read_sacd_catalog_guarded(const sacd::ImageFile& image) {
  try {
    auto toc = sacd::toc::read_toc(image);
    if (!toc) return SacdCatalog{std::move(toc.error())};
    return SacdCatalog{std::move(*toc)};
  } catch (...) {
    return SacdCatalog{SacdPanicked{}};
  }
}

// Every input carries the same media file id and pid; the tracks of one image are told apart by
// their start frame and length. An image without a plain stereo area gives an empty list.
std::vector<db::entities::EntityInput> sacd_virtual_tracks(const SacdImageEntry& image) {
  std::vector<db::entities::EntityInput> inputs;
  const sacd::SacdArea* area = image.toc.plain_stereo_area();
  if (!area) return inputs;
  const auto total = static_cast<std::uint32_t>(area->tracks.size());
  for (const sacd::SacdTrack& track : area->tracks) {
    const probe::SacdTrackRecord r = probe::sacd_track_record(image.toc, track, total);
    db::entities::EntityInput in;
    if (r.duration_ms) in.duration_ms = static_cast<std::int64_t>(*r.duration_ms);
    in.start_frame = static_cast<std::int64_t>(r.start_frame);
    in.frames = static_cast<std::int64_t>(r.frames);
    in.tags.track_number = r.track_number;
    in.tags.track_total = r.track_total;
    if (r.disc_number) in.tags.disc_number = *r.disc_number;
    if (r.disc_total) in.tags.disc_total = *r.disc_total;
    in.tags.title = owned(r.title);
    in.tags.artist = owned(r.artist);
    in.tags.album = owned(r.album);
    in.tags.album_artist = owned(r.album_artist);
    // The track's own date wins; the disc's date fills in only where the track has none.
    in.tags.release_date = r.release_date ? r.release_date : image.disc_date;
    in.tags.composer = owned(r.composer);
    in.tags.lyricist = owned(r.lyricist);
    in.tags.label = owned(r.label);
    in.tags.catalog_number = owned(r.catalog_number);
    in.media_file_id = image.media_file_id;
    in.file_pid = image.pid;
    inputs.push_back(std::move(in));
  }
  return inputs;
}

// Any failing step returns before the commit, which is reached only when the deletions, tracks,
// errors and counts all succeeded.
tl::expected<void, db::DbError> apply_sacd_images(db::Connection& c, const std::vector<SacdImageEntry>& images,
                                                  std::string_view now, const std::vector<SacdFailure>& failures,
                                                  std::string_view job_id) {
  // The streams replaced and the artist counts they change commit together.
  auto tx = db::Transaction::begin(c);
  if (!tx) return shared_types::forward_error(tx);
  for (const auto& image : images) {
    // Goes before the new tracks are applied: deleting afterwards could take the fresh streams of
    // the same media file as well.
    if (auto r = db::scan::delete_whole_file_streams(c, image.media_file_id); !r) return r;
  }
  std::vector<db::entities::EntityInput> inputs;
  for (const auto& image : images) {
    auto tracks = sacd_virtual_tracks(image);
    std::move(tracks.begin(), tracks.end(), std::back_inserter(inputs));
  }
  // Empty when every image failed; the errors below are still recorded then.
  if (!inputs.empty()) {
    if (auto r = db::entities::apply_media_file(c, inputs, now); !r) return shared_types::forward_error(r);
  }
  for (const auto& f : failures) {
    if (auto r = db::scan::record_error(c, job_id, f.path, f.kind, f.message, now); !r) return r;
  }
  // Comes last, once all the streams this transaction changes are in place.
  if (auto r = db::counts::settle(c); !r) return shared_types::forward_error(r);
  return tx->commit();
}

Result<void> sacd_step(ScanContext& c, const db::library::LibraryPathRow& path, const std::filesystem::path& root) {
  auto rows = c.pool.read([&](db::Connection& conn) { return db::scan::sacd_images(conn, path.id); });
  if (!rows) return tl::unexpected(PipelineError::from_db(std::move(rows.error())));

  std::vector<SacdImageEntry> entries;
  std::vector<SacdFailure> failures;
  for (const auto& row : *rows) {
    auto full = relative_to_root(root, row.relative_path);
    // A row whose path cannot be placed under the root is passed over and adds no failure.
    if (!full) continue;
    const std::string display = relative_path_text(root, row.relative_path);
    auto image = sacd::ImageFile::open(*full);
    if (!image) {
      failures.push_back({display, fmt::format("образ не открылся: {}", image.error().text), "sacd_unreadable"});
      continue;
    }
    SacdCatalog catalog = read_sacd_catalog_guarded(*image);
    if (auto* error = std::get_if<sacd::SacdReadError>(&catalog.value)) {
      failures.push_back({display, error->text, "sacd_catalog"});
    } else if (std::holds_alternative<SacdPanicked>(catalog.value)) {
      shared_types::log::error(kTarget, "паника при чтении каталога SACD", {{"path", display}});
      // Stored under the same kind as a read error; the log line above is what tells the two
      // apart.
      failures.push_back({display, "", "sacd_catalog"});
    } else {
      auto& toc = std::get<sacd::SacdToc>(catalog.value);
      if (!toc.plain_stereo_area()) {
        failures.push_back({display, "в образе нет неразжатой стерео-области", "sacd_no_playable_area"});
      } else {
        // Must be taken before the next line moves the catalogue into the entry.
        auto date = sacd::toc::format_disc_date(toc);
        entries.push_back(SacdImageEntry{row.id, row.pid, std::move(date), std::move(toc)});
      }
    }
  }
  // A path without images to apply or report opens no write at all.
  if (entries.empty() && failures.empty()) return {};
  const std::string now = shared_types::now_utc();
  if (auto r = write(c,
                     [&](db::Connection& conn) { return apply_sacd_images(conn, entries, now, failures, c.job_id()); });
      !r)
    return r;
  // Counted only after the write succeeded. With five images of which two fail, one write stores
  // three entries and two errors, and the counter grows by 2.
  c.counters().errors += static_cast<std::int64_t>(failures.size());
  return {};
}

}  // namespace scanner::pipeline
