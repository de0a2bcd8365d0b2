/*
 * Checks SHA-256 and SHA-384 digests against known values, through the one-call function and
 * through a hasher fed bit by bit. Results are compared as lower-case hex. A second test
 * interleaves two hashers and moves one of them midway.
 */
#include "platform/digest.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

std::string hex_of(const std::vector<std::uint8_t>& bytes) {
  std::string out;
  // Two digits and the closing null. The format keeps a leading zero, so byte 10 gives "0a" and
  // each byte takes two characters.
  char pair[3];
  for (const auto b : bytes) {
    std::snprintf(pair, sizeof pair, "%02x", b);
    out += pair;
  }
  return out;
}

}  // namespace

// The FIPS 180 examples, whole and fed in uneven pieces (a piece boundary
// inside and across the algorithms' blocks must not change the digest).
TEST(PlatformDigest, KnownVectorsWholeAndInPieces) {
  using platform::digest::Algorithm;
  const std::string million_a(1'000'000, 'a');
  struct Case {
    Algorithm algorithm;
    std::string text;
    const char* hex;
  };
  const Case cases[] = {
      {Algorithm::sha256, "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {Algorithm::sha256, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {Algorithm::sha256, "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {Algorithm::sha256, million_a, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      {Algorithm::sha384, "",
       "38b060a751ac96384cd9327eb1b1e36a21fdb71114be07434c0cc7bf63f6e1da274edebfe76f65fbd51ad2f14898b95b"},
      {Algorithm::sha384, "abc",
       "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"},
      {Algorithm::sha384,
       "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
       "09330c33f71147e83d192fc782cd1b4753111b173b3b05d22fa08086e3b0f712fcc7c71a557e2db966c3e9fa91746039"},
      {Algorithm::sha384, million_a,
       "9d0e1809716474cb086e834e310a4a1ced149e9c00f248527972cec5704c2a5b07b8b3dc38ecc4ebae97ddd87f3d8985"},
  };
  for (const auto& c : cases) {
    // Names the case in a failure by its first 20 characters, since the longest text has a
    // million.
    SCOPED_TRACE(c.text.substr(0, 20));
    const auto whole = platform::digest::of(c.algorithm, c.text);
    EXPECT_EQ(whole.size(), platform::digest::size_of(c.algorithm));
    EXPECT_EQ(hex_of(whole), c.hex);

    platform::digest::Hasher pieces(c.algorithm);
    std::string_view rest = c.text;
    // Pieces grow as 1, 4, 13, 40, 121 and so on. They end at 1, 5, 18, 58 and 179 bytes, so the
    // fifth crosses the block ends at 64 and 128. The last piece is cut to what is left, which is
    // why the text advances by the piece's own size and not by n. An empty text gets no update at
    // all, and finishing must still give its digest.
    for (std::size_t n = 1; !rest.empty(); n = n * 3 + 1) {
      const auto piece = rest.substr(0, n);
      pieces.update(piece);
      rest.remove_prefix(piece.size());
    }
    EXPECT_EQ(hex_of(pieces.finish()), c.hex);
  }
}

// Hashers live side by side (the providers are shared, the states not).
TEST(PlatformDigest, HashersAtOnceKeepTheirOwnState) {
  using platform::digest::Algorithm;
  platform::digest::Hasher a(Algorithm::sha256), b(Algorithm::sha256);
  a.update("ab");
  b.update("x");
  a.update("c");
  // Moved after it has taken "x" and before it is finished: the new object must carry on with that
  // state.
  auto moved = std::move(b);
  EXPECT_EQ(hex_of(a.finish()), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(hex_of(moved.finish()), hex_of(platform::digest::of(Algorithm::sha256, "x")));
}
