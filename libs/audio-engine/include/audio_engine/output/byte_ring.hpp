#pragma once

// A bounded FIFO of bytes between the audio thread and a device thread. Every
// call takes the one lock for its whole duration; none allocates.

#include "audio_engine/format.hpp"
#include "audio_engine/output/prime_gate.hpp"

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

  // Stores what fits and returns the count.
  std::uint64_t push(std::span<const std::uint8_t> bytes);
  // Fills all of dest: the queued bytes first, zeros for the rest. Returns
  // how many bytes came from the queue; none while the ring is not primed.
  std::uint64_t pop_into(std::span<std::uint8_t> dest);
  std::uint64_t filled_frames(std::uint64_t bytes_per_frame) const;
  std::uint64_t free_frames(std::uint64_t bytes_per_frame) const;
  // Empties the ring, which then waits to be primed again.
  void clear();
  // Primed (see PrimeGate): by default at its first byte; from `bytes`
  // queued once set; at once by prime().
  bool is_primed() const;
  void set_prime_at(std::uint64_t bytes);
  void prime();

 private:
  mutable std::mutex lock_;
  std::vector<std::uint8_t> storage_;
  std::uint64_t read_pos_ = 0;
  std::uint64_t filled_ = 0;
  mutable PrimeGate gate_;
};

// The first `samples` samples of b as the little-endian bytes the device
// rings carry: 2 per I16 sample, 4 per I24 (its 32-bit word), I32 or F32.
std::span<const std::uint8_t> ring_bytes(const format::SampleBuffer& b, std::uint64_t samples) noexcept;

}  // namespace audio_engine::output
