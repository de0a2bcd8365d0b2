/*
 * Fetches a raw ID3v2 tag, header included, from a given file offset. Failing to open or size the
 * file is an error, whereas an absent, malformed, oversized or truncated tag yields an empty
 * optional, so bad metadata does not fail the caller.
 */
#include "dsd/id3_block.hpp"

#include "shared_types/id3v2.hpp"
#include "file.hpp"

namespace dsd {

tl::expected<std::optional<std::vector<std::uint8_t>>, DsfError> read_id3_block(const std::filesystem::path& path,
                                                                                std::optional<std::uint64_t> offset) {
  using Result = std::optional<std::vector<std::uint8_t>>;
  if (!offset) return Result{};
  auto file = file::Reader::open(path);
  if (!file) return tl::unexpected(DsfError::io(file.error()));
  auto size = file->size();
  if (!size) return tl::unexpected(DsfError::io(size.error()));
  if (*offset >= *size) return Result{};

  std::uint8_t head[10];
  if (!file->read_exact(*offset, head)) return Result{};
  const auto extent = shared_types::id3v2::extent(head, shared_types::id3v2::SizeRule::Masked);
  if (!extent) return Result{};
  const std::uint64_t body = extent->body;
  // The limit covers the 10-byte header too, and is checked before the file's claimed size is used
  // to allocate memory.
  if (body > kMaxId3Bytes - 10) return Result{};

  std::vector<std::uint8_t> tag(10 + body);
  std::copy(head, head + 10, tag.begin());
  if (!file->read_exact(*offset + 10, std::span<std::uint8_t>(tag.data() + 10, body))) return Result{};
  return Result{std::move(tag)};
}

}  // namespace dsd
