#pragma once

// The playable stream of a track: its preferred stream row with the media
// file and the library root it lies under.

#include "db/error.hpp"
#include "db/pool.hpp"
#include "db/row.hpp"

#include <tl/expected.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace db::stream {

struct StreamRow {
  std::string stream_id;
  std::string media_file_id;
  std::string library_path;
  std::string relative_path;  // '/' separated, below library_path
  std::string updated_at;
  std::optional<std::string> container;
  std::optional<std::string> codec;
  std::optional<std::int64_t> sample_rate;
  std::optional<std::int64_t> bit_depth;
  std::optional<std::int64_t> channels;
  std::optional<std::int64_t> start_offset_ms;
  std::optional<std::int64_t> end_offset_ms;
  std::optional<std::int64_t> start_frame;  // with frames: a track of a disc image
  std::optional<std::int64_t> frames;
  bool missing = false;
  std::optional<std::int64_t> duration_ms;

  // Column by column by name; the first absent or mistyped column fails.
  static tl::expected<StreamRow, DbError> from_row(const Row& row);
};

// The preferred stream (smallest stream id among equals), missing files
// included; none for an unknown track or a track without streams.
tl::expected<std::optional<StreamRow>, DbError> find_track_stream(const pool::Pool& pool, std::string_view track_id);
// The same on a connection the caller holds (a read scope's).
tl::expected<std::optional<StreamRow>, DbError> find_track_stream(Connection& connection, std::string_view track_id);

}  // namespace db::stream
