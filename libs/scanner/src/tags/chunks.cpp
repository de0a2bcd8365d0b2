/*
 * Reads text tags out of two chunked containers, RIFF WAVE (little-endian sizes) and AIFF/AIFC
 * (big-endian sizes). Both readers check the 12-byte file head, take the end of the walk from its
 * size field, and pass chunks through walk_chunks; a table turns the chunk id into an item key and
 * add_text stores the decoded text. RIFF needs a second walk, because its texts sit inside LIST
 * chunks.
 */
#include "tags/chunks.hpp"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "shared_types/bytes.hpp"
#include "shared_types/chunks.hpp"
#include "shared_types/text.hpp"

namespace scanner::tags {
namespace {

namespace chunks = shared_types::chunks;
using K = ItemKey;
using Bytes = std::vector<std::uint8_t>;

// Bounds the headers visited in one walk, so a file of tiny chunks cannot keep it busy for long.
constexpr std::size_t kMaxChunks = 4096;
constexpr std::uint32_t kMaxTextBytes = 1 << 20;

using shared_types::bytes::be32;
using shared_types::bytes::le32;

bool id_is(const Bytes& b, std::size_t at, std::string_view id) { return shared_types::bytes::has_id(b, at, id); }

// Texts of these chunks have no declared encoding: UTF-8 when they are valid
// UTF-8, else Latin-1. Trailing zero bytes are padding.
std::string chunk_text(Bytes b) {
  while (!b.empty() && b.back() == 0) b.pop_back();
  // Plain ASCII passes this test too. A lone byte 0xE9 does not, and becomes the two-byte form of
  // é through the Latin-1 branch.
  if (shared_types::text::is_valid_utf8(b)) return std::string(b.begin(), b.end());
  return shared_types::text::latin1_to_utf8(b);
}

struct IdRow {
  const char* id;
  ItemKey key;
};

// IPRT and ITRK share a key, so a file with both yields two TrackNumber items, in file order.
constexpr IdRow kInfo[] = {
    {"INAM", K::TrackTitle},      {"IART", K::TrackArtist},       {"IPRD", K::AlbumTitle},
    {"ICMT", K::Comment},         {"ICRD", K::RecordingDate},     {"IGNR", K::Genre},
    {"IPRT", K::TrackNumber},     {"ITRK", K::TrackNumber},       {"ICOP", K::CopyrightMessage},
    {"ISFT", K::EncoderSoftware}, {"IENG", K::Engineer},          {"IMUS", K::Composer},
    {"IWRI", K::Writer},          {"ILNG", K::Language},          {"ITCH", K::EncodedBy},
    {"IPUB", K::Publisher},       {"ISRF", K::OriginalMediaType},
};

constexpr IdRow kAiff[] = {
    {"NAME", K::TrackTitle},
    {"AUTH", K::TrackArtist},
    {"(c) ", K::CopyrightMessage},
    {"ANNO", K::Comment},
};

template <std::size_t N>
const IdRow* row_for(const IdRow (&rows)[N], const chunks::Chunk& chunk) {
  for (const auto& r : rows)
    if (chunk.is(r.id)) return &r;
  return nullptr;
}

// The chunks from `start` to `end` that lie wholly inside it; the first one
// that does not ends the walk.
template <typename Visit>
void walk_chunks(FdStream& s, std::uint64_t start, std::uint64_t end, chunks::Order order, Visit&& visit) {
  chunks::walk(
      start, end, order, kMaxChunks,
      [&](std::uint64_t at, std::span<std::uint8_t> out) {
        const auto head = s.read_at(at, out.size());
        // Fewer bytes than asked for means the chunk header is cut off by the end of the file or
        // the read failed.
        if (head.size() < out.size()) return false;
        std::copy(head.begin(), head.end(), out.begin());
        return true;
      },
      [&](const chunks::Chunk& chunk) {
        if (chunk.data + chunk.size > end) return false;
        visit(chunk);
        return true;
      });
}

void add_text(Tag& tag, FdStream& s, ItemKey key, std::uint64_t offset, std::uint64_t size) {
  // An oversized text is skipped whole, not shortened, and is never read into memory.
  if (size == 0 || size > kMaxTextBytes) return;
  auto text = chunk_text(s.read_at(offset, static_cast<std::size_t>(size)));
  if (!text.empty()) tag.add(TagItem{key, TagItem::Value::Text, std::move(text), {}});
}

}  // namespace

std::optional<Tag> read_riff_info(FdStream& s) {
  const auto head = s.read_at(0, 12);
  if (!id_is(head, 0, "RIFF") || !id_is(head, 8, "WAVE")) return std::nullopt;
  // The size field leaves out the first 8 bytes. With 1000 in the field the end is 1008, but a
  // file of 900 bytes brings it down to 900. The sum is made in 64 bits so that a field near the
  // 32-bit maximum does not wrap.
  const std::uint64_t end = std::min<std::uint64_t>(8 + std::uint64_t{le32(head, 4)}, s.length());
  Tag tag{TagKind::RiffInfo, {}, {}};
  bool found = false;
  walk_chunks(s, 12, end, chunks::Order::Little, [&](const chunks::Chunk& list) {
    if (!list.is("LIST") || list.size < 4) return;
    if (!id_is(s.read_at(list.data, 4), 0, "INFO")) return;
    found = true;
    // The list's data opens with the 4-byte type just checked. For data at 20 and a size of 30 the
    // inner walk covers 24 to 50.
    walk_chunks(s, list.data + 4, list.data + list.size, chunks::Order::Little, [&](const chunks::Chunk& sub) {
      if (const auto* row = row_for(kInfo, sub)) add_text(tag, s, row->key, sub.data, sub.size);
    });
  });
  if (!found) return std::nullopt;
  return tag;
}

std::optional<Tag> read_aiff_text(FdStream& s) {
  const auto head = s.read_at(0, 12);
  if (!id_is(head, 0, "FORM") || !(id_is(head, 8, "AIFF") || id_is(head, 8, "AIFC"))) return std::nullopt;
  const std::uint64_t end = std::min<std::uint64_t>(8 + std::uint64_t{be32(head, 4)}, s.length());
  Tag tag{TagKind::AiffText, {}, {}};
  bool found = false;
  walk_chunks(s, 12, end, chunks::Order::Big, [&](const chunks::Chunk& chunk) {
    if (const auto* row = row_for(kAiff, chunk)) {
      // Set before the text is looked at, so a file whose known chunks are all empty or too long
      // gives a tag without items, not nothing.
      found = true;
      add_text(tag, s, row->key, chunk.data, chunk.size);
    }
  });
  if (!found) return std::nullopt;
  return tag;
}

}  // namespace scanner::tags
