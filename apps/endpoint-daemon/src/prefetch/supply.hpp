#pragma once

// Decodes the current item ahead of playback on its own thread,
// "prefetch-decode", and hands the blocks to the transport as an
// AudioSource. The queue holds at most 30 s or 64 MiB of samples.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <tl/expected.hpp>

#include "audio_engine/source.hpp"

namespace endpoint_daemon::prefetch {

struct SupplyState {
  std::deque<audio_engine::format::Block> blocks;
  std::uint64_t buffered_frames = 0;
  std::uint64_t limit_frames = 1;
  bool ended = false;
  bool stopped = false;
  std::optional<std::uint64_t> pending_seek;
  std::uint64_t generation = 0;
  std::optional<std::string> error;
  bool length_unknown = false;
  // What the decoder handed over at its end: the rest of a stream whose
  // format changed, taken by take_continuation().
  std::unique_ptr<audio_engine::AudioSource> continuation;
};

struct SupplyShared {
  std::mutex mutex;
  std::condition_variable changed;
  SupplyState state;
  // Frames per second of the format (a DSD frame is one byte per channel).
  std::uint64_t frames_per_second = 0;
};

// max(1, min(64 MiB / frame bytes, 30 s of frames)).
std::uint64_t limit_frames(const audio_engine::format::EngineFormat& format);
std::uint64_t frames_per_second(const audio_engine::format::EngineFormat& format);

// Playback may start: the length is known, or the source ended, or
// min(15 s, limit) frames are queued. Takes the lock.
bool ready(SupplyShared& shared);
// After an underrun: at least `seconds` of frames are queued (no more than
// the limit asks), or the source ended or failed. Takes the lock.
bool holds(SupplyShared& shared, std::uint64_t seconds);

class PrefetchSupply final : public audio_engine::AudioSource {
 public:
  PrefetchSupply(audio_engine::format::EngineFormat format, std::optional<std::uint64_t> length,
                 std::shared_ptr<SupplyShared> shared)
      : format_(format), length_(length), shared_(std::move(shared)) {}
  ~PrefetchSupply() override;

  audio_engine::format::EngineFormat format() const override { return format_; }
  std::optional<std::uint64_t> length_frames() const override { return length_; }
  // Never waits: an empty queue that has neither ended nor failed gives an
  // empty block ("nothing yet"), so the audio thread keeps answering while
  // the network stalls.
  audio_engine::NextBlock next_block() override;
  tl::expected<void, audio_engine::EngineError> seek(std::uint64_t frame) override;
  // Once every block is handed out: the continuation behind a supply of its own.
  std::unique_ptr<audio_engine::AudioSource> take_continuation() override;

  const std::shared_ptr<SupplyShared>& shared() const { return shared_; }

 private:
  audio_engine::format::EngineFormat format_;
  std::optional<std::uint64_t> length_;
  std::shared_ptr<SupplyShared> shared_;
};

// Starts the "prefetch-decode" thread over inner, which it owns from now on;
// the failure text when the system gives no thread.
tl::expected<std::unique_ptr<PrefetchSupply>, std::string> start(std::unique_ptr<audio_engine::AudioSource> inner,
                                                                 bool length_unknown);

}  // namespace endpoint_daemon::prefetch
