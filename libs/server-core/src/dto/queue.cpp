#include "server_core/dto/queue.hpp"

namespace server_core::dto {

void StreamQualityView::write(JsonWriter& w) const {
  w.begin_object().member("mode", mode).member_if("format", format);
  if (dsd) w.member("dsd", text_of(*dsd));
  w.member_if("maxBitrate", max_bitrate).member_if("sampleRate", sample_rate).end_object();
}

void PlayerStateView::write(JsonWriter& w) const {
  w.begin_object()
      .member("currentItemId", current_item_id)
      .member("positionMs", position_ms)
      .member("status", status)
      .member("repeat", repeat)
      .member("shuffle", shuffle)
      .end_object();
}

void QueueItemView::write(JsonWriter& w) const {
  w.begin_object()
      .member("id", id)
      .member("trackId", track_id)
      .member("streamId", stream_id)
      .member("position", position)
      .member("title", title)
      .member("artist", artist)
      .member("album", album);
  write_member(w, "cover", cover);
  w.member("durationMs", duration_ms).member("source", source);
  write_member_if(w, "normalization", normalization);
  write_member_if(w, "quality", quality);
  w.member_if("startOffsetMs", start_offset_ms)
      .member_if("endOffsetMs", end_offset_ms)
      .member_if("startFrame", start_frame)
      .member_if("frames", frames)
      .end_object();
}

void QueueItemAdded::write(JsonWriter& w) const { w.begin_object().member("itemId", item_id).end_object(); }

void QueueView::write(JsonWriter& w) const {
  w.reserve(items.size() * 256);  // an item with a cover writes about 220 bytes
  w.begin_object();
  write_member(w, "items", items);
  write_member(w, "state", state);
  w.end_object();
}

void QueueTransferView::write(JsonWriter& w) const {
  w.begin_object();
  write_member(w, "from", from);
  write_member(w, "to", to);
  w.end_object();
}

}  // namespace server_core::dto

SERVER_CORE_DTO_BODY_HERE(server_core::dto::EnqueueRequest)
SERVER_CORE_DTO_BODY_HERE(server_core::dto::PlaybackRequest)
