#pragma once

// What the end-to-end tests ask of a running daemon: a command's heartbeat,
// and waiting for playback to end.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "controller.hpp"

namespace endpoint_test {

// Sends command and reads up to its heartbeat; an event on the way fails the
// test and gives none.
std::optional<protocol::endpoint::Heartbeat> heartbeat_after(TestController& c,
                                                             const protocol::endpoint::FromController& command);
// Pings until the state is not `state` any more.
std::optional<protocol::endpoint::Heartbeat> until_not(TestController& c, protocol::endpoint::TransportState state);
// On a busy machine idle can come while the device still holds the end (its
// queue stopped shrinking for a tick): pings until the position stands.
bool until_played(TestController& c, std::int64_t position);

// A whole file (a recording, a fixture); empty when it cannot be read.
std::string read_file(const std::filesystem::path& p);

}  // namespace endpoint_test
