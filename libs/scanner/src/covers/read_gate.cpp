#include "scanner/covers/read_gate.hpp"

#include <array>

#include "scanner/pipeline/parallel.hpp"
#include "shared_types/file.hpp"
#include "shared_types/id3v2.hpp"

namespace scanner::covers {

std::uint64_t leading_tag_bytes(const std::filesystem::path& file) {
  auto reader = shared_types::file::Reader::open(file);
  if (!reader) return 0;
  std::array<std::uint8_t, 10> head{};
  auto got = reader->read_some(0, head);
  if (!got || *got < 4) return 0;
  std::uint64_t pos = 0;
  if (const auto id3 = shared_types::id3v2::extent(head, shared_types::id3v2::SizeRule::Strict)) {
    pos = id3->total();
    got = reader->read_some(pos, std::span<std::uint8_t>(head.data(), 4));
    if (!got || *got < 4) return pos;
  }
  if (head[0] != 'f' || head[1] != 'L' || head[2] != 'a' || head[3] != 'C') return pos;
  pos += 4;
  // Block headers: a last-block flag, a type and a 24-bit length. A damaged
  // chain ends the count; the reader itself copes with it.
  for (int blocks = 0; blocks < 1024; ++blocks) {
    std::array<std::uint8_t, 4> block{};
    auto read = reader->read_some(pos, block);
    if (!read || *read < block.size()) break;
    pos += block.size() + ((std::uint64_t{block[1]} << 16) | (std::uint64_t{block[2]} << 8) | block[3]);
    if (block[0] & 0x80) break;
  }
  return pos;
}

void ReadGate::give_back_memory() {
  std::unique_lock lock(mutex_);
  if (!large_) return;
  large_ = false;
  pipeline::give_back_free_memory();
}

}  // namespace scanner::covers
