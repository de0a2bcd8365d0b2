/*
 * Checks the byte readers, the ID3v2 tag extent and the chunk walk on small buffers built in
 * memory. The chunk test writes its files with append_chunk in both byte orders, so one set of
 * expectations covers both.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "shared_types/bytes.hpp"
#include "shared_types/chunks.hpp"
#include "shared_types/id3v2.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

// The declared size and the bytes written are separate, so a test can add a pad byte or declare
// more than is there. Contents are zeros.
void append_chunk(Bytes& out, std::string_view id, std::uint32_t size, bool big, std::size_t data_bytes) {
  out.insert(out.end(), id.begin(), id.end());
  // Size 16 becomes 00 00 00 10 in big order and 10 00 00 00 in little.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(size >> (big ? 24 - 8 * i : 8 * i)));
  out.insert(out.end(), data_bytes, 0);
}

}  // namespace

TEST(ByteOrder, BothOrdersAndIds) {
  const Bytes b{0x01, 0x02, 0x03, 0x04, 'R', 'I'};
  EXPECT_EQ(shared_types::bytes::le32(b, 0), 0x04030201u);
  EXPECT_EQ(shared_types::bytes::be32(b, 0), 0x01020304u);
  // Reads 02 03 04, the last byte being the highest.
  EXPECT_EQ(shared_types::bytes::le(b.data() + 1, 3), 0x040302u);
  EXPECT_TRUE(shared_types::bytes::has_id(b, 4, "RI"));
  EXPECT_FALSE(shared_types::bytes::has_id(b, 4, "RIFF"));  // runs past the end
  EXPECT_FALSE(shared_types::bytes::has_id(b, 7, "R"));
}

TEST(Id3v2, ExtentByRule) {
  using shared_types::id3v2::SizeRule;
  struct Case {
    std::string_view name;
    Bytes head;
    SizeRule rule;
    std::optional<std::uint64_t> total;
  };
  // Each size byte carries seven bits, so 0x02, 0x01 is 2 * 128 + 1 = 257, and the ten header
  // bytes come on top. Flag 0x10 adds a ten-byte footer. A set high bit fails under Strict and is
  // dropped under Masked, where 0x81, 0x01 gives 129.
  const Case cases[] = {
      {"plain", {'I', 'D', '3', 4, 0, 0x00, 0, 0, 0x02, 0x01}, SizeRule::Strict, 10 + 257},
      {"with footer", {'I', 'D', '3', 4, 0, 0x10, 0, 0, 0, 0x05}, SizeRule::Strict, 10 + 5 + 10},
      {"all seven-bit bytes", {'I', 'D', '3', 3, 0, 0, 0x7F, 0x7F, 0x7F, 0x7F}, SizeRule::Strict, 10 + 0x0FFFFFFF},
      {"high bit, strict", {'I', 'D', '3', 3, 0, 0, 0, 0, 0x80, 0x01}, SizeRule::Strict, std::nullopt},
      {"high bit, masked", {'I', 'D', '3', 3, 0, 0, 0, 0, 0x81, 0x01}, SizeRule::Masked, 10 + 129},
      {"short", {'I', 'D', '3', 3, 0, 0, 0, 0, 0}, SizeRule::Masked, std::nullopt},
      {"not ID3", {'I', 'D', '4', 3, 0, 0, 0, 0, 0, 0}, SizeRule::Masked, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto extent = shared_types::id3v2::extent(c.head, c.rule);
    ASSERT_EQ(extent.has_value(), c.total.has_value()) << c.name;
    if (extent) {
      EXPECT_EQ(extent->total(), *c.total) << c.name;
    }
  }
}

TEST(Chunks, WalkPadsOddSizesAndStopsAtTheEnd) {
  for (const bool big : {false, true}) {
    const auto order = big ? shared_types::chunks::Order::Big : shared_types::chunks::Order::Little;
    Bytes file = bytes_of(big ? "FORM\0\0\0\0AIFF" : "RIFF\0\0\0\0WAVE");
    // A string_view made from the literal stops at its first zero byte, so this fills the file
    // header up to 12 bytes, where the chunks begin.
    file.resize(12);
    append_chunk(file, "odd ", 3, big, 4);  // three bytes and a pad byte
    append_chunk(file, "fmt ", 16, big, 16);
    append_chunk(file, "data", 1000, big, 6);  // declared past the buffer

    const auto fmt = shared_types::chunks::find_in(file, "fmt ", order);
    ASSERT_TRUE(fmt) << big;
    // The odd chunk takes 8 header bytes, 3 of data and 1 of padding, which puts "fmt " at 24.
    // Without the pad the walk would look for it at 23.
    EXPECT_EQ(fmt->header, 12u + 12u);
    EXPECT_EQ(fmt->data, fmt->header + 8);
    const auto data = shared_types::chunks::find_in(file, "data", order);
    ASSERT_TRUE(data) << big;
    EXPECT_EQ(data->size, 1000u);  // the visitor sees the declared size
    EXPECT_FALSE(shared_types::chunks::find_in(file, "LIST", order)) << big;

    // A limit of two visits never reaches the third chunk.
    int seen = 0;
    shared_types::chunks::walk(
        12, file.size(), order, 2,
        [&](std::uint64_t at, std::span<std::uint8_t> out) {
          // Copies an eight-byte chunk header with no bounds check, so it relies on walk to ask
          // only for offsets inside the size it was given.
          std::copy(file.begin() + static_cast<std::ptrdiff_t>(at), file.begin() + static_cast<std::ptrdiff_t>(at + 8),
                    out.begin());
          return true;
        },
        [&](const shared_types::chunks::Chunk&) { return ++seen, true; });
    EXPECT_EQ(seen, 2) << big;
  }
}
