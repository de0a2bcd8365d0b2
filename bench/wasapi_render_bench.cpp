// A 60-second FLAC track rendered to the simulated exclusive device while
// every core spins, through the WASAPI exclusive output as the audio thread
// would feed it. Prints the output's counters (silent frames, late wake-ups,
// wake intervals) and, as the yardstick, the wall time of the ffmpeg program
// pacing the same file at its native rate (-re) to its null output under the
// same load, beside our own wall time, with their ratio.
//
//   wasapi_render_bench [seconds, default 60]

#include "audio_engine/byte_stream.hpp"
#include "audio_engine/decode/open_source.hpp"
#include "audio_engine/output/wasapi.hpp"

#include "fixture_gen/temp_dir.hpp"
#include "platform/process.hpp"
#include "seconds_arg.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
namespace ae = audio_engine;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Runs a program to its end and is true only when it could be started, was waited for and exited
// with 0. Its output is read and thrown away.
bool run(const std::string& program, const std::vector<std::string>& args) {
  auto child = platform::process::spawn(program, args);
  if (!child) return false;
  // Both pipes have to be emptied at the same time: a child that fills one while we wait for the
  // end of the other would block, and neither side would go on.
  std::thread errs([&] { platform::read_all(child->take_stderr()).value_or(std::string()); });
  platform::read_all(child->take_stdout()).value_or(std::string());
  errs.join();
  auto rc = child->wait();
  return rc && *rc == 0;
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = seconds_arg(argc, argv, 60.0, "wasapi_render_bench [seconds]");
  fixture_gen::TempDir dir("wasapi-bench");
  const auto wav = dir / "t.wav";
  const auto flac = dir / "t.flac";
  // The short circuit keeps flac from running when sox has failed, as its input would then not
  // exist.
  if (!run("sox", {"-n", "-r", "44100", "-b", "16", "-c", "2", wav.string(), "synth", std::to_string(seconds), "sine",
                   "100-18000"}) ||
      !run("flac", {"--silent", "-f", "-o", flac.string(), wav.string()})) {
    std::fprintf(stderr, "fixture failed\n");
    return 1;
  }

  std::atomic<bool> stop{false};
  std::vector<std::thread> load;
  // hardware_concurrency may return 0 when the count is unknown; there is still one spinning
  // thread then.
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  for (unsigned i = 0; i < cores; ++i)
    load.emplace_back([&] {
      // volatile forces a load and a store on every turn, so the loop cannot be optimised into
      // idle waiting.
      volatile double x = 1.0;
      while (!stop.load(std::memory_order_relaxed)) x = x * 1.0000001 + 1e-9;
    });

  auto& sys = ae::core_audio::sim_system();
  auto e = ae::core_audio::SimSystem::endpoint("{bench}", "Bench device");
  // The one format listed for the device is 44100 Hz, 16 bits, 2 channels, the same as the file
  // sox made.
  e->exclusive_formats.push_back(ae::wasapi_output::wave_format({44100, 16, 16, 2, false, false}));
  // Assigned rather than appended, so index 0 below is this endpoint whatever the list held
  // before.
  sys.endpoints = {e};
  sys.default_index = 0;

  auto stream = ae::open_file_stream(flac);
  // A failed open passes its error on into source, so the one check below covers both steps.
  auto source = stream ? ae::decode::open_source(std::move(*stream), std::string("flac"), std::nullopt, std::nullopt)
                       : tl::unexpected(stream.error());
  if (!source) {
    std::fprintf(stderr, "%s\n", source.error().text().c_str());
    return 1;
  }
  const auto started = Clock::now();
  ae::output::OutputStats stats;
  std::uint64_t written = 0;
  {
    // The output lives in this inner block and is destroyed before our wall time is read, so
    // opening and closing it both count.
    auto out = ae::wasapi_output::open_exclusive(sys, (*source)->format(), std::nullopt,
                                                 ae::wasapi_output::default_ladder());
    if (!out) {
      std::fprintf(stderr, "%s\n", out.error().text().c_str());
      return 1;
    }
    // What is left of the current block. The next one is decoded only when this is empty, which
    // keeps the frames in order.
    ae::format::Block pending;
    for (;;) {
      if (pending.empty()) {
        auto next = (*source)->next_block();
        if (!next || !next->has_value()) break;
        pending = std::move(**next);
      }
      // The audio thread's period: write what fits, then sleep 10 ms.
      while (!pending.empty()) {
        const std::uint64_t room = (*out)->writable_frames();
        if (room == 0) break;
        auto part = pending.pcm.take_frames(room, 2);
        auto w = (*out)->write(ae::format::Block::of(std::move(part)));
        if (!w) {
          std::fprintf(stderr, "%s\n", w.error().text().c_str());
          return 1;
        }
        written += *w;
      }
      // Frames are left over only when the output had no room. A block that went in whole is
      // followed by the next without a sleep, so the queue fills ahead first.
      if (!pending.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Stats before the ring runs dry: the silence after the end is not a dropout.
    while ((*out)->queued_frames() > 441) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Copied out while at most 441 frames, 10 ms, are still queued, since the output ends with
    // this block.
    stats = (*out)->stats();
  }
  const double ours = seconds_since(started);

  const auto ff_start = Clock::now();
  const bool ff_ok = run("ffmpeg", {"-nostdin", "-hide_banner", "-re", "-i", flac.string(), "-f", "null", "-"});
  const double theirs = seconds_since(ff_start);
  // The load stops only after ffmpeg's time is taken, so both runs compete with the same threads.
  stop = true;
  for (auto& t : load) t.join();

  std::printf("load: %u spinning threads; period 10 ms (441 frames at 44100 Hz)\n", cores);
  std::printf("written %llu frames; wakeups %llu delivered %llu silent %llu late_wakeups %llu\n",
              static_cast<unsigned long long>(written), static_cast<unsigned long long>(stats.wakeups),
              static_cast<unsigned long long>(stats.delivered), static_cast<unsigned long long>(stats.silent),
              static_cast<unsigned long long>(stats.late_wakeups));
  // N wake-ups have N - 1 intervals between them: 6001 wake-ups over 60 s give 60000000 / 6000 =
  // 10000 us. Busy time is divided by all N.
  std::printf("wake interval us: min %llu mean %.1f max %llu; busy per fill %.1f us\n",
              static_cast<unsigned long long>(stats.wake_interval_min_us),
              stats.wakeups > 1
                  ? static_cast<double>(stats.wake_interval_sum_us) / static_cast<double>(stats.wakeups - 1)
                  : 0.0,
              static_cast<unsigned long long>(stats.wake_interval_max_us),
              stats.wakeups ? static_cast<double>(stats.busy_us) / static_cast<double>(stats.wakeups) : 0.0);
  std::printf("wall time: ours %.2f s, ffmpeg -re %.2f s%s, ratio %.4f\n", ours, theirs, ff_ok ? "" : " (failed)",
              theirs > 0 ? ours / theirs : 0.0);
  // Silent frames give 2, apart from the 1 of a failed set-up or write; a failed ffmpeg run is
  // only printed.
  return stats.silent == 0 ? 0 : 2;
}
