// Frames over a byte stream that hands out data in small pieces.

#include <gtest/gtest.h>

#include <algorithm>

#include "protocol/endpoint/stream.hpp"

namespace {

using namespace protocol::endpoint;

// Serves a fixed input in reads of at most piece_ bytes and collects everything written in out.
class PieceStream : public ByteStream {
 public:
  PieceStream(std::string in, std::size_t piece) : in_(std::move(in)), piece_(piece) {}
  tl::expected<std::size_t, std::string> read_some(std::span<std::uint8_t> buffer) override {
    if (fail_at_end_ && at_ == in_.size()) return tl::unexpected(std::string("reset by peer"));
    // With 5 bytes left and a piece of 3, successive reads return 3, 2 and then 0, and that 0
    // marks the end of the stream.
    const std::size_t n = std::min({piece_, buffer.size(), in_.size() - at_});
    std::copy_n(in_.begin() + static_cast<std::ptrdiff_t>(at_), n, buffer.begin());
    at_ += n;
    return n;
  }
  tl::expected<void, std::string> write_all(std::span<const std::uint8_t> bytes) override {
    out.append(bytes.begin(), bytes.end());
    return {};
  }
  std::string out;
  bool fail_at_end_ = false;

 private:
  std::string in_;
  std::size_t piece_;
  std::size_t at_ = 0;
};

std::string wire(const Frame& f) {
  const auto w = f.to_wire();
  return {w.begin(), w.end()};
}

TEST(ProtocolStream, ReadsFramesOneAtATimeThenTheEnd) {
  const std::string in = wire(Ping{}) + wire(Seek{7}) + wire(Event{EventKind::error, "x"});
  // A piece of 1 or 3 splits the four-byte length prefix across reads; 100 can deliver several
  // frames at once, so the reader must keep the surplus for later calls.
  for (std::size_t piece : {1u, 3u, 100u}) {
    PieceStream s(in, piece);
    FrameReader reader(s);
    EXPECT_EQ(reader.next(), Frame(Ping{}));
    EXPECT_EQ(reader.next(), Frame(Seek{7}));
    EXPECT_EQ(reader.next(), Frame(Event{EventKind::error, "x"}));
    auto end = reader.next();
    ASSERT_FALSE(end);
    EXPECT_EQ(end.error().kind, ReceiveError::Kind::closed);
  }
}

TEST(ProtocolStream, FailuresKeepTheirKind) {
  // The explicit length 4 keeps the zero bytes, which a plain C string would end at. Read
  // big-endian, 00 01 00 01 is 65536 + 1 = 65537.
  PieceStream bad(wire(Ping{}) + std::string("\x00\x01\x00\x01", 4), 8);
  FrameReader r(bad);
  EXPECT_TRUE(r.next());
  auto e = r.next();
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().kind, ReceiveError::Kind::frame);
  EXPECT_EQ(e.error().text(), "frame too large: 65537 bytes");

  PieceStream broken("", 8);
  // With empty input the very first read fails, so the stream's own text must come through
  // unchanged.
  broken.fail_at_end_ = true;
  FrameReader r2(broken);
  auto io = r2.next();
  ASSERT_FALSE(io);
  EXPECT_EQ(io.error().text(), "reset by peer");
}

TEST(ProtocolStream, SendWritesTheWholeFrame) {
  PieceStream s("", 1);
  ASSERT_TRUE(send_frame(s, Frame(Ping{})));
  EXPECT_EQ(s.out, wire(Ping{}));
}

}  // namespace
