#pragma once

// A file's first bytes and the small fixed-size reads the probe's content
// tests make. Each read opens and closes the file itself.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

namespace scanner::probe {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::size_t kHeadSize = 32;

// Reads from `offset` into a buffer of `size` bytes until it is full or a read
// returns 0 bytes; answers the bytes read (possibly fewer, possibly none).
// None when the file cannot be opened or read.
std::optional<Bytes> read_window(const std::filesystem::path& path, std::size_t size, std::uint64_t offset = 0);

// The head: the first 1 to 32 bytes of the file; none for an empty or
// unreadable file.
std::optional<Bytes> read_head(const std::filesystem::path& path);

// True when the head is the start of a CUE sheet: after an optional UTF-8
// byte-order mark, the head is valid UTF-8 as a whole and its first non-blank
// line, trimmed and upper-cased, starts with a CUE keyword.
bool looks_like_cue_sheet(std::span<const std::uint8_t> head);

}  // namespace scanner::probe
