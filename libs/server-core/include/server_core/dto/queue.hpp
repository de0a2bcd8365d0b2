#pragma once

// A zone's queue as the API shows it, and the enqueue and playback bodies.
// Queue items write members 1 to 10 always (null without a value) and the
// normalisation, quality, CUE offsets and frames only when they have one.

#include "server_core/dto/dsp.hpp"
#include "server_core/dto/images.hpp"
#include "server_core/dto/outputs.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace server_core::dto {

// The quality choices carried by one queue item; absent members left out.
struct StreamQualityView {
  std::string mode;
  std::optional<std::string> format;
  std::optional<DsdStrategy> dsd;
  std::optional<std::int64_t> max_bitrate;
  std::optional<std::int64_t> sample_rate;

  void write(JsonWriter& w) const;
};

struct PlayerStateView {
  std::optional<std::string> current_item_id;
  std::int64_t position_ms = 0;
  std::string status = "stopped";
  std::string repeat = "off";
  bool shuffle = false;

  void write(JsonWriter& w) const;
};

// What every entry of one track and chosen stream shows alike. It is
// written once per view however many entries share it: a long queue
// repeats tracks.
struct QueueTrackView {
  std::string track_id;
  std::optional<std::string> title;
  std::optional<std::string> artist;
  std::optional<std::string> album;
  std::optional<ImageView> cover;
  std::optional<std::int64_t> duration_ms;
  std::optional<NormalizationInfo> normalization;
  std::optional<StreamQualityView> quality;
  std::optional<std::int64_t> start_offset_ms;
  std::optional<std::int64_t> end_offset_ms;
  std::optional<std::int64_t> start_frame;
  std::optional<std::int64_t> frames;

  // The members from title to durationMs, and those after source, as the
  // inside of an object (the second possibly empty).
  void write_head(JsonWriter& w) const;
  void write_tail(JsonWriter& w) const;
};

struct QueueItemView {
  std::string id;
  std::optional<std::string> stream_id;
  std::int64_t position = 0;
  std::string source;
  std::shared_ptr<const QueueTrackView> track;  // never null

  void write(JsonWriter& w) const;
};

struct QueueView {
  std::vector<QueueItemView> items;
  PlayerStateView state;

  void write(JsonWriter& w) const;
};

// The answer of a queue transfer: both zones' queues after it.
struct QueueTransferView {
  QueueView from;
  QueueView to;

  void write(JsonWriter& w) const;
};

// The position text ("now", "next", "end") and the source label are the
// queue's checks; absent members stay absent.
struct EnqueueRequest {
  std::string track_id;
  std::optional<std::string> stream_id;
  std::optional<std::string> position;
  std::optional<bool> replace;
  std::optional<std::string> source;
  // false: answer only the new item's id (QueueItemAdded). A client adding
  // many tracks in a row asks for the view with the last one only, instead
  // of a view that grows with every request.
  std::optional<bool> view;
};

struct QueueItemAdded {
  std::string item_id;

  void write(JsonWriter& w) const;
};

struct PlaybackRequest {
  std::string command;
  std::optional<std::int64_t> position_ms;
  std::optional<std::string> item_id;
  std::optional<std::string> mode;
  std::optional<bool> shuffle;
  // next only: the current item played to its natural end (repeat one
  // starts it again; the play counts as heard to the end).
  std::optional<bool> ended;
};

}  // namespace server_core::dto

namespace json_decode {

template <>
struct Record<server_core::dto::EnqueueRequest> {
  using T = server_core::dto::EnqueueRequest;
  static constexpr std::string_view name = "EnqueueRequest";
  static constexpr auto members = json_decode::members(
      required("trackId", &T::track_id), defaulted("streamId", &T::stream_id), defaulted("position", &T::position),
      defaulted("replace", &T::replace), defaulted("source", &T::source), defaulted("view", &T::view));
};

template <>
struct Record<server_core::dto::PlaybackRequest> {
  using T = server_core::dto::PlaybackRequest;
  static constexpr std::string_view name = "PlaybackRequest";
  static constexpr auto members = json_decode::members(
      required("command", &T::command), defaulted("positionMs", &T::position_ms), defaulted("itemId", &T::item_id),
      defaulted("mode", &T::mode), defaulted("shuffle", &T::shuffle), defaulted("ended", &T::ended));
};

}  // namespace json_decode

SERVER_CORE_DTO_BODY(server_core::dto::EnqueueRequest)
SERVER_CORE_DTO_BODY(server_core::dto::PlaybackRequest)
