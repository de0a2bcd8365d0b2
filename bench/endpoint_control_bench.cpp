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
#include "mpd_rig.hpp"
#include "fixture_gen/temp_dir.hpp"
#include "protocol/endpoint/frame.hpp"
#include "platform/process.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace protocol::endpoint;
using bench_mpd::poll_until;
using bench_mpd::send_all;

struct Figures {
  double median_us = 0;
  double p99_us = 0;
};

// Runs the round trips one after another and picks the figures by index from the sorted times.
// With 5000 samples the median is us[2500] and the 99th percentile us[4950], so 50 samples lie at
// or above the latter. The count must be at least 1, since both figures are read from the samples.
Figures time_round_trips(int count, const std::function<bool()>& round_trip) {
  std::vector<double> us;
  us.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    const auto t0 = Clock::now();
    // A failed round trip ends the whole bench instead of being dropped, so printed figures rest
    // on exactly count samples.
    if (!round_trip()) {
      std::fprintf(stderr, "round trip %d failed\n", i);
      std::exit(1);
    }
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  std::sort(us.begin(), us.end());
  return {us[us.size() / 2], us[us.size() * 99 / 100]};
}

// Reads on past other endpoint messages until a heartbeat comes, so an event sent in between does
// not upset the caller. No frame, or a frame that carries no endpoint message, ends the wait with
// nullopt. The callers pair each command with one call; a heartbeat left unread would be taken as
// the answer to the next command.
std::optional<Heartbeat> beat_of(endpoint_test::TestController& c) {
  for (;;) {
    auto frame = c.next();
    if (!frame || !frame->endpoint()) return std::nullopt;
    if (const auto* h = std::get_if<Heartbeat>(&*frame->endpoint())) return *h;
  }
}

// Asks for the position with a ping and takes it from the heartbeat. Failure gives -1, which keeps
// the "greater than" conditions of the polls false instead of passing for progress.
std::int64_t our_position(endpoint_test::TestController& c) {
  if (!c.send(Ping{})) return -1;
  const auto h = beat_of(c);
  return h ? h->position_samples : -1;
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
  // Without TCP_NODELAY the kernel may hold back a small frame until earlier data is acknowledged,
  // and the figures would then measure that delay. It is set before the first frame goes out.
  const int one = 1;
  ::setsockopt(endpoint.fd(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // Auth goes first, and the next frame has to be the Hello; nothing is measured before this
  // exchange is complete.
  endpoint.send(Auth{daemon->rendezvous.secret});
  const auto hello = endpoint.next();
  if (!hello || !hello->endpoint() || !std::holds_alternative<Hello>(*hello->endpoint())) {
    std::fprintf(stderr, "no hello\n");
    return 1;
  }
  // Built once outside the timed function, so making the message is not part of the round trip.
  const Frame ping(Ping{});
  // While idle, the very next frame must be the heartbeat. The playing measurement below uses
  // beat_of instead, which tolerates other messages in between.
  const Figures ours = time_round_trips(count, [&] {
    if (!endpoint.send(ping)) return false;
    auto beat = endpoint.next();
    return beat && beat->endpoint() && std::holds_alternative<Heartbeat>(*beat->endpoint());
  });

  // The FLAC is placed under mpd's directory from the start, so both players later open the same
  // file.
  std::filesystem::create_directories(dir / "mpd" / "music");
  const auto flac = dir / "mpd" / "music" / "noise.flac";
  // The 44100 Hz rate and the 30 s length matter further down: the seek check turns 20 s into
  // samples with this rate, and the target must lie inside the file.
  if (std::system(("ffmpeg -loglevel error -y -f lavfi -i 'anoisesrc=sample_rate=44100:duration=30:amplitude=0.5' "
                   "-ac 2 -sample_fmt s16 '" +
                   flac.string() + "'")
                      .c_str()) != 0) {
    std::fprintf(stderr, "ffmpeg could not make the FLAC\n");
    return 1;
  }
  // The clock starts before Load, so the figure covers the load, the Play command, both answers
  // and the polling up to the first position above 0.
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
  // Seek takes milliseconds, so 20000 is 20 s; the check below counts samples, 20 * 44100 =
  // 882000.
  endpoint.send(Seek{20000});
  if (!beat_of(endpoint)) return 1;
  // The comparison is strict because a position of exactly 882000 may be just the seek target
  // itself; only a larger one shows that playback has moved on from it.
  poll_until("our seek", [&] { return our_position(endpoint) > 20 * 44100; });
  const double our_seek_ms = ms_since(t0);

  // mpd on a loopback port of its own, with the same file and a null output.
  std::string failure;
  auto mpd = bench_mpd::start(dir / "mpd", failure);
  if (!mpd) {
    std::fprintf(stderr, "%s\n", failure.c_str());
    return 1;
  }
  const int fd = mpd->fd;
  const std::string& line = mpd->greeting;
  // The reply is read with plain recv. TCP may deliver the three bytes of "OK\n" in pieces, so the
  // loop collects until they are all there, and a closed connection or an error fails the round
  // trip.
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
  // mpd answers update before its scan is done, so the file is looked up until it appears. An add
  // sent too early would be refused, and the time of the scan must stay out of the load figure.
  bench_mpd::command(fd, "update\n");
  poll_until("mpd's database", [&] {
    const auto found = bench_mpd::command(fd, "find file noise.flac\n");
    return found && found->find("file: noise.flac") != std::string::npos;
  });
  // Started before add, so that add and play together stand against Load and Play on our side.
  t0 = Clock::now();
  bench_mpd::command(fd, "add noise.flac\n");
  bench_mpd::command(fd, "play 0\n");
  poll_until("mpd's first frame", [&] { return bench_mpd::elapsed(fd) > 0; });
  const double mpd_first_ms = ms_since(t0);
  const Figures theirs_playing = time_round_trips(count, [&] { return bench_mpd::command(fd, "ping\n").has_value(); });
  t0 = Clock::now();
  // mpd reports a refused command with a line starting with ACK. No answer at all is reported as
  // "(closed)".
  if (const auto sought = bench_mpd::command(fd, "seekcur 20\n"); !sought || sought->find("ACK") != std::string::npos) {
    std::fprintf(stderr, "mpd refused the seek: %s\n", sought ? sought->c_str() : "(closed)");
    return 1;
  }
  // seekcur and elapsed work in seconds, hence 20 here against 20000 ms above. A negative reading
  // ends the poll as well, so the wait does not run on after one.
  poll_until("mpd's seek", [&] {
    const double at = bench_mpd::elapsed(fd);
    return at >= 20.0 || at < 0;
  });
  const double mpd_seek_ms = ms_since(t0);
  bench_mpd::command(fd, "stop\n");
  ::close(fd);

  std::printf("control round trip, idle, %d round trips over loopback TCP\n", count);
  std::printf("  corvantique-endpoint ping -> heartbeat: median %.1f us, p99 %.1f us\n", ours.median_us, ours.p99_us);
  std::printf("  mpd (%s) ping -> OK:         median %.1f us, p99 %.1f us\n", line.c_str(), theirs.median_us,
              theirs.p99_us);
  // The endpoint's time is divided by mpd's, so a ratio below 1 means that the endpoint was
  // quicker; the other ratios read the same way.
  std::printf("  ratio (ours / mpd): median %.2f, p99 %.2f\n", ours.median_us / theirs.median_us,
              ours.p99_us / theirs.p99_us);
  std::printf("control round trip, playing a 44.1 kHz FLAC into a null output\n");
  std::printf("  corvantique-endpoint: median %.1f us, p99 %.1f us\n", ours_playing.median_us, ours_playing.p99_us);
  std::printf("  mpd:                  median %.1f us, p99 %.1f us\n", theirs_playing.median_us, theirs_playing.p99_us);
  std::printf("  ratio (ours / mpd): median %.2f, p99 %.2f\n", ours_playing.median_us / theirs_playing.median_us,
              ours_playing.p99_us / theirs_playing.p99_us);
  // The load and seek figures come from one run each, unlike the medians above, so they vary more
  // from run to run.
  std::printf("load of a local 30 s FLAC to the first played frame (position polled)\n");
  std::printf("  corvantique-endpoint %.2f ms, mpd %.2f ms, ratio %.2f\n", our_first_ms, mpd_first_ms,
              our_first_ms / mpd_first_ms);
  std::printf("seek to 20 s to the position there (polled)\n");
  std::printf("  corvantique-endpoint %.2f ms, mpd %.2f ms, ratio %.2f\n", our_seek_ms, mpd_seek_ms,
              our_seek_ms / mpd_seek_ms);
  return 0;
}
