#pragma once

// DSF files: a 28-byte "DSD " chunk, a 52-byte "fmt " chunk and a "data" chunk
// of per-channel blocks, optionally followed by an ID3v2 tag. Reads only.

#include "dsd/random_access.hpp"

#include <tl/expected.hpp>

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace dsd {

// The stream described by the fixed 92-byte head of a DSF file.
struct DsfInfo {
  std::optional<std::uint64_t> metadata_offset;  // ID3v2 block; absent when the head holds 0
  std::uint64_t sample_count = 0;                // per channel, in bits
  std::uint64_t audio_bytes = 0;                 // channels * (sample_count / 8), no padding
  std::uint64_t data_len = 0;                    // data area including the last block's padding
  std::uint32_t channels = 0;                    // 1..8
  std::uint32_t channel_type = 0;                // as read, not checked
  std::uint32_t sample_rate = 0;                 // DSD bit rate per channel, positive
  std::uint32_t block_size_per_channel = 0;      // positive
  bool msb_first = false;                        // bits per sample 8; 1 means LSB first

  // Bytes of one channel's plane: audio_bytes / channels.
  std::uint64_t plane_len() const noexcept { return channels ? audio_bytes / channels : 0; }

  friend bool operator==(const DsfInfo&, const DsfInfo&) = default;
};

// Error of every DSF operation. values[] holds the numbers the kind names, in
// the order of its message; text holds the system's error for Io.
struct DsfError {
  enum class Kind {
    ShortHeader,  // values: bytes read
    NotDsf,
    UnknownVersion,   // values: version
    UnknownFormat,    // values: format id
    UnknownBitOrder,  // values: bits per sample
    BadChannelCount,  // values: channel count
    ZeroRate,
    ZeroBlockSize,
    NoDataChunk,
    DataBeyondFile,     // values: data length, file size
    AudioBeyondData,    // values: audio bytes, data length
    NoBlock,            // values: index, number of block groups
    TailNotDivisible,   // values: remaining bytes, channels
    RangeOutsidePlane,  // values: start, end, plane length
    Io,                 // text
  };

  Kind kind;
  std::array<std::uint64_t, 3> values{};
  std::string text;

  static DsfError of(Kind kind, std::uint64_t a = 0, std::uint64_t b = 0, std::uint64_t c = 0) {
    return DsfError{kind, {a, b, c}, {}};
  }
  static DsfError io(std::string text) { return DsfError{Kind::Io, {0, 0, 0}, std::move(text)}; }

  // The Russian text shown to people.
  std::string message() const;
};

// Where block group k lies in the file.
struct DsfBlock {
  std::uint64_t offset = 0;  // file offset of the group (channel 0's block)
  std::uint64_t stride = 0;  // distance between the channels' blocks in this group
  std::uint64_t length = 0;  // real audio bytes of each channel's block

  friend bool operator==(const DsfBlock&, const DsfBlock&) = default;
};

namespace dsf {

inline constexpr std::size_t kHeadSize = 92;

// Content test on a file's first bytes: at least 12 bytes, "DSD " and the
// little-endian size 28 at offset 4.
bool looks_like_dsf(std::span<const std::uint8_t> head) noexcept;

// Checks of the head on bytes at hand (the first 92 are used), all but the one
// against the file size. Fewer than 92 bytes give ShortHeader.
tl::expected<DsfInfo, DsfError> parse_header(std::span<const std::uint8_t> head);

// Reads at most 92 bytes of the file and applies every check, including that
// the data area fits the file. The file is closed before it returns.
tl::expected<DsfInfo, DsfError> read_header(const std::filesystem::path& path);

// Addressing of block group k. NoBlock past the last group; TailNotDivisible
// when the last group's padding cannot be split evenly between the channels.
tl::expected<DsfBlock, DsfError> locate_block(const DsfInfo& info, std::uint64_t k);

// Bytes [start, start + len) of every channel's plane, one vector per channel,
// each exactly len long. RangeOutsidePlane when the range ends past the plane;
// Io on open or read failures, a short read included.
tl::expected<std::vector<std::vector<std::uint8_t>>, DsfError> read_planes(const DsfInfo& info,
                                                                           const std::filesystem::path& path,
                                                                           std::uint64_t start, std::uint64_t len);

// The same readers over any positioned source.
tl::expected<DsfInfo, DsfError> read_header(const RandomAccess& source);
tl::expected<std::vector<std::vector<std::uint8_t>>, DsfError> read_planes(const DsfInfo& info,
                                                                           const RandomAccess& source,
                                                                           std::uint64_t start, std::uint64_t len);

}  // namespace dsf
}  // namespace dsd
