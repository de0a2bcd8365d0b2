// The command loop's ordering: commands wait one turn behind a pending load,
// reply channels stay open while a load is prepared, and the loop ends when
// its last sender goes.

#include <gtest/gtest.h>

#include <thread>

#include "net/audio_loop.hpp"

namespace {

using namespace endpoint_daemon;
using namespace protocol::endpoint;
using Status = net::ReplyChannel::Status;

struct Loop {
  Loop() {
    auto [s, r] = net::AudioChannel::make();
    sender = std::move(s);
    thread = std::thread([r = std::move(r)]() mutable {
      session::Session session("ep_2");
      net::audio_loop(session, r);
    });
  }
  ~Loop() {
    sender.reset();
    thread.join();
  }
  net::AudioChannel::Sender sender;
  std::thread thread;
};

std::optional<net::Reply> wait(net::ReplyChannel::Receiver& r, std::chrono::milliseconds d = std::chrono::seconds(30)) {
  std::optional<net::Reply> out;
  if (r.receive_until(std::chrono::steady_clock::now() + d, out) != Status::value) return std::nullopt;
  return out;
}

TEST(EndpointAudioLoop, CommandsAreAnsweredAlsoBehindAPendingLoad) {
  Loop loop;
  auto [load_tx, load_rx] = net::ReplyChannel::make();
  ASSERT_TRUE(loop.sender.send(net::LoadPending{load_tx}));
  auto [ping_tx, ping_rx] = net::ReplyChannel::make();
  ASSERT_TRUE(loop.sender.send(net::Command{std::move(ping_tx), Ping{}}));
  const auto ping = wait(ping_rx);
  ASSERT_TRUE(ping);
  ASSERT_EQ(ping->size(), 1u);
  EXPECT_TRUE(std::holds_alternative<Heartbeat>(ping->front()));

  // The load's channel stays open through the queued copy until the
  // prepared load is applied.
  load_tx.reset();
  std::optional<net::Reply> none;
  EXPECT_EQ(load_rx.receive_until(std::chrono::steady_clock::now() + std::chrono::milliseconds(60), none),
            Status::timeout);
  auto [applied_tx, applied_rx] = net::ReplyChannel::make();
  ASSERT_TRUE(loop.sender.send(net::PreparedLoad{Load{"a", "b", {}, {}, {}, {}, {}, {}, {}},
                                                 tl::unexpected(std::string("decoder.x|y")), std::move(applied_tx)}));
  const auto answer = wait(applied_rx);
  ASSERT_TRUE(answer);
  ASSERT_EQ(answer->size(), 1u);
  EXPECT_EQ(std::get<Event>(answer->front()).detail, "decoder.x|y");
  // The queued copy is dropped with the applied load: the channel is lost.
  EXPECT_EQ(load_rx.receive(none), Status::closed);
}

TEST(EndpointAudioLoop, OnePreparedLoadDropsOnlyTheOldestPendingCopy) {
  Loop loop;
  auto [first_tx, first_rx] = net::ReplyChannel::make();
  auto [second_tx, second_rx] = net::ReplyChannel::make();
  ASSERT_TRUE(loop.sender.send(net::LoadPending{std::move(first_tx)}));
  ASSERT_TRUE(loop.sender.send(net::LoadPending{std::move(second_tx)}));
  auto [applied_tx, applied_rx] = net::ReplyChannel::make();
  ASSERT_TRUE(loop.sender.send(net::PreparedLoad{Load{}, tl::unexpected(std::string("e.x|")), std::move(applied_tx)}));
  ASSERT_TRUE(wait(applied_rx));
  std::optional<net::Reply> none;
  EXPECT_EQ(first_rx.receive(none), Status::closed);
  EXPECT_EQ(second_rx.receive_until(std::chrono::steady_clock::now() + std::chrono::milliseconds(60), none),
            Status::timeout);
}

TEST(EndpointAudioLoop, AnswerWithoutAReceiverIsDropped) {
  Loop loop;
  {
    auto [tx, rx] = net::ReplyChannel::make();
    ASSERT_TRUE(loop.sender.send(net::Command{std::move(tx), Pause{}}));
  }
  auto [tx, rx] = net::ReplyChannel::make();
  ASSERT_TRUE(loop.sender.send(net::Command{std::move(tx), Ping{}}));
  const auto r = wait(rx);
  ASSERT_TRUE(r);
  // The pause took effect although nobody read its answer.
  EXPECT_EQ(std::get<Heartbeat>(r->front()).state, TransportState::paused);
}

}  // namespace
