#pragma once

// Positioned reads: what the DSF and DSDIFF readers need of a file, so that a
// player's seekable stream can stand in for one.

#include <tl/expected.hpp>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace dsd {

struct ReadFailure {
  bool end_of_file = false;  // the data ended first; nothing else went wrong
  std::string text;
};

class RandomAccess {
 public:
  virtual ~RandomAccess() = default;
  virtual tl::expected<std::uint64_t, std::string> size() const = 0;
  // Reads out.size() bytes at pos; a position past the end counts as the end.
  virtual tl::expected<void, ReadFailure> read_exact(std::uint64_t pos, std::span<std::uint8_t> out) const = 0;
  // Reads until out is full or the data ends; returns the count read.
  virtual tl::expected<std::size_t, std::string> read_some(std::uint64_t pos, std::span<std::uint8_t> out) const = 0;
};

}  // namespace dsd
