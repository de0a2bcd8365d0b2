#pragma once

// The DSD sample rates: DSD64 of either frame-rate family (64 x 44100 or
// 64 x 48000 Hz) times a power of two. Every program that tells a DSD rate
// from a PCM one asks here.

#include <cstdint>
#include <optional>

namespace shared_types::dsd {

inline constexpr std::uint32_t kDsd64Rate = 2822400;    // 64 x 44100
inline constexpr std::uint32_t kDsd64Rate48 = 3072000;  // 64 x 48000

// kDsd64Rate or kDsd64Rate48 when rate is that base times 2^k for some k >= 0;
// nothing otherwise (0 included).
constexpr std::optional<std::uint32_t> family_base(std::uint64_t rate) noexcept {
  for (std::uint32_t base : {kDsd64Rate, kDsd64Rate48}) {
    if (rate == 0 || rate % base != 0) continue;
    const std::uint64_t m = rate / base;
    if ((m & (m - 1)) == 0) return base;
  }
  return std::nullopt;
}

constexpr bool is_dsd_rate(std::uint64_t rate) noexcept { return family_base(rate).has_value(); }

}  // namespace shared_types::dsd
