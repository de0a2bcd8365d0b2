#include "pipeline/files.hpp"

#include <fstream>

namespace scanner::pipeline {

tl::expected<std::string, ReadFailure> read_capped(const std::filesystem::path& path, std::uintmax_t cap) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return tl::unexpected(ReadFailure::Unreadable);
  std::string bytes;
  char chunk[65536];
  // Counted while reading, so a file that grows meanwhile is caught too.
  while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
    bytes.append(chunk, static_cast<std::size_t>(in.gcount()));
    if (bytes.size() > cap) return tl::unexpected(ReadFailure::TooLarge);
  }
  if (in.bad()) return tl::unexpected(ReadFailure::Unreadable);
  return bytes;
}

}  // namespace scanner::pipeline
