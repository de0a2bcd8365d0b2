// Decode speed of the audio engine per format, as a multiple of real time on
// one core, beside the ffmpeg program decoding the same files to its null
// output in the same run; then the transport's cost per period with an empty
// chain and with a full one (normalization, 8-band EQ, limiter, crossfeed,
// gain) at 44.1 kHz and 384 kHz into the null output.
//
//   audio_engine_bench [seconds of audio per file, default 120]

#include "audio_engine/decode/open_source.hpp"
#include "audio_engine/output/backend.hpp"
#include "audio_engine/transport.hpp"

#include "fixture_gen/temp_dir.hpp"
#include "run_child.hpp"
#include "seconds_arg.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using audio_engine::format::Block;
using audio_engine::format::EngineFormat;
using audio_engine::format::SampleBuffer;
using audio_engine::format::SampleFormat;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

using bench::run;

// Our decode of the whole file: open, every block to the end. Seconds of wall time.
double engine_decode(const std::filesystem::path& file, std::uint64_t* frames) {
  // Opening the file and setting up the decoder count as decoding time here.
  const auto start = Clock::now();
  auto stream = audio_engine::open_file_stream(file);
  // A negative time marks a failure; main checks for it after taking the smallest of the runs.
  if (!stream) return -1;
  auto source = audio_engine::decode::open_source(std::move(*stream), std::nullopt, std::nullopt, std::nullopt);
  if (!source) {
    std::fprintf(stderr, "%s: %s\n", file.c_str(), source.error().text().c_str());
    return -1;
  }
  const std::uint64_t ch = (*source)->format().channels();
  *frames = 0;
  for (;;) {
    auto b = (*source)->next_block();
    // An empty block pointer or optional marks the end of the stream, after which the frames
    // counted so far stand.
    if (!b || !*b) break;
    *frames += (*b)->frames(ch);
  }
  return seconds_since(start);
}

// The ffmpeg program on one thread, decoding to its null muxer: its own
// real-time figure ("rtime") from -benchmark.
double ffmpeg_decode(const std::filesystem::path& file) {
  // ffmpeg writes its log and the benchmark line to the error stream, so that text is what gets
  // searched.
  std::string err;
  if (!run("ffmpeg",
           {"-nostdin", "-hide_banner", "-benchmark", "-threads", "1", "-i", file.string(), "-f", "null", "-"}, &err))
    return -1;
  const auto at = err.find("rtime=");
  // Six is the length of "rtime=". From "rtime=0.412s" atof reads 0.412 and stops at the letter;
  // without the mark the result is -1, as for a failed run.
  return at == std::string::npos ? -1 : std::atof(err.c_str() + at + 6);
}

// Endless copies of one block: the transport's input at no decoding cost.
class LoopSource final : public audio_engine::AudioSource {
 public:
  LoopSource(EngineFormat f, Block b) : f_(f), b_(std::move(b)) {}
  EngineFormat format() const override { return f_; }
  // No length is given, because the source has no end.
  std::optional<std::uint64_t> length_frames() const override { return std::nullopt; }
  // There is a block on each call, so the transport never sees the end of the source however long
  // the measurement runs.
  audio_engine::NextBlock next_block() override { return std::optional<Block>(b_); }
  tl::expected<void, audio_engine::EngineError> seek(std::uint64_t) override { return {}; }

 private:
  EngineFormat f_;
  Block b_;
};

// Renders a looped block through a new Transport into the null output for about a second, then
// divides the time by the periods rendered. Nothing carries over from one call to the next.
void transport_cost(std::uint32_t rate, bool full) {
  using namespace audio_engine::graph;
  const EngineFormat f{rate, SampleFormat::I16, true};
  // 8192 frames of two interleaved channels.
  std::vector<std::int16_t> samples(2 * 8192);
  // Multiplying the index by a large odd number and keeping 16 bits from the middle gives
  // noise-like samples that are the same on each run: index 1 gives 2531, index 2 gives 5062, and
  // index 13 gives 32909, which wraps to -32627.
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::int16_t>((i * 2654435761u) >> 20);
  audio_engine::transport::Transport t;
  std::vector<NodeSettings> chain;
  if (full) {
    std::vector<EqBand> bands;
    // The bands lie an octave apart, from 60 for the first to 60 * 128 = 7680 for the eighth.
    for (int i = 0; i < 8; ++i) bands.push_back(EqBand{EqBandKind::Peak, 60.0f * (1 << i), 1.5f, 1.0f, true});
    chain = {NormalizationSpec{-3.0f, false}, EqSpec{bands, false}, LimiterSpec{-1.0f, 1.0f, 50.0f, false},
             CrossfeedSpec{-6.0f, 0.3f, false}, GainSpec{-2.0f, false}};
  }
  // An empty chain is set in the same way, so both cases take the same path up to the nodes
  // themselves.
  t.set_dsp_chain(chain, f);
  t.push_source(std::make_unique<LoopSource>(f, Block::of(SampleBuffer::of_i16(samples))));
  audio_engine::output::NullOutput out(f);
  // These periods are left out of the count, so that one-time work at the start doesn't weigh on
  // the average.
  for (int i = 0; i < 200; ++i) (void)t.render(out);  // warm-up
  std::uint64_t frames = 0, periods = 0;
  const auto start = Clock::now();
  while (seconds_since(start) < 1.0) {
    // The clock is read once in 50 periods, which keeps its cost out of the result. The run may
    // therefore go past the second by up to 50 periods.
    for (int i = 0; i < 50; ++i) {
      auto r = t.render(out);
      if (!r) {
        std::fprintf(stderr, "render: %s\n", r.error().text().c_str());
        return;
      }
      frames += r->frames;
      ++periods;
    }
  }
  // The time is read again because the loop overshoots its second; dividing by 1.0 would make the
  // periods look cheaper or dearer than they are.
  const double s = seconds_since(start);
  const double per_period_us = s / static_cast<double>(periods) * 1e6;
  // The playing time of an average period: 441 frames at 44100 Hz last 10 ms.
  const double period_ms = static_cast<double>(frames) / static_cast<double>(periods) / rate * 1000.0;
  // The share is microseconds over milliseconds, so the factor of 1000 and the 100 of the
  // percentage leave a division by 10: 20 us of a 10 ms period are 20 / 10 / 10 = 0.2%.
  std::printf(
      "transport %6u Hz %-10s %5.0f frames a period: %8.2f us a period (%5.2f%% of its %5.2f ms), %7.0fx real time\n",
      rate, full ? "full chain" : "empty", static_cast<double>(frames) / static_cast<double>(periods), per_period_us,
      per_period_us / 10.0 / period_ms, period_ms, static_cast<double>(frames) / rate / s);
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = seconds_arg(argc, argv, 120.0, "audio_engine_bench [seconds]");
  fixture_gen::TempDir dir("engine-bench");
  const auto d = [&](const char* n) { return (dir / n).string(); };
  const std::string secs = std::to_string(seconds);
  // Two sweeps, one rising and one falling, one for each channel, so the encoders get material
  // that changes all the time and differs between the channels.
  if (!run("sox", {"-D", "-n", "-r", "44100", "-c", "2", "-b", "16", d("src16.wav"), "synth", secs, "sine", "50-15000",
                   "sine", "12000-100", "vol", "0.7"}) ||
      !run("sox", {"-D", "-n", "-r", "44100", "-c", "2", "-b", "24", d("src24.wav"), "synth", secs, "sine", "50-15000",
                   "sine", "12000-100", "vol", "0.7"}))
    return 1;
  const std::vector<std::string> ff = {"-nostdin", "-v", "error", "-y", "-i", d("src16.wav")};
  // The codec options go between the input and the output name, since ffmpeg applies options to
  // the file that follows them.
  auto enc = [&](std::vector<std::string> extra, const char* out) {
    auto args = ff;
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(d(out));
    return run("ffmpeg", args);
  };
  // The first encoder that fails ends the program, as the table needs all the files. Only
  // flac24.flac is made from the 24-bit source.
  if (!run("flac", {"--silent", "-f", "-o", d("flac16.flac"), d("src16.wav")}) ||
      !run("flac", {"--silent", "-f", "-o", d("flac24.flac"), d("src24.wav")}) ||
      !run("sox", {d("src16.wav"), d("aiff.aiff")}) || !enc({"-c:a", "libmp3lame", "-b:a", "320k"}, "mp3.mp3") ||
      !enc({"-c:a", "aac", "-b:a", "256k"}, "aac.m4a") || !enc({"-c:a", "alac"}, "alac.m4a") ||
      !enc({"-c:a", "libvorbis", "-q:a", "6"}, "vorbis.ogg"))
    return 1;

  std::printf("decode, %.0f s of 44.1 kHz stereo per file, one core; multiples of real time\n", seconds);
  std::printf("%-12s %12s %12s %8s\n", "format", "engine", "ffmpeg", "ratio");
  const char* files[] = {"flac16.flac", "flac24.flac", "src16.wav", "aiff.aiff",
                         "mp3.mp3",     "aac.m4a",     "alac.m4a",  "vorbis.ogg"};
  for (const char* name : files) {
    std::uint64_t frames = 0;
    // Larger than any real run, so the first result replaces it. The best of three is kept because
    // other work on the machine can only make a run slower.
    double ours = 1e9;
    for (int i = 0; i < 3; ++i) ours = std::min(ours, engine_decode(dir / name, &frames));
    double theirs = 1e9;
    for (int i = 0; i < 3; ++i) theirs = std::min(theirs, ffmpeg_decode(dir / name));
    // A failed run returns -1, which is smaller than any time and so survives std::min: one
    // failure in three is enough to stop here.
    if (ours <= 0 || theirs <= 0) return 1;
    // The engine's figure rests on the frames it really delivered, while ffmpeg's uses the nominal
    // length.
    const double audio = static_cast<double>(frames) / 44100.0;
    // With 120 s decoded in 0.4 s by the engine and 0.6 s by ffmpeg, the row shows 300x, 200x and
    // a ratio of 1.50.
    std::printf("%-12s %11.0fx %11.0fx %8.2f\n", name, audio / ours, seconds / theirs, theirs / ours);
  }
  std::printf("ratio: ffmpeg's time / the engine's time (above 1: the engine is faster)\n\n");

  // The sample rate changes how long a period may take, so the same cost weighs more at 384 kHz if
  // the frames per period stay the same.
  for (std::uint32_t rate : {44100u, 384000u})
    for (bool full : {false, true}) transport_cost(rate, full);
  return 0;
}
