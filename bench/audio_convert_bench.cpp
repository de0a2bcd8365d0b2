// Conversion speed of the engine's stages as a multiple of real time on one
// core (the process pins itself, as taskset would, and its children inherit
// the pinning): 44.1 and 48 kHz stereo to 96, 192 and 384 kHz per filter
// preset beside `sox rate -v` on the same input in the same run (44.1 to 384
// kHz is a ratio of 1280 / 147, 48 to 384 kHz one of 8: the converter takes
// other paths for them), then PCM to DSD128 and DSD256 and DSD64 to DSD256.
//
//   audio_convert_bench [seconds of audio, default 30] [preset, default all; "dsd": the DSD stages alone]

#include "audio_engine/convert/dsd_upsample.hpp"
#include "audio_engine/convert/pcm_to_dsd.hpp"
#include "audio_engine/convert/sinc.hpp"
#include "audio_engine/convert/upsample.hpp"

#include "fixture_gen/temp_dir.hpp"
#include "run_child.hpp"
#include "seconds_arg.hpp"

#include <sched.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using audio_engine::convert::UpsampleFilter;
using audio_engine::format::Block;
using audio_engine::format::DsdData;
using audio_engine::format::EngineFormat;
using audio_engine::format::SampleBuffer;
using audio_engine::format::SampleFormat;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Takes everything and keeps nothing.
class Sink final : public audio_engine::output::OutputBackend {
 public:
  // The format given here is reported both as the input and as the output format, so a stage built
  // on this sink converts to that rate and sample format.
  explicit Sink(EngineFormat f) : f_(f) {}
  EngineFormat format() const override { return f_; }
  EngineFormat output_format() const override { return f_; }
  audio_engine::output::OutputPath path() const override { return audio_engine::output::OutputPath::Exclusive; }
  std::optional<std::string> device_name() const override { return std::nullopt; }
  bool resamples() const override { return false; }
  bool accepts_float() const override { return false; }
  std::uint64_t latency_frames() const override { return 0; }
  // Room for 1 << 30 = 1073741824 frames is reported on each call and the queue reads as empty, so
  // by these figures the output is never full.
  std::uint64_t writable_frames() override { return 1u << 30; }
  std::uint64_t queued_frames() override { return 0; }
  audio_engine::output::OutputStats stats() const override { return {}; }
  std::optional<audio_engine::output::DsdProgress> dsd_progress() const override { return std::nullopt; }
  // The whole block is reported as taken and its samples are dropped, so the time measured is the
  // conversion and not an output.
  tl::expected<std::uint64_t, audio_engine::EngineError> write(const Block& b) override {
    frames += b.frames(f_.channels());
    return b.frames(f_.channels());
  }
  void flush() override {}
  void flush_to(std::uint64_t) override {}
  tl::expected<bool, audio_engine::EngineError> reconfigure(const EngineFormat&) override { return false; }
  tl::expected<void, audio_engine::EngineError> finish() override { return {}; }
  std::uint64_t frames = 0;

 private:
  EngineFormat f_;
};

using bench::run;

// Blocks of 4096 frames, as the transport writes them.
template <class Stage>
double stage_seconds(Stage& stage, const std::vector<Block>& blocks) {
  // The stage is built before the clock starts, so making the filter is not part of the figure.
  const auto t = Clock::now();
  // The blocks are only read, so one input can be run through stage after stage. A failed write
  // aborts, as a time for half a conversion would look like a fast one.
  for (const auto& b : blocks)
    if (!stage.write(b)) std::abort();
  // Finishing is timed too: what the stage still holds back after the last write belongs to the
  // work.
  if (!stage.finish()) std::abort();
  return seconds_since(t);
}

// secs of a two-tone stereo signal at `rate`, in blocks of 4096 frames.
std::vector<Block> two_tones(double secs, std::uint32_t rate) {
  // The count is cut to whole frames: 30 s at 44100 Hz give 1323000 frames, which make 322 full
  // blocks and a last one of 4088.
  const std::size_t frames = static_cast<std::size_t>(secs * rate);
  std::vector<Block> pcm;
  for (std::size_t at = 0; at < frames; at += 4096) {
    std::vector<float> v;
    for (std::size_t i = at; i < std::min(frames, at + 4096); ++i) {
      // The time comes from the frame's index in the whole signal, not in the block, so the tones
      // run on across block borders without a jump.
      const double t = static_cast<double>(i) / rate;
      // The two tones of the left channel add up to 0.6 at most, below full scale.
      v.push_back(static_cast<float>(0.4 * std::sin(2 * std::numbers::pi * 997 * t) +
                                     0.2 * std::sin(2 * std::numbers::pi * 13000 * t)));
      // The right channel follows its left sample directly: the samples are interleaved.
      v.push_back(static_cast<float>(0.4 * std::sin(2 * std::numbers::pi * 440 * t)));
    }
    pcm.push_back(Block::of(SampleBuffer::of_f32(std::move(v))));
  }
  return pcm;
}

}  // namespace

int main(int argc, char** argv) {
  const double secs = seconds_arg(argc, argv, 30.0, "audio_convert_bench [seconds of audio] [preset | dsd]");
  // An empty string stands for all presets. The DSD stages at the end run whatever is given here.
  const std::string only = argc > 2 ? argv[2] : "";
  // The process stays on the core it happens to run on. The mask is set before any sox is started,
  // since a child takes over the mask its parent has at that moment.
  const int cpu = sched_getcpu();
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  // A failure is only printed, and the run goes on without the pinning.
  if (sched_setaffinity(0, sizeof set, &set) != 0) std::perror("sched_setaffinity");
  std::printf("one core (CPU %d), %.0f s of stereo, %s loops\n\n", cpu, secs,
              std::string(audio_engine::convert::kernel_set()).c_str());

  fixture_gen::TempDir dir("corvantique-convert-bench");
  // Made once, outside the loop, because the PCM to DSD stages below read the same 44.1 kHz
  // blocks, also when the loop is skipped.
  const std::vector<Block> pcm = two_tones(secs, 44100);
  std::printf("%-12s %6s %8s %12s %12s %8s\n", "preset", "from", "to", "engine x RT", "sox -v x RT", "ratio");
  for (const std::uint32_t from : {44100u, 48000u}) {
    if (only == "dsd") break;
    const std::vector<Block> input = from == 44100 ? pcm : two_tones(secs, from);
    // The same kind of signal for sox, as 32-bit float WAV.
    const auto wav = (dir / ("in" + std::to_string(from) + ".wav")).string();
    // The option -D turns off sox's dither, and -n stands for no input file: the synth effect
    // makes the signal, one sine for each channel.
    if (!run("sox", {"-D", "-n", "-r", std::to_string(from), "-c", "2", "-b", "32", "-e", "floating-point", wav,
                     "synth", std::to_string(secs), "sine", "997", "sine", "440", "vol", "0.5"}))
      return 1;
    for (const std::uint32_t rate : {96000u, 192000u, 384000u}) {
      // This time covers the whole sox process, with its start and its reading of the WAV file,
      // while the engine's input already lies in memory.
      const auto t = Clock::now();
      if (!run("sox", {"-D", wav, "-t", "raw", "-e", "floating-point", "-b", "32", "/dev/null", "rate", "-v",
                       std::to_string(rate)}))
        return 1;
      // Audio seconds over wall seconds: 30 s converted in 0.5 s is 60 times real time. The figure
      // is taken once per pair of rates and stands in the row of each preset.
      const double sox_x = secs / seconds_since(t);
      for (const auto f : {UpsampleFilter::Soft, UpsampleFilter::Transparent, UpsampleFilter::Long,
                           UpsampleFilter::Heavy, UpsampleFilter::Extreme}) {
        const std::string name(audio_engine::convert::filter_name(f));
        if (!only.empty() && name != only) continue;
        // Each row needs a stage of its own, as stage_seconds finishes the one it is given. The
        // rate of the sink sets the rate converted to.
        auto stage = audio_engine::upsample::PcmUpsampleStage::build(
            {from, SampleFormat::F32, true}, std::make_unique<Sink>(EngineFormat{rate, SampleFormat::F32, true}), f);
        if (!stage) return 1;
        const double x = secs / stage_seconds(**stage, input);
        std::printf("%-12s %6u %8u %12.1f %12.1f %8.2f\n", name.c_str(), from, rate, x, sox_x, x / sox_x);
      }
    }
  }

  std::printf("\n%-26s %12s\n", "conversion (transparent)", "engine x RT");
  for (const std::uint32_t order : {128u, 256u}) {
    // DSD64 runs at 2822400 bits a second, so 128 gives 5644800 and 256 gives 11289600.
    const std::uint32_t rate = 2822400 * (order / 64);
    auto stage = audio_engine::pcm_to_dsd::PcmToDsdStage::build(
        {44100, SampleFormat::F32, true}, std::make_unique<Sink>(EngineFormat{rate, SampleFormat::Dsd, true}),
        UpsampleFilter::Transparent);
    if (!stage) return 1;
    std::printf("PCM 44.1 kHz -> DSD%-8u %12.1f\n", order, secs / stage_seconds(**stage, pcm));
  }
  {
    std::vector<Block> dsd;
    // Bytes of one channel, eight samples to a byte: 30 s are 2822400 * 30 / 8 = 10584000 bytes.
    const std::size_t bytes = static_cast<std::size_t>(secs * 2822400 / 8);
    // The fixed seed gives the same bits on every run. It must not be zero, since the shifts and
    // XORs below would then yield zeros for ever.
    std::uint32_t x = 0x12345678;
    for (std::size_t at = 0; at < bytes; at += 4096) {
      DsdData d;
      // Two planes of equal length, one per channel; the last block is shorter when the bytes
      // don't divide by 4096.
      d.planes.assign(2, std::vector<std::uint8_t>(std::min<std::size_t>(4096, bytes - at)));
      for (auto& p : d.planes)
        for (auto& b : p) {
          // A xorshift step. The commas keep the three parts in order, each working on the result
          // of the one before.
          x ^= x << 13, x ^= x >> 17, x ^= x << 5;
          b = static_cast<std::uint8_t>(x);
        }
      dsd.push_back(Block::of(std::move(d)));
    }
    auto stage = audio_engine::dsd_upsample::DsdUpsampleStage::build(
        {2822400, SampleFormat::Dsd, true}, std::make_unique<Sink>(EngineFormat{11289600, SampleFormat::Dsd, true}),
        UpsampleFilter::Transparent);
    if (!stage) return 1;
    std::printf("DSD64 -> DSD256            %12.1f\n", secs / stage_seconds(**stage, dsd));
  }
  return 0;
}
