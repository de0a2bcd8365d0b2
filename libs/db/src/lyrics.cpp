#include "db/lyrics.hpp"

#include <utility>

namespace db::lyrics {

tl::expected<LyricsRow, DbError> LyricsRow::from_row(const Row& row) {
  LyricsRow r;
  Decoder d(row);
  d("source", r.source)("synced", r.synced)("language", r.language)("text", r.text);
  return d.finish(std::move(r));
}

tl::expected<TrackMediaFileRow, DbError> TrackMediaFileRow::from_row(const Row& row) {
  TrackMediaFileRow r;
  Decoder d(row);
  d("track_id", r.track_id)("media_file_id", r.media_file_id)("library_path_id", r.library_path_id)(
      "relative_path", r.relative_path);
  return d.finish(std::move(r));
}

}  // namespace db::lyrics
