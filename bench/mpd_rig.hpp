#pragma once

// Debian's mpd as the yardstick of the endpoint benches: started on a
// loopback port of its own with a null output, and spoken to over its text
// protocol.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "platform/process.hpp"

namespace bench_mpd {

// A loopback TCP connection with TCP_NODELAY, or -1.
int connect_loopback(std::uint16_t port);
bool send_all(int fd, const void* data, std::size_t n);

struct Mpd {
  platform::process::Child child;
  int fd = -1;
  std::string greeting;  // "OK MPD <version>"
};
// mpd with its database and log under dir, connected; its music directory is
// `music`, or dir/music when that is empty.
std::optional<Mpd> start(const std::filesystem::path& dir, std::string& failure,
                         const std::filesystem::path& music = {});

// Sends one command and reads its answer up to "OK" or "ACK".
std::optional<std::string> command(int fd, const std::string& text);
// The elapsed time of "status", 0 without one, -1 when the connection failed.
double elapsed(int fd);
// Waits for every queued update to end, asking for the status every `every`;
// false when the connection failed.
bool wait_idle(int fd, std::chrono::milliseconds every);

// The songs an answer lists: its "file: " lines.
inline std::size_t songs(const std::string& answer) {
  std::size_t n = answer.rfind("file: ", 0) == 0 ? 1 : 0;
  for (std::size_t at = 0; (at = answer.find("\nfile: ", at)) != std::string::npos; at += 7) ++n;
  return n;
}

// Polls until pred holds; throws std::runtime_error after `seconds`.
void poll_until(const char* what, const std::function<bool()>& pred, int seconds = 20);

}  // namespace bench_mpd
