/*
 * Gives the converting stages their shared tools: saturating arithmetic, the hand-over of DSD
 * bytes to a backend, and the step from upsampled floats to packed bits. convert_and_shape runs
 * the converter and the noise shaper, either together in register lanes or one after the other
 * through scalar lanes. Both ways load their state from the BitPackers and store it back at the
 * end, so calls can alternate between them. The resulting planes are joined to the pending bytes
 * by add_dsd_output, and flush_dsd_pending offers those to the backend and keeps what it did not
 * take.
 */
#include "audio_engine/convert/stage.hpp"

#include "kernels.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

namespace audio_engine::convert {

std::uint64_t sat_sub(std::uint64_t a, std::uint64_t b) noexcept { return a > b ? a - b : 0; }

std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) noexcept {
  std::uint64_t r = 0;
  return __builtin_add_overflow(a, b, &r) ? std::numeric_limits<std::uint64_t>::max() : r;
}

// The 128-bit product cannot overflow, so only the quotient needs a limit. The result is rounded
// down, and c must not be 0.
std::uint64_t mul_div(std::uint64_t a, std::uint64_t b, std::uint64_t c) noexcept {
  __extension__ using u128 = unsigned __int128;
  const u128 q = static_cast<u128>(a) * b / c;
  return q > std::numeric_limits<std::uint64_t>::max() ? std::numeric_limits<std::uint64_t>::max()
                                                       : static_cast<std::uint64_t>(q);
}

tl::expected<void, EngineError> flush_dsd_pending(format::DsdData& pending, format::Block& scratch,
                                                  output::OutputBackend& inner, std::uint8_t empty_bit_order) {
  // A full take leaves pending empty and ends the loop; a short take returns with the rest kept
  // for a later call.
  while (pending.shortest() > 0 && inner.writable_frames() > 0) {
    const std::uint64_t n = pending.shortest();
    // The pending planes move into the block and back, so their storage is
    // reused from write to write.
    scratch.kind = format::Block::Kind::Dsd;
    std::swap(scratch.dsd.planes, pending.planes);
    scratch.dsd.bit_order = pending.bit_order;
    // pending has just received the block's old planes, so it needs the right plane count, no
    // stale bytes and the caller's order before the write can fail or succeed.
    pending.bit_order = empty_bit_order;
    pending.planes.resize(scratch.dsd.planes.size());
    for (auto& p : pending.planes) p.clear();
    auto took = inner.write(scratch);
    if (!took) {
      // The bytes were already moved out of pending, so a failed write drops them and a retry does
      // not send them again.
      for (auto& p : scratch.dsd.planes) p.clear();
      return tl::unexpected(took.error());
    }
    if (*took < n) {
      // With n = 1024 and 600 taken, the first 600 bytes of each plane go and 424 move back to
      // pending. The bound keeps a plane shorter than the count from being erased past its end.
      for (auto& p : scratch.dsd.planes)
        p.erase(p.begin(), p.begin() + static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(*took, p.size())));
      std::swap(scratch.dsd.planes, pending.planes);
      pending.bit_order = scratch.dsd.bit_order;
      for (auto& p : scratch.dsd.planes) p.clear();
      return {};
    }
    for (auto& p : scratch.dsd.planes) p.clear();
  }
  return {};
}

tl::expected<void, EngineError> add_dsd_output(format::DsdData& pending, format::DsdData& out) {
  if (out.shortest() == 0) return {};
  // With nothing pending the planes change places instead of being copied, and pending takes over
  // the order of the new bytes.
  if (pending.shortest() == 0) {
    std::swap(pending.planes, out.planes);
    pending.bit_order = out.bit_order;
    for (auto& p : out.planes) p.clear();
    // The swap may have handed over a different number of planes, and the next conversion indexes
    // them by channel.
    out.planes.resize(pending.planes.size());
    return {};
  }
  // One order describes all of pending, so unlike bytes cannot be appended. The new ones are
  // dropped and pending stays as it was.
  if (pending.bit_order != out.bit_order || pending.planes.size() != out.planes.size()) {
    for (auto& p : out.planes) p.clear();
    return tl::unexpected(EngineError::format_not_supported("stage.bit_order_differs"));
  }
  for (std::size_t c = 0; c < out.planes.size(); ++c) {
    pending.planes[c].insert(pending.planes[c].end(), out.planes[c].begin(), out.planes[c].end());
    out.planes[c].clear();
  }
  return {};
}

tl::expected<void, EngineError> same_channels(format::EngineFormat source, format::EngineFormat out) {
  if (out.stereo == source.stereo) return {};
  return tl::unexpected(EngineError::format_not_supported(
      fmt::format("stage.channel_count_differs|{} / {}", out.channels(), source.channels())));
}

}  // namespace audio_engine::convert

namespace audio_engine::convert {

namespace {

// One channel's shaper state and unfinished byte, in locals of the loop: a
// byte store may alias anything, so nothing the loop reads lives behind it.
struct Lane {
  float older, newer;
  std::uint32_t c;
  unsigned bits;
  std::uint8_t* dst;

  // Makes room for the whole bytes this call completes: 3 carried bits and 100 new ones fill 12
  // bytes and leave 7 bits for the carry. dst points into out, which must not be resized while the
  // lane is in use.
  Lane(BitPacker& p, std::size_t n, unsigned hold, std::vector<std::uint8_t>& out) : c(p.carry), bits(p.carry_bits) {
    p.shaper.load(older, newer);
    const std::size_t base = out.size();
    out.resize(base + (n * hold + bits) / 8);
    dst = out.data() + base;
  }
  void put(std::uint8_t bit, bool msb) noexcept {
    // The first bit of a byte ends up in bit 7 with msb and in bit 0 without. Two ones followed by
    // six zeros give 0xC0 or 0x03.
    c = msb ? (c << 1) | bit : c | (static_cast<std::uint32_t>(bit) << bits);
    if (++bits == 8) {
      *dst++ = static_cast<std::uint8_t>(c);
      c = 0;
      bits = 0;
    }
  }
  void done(BitPacker& p) noexcept {
    p.shaper.keep(older, newer);
    p.carry = static_cast<std::uint8_t>(c);
    p.carry_bits = bits;
  }
};

// Sign bytes of eight steps (the earliest highest, a set bit for a 0 out) to
// output bytes, in either bit order.
struct SignBytes {
  std::uint8_t msb[256], lsb[256];
};

const SignBytes& sign_bytes() noexcept {
  static const SignBytes t = [] {
    SignBytes b{};
    for (unsigned v = 0; v < 256; ++v) {
      // r is v with its bits reversed, and both are inverted because a set sign means a 0 out. For
      // v = 0x01, where only the latest step is negative, msb is 0xFE and lsb is 0x7F.
      unsigned r = 0;
      for (unsigned k = 0; k < 8; ++k) r |= ((v >> k) & 1u) << (7 - k);
      b.msb[v] = static_cast<std::uint8_t>(~v);
      b.lsb[v] = static_cast<std::uint8_t>(~r);
    }
    return b;
  }();
  return t;
}

// The packers in the register lanes' form for the length of one call, with
// room in each plane for `steps` more bits.
class InLanes {
 public:
  // Both channels share one count of pending steps, so packers with different carry_bits cannot be
  // loaded together and take the scalar way.
  static bool usable(unsigned hold, BitPacker* b, BitPacker* a) noexcept {
    return kernels::pair_shaping() && (hold == 1 || hold == 2 || hold == 4 || hold == 8) &&
           (!b || a->carry_bits == b->carry_bits);
  }

  InLanes(BitPacker* a, BitPacker* b, std::vector<std::uint8_t>* out_a, std::vector<std::uint8_t>* out_b, unsigned hold,
          bool msb, std::size_t steps) noexcept
      : p_{a, b}, out_{out_a, out_b}, ch_(b ? 2 : 1), msb_(msb) {
    s.hold = hold;
    s.channels = ch_;
    s.to_byte = msb ? sign_bytes().msb : sign_bytes().lsb;
    const unsigned carried = a->carry_bits;
    for (unsigned c = 0; c < ch_; ++c) p_[c]->shaper.load(s.older[c], s.newer[c]);
    // Replays the carried bits as if the lanes had just made them: four bits per step, the
    // earliest step highest, channel c in bit c, inverted into signs. A mono msb carry of 101
    // becomes acc 0x010.
    for (unsigned k = 0; k < carried; ++k) {
      std::uint64_t signs = 0;
      for (unsigned c = 0; c < ch_; ++c) {
        const unsigned at = msb ? carried - 1 - k : k;
        signs |= static_cast<std::uint64_t>(((p_[c]->carry >> at) & 1u) ^ 1u) << c;
      }
      s.acc = (s.acc << 4) | signs;
    }
    s.pending = carried;
    for (unsigned c = 0; c < ch_; ++c) {
      // steps may be an upper bound, so the planes can be longer than needed until the destructor
      // cuts them. They must not be resized elsewhere meanwhile, since dst points into them.
      const std::size_t base = out_[c]->size();
      out_[c]->resize(base + (carried + steps) / 8);
      s.dst[c] = out_[c]->data() + base;
    }
  }
  // A copy would store the state and cut the planes a second time when it is destroyed.
  InLanes(const InLanes&) = delete;
  InLanes& operator=(const InLanes&) = delete;

  // The state back into the packers, and the planes cut to the bytes written.
  ~InLanes() {
    for (unsigned c = 0; c < ch_; ++c) {
      p_[c]->shaper.keep(s.older[c], s.newer[c]);
      out_[c]->resize(static_cast<std::size_t>(s.dst[c] - out_[c]->data()));
      std::uint32_t carry = 0;
      for (unsigned k = 0; k < s.pending; ++k) {
        // The reverse of the constructor's loop: the sign of step k is taken from its group of
        // four and inverted back into a bit, then placed in the plane's bit order.
        const std::uint32_t bit = ((s.acc >> (4 * (s.pending - 1 - k) + c)) & 1u) ^ 1u;
        carry = msb_ ? (carry << 1) | bit : carry | (bit << k);
      }
      p_[c]->carry = static_cast<std::uint8_t>(carry);
      p_[c]->carry_bits = s.pending;
    }
  }

  kernels::PairShaping s;

 private:
  BitPacker* p_[2];
  std::vector<std::uint8_t>* out_[2];
  unsigned ch_;
  bool msb_;
};

template <bool Msb>
void shape_one(Lane& l, const float* x, std::size_t stride, std::size_t n, unsigned hold) noexcept {
  Lane a = l;
  for (std::size_t k = 0; k < n; ++k) {
    // The half cancels the factor 2 in the PCM stage's input scale: a full-scale 1.0 arrives here
    // as 1.336 and enters the shaper as 0.668.
    const float h = 0.5f * x[k * stride];
    // The sample value is held, but the shaper advances at every step, so the bits of one sample
    // can differ.
    for (unsigned r = 0; r < hold; ++r) a.put(dsp::DsdNoiseShaper::advance(a.older, a.newer, h), Msb);
  }
  l = a;
}

template <bool Msb>
void shape_two(Lane& l, Lane& r, const float* x, std::size_t n, unsigned hold) noexcept {
  Lane a = l, b = r;
  for (std::size_t k = 0; k < n; ++k) {
    const float ha = 0.5f * x[2 * k], hb = 0.5f * x[2 * k + 1];
    for (unsigned i = 0; i < hold; ++i) {
      const std::uint8_t ba = dsp::DsdNoiseShaper::advance(a.older, a.newer, ha);
      const std::uint8_t bb = dsp::DsdNoiseShaper::advance(b.older, b.newer, hb);
      a.put(ba, Msb);
      b.put(bb, Msb);
    }
  }
  l = a;
  r = b;
}

}  // namespace

void BitPacker::shape(const float* x, std::size_t stride, std::size_t n, unsigned hold, bool msb_first,
                      std::vector<std::uint8_t>& out) noexcept {
  // The lanes read consecutive samples, so a channel picked out of interleaved data needs the
  // scalar loop. The block's end stores the state back through the destructor.
  if (stride == 1 && InLanes::usable(hold, nullptr, this)) {
    InLanes l(this, nullptr, &out, nullptr, hold, msb_first, n * hold);
    kernels::shape(l.s, x, n);
    return;
  }
  Lane l(*this, n, hold, out);
  if (msb_first)
    shape_one<true>(l, x, stride, n, hold);
  else
    shape_one<false>(l, x, stride, n, hold);
  l.done(*this);
}

void BitPacker::shape_pair(BitPacker& a, BitPacker& b, const float* x, std::size_t n, unsigned hold, bool msb_first,
                           std::vector<std::uint8_t>& out_a, std::vector<std::uint8_t>& out_b) noexcept {
  if (InLanes::usable(hold, &b, &a)) {
    InLanes l(&a, &b, &out_a, &out_b, hold, msb_first, n * hold);
    kernels::shape(l.s, x, n);
    return;
  }
  Lane la(a, n, hold, out_a), lb(b, n, hold, out_b);
  if (msb_first)
    shape_two<true>(la, lb, x, n, hold);
  else
    shape_two<false>(la, lb, x, n, hold);
  la.done(a);
  lb.done(b);
}

// Completes a part byte with zeros and leaves the shaper state alone. Three carried bits 101 give
// 0xA0 with msb_first and 0x05 without; with no carried bits nothing is added.
void BitPacker::pad(bool msb_first, std::vector<std::uint8_t>& out) noexcept {
  if (carry_bits == 0) return;
  out.push_back(msb_first ? static_cast<std::uint8_t>(carry << (8 - carry_bits)) : carry);
  carry = 0;
  carry_bits = 0;
}

tl::expected<std::size_t, std::string> convert_and_shape(SincConverter& converter, std::span<const float> in,
                                                         std::size_t valid, std::span<float> out,
                                                         std::span<BitPacker> packers, unsigned hold, bool msb_first,
                                                         std::span<std::vector<std::uint8_t>> planes) {
  const bool two = converter.channels() == 2;
  BitPacker* b = two ? &packers[1] : nullptr;
  if (InLanes::usable(hold, b, &packers[0])) {
    // The output count is not known before the converter runs, so the planes get room for its
    // maximum. If process refuses its arguments, no bits have been made and the destructor
    // restores the planes' old length.
    InLanes l(&packers[0], b, &planes[0], two ? &planes[1] : nullptr, hold, msb_first,
              converter.max_output_frames() * hold);
    return converter.process(in, valid, out, l.s);
  }
  // Here the floats are finished first and then shaped from out. As in the other branch, the value
  // returned counts upsampled frames, not bytes or shaper steps.
  auto got = converter.process(in, valid, out);
  if (!got) return got;
  if (two)
    BitPacker::shape_pair(packers[0], packers[1], out.data(), *got, hold, msb_first, planes[0], planes[1]);
  else
    packers[0].shape(out.data(), 1, *got, hold, msb_first, planes[0]);
  return got;
}

}  // namespace audio_engine::convert
