#pragma once

// What the end-to-end tests ask of a running daemon: a command's heartbeat,
// and waiting for playback to end.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "controller.hpp"
#include "fixture_gen/recording.hpp"

namespace endpoint_test {

// Sends command and reads up to its heartbeat; an event on the way fails the
// test and gives none.
std::optional<protocol::endpoint::Heartbeat> heartbeat_after(TestController& c,
                                                             const protocol::endpoint::FromController& command);
// Pings until the state is not `state` any more.
std::optional<protocol::endpoint::Heartbeat> until_not(TestController& c, protocol::endpoint::TransportState state);
// Pings until the device has played the item up to at_least frames (by
// default: anything of it); none after half a minute or on an event.
std::optional<protocol::endpoint::Heartbeat> until_heard(TestController& c, std::int64_t at_least = 1);
// On a busy machine idle can come while the device still holds the end (its
// queue stopped shrinking for a tick): pings until the position has stood
// for half a second.
bool until_played(TestController& c, std::int64_t position);

// A whole file (a recording, a fixture); empty when it cannot be read.
std::string read_file(const std::filesystem::path& p);

// What a stand-in device recorded to `file` (its capture, or one channel of
// an ASIO capture), with the spans its output padded because a loaded
// machine starved it taken out, each checked to be idle (zeros by default).
// The spans are those noted for `capture` (by default: file); unit_bytes is
// the device's frame, or 1 for the bytes of an ASIO channel.
fixture_gen::recording::Heard heard(const std::filesystem::path& file, std::size_t unit_bytes,
                                    const std::filesystem::path& capture = {}, fixture_gen::recording::Idle idle = {});

// A sine of `seconds` at `hz` made by sox (16-bit stereo WAV, at 0.8 of full
// scale), and sox's own decode of it as 16-bit little-endian frames.
struct Track {
  std::string path;
  std::string pcm;
  std::int64_t frames() const { return static_cast<std::int64_t>(pcm.size() / 4); }
};
Track make_track(const std::filesystem::path& dir, const std::string& name, int rate, const char* seconds, int hz);

}  // namespace endpoint_test
