#pragma once

// DSDIFF files: a 64-bit FRM8 (or 32-bit FORM) container of form type "DSD "
// with FVER, PROP/"SND " and a "DSD " chunk of byte-interleaved channels.
// Compressed (DST) streams are refused; there is no DST decoder here.

#include "dsd/random_access.hpp"

#include <tl/expected.hpp>

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace dsd {

struct DffInfo {
  std::uint64_t data_offset = 0;  // first byte of the "DSD " chunk's data
  std::uint64_t data_len = 0;     // the "DSD " chunk's size
  std::uint32_t channels = 0;     // 1..8
  std::uint32_t sample_rate = 0;  // positive
  std::uint32_t version = 0;      // as read from FVER, 0x01050000 or 0x01060000

  std::uint64_t plane_len() const noexcept { return channels ? data_len / channels : 0; }

  friend bool operator==(const DffInfo&, const DffInfo&) = default;
};

// Error of every DSDIFF operation. values[] holds the numbers the kind names in
// the order of its message; text holds the compression name or the system's error.
struct DffError {
  enum class Kind {
    NotDsdiff,
    NoFver,
    UnknownVersion,  // values: version
    NoFs,
    NoChnl,
    NoCmpr,
    Compressed,  // text: the four compression bytes
    ZeroRate,
    BadChannelCount,  // values: channel count
    NoDsdChunk,
    DataBeyondFile,     // values: data length, file size
    RangeOutsidePlane,  // values: start, end, plane length
    Io,                 // text
  };

  Kind kind;
  std::array<std::uint64_t, 3> values{};
  std::string text;

  static DffError of(Kind kind, std::uint64_t a = 0, std::uint64_t b = 0, std::uint64_t c = 0) {
    return DffError{kind, {a, b, c}, {}};
  }
  static DffError with_text(Kind kind, std::string text) { return DffError{kind, {}, std::move(text)}; }

  std::string message() const;
};

namespace dff {

// Content test: "FORM" with "DSD " at 8 (12 bytes or more), or "FRM8" with
// "DSD " at 12 (16 bytes or more).
bool looks_like_dff(std::span<const std::uint8_t> head) noexcept;

// Walks the chunk heads from the start of the file. Only chunk heads, the
// version and the three properties are read; chunks after the point where the
// stream is fully described are never visited.
tl::expected<DffInfo, DffError> read_header(const std::filesystem::path& path);

// Bytes [start, start + len) of every channel's plane, one vector per channel,
// each exactly len long; one contiguous read of len x channels bytes.
tl::expected<std::vector<std::vector<std::uint8_t>>, DffError> read_planes(const DffInfo& info,
                                                                           const std::filesystem::path& path,
                                                                           std::uint64_t start, std::uint64_t len);

// Deals byte i to planes[i % C][i / C] (C = planes.size()), skipping bytes whose
// place lies beyond their plane's length. No planes: nothing happens.
void deinterleave(std::span<const std::uint8_t> interleaved, std::span<std::vector<std::uint8_t>> planes) noexcept;

// The same readers over any positioned source.
tl::expected<DffInfo, DffError> read_header(const RandomAccess& source);
tl::expected<std::vector<std::vector<std::uint8_t>>, DffError> read_planes(const DffInfo& info,
                                                                           const RandomAccess& source,
                                                                           std::uint64_t start, std::uint64_t len);

}  // namespace dff
}  // namespace dsd
