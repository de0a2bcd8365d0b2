/*
 * Fills a test database by building INSERT statements as text and running each through the
 * database's writer. The row methods turn their arguments into SQL literals with q() and n() and
 * end in sql(), which fails the running test if the statement fails. Rows refer to one another by
 * the ids the test passes, and nothing here checks those ids, so a test writes a library path
 * before its files, an artist before the albums and tracks that name it, and a track and a file
 * before the stream that joins them.
 */
#pragma once

// A small catalogue written straight into a test database: just the rows a
// case needs, with every NOT NULL column filled. Ids and keys are the
// test's own, so a case can name them.

#include "db/counts.hpp"
#include "db/db.hpp"
#include "db/track_order.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace browse_test {

// A member left empty is written as NULL, so Track() is a track with no title, numbers or
// duration.
struct Track {
  std::optional<std::string> title;
  std::optional<std::int64_t> disc;
  std::optional<std::int64_t> number;
  std::optional<std::int64_t> duration;
};
// The defaults describe a file that is present: 16-bit stereo FLAC at 44100 Hz. A test sets just
// the members it is about.
struct File {
  std::string relative_path = "a.flac";
  bool missing = false;
  std::optional<std::string> container = std::string("flac");
  std::optional<std::int64_t> sample_rate = 44100;
  std::optional<std::int64_t> bit_depth = 16;
  std::optional<std::int64_t> channels = 2;
};
// Left empty, all three columns are NULL and the stream states no start or end within its file.
struct Bounds {
  std::optional<std::int64_t> start_ms, end_ms, start_frame;
};
struct Link {
  std::string role;
  std::string source;
  std::int64_t priority;
  std::optional<std::int64_t> rank;
  // Link("cover") alone gives source "tag", priority 0 and no manual rank.
  Link(std::string r, std::string s = "tag", std::int64_t p = 0, std::optional<std::int64_t> k = std::nullopt)
      : role(std::move(r)), source(std::move(s)), priority(p), rank(k) {}
};

class Catalogue {
 public:
  explicit Catalogue(const db::Db& db) : db_(db) {}

  // Written as a writer of the library writes: the artist counts the rows
  // change are settled in the same job.
  void sql(const std::string& script) {
    // The script and the settling of counts run in one writer job. A failing script returns its
    // error at once and settle() is not reached.
    auto r = db_.writer().call([&](db::Connection& c) -> tl::expected<void, db::DbError> {
      if (auto done = c.execute_script(script); !done) return done;
      return db::counts::settle(c);
    });
    // ASSERT leaves only this function. The calling row method and the test body carry on after a
    // failed insert, so the first reported failure is the one to read.
    ASSERT_TRUE(r.has_value()) << r.error().text() << "\n" << script;
  }

  // Doubles each single quote, so O'Hara becomes 'O''Hara'. An absent value is the bare word NULL,
  // while an empty string stays an empty literal.
  static std::string q(const std::optional<std::string>& v) {
    if (!v) return "NULL";
    std::string out = "'";
    for (char ch : *v) {
      out += ch;
      if (ch == '\'') out += '\'';
    }
    return out + "'";
  }
  static std::string n(const std::optional<std::int64_t>& v) { return v ? std::to_string(*v) : "NULL"; }

  // The default id matches the default path_id of file(), so a one-path test need not name it. The
  // id also forms the path, which keeps two ids apart.
  void path(const std::string& id = "lp_1") {
    sql("INSERT INTO library_paths (id, path, added_at, match_path) VALUES (" + q(id) + ", " + q("/m/" + id) +
        ", 'T', " + q("/m/" + id) + ");");
  }
  void artist(const std::string& id, const std::string& key, const std::optional<std::string>& name,
              const std::optional<std::string>& pid = std::nullopt) {
    sql("INSERT INTO artists (id, name, group_key, pid, created_at, updated_at) VALUES (" + q(id) + ", " + q(name) +
        ", " + q(key) + ", " + q(pid) + ", 'T', 'T');");
  }
  void album(const std::string& id, const std::string& key, const std::optional<std::string>& artist,
             const std::optional<std::string>& title, bool compilation = false) {
    sql("INSERT INTO albums (id, group_key, artist_id, title, compilation, created_at, updated_at) VALUES (" + q(id) +
        ", " + q(key) + ", " + q(artist) + ", " + q(title) + ", " + (compilation ? "1" : "0") + ", 'T', 'T');");
  }
  // The track's id doubles as its link_key, so tracks with different ids differ there too.
  // title_key is computed from the same optional title that fills the title column, so the two
  // columns cannot disagree.
  void track(const std::string& id, const std::string& album, const std::string& artist, const Track& t = Track()) {
    sql("INSERT INTO tracks (id, album_id, artist_id, title, disc_number, track_number, duration_ms, link_key, "
        "created_at, updated_at, title_key) VALUES (" +
        q(id) + ", " + q(album) + ", " + q(artist) + ", " + q(t.title) + ", " + n(t.disc) + ", " + n(t.number) + ", " +
        n(t.duration) + ", " + q(id) + ", 'T', 'T', " + q(db::track_order::title_key(t.title)) + ");");
  }
  // match_key repeats relative_path and pid is made from the id, but basename is the constant 'b'
  // in each row: a test about base names cannot use this method as it is.
  void file(const std::string& id, const File& f = File(), const std::string& path_id = "lp_1") {
    sql("INSERT INTO media_files (id, pid, library_path_id, relative_path, match_key, basename, basename_key, "
        "size_bytes, mtime, container, sample_rate, bit_depth, channels, missing, first_seen_at, updated_at, "
        "last_scan_job_id) VALUES (" +
        q(id) + ", " + q("pid_" + id) + ", " + q(path_id) + ", " + q(f.relative_path) + ", " + q(f.relative_path) +
        ", 'b', 'b', 100, 'M', " + q(f.container) + ", " + n(f.sample_rate) + ", " + n(f.bit_depth) + ", " +
        n(f.channels) + ", " + (f.missing ? "1" : "0") + ", 'T', 'T', 'sj_0');");
  }
  // Nothing here keeps a track to one preferred stream; a test that adds a second copy passes
  // false for it.
  void stream(const std::string& id, const std::string& track, const std::string& file, bool preferred = true,
              const Bounds& b = Bounds()) {
    sql("INSERT INTO track_streams (id, track_id, media_file_id, preferred, start_offset_ms, end_offset_ms, "
        "start_frame, created_at, updated_at) VALUES (" +
        q(id) + ", " + q(track) + ", " + q(file) + ", " + (preferred ? "1" : "0") + ", " + n(b.start_ms) + ", " +
        n(b.end_ms) + ", " + n(b.start_frame) + ", 'T', 'T');");
  }
  // A track with one present (or missing) file behind one preferred stream.
  void playable(const std::string& id, const std::string& album, const std::string& artist, const Track& t = Track(),
                bool missing = false) {
    // For id "x" this writes track x, file mf_x at x.flac and stream ts_x. The file lands under
    // lp_1, the default path.
    track(id, album, artist, t);
    File f;
    f.relative_path = id + ".flac";
    f.missing = missing;
    file("mf_" + id, f);
    stream("ts_" + id, id, "mf_" + id);
  }
  void credit(const std::string& track, const std::string& artist, const std::string& role, std::int64_t ord = 0) {
    sql("INSERT INTO track_credits (track_id, artist_id, role, ord) VALUES (" + q(track) + ", " + q(artist) + ", " +
        q(role) + ", " + std::to_string(ord) + ");");
  }
  // `ready`: the largest built variant; the smaller ones are built too, as a
  // scan builds them.
  void image(const std::string& id, std::optional<std::int64_t> ready = std::nullopt) {
    sql("INSERT INTO images (id, sha256, format, width, height, bytes, created_at, updated_at) VALUES (" + q(id) +
        ", " + q("sha_" + id) + ", 'jpeg', 600, 600, 10, 'T', 'T');");
    if (!ready) return;
    // A `ready` of 256 writes the rows 64 and 256 and skips 512; a value below 64 writes no
    // variant at all.
    for (std::int64_t size : {64, 256, 512})
      if (size <= *ready)
        sql("INSERT INTO image_variants (image_id, size, status, updated_at) VALUES (" + q(id) + ", " +
            std::to_string(size) + ", 'ready', 'T');");
  }
  // kind: album, artist or track.
  void link(const std::string& kind, const std::string& owner, const std::string& image, const Link& l) {
    // kind is spliced in unquoted as part of the table and column names: "album" gives
    // album_images and album_id. The row id joins kind, owner and image, so linking the same pair
    // twice would repeat the id.
    sql("INSERT INTO " + kind + "_images (id, " + kind + "_id, image_id, role, source, priority, manual_rank, " +
        "created_at) VALUES (" + q(kind + owner + image) + ", " + q(owner) + ", " + q(image) + ", " + q(l.role) + ", " +
        q(l.source) + ", " + std::to_string(l.priority) + ", " + n(l.rank) + ", 'T');");
  }

 private:
  // Held by reference: the Db must outlive the catalogue.
  const db::Db& db_;
};

}  // namespace browse_test
