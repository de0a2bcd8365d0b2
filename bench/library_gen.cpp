/*
 * Fills a server database with an invented catalogue; no audio files are written. Each track is
 * worked out from its index alone as if a scanner had probed it, and the tracks go in batches
 * through the scanner pipeline's own apply step. The library path and a scan job have to be in the
 * database first, because every batch carries their ids, and the job is closed once the last batch
 * is in. The outer entry point creates and opens the database around this, and leaves an existing
 * one untouched.
 */
#include "library_gen.hpp"

#include "db/library.hpp"
#include "db/scan/jobs.hpp"
#include "scanner/pipeline/batch.hpp"
#include "scanner/pipeline/identity.hpp"
#include "shared_types/id.hpp"
#include "shared_types/time.hpp"
#include "shared_types/expected.hpp"

#include <fmt/format.h>

#include <vector>

namespace library_gen {

namespace {

// Index arithmetic places the track. With 10 tracks per album and 10 albums per artist, index 123
// is album 12, artist 1, track number 4. Names, sizes and tags repeat from run to run; only
// media_file_id is new each time. The divisors in the shape must not be zero.
scanner::pipeline::ProbedFile make_file(const Shape& s, std::size_t i) {
  const std::size_t album = i / s.tracks_per_album;
  const std::size_t artist = album / s.albums_per_artist;
  const std::size_t number = i % s.tracks_per_album + 1;
  const std::string artist_name = fmt::format("Artist {:05}", artist);
  const std::string album_name = fmt::format("Album {:05} of {}", album, artist_name);
  const std::string title = fmt::format("Song {:06}", i);
  // Between 180000 and 299999 ms, so three to just under five minutes.
  const std::int64_t duration = 180000 + static_cast<std::int64_t>(i % 120000);

  scanner::pipeline::ProbedFile f;
  auto& o = f.outcome;
  o.container = "flac";
  o.codec = "flac";
  o.duration_ms = static_cast<std::uint64_t>(duration);
  o.sample_rate = 44100;
  o.bit_depth = 16;
  o.channels = 2;
  o.bitrate_bps = 900000;
  o.tags_read = true;
  o.probe_data = R"({"source":"bench"})";
  auto& t = o.tag_facts;
  t.title = title;
  // The guest is the artist with the next number, so tracks that feature someone also carry a
  // second artist name. Index 0 is always one of them.
  t.artist = i % s.feat_every == 0 ? fmt::format("{} feat. Artist {:05}", artist_name, artist + 1) : artist_name;
  t.album = album_name;
  t.album_artist = artist_name;
  t.track_number = static_cast<std::uint32_t>(number);
  t.track_total = static_cast<std::uint32_t>(s.tracks_per_album);
  t.disc_number = 1;
  // The years run from 1960 to 2019 and start over after 60 albums.
  t.date = fmt::format("{}", 1960 + album % 60);
  t.genre = "Genre " + std::to_string(album % 20);
  if (i % s.composer_every == 0) t.composer = fmt::format("Composer {:04}", i % 997);

  f.relative_path = fmt::format("{}/{}/{:02} {}.flac", artist_name, album_name, number, title);
  // 110 bytes per millisecond is 880 kbit/s, which agrees roughly with the bit rate of 900000
  // given above.
  f.size_bytes = duration * 110;
  f.media_file_id = shared_types::new_id("mf");
  f.pid = scanner::pipeline::file_pid(title + ".flac", f.size_bytes, duration);
  f.mtime = "2024-01-01T00:00:00Z";
  f.error_path = f.relative_path;
  return f;
}

}  // namespace

tl::expected<Generated, std::string> fill(const db::Db& db, const Shape& shape) {
  Generated g;
  g.library_path_id = shared_types::new_id("lp");
  g.root = shape.root;
  const std::string job = shared_types::new_id("sj");
  const std::string now = shared_types::now_utc();

  // The path and its job are written in one writer call, the path first because the job refers to
  // it.
  auto registered = db.writer().call([&](db::Connection& c) -> tl::expected<bool, db::DbError> {
    auto inserted = db::library::insert_library_path(c, g.library_path_id, g.root, now, true, g.root);
    if (!inserted) return inserted;
    if (auto r = db::library::insert_scan_job(c, {job, g.library_path_id, now, "full", std::nullopt}); !r)
      return shared_types::forward_error(r);
    return *inserted;
  });
  if (!registered) return tl::unexpected("library path: " + registered.error().text());

  const std::size_t last = shape.first + shape.tracks;
  // With first 0, 2500 tracks and a batch size of 1000, the batches are 0-999, 1000-1999 and
  // 2000-2499; std::min shortens the last one. The batch size must not be zero, or start would
  // never advance. The first failing batch ends the fill with its start index in the message.
  for (std::size_t start = shape.first; start < last; start += shape.batch) {
    scanner::pipeline::WalkBatchApply batch;
    batch.job_id = job;
    batch.library_path_id = g.library_path_id;
    batch.now = now;
    batch.mode = db::library::ScanMode::full;
    const std::size_t end = std::min(last, start + shape.batch);
    batch.probed.reserve(end - start);
    for (std::size_t i = start; i < end; ++i) batch.probed.push_back(make_file(shape, i));
    auto applied = db.writer().call([&](db::Connection& c) { return scanner::pipeline::apply_walk_batch(c, batch); });
    if (!applied) return tl::unexpected(fmt::format("batch at {}: {}", start, applied.error().text()));
  }
  auto closed = db.writer().call([&](db::Connection& c) {
    return db::scan::finish_job(c, job, db::library::ScanJobState::finished, shared_types::now_utc());
  });
  if (!closed) return tl::unexpected("scan job: " + closed.error().text());

  g.tracks = shape.tracks;
  // Rounded up, so an album that is only partly filled still counts: 25 tracks at 10 per album
  // make 3 albums.
  g.albums = (shape.tracks + shape.tracks_per_album - 1) / shape.tracks_per_album;
  g.artists = (g.albums + shape.albums_per_artist - 1) / shape.albums_per_artist;
  return g;
}

// An empty optional means that a database was already there and nothing was generated; failures
// come back as the error text.
tl::expected<std::optional<Generated>, std::string> make_data_dir(const std::filesystem::path& data_dir,
                                                                  const Shape& shape) {
  const auto db_file = db::database_path(data_dir);
  if (std::filesystem::exists(db_file)) return std::optional<Generated>{};
  if (auto made = db::create_data_dir(data_dir); !made) return tl::unexpected("data dir: " + made.error().text());
  auto opened = db::open(db_file);
  if (!opened) return tl::unexpected("open: " + opened.error().text());
  auto made = fill(*opened, shape);
  // Closed before the result is looked at, so the database is closed after a failed fill too.
  std::move(*opened).close();
  if (!made) return tl::unexpected("generate: " + made.error());
  return std::optional<Generated>(std::move(*made));
}

}  // namespace library_gen
