#pragma once

// The audio thread's side of the control channel: the requests it takes, the
// per-connection Outbox of unsolicited messages, and the command loop.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <tl/expected.hpp>

#include "net/channel.hpp"
#include "protocol/endpoint/controller.hpp"
#include "protocol/endpoint/endpoint.hpp"
#include "session/session.hpp"

namespace endpoint_daemon::net {

using Reply = std::vector<protocol::endpoint::FromEndpoint>;
using ReplyChannel = Channel<Reply>;

// Unsolicited messages for one connection. The connection owns it; the audio
// thread appends through a weak handle, so nothing is queued for a
// connection that has gone.
struct Outbox {
  std::mutex mutex;
  std::vector<protocol::endpoint::FromEndpoint> queue;

  void append(std::vector<protocol::endpoint::FromEndpoint> messages);
  std::vector<protocol::endpoint::FromEndpoint> take();
};

struct Attach {
  std::shared_ptr<Outbox> outbox;
};
struct Command {
  ReplyChannel::Sender reply;
  protocol::endpoint::FromController message;
};
struct LoadPending {
  ReplyChannel::Sender reply;
};
struct PreparedLoad {
  protocol::endpoint::Load fields;  // headroomDb cleared
  session::PrepareResult result;
  ReplyChannel::Sender reply;
};
using AudioRequest = std::variant<Attach, Command, LoadPending, PreparedLoad>;
using AudioChannel = Channel<AudioRequest>;

struct LoopTiming {
  std::chrono::nanoseconds tick{20'000'000};
  std::chrono::nanoseconds shortest_wait{1'000'000};
  // The next tick while the device plays out an item before it reopens for
  // the next one of a join.
  std::chrono::nanoseconds drain_tick{2'000'000};
};

// Runs until every sender of the channel is gone. Only this thread touches
// the session.
void audio_loop(session::Session& session, AudioChannel::Receiver& requests, LoopTiming timing = {});

}  // namespace endpoint_daemon::net
