/*
 * Writes a configuration, spawns mpd with it and opens one connection, over which commands and
 * answers pass as text. A successful start leaves the stream just past the greeting line; command
 * then sends a request and reads up to its closing line, so calls on one descriptor must follow
 * one another. elapsed and wait_idle both read the status answer through command and pass a lost
 * connection on as -1 and false.
 */
#include "mpd_rig.hpp"

#include "fixture_gen/test_port.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace bench_mpd {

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
  // Without this, small commands could be held back until earlier data is acknowledged, which
  // would show up in measured latencies.
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

// send may take only part of the data, so the loop advances until nothing is left. MSG_NOSIGNAL
// turns a closed peer into a false return instead of a SIGPIPE that ends the process.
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

std::optional<Mpd> start(const std::filesystem::path& given, std::string& failure, const std::filesystem::path& music) {
  // mpd refuses a relative database path.
  const std::filesystem::path dir = std::filesystem::absolute(given);
  const std::uint16_t port = fixture_gen::reserved_port();
  const std::filesystem::path music_dir = music.empty() ? dir / "music" : music;
  std::filesystem::create_directories(music_dir);
  const auto conf = dir / "mpd.conf";
  // The stream is a temporary, so the file is flushed and closed before mpd is spawned to read it.
  std::ofstream(conf) << "music_directory \"" << music_dir.string() << "\"\n"
                      << "db_file \"" << (dir / "db").string() << "\"\n"
                      << "bind_to_address \"127.0.0.1\"\nport \"" << port << "\"\n"
                      << "zeroconf_enabled \"no\"\nauto_update \"no\"\n"
                      << "audio_output {\n  type \"null\"\n  name \"null\"\n}\n";
  platform::process::Options options;
  options.out = platform::process::Sink::null();
  options.err = platform::process::Sink::append_to(dir / "mpd.log");
  auto child = platform::process::spawn("mpd", {"--no-daemon", "--stderr", conf.string()}, options);
  if (!child) {
    failure = "mpd did not start: " + child.error().message;
    return std::nullopt;
  }
  Mpd mpd;
  mpd.child = std::move(*child);
  // mpd needs a moment before it listens: up to 250 tries, 20 ms apart, give it about 5 seconds.
  for (int i = 0; i < 250 && mpd.fd < 0; ++i) {
    mpd.fd = connect_loopback(port);
    if (mpd.fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (mpd.fd < 0) {
    failure = "mpd did not listen";
    return std::nullopt;
  }
  char c = 0;
  while (::recv(mpd.fd, &c, 1, 0) == 1 && c != '\n') mpd.greeting += c;
  return mpd;
}

std::optional<std::string> command(int fd, const std::string& text) {
  if (!send_all(fd, text.data(), text.size())) return std::nullopt;
  std::string answer;
  char buf[4096];
  for (;;) {
    // A command without output answers just "OK\n"; otherwise the closing line follows a newline,
    // as in "volume: 50\nOK\n". Both are tested on the whole text, since one recv may end
    // mid-line.
    if (answer.rfind("OK\n", 0) == 0 || answer.find("\nOK\n") != std::string::npos) return answer;
    if (answer.find("ACK ") != std::string::npos && answer.back() == '\n') return answer;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return std::nullopt;
    answer.append(buf, static_cast<std::size_t>(n));
  }
}

double elapsed(int fd) {
  const auto status = command(fd, "status\n");
  if (!status) return -1;
  // The 10 added below is the length of "\nelapsed: ", so "\nelapsed: 12.5" yields 12.5.
  const std::size_t at = status->find("\nelapsed: ");
  return at == std::string::npos ? 0 : std::atof(status->c_str() + at + 10);
}

bool wait_idle(int fd, std::chrono::milliseconds every) {
  for (;;) {
    auto status = command(fd, "status\n");
    if (!status) return false;
    // The field counts only at the start of a line, which is either after a newline or at the very
    // start of the answer.
    if (status->find("\nupdating_db: ") == std::string::npos && status->rfind("updating_db: ", 0) != 0) return true;
    std::this_thread::sleep_for(every);
  }
}

void poll_until(const char* what, const std::function<bool()>& pred, int seconds) {
  // The deadline is checked only after pred has failed, so pred runs at least once, even with 0
  // seconds.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline)
      throw std::runtime_error(std::string("timed out waiting for ") + what);
  }
}

}  // namespace bench_mpd
