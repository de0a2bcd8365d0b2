#include "audio_engine/convert/stage.hpp"

#include <algorithm>
#include <limits>

namespace audio_engine::convert {

std::uint64_t sat_sub(std::uint64_t a, std::uint64_t b) noexcept { return a > b ? a - b : 0; }

std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) noexcept {
  std::uint64_t r = 0;
  return __builtin_add_overflow(a, b, &r) ? std::numeric_limits<std::uint64_t>::max() : r;
}

std::uint64_t mul_div(std::uint64_t a, std::uint64_t b, std::uint64_t c) noexcept {
  __extension__ using u128 = unsigned __int128;
  const u128 q = static_cast<u128>(a) * b / c;
  return q > std::numeric_limits<std::uint64_t>::max() ? std::numeric_limits<std::uint64_t>::max()
                                                       : static_cast<std::uint64_t>(q);
}

tl::expected<void, EngineError> flush_dsd_pending(format::DsdData& pending, format::Block& scratch,
                                                  output::OutputBackend& inner, std::uint8_t empty_bit_order) {
  while (pending.shortest() > 0 && inner.writable_frames() > 0) {
    const std::uint64_t n = pending.shortest();
    // The pending planes move into the block and back, so their storage is
    // reused from write to write.
    scratch.kind = format::Block::Kind::Dsd;
    std::swap(scratch.dsd.planes, pending.planes);
    scratch.dsd.bit_order = pending.bit_order;
    pending.bit_order = empty_bit_order;
    pending.planes.resize(scratch.dsd.planes.size());
    for (auto& p : pending.planes) p.clear();
    auto took = inner.write(scratch);
    if (!took) {
      for (auto& p : scratch.dsd.planes) p.clear();
      return tl::unexpected(took.error());
    }
    if (*took < n) {
      for (auto& p : scratch.dsd.planes) p.erase(p.begin(), p.begin() + static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(*took, p.size())));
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
  if (pending.shortest() == 0) {
    std::swap(pending.planes, out.planes);
    pending.bit_order = out.bit_order;
    for (auto& p : out.planes) p.clear();
    out.planes.resize(pending.planes.size());
    return {};
  }
  if (pending.bit_order != out.bit_order || pending.planes.size() != out.planes.size())
    return tl::unexpected(EngineError::format_not_supported("stage.bit_order_differs"));
  for (std::size_t c = 0; c < out.planes.size(); ++c) {
    pending.planes[c].insert(pending.planes[c].end(), out.planes[c].begin(), out.planes[c].end());
    out.planes[c].clear();
  }
  return {};
}

}  // namespace audio_engine::convert

namespace audio_engine::convert {

void BitPacker::shape(const float* x, std::size_t stride, std::size_t n, unsigned hold, bool msb_first,
                      std::vector<std::uint8_t>& out) noexcept {
  std::uint8_t c = carry;
  unsigned bits = carry_bits;
  for (std::size_t i = 0; i < n; ++i) {
    const float v = x[i * stride];
    for (unsigned h = 0; h < hold; ++h) {
      const std::uint8_t bit = shaper.step(v);
      c = msb_first ? static_cast<std::uint8_t>((c << 1) | bit) : static_cast<std::uint8_t>(c | (bit << bits));
      if (++bits == 8) {
        out.push_back(c);
        c = 0;
        bits = 0;
      }
    }
  }
  carry = c;
  carry_bits = bits;
}

void BitPacker::pad(bool msb_first, std::vector<std::uint8_t>& out) noexcept {
  if (carry_bits == 0) return;
  out.push_back(msb_first ? static_cast<std::uint8_t>(carry << (8 - carry_bits)) : carry);
  carry = 0;
  carry_bits = 0;
}

}  // namespace audio_engine::convert
