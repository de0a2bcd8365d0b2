/*
 * Decodes an audio source ahead of playback on a thread of its own, so that the reader takes
 * finished blocks and never waits for the decoder. Both sides meet in one SupplyShared, guarded by
 * its mutex: the thread fills a bounded queue, next_block empties it, and a seek travels as a
 * request the thread picks up. A generation number tells blocks decoded before a seek from those
 * after it. What follows the source's end is passed on as a continuation, which gets a new supply
 * and thread.
 */
#include "prefetch/supply.hpp"

#include <algorithm>
#include <chrono>
#include <system_error>
#include <thread>

#include "platform/thread.hpp"

namespace endpoint_daemon::prefetch {

using audio_engine::EngineError;
using audio_engine::NextBlock;
using audio_engine::format::Block;
using audio_engine::format::EngineFormat;
using audio_engine::format::SampleFormat;

// A DSD frame is one byte per channel, eight one-bit samples, so a rate of 2822400 gives 352800
// frames a second.
std::uint64_t frames_per_second(const EngineFormat& format) { return format.is_dsd() ? format.rate / 8 : format.rate; }

std::uint64_t limit_frames(const EngineFormat& format) {
  const std::uint64_t sample_bytes = format.is_dsd() ? 1 : format.sample_format == SampleFormat::I16 ? 2 : 4;
  const std::uint64_t frame_bytes = sample_bytes * format.channels();
  // The smaller of 64 MiB and 30 seconds. Stereo I16 at 44100 stops at 1323000 frames, by time;
  // eight channels of 4-byte samples at 192000 stop at 2097152, by size, about 11 seconds. At
  // least 1, since with a limit of 0 the decode thread would never find room.
  return std::max<std::uint64_t>(1, std::min<std::uint64_t>(67108864 / frame_bytes, 30 * frames_per_second(format)));
}

bool ready(SupplyShared& shared) {
  std::lock_guard lock(shared.mutex);
  const SupplyState& s = shared.state;
  if (!s.length_unknown || s.ended) return true;
  // Capped by the limit because the decoder pauses there: a buffer that holds only 11 seconds
  // would never reach 15.
  return s.buffered_frames >= std::min(15 * shared.frames_per_second, s.limit_frames);
}

bool holds(SupplyShared& shared, std::uint64_t seconds) {
  std::lock_guard lock(shared.mutex);
  const SupplyState& s = shared.state;
  // An end or an error also counts as held, so a caller that polls this is not left waiting for
  // frames that may not come.
  if (s.ended || s.error) return true;
  return s.buffered_frames >= std::min(seconds * shared.frames_per_second, s.limit_frames);
}

namespace {

void decode_loop(std::unique_ptr<audio_engine::AudioSource> inner, std::shared_ptr<SupplyShared> shared) {
  platform::thread::set_name("prefetch-decode");
  const std::uint64_t channels = inner->format().channels();
  auto& s = shared->state;
  for (;;) {
    std::optional<std::uint64_t> target;
    std::uint64_t generation = 0;
    {
      std::unique_lock lock(shared->mutex);
      // After the end the thread stays parked here rather than exiting, because a later seek
      // clears `ended` and needs it again.
      shared->changed.wait(
          lock, [&] { return s.stopped || s.pending_seek || (!s.ended && s.buffered_frames < s.limit_frames); });
      if (s.stopped) return;
      target = std::exchange(s.pending_seek, std::nullopt);
      generation = s.generation;
    }
    if (target) {
      if (auto sought = inner->seek(*target); !sought) {
        {
          std::lock_guard lock(shared->mutex);
          if (!s.stopped) {
            // A failed seek is final: the thread exits, and next_block reports this text once,
            // then daemon.supply_stopped.
            s.error = sought.error().text();
            s.stopped = true;
          }
        }
        shared->changed.notify_all();
        return;
      }
    }
    NextBlock next = inner->next_block();
    if (!next) {
      std::unique_lock lock(shared->mutex);
      if (!s.stopped) s.error = next.error().text();
      shared->changed.notify_all();
      // The decoder is asked again; a stop or seek cuts the pause short.
      shared->changed.wait_for(lock, std::chrono::milliseconds(100), [&] { return s.stopped || s.pending_seek; });
      continue;
    }
    if (!*next) {
      auto continuation = inner->take_continuation();
      {
        std::lock_guard lock(shared->mutex);
        // A seek that arrived while the end was being decoded has raised the generation; marking
        // the end now would cut off playback from the new position.
        if (s.generation == generation) s.ended = true;
        if (continuation) s.continuation = std::move(continuation);
      }
      shared->changed.notify_all();
      continue;
    }
    // Counted before the block is moved into the queue.
    const std::uint64_t frames = (*next)->frames(channels);
    {
      std::lock_guard lock(shared->mutex);
      // Decoded from the position before a seek, so it is dropped; the next turn takes up the
      // pending seek.
      if (s.generation != generation) continue;
      s.error.reset();
      s.blocks.push_back(std::move(**next));
      s.buffered_frames += frames;
    }
    shared->changed.notify_all();
  }
}

}  // namespace

PrefetchSupply::~PrefetchSupply() {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->state.stopped = true;
  }
  shared_->changed.notify_all();
}

NextBlock PrefetchSupply::next_block() {
  std::unique_lock lock(shared_->mutex);
  auto& s = shared_->state;
  // Queued blocks go out before an end or an error is reported, so audio already decoded is still
  // played.
  if (!s.blocks.empty()) {
    Block block = std::move(s.blocks.front());
    s.blocks.pop_front();
    s.buffered_frames -= std::min(s.buffered_frames, block.frames(format_.channels()));
    lock.unlock();
    shared_->changed.notify_one();
    return block;
  }
  if (s.ended) return std::nullopt;
  if (s.error) {
    std::string text = std::move(*s.error);
    s.error.reset();
    return tl::unexpected(EngineError::decoder(std::move(text)));
  }
  if (s.stopped) return tl::unexpected(EngineError::decoder("daemon.supply_stopped"));
  // Nothing decoded yet: an empty block in the source's format, distinct from nullopt, which means
  // the end.
  Block nothing;
  if (format_.is_dsd())
    nothing = Block::of(audio_engine::format::DsdData{});
  else
    nothing.pcm.reset(format_.sample_format);
  return nothing;
}

// Succeeds at once; the decoder's own failure surfaces later through next_block. Of two seeks made
// before the thread wakes, only the last is carried out.
tl::expected<void, EngineError> PrefetchSupply::seek(std::uint64_t frame) {
  {
    std::lock_guard lock(shared_->mutex);
    auto& s = shared_->state;
    s.blocks.clear();
    s.buffered_frames = 0;
    s.pending_seek = frame;
    ++s.generation;
    s.ended = false;
    s.error.reset();
  }
  shared_->changed.notify_all();
  return {};
}

std::unique_ptr<audio_engine::AudioSource> PrefetchSupply::take_continuation() {
  std::unique_ptr<audio_engine::AudioSource> rest;
  bool length_unknown = false;
  {
    std::lock_guard lock(shared_->mutex);
    auto& s = shared_->state;
    // Handed over only when the queue is drained and the end reached, and only once, since the
    // move empties it.
    if (!s.blocks.empty() || !s.ended || !s.continuation) return nullptr;
    rest = std::move(s.continuation);
    length_unknown = s.length_unknown;
  }
  auto next = start(std::move(rest), length_unknown);
  if (!next) return nullptr;  // no thread to decode it: the item ends at the change
  return std::move(*next);
}

tl::expected<std::unique_ptr<PrefetchSupply>, std::string> start(std::unique_ptr<audio_engine::AudioSource> inner,
                                                                 bool length_unknown) {
  // Format and length are read here because `inner` belongs to the thread afterwards.
  const EngineFormat format = inner->format();
  const auto length = inner->length_frames();
  auto shared = std::make_shared<SupplyShared>();
  shared->state.limit_frames = limit_frames(format);
  shared->state.length_unknown = length_unknown;
  shared->frames_per_second = frames_per_second(format);
  try {
    // Detached: the supply's end only asks the thread to stop, since a
    // decoder may be inside a read of the pull that waits on the network,
    // and the audio thread, which drops supplies, must not wait for it. The
    // thread owns its decoder and shares only `shared`, so it may end later.
    std::thread(decode_loop, std::move(inner), shared).detach();
  } catch (const std::system_error&) {
    return tl::unexpected(std::string("нить запускается: без неё источник нечем кормить"));
  }
  return std::make_unique<PrefetchSupply>(format, length, std::move(shared));
}

}  // namespace endpoint_daemon::prefetch
