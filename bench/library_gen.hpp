#pragma once

// A large catalogue for benches, written the way a scan writes one: each
// generated file goes through the scan's own walk-batch apply (media rows,
// entity apply, credits, preferred streams, search documents), never through
// statements of our own. No audio files exist on disk; the probe results are
// made up.

#include "db/db.hpp"

#include <tl/expected.hpp>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace library_gen {

struct Shape {
  std::size_t tracks = 200000;
  std::size_t tracks_per_album = 12;
  std::size_t albums_per_artist = 4;
  std::size_t feat_every = 7;      // every n-th track credits a featured artist
  std::size_t composer_every = 3;  // every n-th track names a composer
  std::size_t batch = 1000;        // files per writer job
  std::size_t first = 0;           // the first file's number: a second library names its own files
  std::string root = "/srv/bench-music";
};

struct Generated {
  std::string library_path_id;
  std::string root;  // the library path as registered (nothing is on disk)
  std::size_t tracks = 0;
  std::size_t albums = 0;
  std::size_t artists = 0;  // track and album artists, composers not counted
};

// Registers a library path and one scan job, then applies the files batch
// by batch through the writer of `db` (a migrated database). The error text
// names the failing step.
tl::expected<Generated, std::string> fill(const db::Db& db, const Shape& shape = {});

// A server data directory holding a generated catalogue: creates `data_dir`
// and its database and fills it, or keeps a database already there (then
// nothing is generated and the answer is empty).
tl::expected<std::optional<Generated>, std::string> make_data_dir(const std::filesystem::path& data_dir,
                                                                  const Shape& shape = {});

}  // namespace library_gen
