#include "net/audio_loop.hpp"

#include <deque>

namespace endpoint_daemon::net {

void Outbox::append(std::vector<protocol::endpoint::FromEndpoint> messages) {
  std::lock_guard lock(mutex);
  for (auto& m : messages) queue.push_back(std::move(m));
}

std::vector<protocol::endpoint::FromEndpoint> Outbox::take() {
  std::lock_guard lock(mutex);
  return std::exchange(queue, {});
}

void audio_loop(session::Session& session, AudioChannel::Receiver& requests, LoopTiming timing) {
  using Clock = std::chrono::steady_clock;
  auto next_tick = Clock::now() + timing.tick;
  bool attached = false;
  std::weak_ptr<Outbox> outbox;
  std::optional<AudioRequest> holding;
  std::deque<ReplyChannel::Sender> pending_loads;

  for (;;) {
    const auto now = Clock::now();
    if (!attached) {
      next_tick = now + timing.tick;
    } else if (now >= next_tick) {
      // Measured from now: a late tick is not caught up.
      auto messages = session.tick();
      next_tick = now + (session.drains_for_join() ? timing.drain_tick : timing.tick);
      if (auto box = outbox.lock()) {
        if (!messages.empty()) box->append(std::move(messages));
      } else {
        outbox.reset();
      }
    }

    std::optional<AudioRequest> request;
    bool from_holding = false;
    if (holding) {
      request = std::move(holding);
      holding.reset();
      from_holding = true;
    } else {
      const auto wait = std::max<Clock::duration>(next_tick - Clock::now(), timing.shortest_wait);
      const auto status = requests.receive_until(Clock::now() + wait, request);
      if (status == AudioChannel::Status::closed) return;
      if (status == AudioChannel::Status::timeout) continue;
    }

    // While a load is being prepared, a command waits one turn (after a
    // tick) so the prepared load can overtake it.
    if (!from_holding && !pending_loads.empty() &&
        (std::holds_alternative<Command>(*request) || std::holds_alternative<LoadPending>(*request))) {
      holding = std::move(request);
      continue;
    }

    if (auto* a = std::get_if<Attach>(&*request)) {
      outbox = a->outbox;
      attached = true;
    } else if (auto* c = std::get_if<Command>(&*request)) {
      c->reply.send(session.dispatch(c->message));
    } else if (auto* p = std::get_if<LoadPending>(&*request)) {
      pending_loads.push_back(std::move(p->reply));
    } else if (auto* l = std::get_if<PreparedLoad>(&*request)) {
      l->reply.send(session.apply_prepared_load(l->fields, std::move(l->result)));
      if (!pending_loads.empty()) pending_loads.pop_front();
    }
  }
}

}  // namespace endpoint_daemon::net
