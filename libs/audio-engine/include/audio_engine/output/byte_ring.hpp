#pragma once

// A bounded FIFO of bytes between the audio thread and a device thread. Every
// call takes the one lock for its whole duration; none allocates.

#include "audio_engine/format.hpp"

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace audio_engine::output {

class ByteRing {
 public:
  // A zero-filled, empty, unprimed ring of capacity bytes.
  static std::shared_ptr<ByteRing> create(std::uint64_t capacity);
  explicit ByteRing(std::uint64_t capacity) : storage_(capacity) {}

  // Stores what fits and returns the count; a push that stores bytes primes the ring.
  std::uint64_t push(std::span<const std::uint8_t> bytes);
  // Fills all of dest: the queued bytes first, zeros for the rest. Returns
  // how many bytes came from the queue.
  std::uint64_t pop_into(std::span<std::uint8_t> dest);
  std::uint64_t filled_frames(std::uint64_t bytes_per_frame) const;
  std::uint64_t free_frames(std::uint64_t bytes_per_frame) const;
  void clear();
  bool is_primed() const;

 private:
  mutable std::mutex lock_;
  std::vector<std::uint8_t> storage_;
  std::uint64_t read_pos_ = 0;
  std::uint64_t filled_ = 0;
  bool primed_ = false;
};

// The first `samples` samples of b as the little-endian bytes the device
// rings carry: 2 per I16 sample, 4 per I24 (its 32-bit word), I32 or F32.
std::span<const std::uint8_t> ring_bytes(const format::SampleBuffer& b, std::uint64_t samples) noexcept;

}  // namespace audio_engine::output
