#pragma once

// SQL text shared by the track readers, the search hits and the browse lists.
// Pure text building: column expressions come from our own code, never from
// a request.

#include <string>
#include <string_view>

namespace db::browse {

// "EXISTS (SELECT 1 FROM track_streams s JOIN media_files m ON m.id =
// s.media_file_id WHERE s.track_id = <column> AND m.missing = 0)": true when
// some stream of the track points at a file that is not missing.
std::string present_stream_sql(std::string_view track_column);

// The track select without a WHERE clause, decoding as
// db::entities::TrackSummaryRow. The file columns come from one stream of
// the track: a stream whose file is present first, then the preferred flag,
// then the stream id, so a track that still has a playable copy never shows
// the details of a vanished one. Callers append their own condition.
std::string tracks_sql();

}  // namespace db::browse
