/*
 * Measures the tags at the head of an audio file and uses that size to decide how reads may
 * overlap. Files with small tags share the gate's mutex, while one with large tags holds it alone.
 * An exclusive pass also sets a flag, which give_back_memory later uses to decide whether freeing
 * is worthwhile.
 */
#include "scanner/covers/read_gate.hpp"

#include <span>
#include <vector>

#include "scanner/pipeline/parallel.hpp"
#include "shared_types/file.hpp"
#include "shared_types/id3v2.hpp"

namespace scanner::covers {

std::uint64_t leading_tag_bytes(const opening::ReadAt& read_at) {
  const auto head = read_at(0, 10);
  if (head.size() < 4) return 0;
  std::uint64_t pos = 0;
  std::span<const std::uint8_t> magic(head);
  std::vector<std::uint8_t> after;
  if (const auto id3 = shared_types::id3v2::extent(head, shared_types::id3v2::SizeRule::Strict)) {
    pos = id3->total();
    // A FLAC stream may follow an ID3v2 tag, so the magic is looked for again behind it.
    after = read_at(pos, 4);
    if (after.size() < 4) return pos;
    magic = after;
  }
  if (magic[0] != 'f' || magic[1] != 'L' || magic[2] != 'a' || magic[3] != 'C') return pos;
  pos += 4;
  // Block headers: a last-block flag, a type and a 24-bit length. A damaged
  // chain ends the count; the reader itself copes with it.
  for (int blocks = 0; blocks < 1024; ++blocks) {
    const auto block = read_at(pos, 4);
    if (block.size() < 4) break;
    // The length excludes the 4-byte header: length bytes 00 01 00 mean 256, so pos moves by 260.
    pos += block.size() + ((std::uint64_t{block[1]} << 16) | (std::uint64_t{block[2]} << 8) | block[3]);
    if (block[0] & 0x80) break;
  }
  return pos;
}

std::uint64_t leading_tag_bytes(const std::filesystem::path& file) {
  auto reader = shared_types::file::Reader::open(file);
  if (!reader) return 0;
  return leading_tag_bytes([&](std::uint64_t at, std::size_t n) {
    std::vector<std::uint8_t> out(n);
    auto got = reader->read_some(at, out);
    out.resize(got ? *got : 0);
    return out;
  });
}

std::shared_ptr<void> ReadGate::admit(const opening::ReadAt& read_at) {
  if (leading_tag_bytes(read_at) >= kLargeTagBytes) {
    // The lock lives inside the returned handle, which must be dropped on the thread that got it.
    auto alone = std::make_shared<std::unique_lock<std::shared_mutex>>(mutex_);
    large_ = true;
    return alone;
  }
  return std::make_shared<std::shared_lock<std::shared_mutex>>(mutex_);
}

void ReadGate::give_back_memory() {
  // Waits for all admitted reads to end.
  std::unique_lock lock(mutex_);
  if (!large_) return;
  large_ = false;
  pipeline::give_back_free_memory();
}

}  // namespace scanner::covers
