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

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <stdexcept>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "controller.hpp"
#include "mpd_rig.hpp"
#include "fixture_gen/temp_dir.hpp"
#include "http_server.hpp"
#include "protocol/endpoint/frame.hpp"
#include "shared_types/file.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace protocol::endpoint;
using bench_mpd::poll_until;

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

double median(std::vector<double> v) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Thrown so that the daemon and mpd are stopped on the way out.
[[noreturn]] void give_up(const std::string& why) { throw std::runtime_error(why); }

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
  poll_until(
      "our first frame", [&] { return position(c) > 0; }, 30);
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

// A seek mpd refuses (a stream without a length cannot seek) gives -1.
Timing theirs(int fd, const std::string& url, bool seek) {
  Timing t;
  bench_mpd::command(fd, "clear\n");
  auto t0 = Clock::now();
  if (const auto added = bench_mpd::command(fd, "add " + url + "\n");
      !added || added->find("ACK") != std::string::npos) {
    give_up("mpd refused the stream: " + added.value_or("(closed)"));
  }
  bench_mpd::command(fd, "play 0\n");
  poll_until("mpd's first frame", [&] { return bench_mpd::elapsed(fd) > 0; });
  t.first_ms = ms_since(t0);
  if (seek) {
    t0 = Clock::now();
    const auto sought = bench_mpd::command(fd, "seekcur 20\n");
    if (sought && sought->find("ACK") == std::string::npos) {
      poll_until("mpd's seek", [&] {
        const double at = bench_mpd::elapsed(fd);
        return at >= 20.0 || at < 0;
      });
      t.seek_ms = ms_since(t0);
    }
  }
  bench_mpd::command(fd, "stop\n");
  return t;
}

}  // namespace

int run(int argc, char** argv) {
  const int runs = std::max(1, argc > 1 ? std::atoi(argv[1]) : 5);
  fixture_gen::TempDir dir("endpoint-playback-bench");
  const auto flac_path = dir / "noise.flac";
  if (std::system(("ffmpeg -loglevel error -y -f lavfi -i 'anoisesrc=sample_rate=44100:duration=30:amplitude=0.5' "
                   "-ac 2 -sample_fmt s16 '" +
                   flac_path.string() + "'")
                      .c_str()) != 0) {
    give_up("ffmpeg could not make the FLAC");
  }
  const std::string flac = shared_types::file::read_whole(flac_path, 64u << 20).value_or("");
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

  std::string failure;
  auto mpd = bench_mpd::start(dir / "mpd", failure);
  if (!mpd) give_up(failure);
  const int fd = mpd->fd;
  const std::string& greeting = mpd->greeting;

  std::vector<double> mpd_known_first, mpd_known_seek, mpd_unknown_first, mpd_unknown_seek;
  for (int i = 0; i < runs; ++i) {
    const Timing k = theirs(fd, known.url("/noise.flac"), true);
    mpd_known_first.push_back(k.first_ms);
    if (k.seek_ms >= 0) mpd_known_seek.push_back(k.seek_ms);
    const Timing u = theirs(fd, unknown.url("/rendition"), true);
    mpd_unknown_first.push_back(u.first_ms);
    if (u.seek_ms >= 0) mpd_unknown_seek.push_back(u.seek_ms);
  }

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
  std::printf(
      "  (ours: until the stand-in device has taken a frame, after a seek one past 20 s;"
      " mpd: its elapsed time, null output)\n");
  return 0;
}

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}
