/*
 * Implements the sample containers that pass between decoders and later stages: a PCM buffer, a
 * set of DSD byte planes, and a block that holds either. A format tag selects which vector of a
 * PCM buffer is live, and a kind tag selects the half of a block, so each operation switches on
 * the tag first. Taking and joining move data from the front of one container to the back of
 * another and leave the rest in place. PCM counts are samples over all channels unless a channel
 * count is passed, while DSD counts are bytes per plane.
 */
#include "audio_engine/format.hpp"

#include "shared_types/log.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace audio_engine::format {

namespace {

constexpr std::string_view kJoinMismatch = "транспорт склеивает только блоки одного формата";

void log_mismatch() { shared_types::log::error("audio_engine::transport", kJoinMismatch); }

template <class V>
void erase_front_of(V& v, std::uint64_t n) {
  n = std::min<std::uint64_t>(n, v.size());
  v.erase(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(n));
}

// n must not exceed the source's size: the insert does not clamp it, so the callers do. What
// remains in src shifts down to the front.
template <class V>
void append_front_of(V& dst, V& src, std::uint64_t n) {
  dst.insert(dst.end(), src.begin(), src.begin() + static_cast<std::ptrdiff_t>(n));
  erase_front_of(src, n);
}

}  // namespace

std::string_view name(SampleFormat f) noexcept {
  switch (f) {
    case SampleFormat::I16: return "I16";
    case SampleFormat::I24: return "I24";
    case SampleFormat::I32: return "I32";
    case SampleFormat::F32: return "F32";
    case SampleFormat::Dsd: return "Dsd";
  }
  return "?";
}

bool holds_exactly(SampleFormat from, SampleFormat into) noexcept {
  if (from == into) return true;
  if (from == SampleFormat::Dsd || into == SampleFormat::Dsd) return false;
  // A float has 24 significant bits, so I16 and I24 fit and I32 does not.
  if (into == SampleFormat::F32) return bit_depth(from) <= 24;
  if (from == SampleFormat::F32) return into == SampleFormat::I32;
  return bit_depth(from) <= bit_depth(into);
}

unsigned bit_depth(SampleFormat f) noexcept {
  switch (f) {
    case SampleFormat::I16: return 16;
    case SampleFormat::I24: return 24;
    case SampleFormat::I32: return 32;
    case SampleFormat::F32: return 32;
    // DSD has no PCM depth; holds_exactly and display both deal with it before they use this
    // number.
    case SampleFormat::Dsd: return 0;
  }
  return 0;
}

std::string EngineFormat::display() const {
  if (is_dsd()) return fmt::format("DSD {} Hz / {} ch", rate, channels());
  return fmt::format("{} Hz / {} bit / {} ch", rate, bit_depth(sample_format), channels());
}

SampleBuffer SampleBuffer::of_i16(std::vector<std::int16_t> s) {
  SampleBuffer b;
  b.format = SampleFormat::I16;
  b.i16 = std::move(s);
  return b;
}

// I24 and I32 share the 32-bit vector, and the tag alone tells them apart. I24 samples are kept in
// the upper 24 bits, which lets sample_as_f32 use one scale for both.
SampleBuffer SampleBuffer::of_i32(SampleFormat f, std::vector<std::int32_t> s) {
  SampleBuffer b;
  b.format = f;
  b.i32 = std::move(s);
  return b;
}

SampleBuffer SampleBuffer::of_f32(std::vector<float> s) {
  SampleBuffer b;
  b.format = SampleFormat::F32;
  b.f32 = std::move(s);
  return b;
}

// Counts samples, not frames: 100 stereo frames give 200.
std::uint64_t SampleBuffer::size() const noexcept {
  switch (format) {
    case SampleFormat::I16: return i16.size();
    case SampleFormat::I24:
    case SampleFormat::I32: return i32.size();
    default: return f32.size();
  }
}

// Empties all three vectors, so none holds stale samples after a change of format. Clearing keeps
// their capacity, which lets a reused buffer fill again without allocating.
void SampleBuffer::reset(SampleFormat f) noexcept {
  i16.clear();
  i32.clear();
  f32.clear();
  format = f;
}

// Splits off the first frames and leaves the rest here. Of 10 stereo samples, a request for 3
// frames takes 6 and leaves 4; asking for too many takes what there is, and zero channels count as
// one.
SampleBuffer SampleBuffer::take_frames(std::uint64_t frames, std::uint64_t channels) {
  const std::uint64_t n = std::min(size(), frames * std::max<std::uint64_t>(channels, 1));
  SampleBuffer out;
  // Must be set before the move, which refuses buffers of different formats.
  out.format = format;
  out.move_front_from(*this, n);
  return out;
}

// Copies and leaves the other buffer as it was. On a format mismatch neither buffer changes and
// the result is false.
bool SampleBuffer::append(const SampleBuffer& other) {
  if (other.format != format) return false;
  switch (format) {
    case SampleFormat::I16: i16.insert(i16.end(), other.i16.begin(), other.i16.end()); break;
    case SampleFormat::I24:
    case SampleFormat::I32: i32.insert(i32.end(), other.i32.begin(), other.i32.end()); break;
    default: f32.insert(f32.end(), other.f32.begin(), other.f32.end()); break;
  }
  return true;
}

bool SampleBuffer::move_front_from(SampleBuffer& other, std::uint64_t n) {
  if (other.format != format) return false;
  n = std::min(n, other.size());
  switch (format) {
    case SampleFormat::I16: append_front_of(i16, other.i16, n); break;
    case SampleFormat::I24:
    case SampleFormat::I32: append_front_of(i32, other.i32, n); break;
    default: append_front_of(f32, other.f32, n); break;
  }
  return true;
}

void SampleBuffer::erase_front(std::uint64_t n) {
  switch (format) {
    case SampleFormat::I16: erase_front_of(i16, n); break;
    case SampleFormat::I24:
    case SampleFormat::I32: erase_front_of(i32, n); break;
    default: erase_front_of(f32, n); break;
  }
}

SampleBuffer SampleBuffer::silence(SampleFormat f, std::uint64_t frames, std::uint64_t channels) {
  // DSD silence is a repeated idle byte rather than zeros, and its length is counted per plane, so
  // a zero-filled PCM buffer cannot stand for it.
  if (f == SampleFormat::Dsd) throw std::logic_error("тишина DSD-нагрузки считается битами: `DsdData::silence`");
  const std::uint64_t n = frames * std::max<std::uint64_t>(channels, 1);
  SampleBuffer b;
  b.format = f;
  if (f == SampleFormat::I16)
    b.i16.assign(n, 0);
  else if (f == SampleFormat::F32)
    b.f32.assign(n, 0.0f);
  else
    b.i32.assign(n, 0);
  return b;
}

// The index is not checked and must be below size(). Results for integer formats lie within -1 to
// 1; floats pass unclamped, with infinities and NaN turned into 0.
float sample_as_f32(const SampleBuffer& b, std::uint64_t i) noexcept {
  switch (b.format) {
    // The clamp matters for -32768, which divided by 32767 falls just below -1.
    case SampleFormat::I16: return std::clamp(static_cast<float>(b.i16[i]) / 32767.0f, -1.0f, 1.0f);
    case SampleFormat::I24:
    case SampleFormat::I32:
      // The factor is 2^-31. The product is formed in double, so rounding to float happens once,
      // at the end.
      return std::clamp(static_cast<float>(static_cast<double>(b.i32[i]) * 4.656612873077393e-10), -1.0f, 1.0f);
    default: {
      const float x = b.f32[i];
      return std::isfinite(x) ? x : 0.0f;
    }
  }
}

void convert_to_f32(SampleBuffer& b) {
  if (b.format == SampleFormat::F32) {
    for (float& x : b.f32)
      if (!std::isfinite(x)) x = 0.0f;
    return;
  }
  const std::uint64_t n = b.size();
  b.f32.resize(n);
  // The integer vector stays intact while the float one fills, and the format changes only after
  // the loop, because sample_as_f32 picks its source by that tag.
  for (std::uint64_t i = 0; i < n; ++i) b.f32[i] = sample_as_f32(b, i);
  b.i16.clear();
  b.i32.clear();
  b.format = SampleFormat::F32;
}

SampleBuffer to_f32(const SampleBuffer& buffer) {
  SampleBuffer out;
  out.format = SampleFormat::F32;
  out.f32.resize(buffer.size());
  for (std::uint64_t i = 0; i < buffer.size(); ++i) out.f32[i] = sample_as_f32(buffer, i);
  return out;
}

// Planes can differ in length, and only bytes present in each of them make complete frames.
std::uint64_t DsdData::shortest() const noexcept {
  if (planes.empty()) return 0;
  std::uint64_t n = planes[0].size();
  for (const auto& p : planes) n = std::min<std::uint64_t>(n, p.size());
  return n;
}

// n applies to each plane separately: with planes of 5 and 3 bytes, taking 4 returns 4 and 3 and
// leaves 1 and 0.
DsdData DsdData::take_bytes(std::uint64_t n) {
  DsdData out;
  out.bit_order = bit_order;
  out.planes.resize(planes.size());
  for (std::size_t c = 0; c < planes.size(); ++c)
    append_front_of(out.planes[c], planes[c], std::min<std::uint64_t>(n, planes[c].size()));
  return out;
}

DsdData DsdData::silence(std::uint64_t bytes, std::uint64_t channels) {
  DsdData d;
  d.planes.assign(std::max<std::uint64_t>(channels, 1), std::vector<std::uint8_t>(bytes, kDsdIdle));
  return d;
}

std::uint64_t Block::frames(std::uint64_t channels) const noexcept {
  if (kind == Kind::Dsd) return dsd.shortest();
  return pcm.size() / std::max<std::uint64_t>(channels, 1);
}

// For DSD this is stricter than frames() == 0: with one plane empty and another not, there are no
// frames, yet the block is not empty.
bool Block::empty() const noexcept {
  if (kind == Kind::Pcm) return pcm.empty();
  for (const auto& p : dsd.planes)
    if (!p.empty()) return false;
  return true;
}

// Kind, sample format, bit order and number of planes survive, so the block can be refilled in the
// same shape.
void Block::clear() noexcept {
  pcm.reset(pcm.format);
  for (auto& p : dsd.planes) p.clear();
}

void Block::join(Block& acc, Block&& block) {
  if (acc.empty()) {
    acc = std::move(block);
    return;
  }
  // PCM passes its sample count with a channel count of 1, so the whole block moves without
  // knowing the real layout. For DSD only the length common to the planes is joined.
  const std::uint64_t frames = block.kind == Kind::Dsd ? block.dsd.shortest() : block.pcm.size();
  join_front(acc, block, frames, 1);
}

// Moves up to the given number of frames from the front of src to the end of acc. When the shapes
// differ, the same amount is still dropped from src, so a caller that loops until src is used up
// keeps advancing; the loss is logged and false returned.
bool Block::join_front(Block& acc, Block& src, std::uint64_t frames, std::uint64_t channels) {
  const std::uint64_t ch = std::max<std::uint64_t>(channels, 1);
  if (acc.empty()) {
    // An empty accumulator takes the source's shape but keeps its own storage.
    acc.kind = src.kind;
    if (src.kind == Kind::Pcm) {
      acc.pcm.reset(src.pcm.format);
    } else {
      acc.dsd.bit_order = src.dsd.bit_order;
      acc.dsd.planes.resize(src.dsd.planes.size());
      // Emptiness was judged by acc's former kind alone, so the planes may still hold old bytes
      // that must not end up before the new ones.
      for (auto& p : acc.dsd.planes) p.clear();
    }
  }
  bool same = acc.kind == src.kind;
  if (same && src.kind == Kind::Pcm) same = acc.pcm.format == src.pcm.format;
  if (same && src.kind == Kind::Dsd)
    same = acc.dsd.bit_order == src.dsd.bit_order && acc.dsd.planes.size() == src.dsd.planes.size();
  if (src.kind == Kind::Pcm) {
    // Limited to what src holds: 100 stereo frames asked of 150 samples move 150.
    const std::uint64_t n = std::min(src.pcm.size(), frames * ch);
    if (!same) {
      src.pcm.erase_front(n);
      log_mismatch();
      return false;
    }
    acc.pcm.move_front_from(src.pcm, n);
    return true;
  }
  const std::uint64_t n = std::min(frames, src.dsd.shortest());
  if (!same) {
    for (auto& p : src.dsd.planes) erase_front_of(p, n);
    log_mismatch();
    return false;
  }
  for (std::size_t c = 0; c < src.dsd.planes.size(); ++c) append_front_of(acc.dsd.planes[c], src.dsd.planes[c], n);
  return true;
}

// DSD planes follow one another whole, without interleaving. PCM samples are copied in memory
// order and host byte order, and I24 takes four bytes per sample like I32.
std::vector<std::uint8_t> Block::to_flat() const {
  std::vector<std::uint8_t> out;
  auto put = [&out](const void* p, std::size_t bytes) {
    const auto* b = static_cast<const std::uint8_t*>(p);
    out.insert(out.end(), b, b + bytes);
  };
  if (kind == Kind::Dsd) {
    for (const auto& p : dsd.planes) put(p.data(), p.size());
    return out;
  }
  switch (pcm.format) {
    case SampleFormat::I16: put(pcm.i16.data(), pcm.i16.size() * 2); break;
    case SampleFormat::I24:
    case SampleFormat::I32: put(pcm.i32.data(), pcm.i32.size() * 4); break;
    default: put(pcm.f32.data(), pcm.f32.size() * 4); break;
  }
  return out;
}

}  // namespace audio_engine::format
