// Control round trip of the endpoint daemon while idle and while playing:
// ping to heartbeat over the loopback control channel, beside Debian's mpd
// answering its own "ping" over its loopback protocol port, in the same run;
// then, on the same 30 s FLAC of noise played into a null output by both,
// the time from the load to the first played frame and from a seek to the
// position there, polled the same way on both.
//
//   endpoint_control_bench [round trips, default 5000]
//
// Prints the median and 99th percentile of each and their ratio.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "controller.hpp"
#include "fixture_gen/temp_dir.hpp"
#include "protocol/endpoint/frame.hpp"
#include "shared_types/process.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace protocol::endpoint;

int connect_loopback(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

bool send_all(int fd, const void* data, std::size_t n) {
  const auto* p = static_cast<const char*>(data);
  while (n > 0) {
    const ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
    if (w <= 0) return false;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

std::uint16_t free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

struct Figures {
  double median_us = 0;
  double p99_us = 0;
};

Figures time_round_trips(int count, const std::function<bool()>& round_trip) {
  std::vector<double> us;
  us.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    const auto t0 = Clock::now();
    if (!round_trip()) {
      std::fprintf(stderr, "round trip %d failed\n", i);
      std::exit(1);
    }
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  std::sort(us.begin(), us.end());
  return {us[us.size() / 2], us[us.size() * 99 / 100]};
}

// Sends one mpd command and reads its answer up to "OK" or "ACK".
std::optional<std::string> mpd_command(int fd, const std::string& command) {
  if (!send_all(fd, command.data(), command.size())) return std::nullopt;
  std::string answer;
  char buf[4096];
  for (;;) {
    if (answer.rfind("OK\n", 0) == 0 || answer.find("\nOK\n") != std::string::npos) return answer;
    if (answer.find("ACK ") != std::string::npos && answer.back() == '\n') return answer;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return std::nullopt;
    answer.append(buf, static_cast<std::size_t>(n));
  }
}

double mpd_elapsed(int fd) {
  const auto status = mpd_command(fd, "status\n");
  if (!status) return -1;
  const std::size_t at = status->find("\nelapsed: ");
  return at == std::string::npos ? 0 : std::atof(status->c_str() + at + 10);
}

std::optional<Heartbeat> beat_of(endpoint_test::TestController& c) {
  for (;;) {
    auto frame = c.next();
    if (!frame || !frame->endpoint()) return std::nullopt;
    if (const auto* h = std::get_if<Heartbeat>(&*frame->endpoint())) return *h;
  }
}

std::int64_t our_position(endpoint_test::TestController& c) {
  if (!c.send(Ping{})) return -1;
  const auto h = beat_of(c);
  return h ? h->position_samples : -1;
}

// Polls until pred holds; exits the bench after 20 s.
void poll_until(const char* what, const std::function<bool()>& pred) {
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  while (!pred()) {
    if (Clock::now() > deadline) {
      std::fprintf(stderr, "timed out waiting for %s\n", what);
      std::exit(1);
    }
  }
}

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 5000;
  fixture_gen::TempDir dir("endpoint-control-bench");

  auto daemon = endpoint_test::start_daemon(dir / "endpoint");
  if (!daemon) {
    std::fprintf(stderr, "corvantique-endpoint did not start\n");
    return 1;
  }
  endpoint_test::TestController endpoint(daemon->rendezvous.port);
  const int one = 1;
  ::setsockopt(endpoint.fd(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  endpoint.send(Auth{daemon->rendezvous.secret});
  const auto hello = endpoint.next();
  if (!hello || !hello->endpoint() || !std::holds_alternative<Hello>(*hello->endpoint())) {
    std::fprintf(stderr, "no hello\n");
    return 1;
  }
  const Frame ping(Ping{});
  const Figures ours = time_round_trips(count, [&] {
    if (!endpoint.send(ping)) return false;
    auto beat = endpoint.next();
    return beat && beat->endpoint() && std::holds_alternative<Heartbeat>(*beat->endpoint());
  });

  std::filesystem::create_directories(dir / "mpd" / "music");
  const auto flac = dir / "mpd" / "music" / "noise.flac";
  if (std::system(("ffmpeg -loglevel error -y -f lavfi -i 'anoisesrc=sample_rate=44100:duration=30:amplitude=0.5' "
                   "-ac 2 -sample_fmt s16 '" + flac.string() + "'").c_str()) != 0) {
    std::fprintf(stderr, "ffmpeg could not make the FLAC\n");
    return 1;
  }
  auto t0 = Clock::now();
  endpoint.send(Load{flac.string(), "trk", {}, {}, {}, {}, {}, {}, {}});
  if (!beat_of(endpoint)) return 1;
  endpoint.send(Play{});
  if (!beat_of(endpoint)) return 1;
  poll_until("our first frame", [&] { return our_position(endpoint) > 0; });
  const double our_first_ms = ms_since(t0);
  const Figures ours_playing = time_round_trips(count, [&] {
    if (!endpoint.send(ping)) return false;
    return beat_of(endpoint).has_value();
  });
  t0 = Clock::now();
  endpoint.send(Seek{20000});
  if (!beat_of(endpoint)) return 1;
  poll_until("our seek", [&] { return our_position(endpoint) > 20 * 44100; });
  const double our_seek_ms = ms_since(t0);

  // mpd on a loopback port of its own, with the same file and a null output.
  const std::uint16_t port = free_port();
  const auto conf = dir / "mpd" / "mpd.conf";
  std::ofstream(conf) << "music_directory \"" << (dir / "mpd" / "music").string() << "\"\n"
                      << "db_file \"" << (dir / "mpd" / "db").string() << "\"\n"
                      << "bind_to_address \"127.0.0.1\"\nport \"" << port << "\"\n"
                      << "zeroconf_enabled \"no\"\nauto_update \"no\"\n"
                      << "audio_output {\n  type \"null\"\n  name \"null\"\n}\n";
  shared_types::process::Options options;
  options.out = shared_types::process::Sink::null();
  options.err = shared_types::process::Sink::append_to(dir / "mpd" / "mpd.log");
  auto mpd = shared_types::process::spawn("mpd", {"--no-daemon", "--stderr", conf.string()}, options);
  if (!mpd) {
    std::fprintf(stderr, "mpd did not start: %s\n", mpd.error().message.c_str());
    return 1;
  }
  int fd = -1;
  for (int i = 0; i < 250 && fd < 0; ++i) {
    fd = connect_loopback(port);
    if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (fd < 0) {
    std::fprintf(stderr, "mpd did not listen\n");
    return 1;
  }
  std::string line;
  char c = 0;
  while (::recv(fd, &c, 1, 0) == 1 && c != '\n') line += c;  // "OK MPD <version>"
  const Figures theirs = time_round_trips(count, [&] {
    if (!send_all(fd, "ping\n", 5)) return false;
    char buf[16];
    std::size_t got = 0;
    while (got < 3) {
      const ssize_t n = ::recv(fd, buf + got, sizeof buf - got, 0);
      if (n <= 0) return false;
      got += static_cast<std::size_t>(n);
    }
    return std::string_view(buf, 3) == "OK\n";
  });
  mpd_command(fd, "update\n");
  poll_until("mpd's database", [&] {
    const auto found = mpd_command(fd, "find file noise.flac\n");
    return found && found->find("file: noise.flac") != std::string::npos;
  });
  t0 = Clock::now();
  mpd_command(fd, "add noise.flac\n");
  mpd_command(fd, "play 0\n");
  poll_until("mpd's first frame", [&] { return mpd_elapsed(fd) > 0; });
  const double mpd_first_ms = ms_since(t0);
  const Figures theirs_playing = time_round_trips(count, [&] { return mpd_command(fd, "ping\n").has_value(); });
  t0 = Clock::now();
  if (const auto sought = mpd_command(fd, "seekcur 20\n"); !sought || sought->find("ACK") != std::string::npos) {
    std::fprintf(stderr, "mpd refused the seek: %s\n", sought ? sought->c_str() : "(closed)");
    return 1;
  }
  poll_until("mpd's seek", [&] {
    const double at = mpd_elapsed(fd);
    return at >= 20.0 || at < 0;
  });
  const double mpd_seek_ms = ms_since(t0);
  mpd_command(fd, "stop\n");
  ::close(fd);

  std::printf("control round trip, idle, %d round trips over loopback TCP\n", count);
  std::printf("  corvantique-endpoint ping -> heartbeat: median %.1f us, p99 %.1f us\n", ours.median_us, ours.p99_us);
  std::printf("  mpd (%s) ping -> OK:         median %.1f us, p99 %.1f us\n", line.c_str(), theirs.median_us,
              theirs.p99_us);
  std::printf("  ratio (ours / mpd): median %.2f, p99 %.2f\n", ours.median_us / theirs.median_us,
              ours.p99_us / theirs.p99_us);
  std::printf("control round trip, playing a 44.1 kHz FLAC into a null output\n");
  std::printf("  corvantique-endpoint: median %.1f us, p99 %.1f us\n", ours_playing.median_us, ours_playing.p99_us);
  std::printf("  mpd:                  median %.1f us, p99 %.1f us\n", theirs_playing.median_us, theirs_playing.p99_us);
  std::printf("  ratio (ours / mpd): median %.2f, p99 %.2f\n", ours_playing.median_us / theirs_playing.median_us,
              ours_playing.p99_us / theirs_playing.p99_us);
  std::printf("load of a local 30 s FLAC to the first played frame (position polled)\n");
  std::printf("  corvantique-endpoint %.2f ms, mpd %.2f ms, ratio %.2f\n", our_first_ms, mpd_first_ms,
              our_first_ms / mpd_first_ms);
  std::printf("seek to 20 s to the position there (polled)\n");
  std::printf("  corvantique-endpoint %.2f ms, mpd %.2f ms, ratio %.2f\n", our_seek_ms, mpd_seek_ms,
              our_seek_ms / mpd_seek_ms);
  return 0;
}
