#include "platform/file.hpp"
#include "platform/ready_set.hpp"
#include "platform/socket_io.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "socket_pair.hpp"
#include "temp_dir.hpp"

namespace ready_set_test {

namespace net = platform::net;
using platform_test::connected_pair;
using platform_test::socket_bytes;
using std::chrono::milliseconds;

// What the set reports within a bound that only a fault reaches.
std::vector<net::Readiness> ready_now(const net::ReadySet& set, milliseconds wait = milliseconds(0)) {
  net::Readiness got[8];
  auto n = set.wait(got, wait);
  EXPECT_TRUE(n) << (n ? "" : n.error().message);
  return {got, got + (n ? *n : 0)};
}

constexpr milliseconds kBound{10000};

}  // namespace ready_set_test

using namespace ready_set_test;

#ifdef _WIN32
TEST(PlatformReadySet, IsNotAvailableSoTheCallerTakesItsPortableForm) {
  auto set = net::ReadySet::create();
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error().kind, platform::ErrorKind::unsupported);
  EXPECT_FALSE(net::Waker::create());
}
#else
// A member added once is reported once per arming: the socket stays
// readable, and only modify() reports it again.
TEST(PlatformReadySet, AOnceMemberIsReportedOncePerArming) {
  auto p = connected_pair();
  auto set = net::ReadySet::create();
  ASSERT_TRUE(set);
  const net::Interest interest{.readable = true, .peer_closed = true, .once = true};
  ASSERT_TRUE(set->add(p.server.native(), 42, interest));
  EXPECT_TRUE(ready_now(*set).empty());
  ASSERT_TRUE(net::send_all(p.client, socket_bytes("GET")));
  auto got = ready_now(*set, kBound);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].id, 42u);
  EXPECT_TRUE(got[0].readable);
  EXPECT_FALSE(got[0].peer_closed);
  EXPECT_TRUE(ready_now(*set).empty());
  ASSERT_TRUE(set->modify(p.server.native(), 42, interest));
  EXPECT_EQ(ready_now(*set).size(), 1u);

  // The peer's end, reported as such.
  ASSERT_TRUE(set->modify(p.server.native(), 42, interest));
  p.client.reset();
  got = ready_now(*set, kBound);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(got[0].peer_closed);

  set->remove(p.server.native());
  EXPECT_FALSE(set->modify(p.server.native(), 42, interest));
}

// The hand-off's layout: an outer set that holds a waker and an inner set
// of sockets; each reports with its own id, and the inner set's members
// are taken with its own wait.
TEST(PlatformReadySet, AWakerAndASetInsideASet) {
  auto p = connected_pair();
  auto outer = net::ReadySet::create();
  auto inner = net::ReadySet::create();
  auto waker = net::Waker::create();
  ASSERT_TRUE(outer && inner && waker);
  ASSERT_TRUE(outer->add(*waker, 1, {.readable = true, .edge = true}));
  ASSERT_TRUE(outer->add(*inner, 2, {.readable = true, .once = true}));
  ASSERT_TRUE(inner->add(p.server.native(), 7, {.peer_closed = true, .edge = true}));
  EXPECT_TRUE(ready_now(*outer).empty());

  waker->signal();
  auto got = ready_now(*outer, kBound);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].id, 1u);
  waker->drain();
  EXPECT_TRUE(ready_now(*outer).empty());  // edge: reported at the signal only

  p.client.reset();
  got = ready_now(*outer, kBound);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].id, 2u);
  got = ready_now(*inner);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].id, 7u);
  EXPECT_TRUE(got[0].peer_closed);
  EXPECT_TRUE(ready_now(*outer).empty());  // once, until armed again
  ASSERT_TRUE(outer->modify(*inner, 2, {.readable = true, .once = true}));
  EXPECT_TRUE(ready_now(*outer).empty());  // edge inside: taken already
}

TEST(PlatformSocketIo, CallsThatDoNotWait) {
  auto p = connected_pair();
  std::uint8_t buffer[64];
  auto nothing = net::receive_now(p.server.native(), buffer, false);
  ASSERT_FALSE(nothing);
  EXPECT_EQ(nothing.error().kind, platform::ErrorKind::would_block);

  ASSERT_EQ(net::send_now(p.client.native(), socket_bytes("head"), true).value_or(0), 4u);
  ASSERT_EQ(net::send_now(p.client.native(), socket_bytes("body"), false).value_or(0), 4u);
  // A peek leaves the bytes for the read after it.
  std::string seen;
  while (seen.size() < 8) {
    auto n = net::receive_now(p.server.native(), buffer, true);
    if (!n) continue;  // not arrived yet
    seen.assign(reinterpret_cast<char*>(buffer), *n);
  }
  auto n = net::receive_now(p.server.native(), buffer, false);
  ASSERT_TRUE(n);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), *n), "headbody");

  // A peer that reads nothing: the socket takes less, then nothing.
  const std::string block(1 << 20, 'x');
  bool refused = false;
  for (int i = 0; i < 256 && !refused; ++i) {
    auto sent = net::send_now(p.server.native(), socket_bytes(block), false);
    if (!sent) {
      EXPECT_EQ(sent.error().kind, platform::ErrorKind::would_block);
      refused = true;
    }
  }
  EXPECT_TRUE(refused);

  // Shut down, the socket's end reaches the peer while its handle stays.
  auto q = connected_pair();
  net::shutdown_both(q.server.native());
  EXPECT_TRUE(q.server.valid());
  EXPECT_EQ(net::receive(q.client, buffer).value_or(99), 0u);
  EXPECT_TRUE(net::keep_from_children(q.server.native()));
}

TEST(PlatformSocketIo, SendFileFromAnOffsetAndHeldSegments) {
  const auto dir = platform_test_dir("send-file");
  {
    auto f = platform::open_file(dir / "data", platform::OpenMode::create_new);
    ASSERT_TRUE(f);
    ASSERT_TRUE(platform::write_all(*f, std::string_view("0123456789")));
  }
  auto file = platform::open_file(dir / "data", platform::OpenMode::read);
  ASSERT_TRUE(file);
  auto p = connected_pair();
  ASSERT_TRUE(net::hold_segments(p.server.native(), true));
  ASSERT_EQ(net::send_now(p.server.native(), socket_bytes("<"), true).value_or(0), 1u);
  EXPECT_EQ(net::send_file(p.server.native(), *file, 3, 4).value_or(0), 4u);
  EXPECT_EQ(net::send_file(p.server.native(), *file, 10, 4).value_or(99), 0u);  // the end of the file
  ASSERT_TRUE(net::hold_segments(p.server.native(), false));
  std::string got;
  std::uint8_t buffer[16];
  while (got.size() < 5) {
    auto n = net::receive(p.client, buffer);
    ASSERT_TRUE(n && *n > 0);
    got.append(reinterpret_cast<char*>(buffer), *n);
  }
  EXPECT_EQ(got, "<3456");
  std::filesystem::remove_all(dir);
}
#endif
