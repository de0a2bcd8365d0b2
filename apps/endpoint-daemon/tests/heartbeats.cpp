#include "heartbeats.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "shared_types/file.hpp"

namespace endpoint_test {

std::optional<protocol::endpoint::Heartbeat> heartbeat_after(TestController& c,
                                                             const protocol::endpoint::FromController& command) {
  using namespace protocol::endpoint;
  if (!c.send(command)) return std::nullopt;
  for (;;) {
    const auto frame = c.next(std::chrono::seconds(30));
    if (!frame || !frame->endpoint()) return std::nullopt;
    if (const auto* h = std::get_if<Heartbeat>(frame->endpoint())) return *h;
    if (const auto* e = std::get_if<Event>(frame->endpoint())) {
      ADD_FAILURE() << "event " << e->detail.value_or("");
      return std::nullopt;
    }
  }
}

std::optional<protocol::endpoint::Heartbeat> until_not(TestController& c, protocol::endpoint::TransportState state) {
  for (int i = 0; i < 600; ++i) {
    auto h = heartbeat_after(c, protocol::endpoint::Ping{});
    if (!h || h->state != state) return h;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return std::nullopt;
}

std::optional<protocol::endpoint::Heartbeat> until_heard(TestController& c, std::int64_t at_least) {
  for (int i = 0; i < 1500; ++i) {
    auto h = heartbeat_after(c, protocol::endpoint::Ping{});
    if (!h || h->position_samples >= at_least) return h;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return std::nullopt;
}

bool until_played(TestController& c, std::int64_t position) {
  // A device thread held back by a loaded machine stands for a tick or two
  // with frames still queued; half a second of standing is the end.
  int standing = 0;
  for (int i = 0; i < 300 && standing < 5; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto now = heartbeat_after(c, protocol::endpoint::Ping{});
    if (!now) return false;
    standing = now->position_samples == position ? standing + 1 : 0;
    position = now->position_samples;
  }
  return true;
}

std::string read_file(const std::filesystem::path& p) {
  return shared_types::file::read_whole(p, 256u << 20).value_or("");
}

fixture_gen::recording::Heard heard(const std::filesystem::path& file, std::size_t unit_bytes,
                                    const std::filesystem::path& capture, fixture_gen::recording::Idle idle) {
  return fixture_gen::recording::without_padding(read_file(file),
                                                 fixture_gen::recording::read_spans(capture.empty() ? file : capture),
                                                 unit_bytes, std::move(idle));
}

Track make_track(const std::filesystem::path& dir, const std::string& name, int rate, const char* seconds, int hz) {
  const auto wav = dir / (name + ".wav");
  const auto raw = dir / (name + ".raw");
  const auto sh = [](const std::string& command) { return std::system(command.c_str()) == 0; };
  EXPECT_TRUE(sh("sox -D -R -n -r " + std::to_string(rate) + " -b 16 -c 2 '" + wav.string() + "' synth " + seconds +
                 " sine " + std::to_string(hz) + " vol 0.8"));
  EXPECT_TRUE(sh("sox '" + wav.string() + "' -t raw -e signed-integer -b 16 -L '" + raw.string() + "'"));
  return {wav.string(), read_file(raw)};
}

}  // namespace endpoint_test
