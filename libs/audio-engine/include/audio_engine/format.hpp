#pragma once

// The values that carry audio through the engine: sample formats, stream
// formats, PCM buffers, DSD planes and the block a source yields. A frame is
// one sample per channel (PCM) or one byte per channel (DSD, eight one-bit
// samples); every count below uses that unit.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace audio_engine::format {

enum class SampleFormat : std::uint8_t { I16 = 0, I24 = 1, I32 = 2, F32 = 3, Dsd = 4 };

// "I16", "I24", "I32", "F32", "Dsd".
std::string_view name(SampleFormat f) noexcept;
// 16, 24, 32, 32; 0 for Dsd.
unsigned bit_depth(SampleFormat f) noexcept;
// Every sample of `from` has an equal value in `into`: integers in integers
// of as many bits or more, integers of up to 24 bits in floats (their
// mantissa), floats in 32-bit integers. Dsd only in Dsd.
bool holds_exactly(SampleFormat from, SampleFormat into) noexcept;

struct EngineFormat {
  std::uint32_t rate = 44100;
  SampleFormat sample_format = SampleFormat::I16;
  bool stereo = true;

  std::uint64_t channels() const noexcept { return stereo ? 2 : 1; }
  bool is_dsd() const noexcept { return sample_format == SampleFormat::Dsd; }
  // "44100 Hz / 16 bit / 2 ch" or "DSD 2822400 Hz / 2 ch".
  std::string display() const;

  friend bool operator==(const EngineFormat&, const EngineFormat&) = default;
};

// Interleaved PCM samples of one sample format. Only the vector of the
// current format holds samples (I24 and I32 share the 32-bit one); the others
// stay empty but keep their capacity, so a buffer that is converted and
// refilled period after period stops allocating once it has grown.
struct SampleBuffer {
  SampleFormat format = SampleFormat::I16;
  std::vector<std::int16_t> i16;
  std::vector<std::int32_t> i32;  // I24 (sample in the upper 24 bits) and I32
  std::vector<float> f32;

  static SampleBuffer of_i16(std::vector<std::int16_t> s);
  static SampleBuffer of_i32(SampleFormat f, std::vector<std::int32_t> s);  // f is I24 or I32
  static SampleBuffer of_f32(std::vector<float> s);

  std::uint64_t size() const noexcept;
  bool empty() const noexcept { return size() == 0; }
  // Drops the samples, keeps the capacity, and switches to format f.
  void reset(SampleFormat f) noexcept;

  // Removes min(size, frames x channels) samples from the front and returns them.
  SampleBuffer take_frames(std::uint64_t frames, std::uint64_t channels);
  // Appends other when the formats match; false (and nothing changed) otherwise.
  bool append(const SampleBuffer& other);
  // Appends the first n samples of other and removes them from other; false
  // (nothing changed) when the formats differ. n is at most other.size().
  bool move_front_from(SampleBuffer& other, std::uint64_t n);
  // Drops the first n samples (n at most size()).
  void erase_front(std::uint64_t n);

  // frames x max(channels, 1) zero samples. f must not be Dsd: that is a
  // broken precondition (DSD silence is DsdData::silence).
  static SampleBuffer silence(SampleFormat f, std::uint64_t frames, std::uint64_t channels);
};

// Converts to F32 in place: I16 x / 32767, I24 and I32 x * 2^-31, both clamped
// to [-1, 1]; non-finite F32 samples become 0. Reuses the buffer's float storage.
void convert_to_f32(SampleBuffer& buffer);
// The same conversion into a new buffer; always F32.
SampleBuffer to_f32(const SampleBuffer& buffer);
// One sample of the conversion, for readers that do not convert the buffer.
float sample_as_f32(const SampleBuffer& buffer, std::uint64_t i) noexcept;

struct DsdData {
  std::vector<std::vector<std::uint8_t>> planes;  // one per channel, frame-aligned
  std::uint8_t bit_order = 1;                     // 1: MSB is the first one-bit sample

  std::uint64_t shortest() const noexcept;
  // Removes the first n bytes of every plane (n at most shortest()).
  DsdData take_bytes(std::uint64_t n);
  // max(channels, 1) planes of `bytes` idle bytes 0x69, bit order 1.
  static DsdData silence(std::uint64_t bytes, std::uint64_t channels);
};

inline constexpr std::uint8_t kDsdIdle = 0x69;

struct Block {
  enum class Kind : std::uint8_t { Pcm, Dsd };
  Kind kind = Kind::Pcm;
  SampleBuffer pcm;
  DsdData dsd;

  static Block of(SampleBuffer b) { return Block{Kind::Pcm, std::move(b), {}}; }
  static Block of(DsdData d) { return Block{Kind::Dsd, {}, std::move(d)}; }

  bool is_dsd() const noexcept { return kind == Kind::Dsd; }
  // PCM: samples / max(channels, 1); DSD: the shortest plane.
  std::uint64_t frames(std::uint64_t channels) const noexcept;
  bool empty() const noexcept;
  // Drops the content, keeps the capacity.
  void clear() noexcept;

  // Appends block to acc: an empty acc takes the block's kind and format; two
  // PCM blocks of one sample format, or two DSD blocks of one bit order and
  // plane count, are joined. Anything else drops block and logs at error level.
  static void join(Block& acc, Block&& block);
  // As join, but with the first `frames` frames of src only, which are removed
  // from src. Copies into acc's storage, so a warm acc does not allocate. A
  // mismatch drops those frames (logged) and returns false.
  static bool join_front(Block& acc, Block& src, std::uint64_t frames, std::uint64_t channels);

  // The samples as raw bytes in memory order (PCM), or the planes one after another (DSD).
  std::vector<std::uint8_t> to_flat() const;
};

}  // namespace audio_engine::format
