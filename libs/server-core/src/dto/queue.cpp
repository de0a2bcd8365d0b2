/*
 * Writes the play queue, the player state and queue transfers as JSON. A queue item mixes its own
 * fields with those of the track it points to, so the track's members are rendered to text first
 * and then spliced into the item. A whole queue keeps that text in a map for the duration of one
 * write, which saves rendering a repeated track again.
 */
#include "server_core/dto/queue.hpp"

#include <unordered_map>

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

// Writes bare members without braces, so an object must already be open. The split into head and
// tail exists because the item's source key goes between them.
void QueueTrackView::write_head(JsonWriter& w) const {
  w.member("title", title).member("artist", artist).member("album", album);
  write_member(w, "cover", cover);
  w.member("durationMs", duration_ms);
}

void QueueTrackView::write_tail(JsonWriter& w) const {
  write_member_if(w, "normalization", normalization);
  write_member_if(w, "quality", quality);
  w.member_if("startOffsetMs", start_offset_ms)
      .member_if("endOffsetMs", end_offset_ms)
      .member_if("startFrame", start_frame)
      .member_if("frames", frames);
}

namespace {

// One track's members, written once and copied into each entry of it.
struct TrackText {
  std::string head;
  std::string tail;
};

// Renders one part inside a temporary object, then cuts off the outer braces: {"title":"x"}
// becomes "title":"x". A part that writes nothing gives {}, and the cut leaves an empty string.
std::string members_of(const QueueTrackView& track, void (QueueTrackView::*part)(JsonWriter&) const) {
  JsonWriter w;
  w.begin_object();
  (track.*part)(w);
  w.end_object();
  std::string text = std::move(w).str();
  return text.substr(1, text.size() - 2);
}

TrackText text_of(const QueueTrackView& track) {
  return {members_of(track, &QueueTrackView::write_head), members_of(track, &QueueTrackView::write_tail)};
}

// The item's track pointer must not be null, since trackId is read through it. The head and tail
// are inserted as ready text, so they must hold complete members.
void write_item(JsonWriter& w, const QueueItemView& item, const TrackText& text) {
  w.begin_object()
      .member("id", item.id)
      .member("trackId", item.track->track_id)
      .member("streamId", item.stream_id)
      .member("position", item.position)
      .raw_members(text.head)
      .member("source", item.source)
      .raw_members(text.tail)
      .end_object();
}

}  // namespace

// Renders the track afresh and shares write_item with the full queue, so an item looks the same
// either way.
void QueueItemView::write(JsonWriter& w) const { write_item(w, *this, text_of(*track)); }

void QueueItemAdded::write(JsonWriter& w) const { w.begin_object().member("itemId", item_id).end_object(); }

void QueueView::write(JsonWriter& w) const {
  // Only saves reallocations: 100 items reserve 25,600 bytes, and longer output still grows the
  // string.
  w.reserve(items.size() * 256);  // an item with a cover writes about 220 bytes
  // Keyed by address, so equal tracks held in separate objects are rendered separately. The items
  // keep the pointers alive while the map is in use.
  std::unordered_map<const QueueTrackView*, TrackText> texts;
  w.begin_object().key("items").begin_array();
  for (const auto& item : items) {
    // A new key starts with empty text that is filled on the next line. Three entries sharing one
    // track render it once and copy it three times.
    auto [at, added] = texts.try_emplace(item.track.get());
    if (added) at->second = text_of(*item.track);
    write_item(w, item, at->second);
  }
  w.end_array();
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
