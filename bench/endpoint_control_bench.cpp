// Control round trip of the endpoint daemon while idle: ping to heartbeat
// over the loopback control channel, beside Debian's mpd answering its own
// "ping" over its loopback protocol port, in the same run.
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

  // mpd on a loopback port of its own, with nothing to play.
  const std::uint16_t port = free_port();
  std::filesystem::create_directories(dir / "mpd" / "music");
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
  ::close(fd);

  std::printf("control round trip, idle, %d round trips over loopback TCP\n", count);
  std::printf("  corvantique-endpoint ping -> heartbeat: median %.1f us, p99 %.1f us\n", ours.median_us, ours.p99_us);
  std::printf("  mpd (%s) ping -> OK:         median %.1f us, p99 %.1f us\n", line.c_str(), theirs.median_us,
              theirs.p99_us);
  std::printf("  ratio (ours / mpd): median %.2f, p99 %.2f\n", ours.median_us / theirs.median_us,
              ours.p99_us / theirs.p99_us);
  return 0;
}
