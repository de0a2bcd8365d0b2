/*
 * Moves sample bytes from a writer to a reader through a fixed circular buffer under one mutex.
 * Only the read position and the fill level are stored; the write position is derived from them. A
 * prime gate keeps the reader on silence until it opens, and clearing the ring resets the gate
 * with the content.
 */
#include "audio_engine/output/byte_ring.hpp"

#include <algorithm>
#include <cstring>

namespace audio_engine::output {

std::shared_ptr<ByteRing> ByteRing::create(std::uint64_t capacity) { return std::make_shared<ByteRing>(capacity); }

std::uint64_t ByteRing::push(std::span<const std::uint8_t> bytes) {
  std::lock_guard guard(lock_);
  const std::uint64_t cap = storage_.size();
  if (cap == 0) return 0;
  // A push into a nearly full ring is cut to the space left, so the caller must compare the result
  // with what it offered.
  const std::uint64_t k = std::min<std::uint64_t>(bytes.size(), cap - filled_);
  if (k == 0) return 0;
  const std::uint64_t write = (read_pos_ + filled_) % cap;
  // With cap 10, read_pos_ 7 and filled_ 1, write is 8: a push of 5 puts 2 bytes at the end and 3
  // at the start.
  const std::uint64_t first = std::min(k, cap - write);
  std::memcpy(storage_.data() + write, bytes.data(), first);
  std::memcpy(storage_.data(), bytes.data() + first, k - first);
  filled_ += k;
  if (!gate_.is_open()) gate_.pushed(filled_, PrimeGate::Clock::now());
  return k;
}

std::uint64_t ByteRing::pop_into(std::span<std::uint8_t> dest) {
  std::lock_guard guard(lock_);
  const std::uint64_t cap = storage_.size();
  const bool open = gate_.is_open() || gate_.opens(PrimeGate::Clock::now());
  const std::uint64_t k = open ? std::min<std::uint64_t>(dest.size(), filled_) : 0;
  if (k > 0) {
    const std::uint64_t first = std::min(k, cap - read_pos_);
    std::memcpy(dest.data(), storage_.data() + read_pos_, first);
    std::memcpy(dest.data() + first, storage_.data(), k - first);
  }
  // Whatever the ring can't supply, all of it while the gate is closed, becomes zeros, so dest
  // never keeps stale bytes.
  std::memset(dest.data() + k, 0, dest.size() - k);
  read_pos_ = (read_pos_ + k) % std::max<std::uint64_t>(cap, 1);
  filled_ -= k;
  return k;
}

std::uint64_t ByteRing::filled_frames(std::uint64_t b) const {
  std::lock_guard guard(lock_);
  return filled_ / std::max<std::uint64_t>(b, 1);
}

std::uint64_t ByteRing::free_frames(std::uint64_t b) const {
  std::lock_guard guard(lock_);
  return (storage_.size() - filled_) / std::max<std::uint64_t>(b, 1);
}

void ByteRing::clear() {
  std::lock_guard guard(lock_);
  read_pos_ = 0;
  filled_ = 0;
  gate_.reset();
}

bool ByteRing::is_primed() const {
  std::lock_guard guard(lock_);
  return gate_.is_open() || gate_.opens(PrimeGate::Clock::now());
}

void ByteRing::set_prime_at(std::uint64_t bytes) {
  std::lock_guard guard(lock_);
  gate_.set_at(bytes);
}

void ByteRing::prime() {
  std::lock_guard guard(lock_);
  gate_.force();
}

// Memory order is little-endian on every platform this builds for.
std::span<const std::uint8_t> ring_bytes(const format::SampleBuffer& b, std::uint64_t samples) noexcept {
  switch (b.format) {
    case format::SampleFormat::I16: return {reinterpret_cast<const std::uint8_t*>(b.i16.data()), samples * 2};
    case format::SampleFormat::F32: return {reinterpret_cast<const std::uint8_t*>(b.f32.data()), samples * 4};
    // I24 lands here too: its samples are read from i32, four bytes each.
    default: return {reinterpret_cast<const std::uint8_t*>(b.i32.data()), samples * 4};
  }
}

}  // namespace audio_engine::output
