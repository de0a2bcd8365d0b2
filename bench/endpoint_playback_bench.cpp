// Playback latency of the endpoint daemon over HTTP: from `load` to the first
// frame the stand-in device has taken, and from a seek to 20 s until the
// position is there, for a known-length FLAC and for an unknown-length
// rendition of it (Content-Range total "*", so 15 s are buffered before
// playback starts). Beside it, in the same run, Debian's mpd plays the same
// file from the same loopback server, with a length and without one, into
// its null output, polled the same way.
//
//   endpoint_playback_bench [runs, default 5]
//
// Prints the median of the runs for each and their ratio.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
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
#include "http_server.hpp"
#include "protocol/endpoint/frame.hpp"
#include "shared_types/process.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace protocol::endpoint;

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

double median(std::vector<double> v) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

[[noreturn]] void give_up(const std::string& why) {
  std::fprintf(stderr, "%s\n", why.c_str());
  std::exit(1);
}

// Polls until pred holds; gives up after 30 s.
void poll_until(const char* what, const std::function<bool()>& pred) {
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (!pred()) {
    if (Clock::now() > deadline) give_up(std::string("timed out waiting for ") + what);
  }
}

// The last error event the daemon sent on its own.
std::optional<std::string> last_event;

std::optional<Heartbeat> beat(endpoint_test::TestController& c, const FromController& command) {
  if (!c.send(command)) return std::nullopt;
  for (;;) {
    auto frame = c.next(std::chrono::seconds(10));
    if (!frame || !frame->endpoint()) return std::nullopt;
    if (const auto* h = std::get_if<Heartbeat>(&*frame->endpoint())) return *h;
    if (const auto* e = std::get_if<Event>(&*frame->endpoint())) last_event = e->detail.value_or("");
  }
}

std::int64_t position(endpoint_test::TestController& c) {
  const auto h = beat(c, Ping{});
  return h ? h->position_samples : -1;
}

struct Timing {
  double first_ms = -1;
  double seek_ms = -1;
};

Timing ours(endpoint_test::TestController& c, const std::string& url) {
  Timing t;
  auto t0 = Clock::now();
  last_event.reset();
  if (!beat(c, Load{url, "trk", {}, {}, {}, {}, {}, {}, {}}) || !beat(c, Play{}) || last_event) {
    give_up("load failed: " + last_event.value_or("no answer"));
  }
  poll_until("our first frame", [&] { return position(c) > 0; });
  t.first_ms = ms_since(t0);
  t0 = Clock::now();
  if (!beat(c, Seek{20000})) give_up("seek failed");
  // The seek sets the position at once: wait for frames the device took after
  // it. A stream the decoder cannot seek in answers with an error event.
  poll_until("our seek", [&] { return position(c) > 20 * 44100 || last_event; });
  if (!last_event) t.seek_ms = ms_since(t0);
  beat(c, Stop{});
  return t;
}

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

std::optional<std::string> mpd_command(int fd, const std::string& command) {
  if (::send(fd, command.data(), command.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(command.size())) {
    return std::nullopt;
  }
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

// A seek mpd refuses (a stream without a length cannot seek) gives -1.
Timing theirs(int fd, const std::string& url, bool seek) {
  Timing t;
  mpd_command(fd, "clear\n");
  auto t0 = Clock::now();
  if (const auto added = mpd_command(fd, "add " + url + "\n"); !added || added->find("ACK") != std::string::npos) {
    give_up("mpd refused the stream: " + added.value_or("(closed)"));
  }
  mpd_command(fd, "play 0\n");
  poll_until("mpd's first frame", [&] { return mpd_elapsed(fd) > 0; });
  t.first_ms = ms_since(t0);
  if (seek) {
    t0 = Clock::now();
    const auto sought = mpd_command(fd, "seekcur 20\n");
    if (sought && sought->find("ACK") == std::string::npos) {
      poll_until("mpd's seek", [&] {
        const double at = mpd_elapsed(fd);
        return at >= 20.0 || at < 0;
      });
      t.seek_ms = ms_since(t0);
    }
  }
  mpd_command(fd, "stop\n");
  return t;
}

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = std::max(1, argc > 1 ? std::atoi(argv[1]) : 5);
  fixture_gen::TempDir dir("endpoint-playback-bench");
  const auto flac_path = dir / "noise.flac";
  if (std::system(("ffmpeg -loglevel error -y -f lavfi -i 'anoisesrc=sample_rate=44100:duration=30:amplitude=0.5' "
                   "-ac 2 -sample_fmt s16 '" + flac_path.string() + "'").c_str()) != 0) {
    give_up("ffmpeg could not make the FLAC");
  }
  const std::string flac = read_file(flac_path);
  endpoint_test::TestHttpServer known({.body = flac});
  endpoint_test::TestHttpServer unknown({.body = flac, .unknown_total = true, .no_length = true});

  std::ofstream(dir / "outputs.json")
      << R"({"wasapi": [{"name": "Bench DAC", "formats": [{"rate": 44100, "bits": 16, "channels": 2}]}]})";
  auto daemon = endpoint_test::start_daemon(dir / "endpoint", std::chrono::seconds(10),
                                            {{"CORVANTIQUE_STANDIN_OUTPUTS", (dir / "outputs.json").string()}});
  if (!daemon) give_up("corvantique-endpoint did not start");
  endpoint_test::TestController c(daemon->rendezvous.port);
  const int one = 1;
  ::setsockopt(c.fd(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  c.send(Auth{daemon->rendezvous.secret});
  if (!c.next()) give_up("no hello");
  if (!beat(c, Configure{"Bench DAC", OutputMode::exclusive, DsdStrategy::pcm, "", VolumeMode::software, {}, {}, {}}))
    give_up("configure failed");

  std::vector<double> our_known_first, our_known_seek, our_unknown_first, our_unknown_seek;
  for (int i = 0; i < runs; ++i) {
    const Timing k = ours(c, known.url("/noise.flac"));
    our_known_first.push_back(k.first_ms);
    if (k.seek_ms >= 0) our_known_seek.push_back(k.seek_ms);
    const Timing u = ours(c, unknown.url("/rendition"));
    our_unknown_first.push_back(u.first_ms);
    if (u.seek_ms >= 0) our_unknown_seek.push_back(u.seek_ms);
  }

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
  if (!mpd) give_up("mpd did not start: " + mpd.error().message);
  int fd = -1;
  for (int i = 0; i < 250 && fd < 0; ++i) {
    fd = connect_loopback(port);
    if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (fd < 0) give_up("mpd did not listen");
  std::string greeting;
  char ch = 0;
  while (::recv(fd, &ch, 1, 0) == 1 && ch != '\n') greeting += ch;

  std::vector<double> mpd_known_first, mpd_known_seek, mpd_unknown_first, mpd_unknown_seek;
  for (int i = 0; i < runs; ++i) {
    const Timing k = theirs(fd, known.url("/noise.flac"), true);
    mpd_known_first.push_back(k.first_ms);
    if (k.seek_ms >= 0) mpd_known_seek.push_back(k.seek_ms);
    const Timing u = theirs(fd, unknown.url("/rendition"), true);
    mpd_unknown_first.push_back(u.first_ms);
    if (u.seek_ms >= 0) mpd_unknown_seek.push_back(u.seek_ms);
  }
  ::close(fd);

  // A negative median: every run refused the seek.
  auto row = [](const char* what, double a, double b) {
    auto figure = [](double v) {
      char text[32];
      std::snprintf(text, sizeof text, "%.2f ms", v);
      return v < 0 ? std::string("(refused)") : std::string(text);
    };
    std::printf("  %-40s corvantique-endpoint %-12s mpd %-12s", what, figure(a).c_str(), figure(b).c_str());
    if (a >= 0 && b >= 0) std::printf(" ratio %.2f", a / b);
    std::printf("\n");
  };
  std::printf("playback over loopback HTTP, 30 s FLAC 44.1 kHz / 16 bit, median of %d runs (%s)\n", runs,
              greeting.c_str());
  row("known length: load to first frame", median(our_known_first), median(mpd_known_first));
  row("known length: seek to 20 s", median(our_known_seek), median(mpd_known_seek));
  row("unknown length: load to first frame", median(our_unknown_first), median(mpd_unknown_first));
  row("unknown length: seek to 20 s", median(our_unknown_seek), median(mpd_unknown_seek));
  std::printf("  (ours: until the stand-in device has taken a frame, after a seek one past 20 s;"
              " mpd: its elapsed time, null output)\n");
  return 0;
}
