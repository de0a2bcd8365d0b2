/*
 * Pins how a transcode job becomes an ffmpeg command line and how running one fails or succeeds.
 * The argument tests compare returned vectors. The failure tests use ScopedEnv to name a stub or a
 * missing file as the program, so they need no real ffmpeg. The last test runs the installed
 * tools, reads each result back with ffprobe and is skipped where a tool is missing.
 */
#include "ffmpeg_bridge/transcode.hpp"

#include <gtest/gtest.h>

#include "ffmpeg_bridge/ffprobe.hpp"
#include "support.hpp"

namespace fb = ffmpeg_bridge;
using bridge_test::ScopedEnv;
using bridge_test::TempDir;
using Args = std::vector<std::string>;

// Whole vectors are compared, so the order counts too: -ss and -t stand before -i and thus apply
// to the input, not the output.
TEST(TranscodeArgs, ExactVectors) {
  const std::string in = "file:/music/a.dsf";
  struct Case {
    fb::TranscodeSpec job;
    Args want;
  };
  // Target fields are codec, sample rate and bit rate. Milliseconds print as seconds with three
  // decimals, 61001 as 61.001. A start of 0 drops -ss, while a length of 0 still gives -t 0.000
  // and only nullopt drops it. The bit rates given with Flac and Pcm32 leave no trace in the
  // arguments.
  const Case cases[] = {
      {{"/music/a.dsf", "/cache/o.flac", 0, std::nullopt, {fb::Codec::Flac, 96000, 320000}},
       {"-hide_banner", "-v", "error", "-y", "-protocol_whitelist", "file", "-i", in, "-map", "0:a:0", "-c:a", "flac",
        "-ar", "96000", "-f", "flac", "/cache/o.flac"}},
      {{"/music/a.dsf", "/cache/o.ogg", 0, std::nullopt, {fb::Codec::Opus, std::nullopt, 128000}},
       {"-hide_banner", "-v", "error", "-y", "-protocol_whitelist", "file", "-i", in, "-map", "0:a:0", "-c:a",
        "libopus", "-b:a", "128000", "-fflags", "+bitexact", "-f", "ogg", "/cache/o.ogg"}},
      {{"/music/a.dsf", "/o.wav", 1500, 61001, {fb::Codec::Pcm24, 48000, std::nullopt}},
       {"-hide_banner", "-v",  "error", "-y",   "-ss",   "1.500", "-t",        "61.001", "-protocol_whitelist",
        "file",         "-i",  in,      "-map", "0:a:0", "-c:a",  "pcm_s24le", "-ar",    "48000",
        "-f",           "wav", "/o.wav"}},
      {{"/music/a.dsf", "/o.wav", 0, 0, {fb::Codec::Pcm16, std::nullopt, std::nullopt}},
       {"-hide_banner", "-v", "error", "-y", "-t", "0.000", "-protocol_whitelist", "file", "-i", in, "-map", "0:a:0",
        "-c:a", "pcm_s16le", "-f", "wav", "/o.wav"}},
      {{"/music/a.dsf", "/o.wav", 7, std::nullopt, {fb::Codec::Pcm32, std::nullopt, 1}},
       {"-hide_banner", "-v", "error", "-y", "-ss", "0.007", "-protocol_whitelist", "file", "-i", in, "-map", "0:a:0",
        "-c:a", "pcm_s32le", "-f", "wav", "/o.wav"}},
      {{"/music/a.dsf", "/o.wav", 0, std::nullopt, {fb::Codec::PcmF32, std::nullopt, std::nullopt}},
       {"-hide_banner", "-v", "error", "-y", "-protocol_whitelist", "file", "-i", in, "-map", "0:a:0", "-c:a",
        "pcm_f32le", "-f", "wav", "/o.wav"}},
  };
  for (const auto& c : cases) EXPECT_EQ(fb::transcode_args(c.job), c.want);
}

TEST(TranscodeArgs, RelativeInputBecomesAbsolute) {
  const auto args = fb::input_args("music/a?b#c.flac");
  ASSERT_EQ(args.size(), 4u);
  // The path follows -i as the fourth argument; ? and # stay as they are, not percent-encoded.
  EXPECT_EQ(args[3], "file:" + (std::filesystem::current_path() / "music/a?b#c.flac").string());
}

TEST(RunFfmpeg, RefusesPathsThatReadAsOptions) {
  TempDir dir;
  const auto marker = dir / "started";
  // The stub would leave the marker behind if it were ever started. Declared after dir, this
  // object restores the variable before dir is destroyed.
  ScopedEnv program("CORVANTIQUE_FFMPEG", bridge_test::write_script(dir / "ffmpeg", "touch " + marker.string()));
  struct Case {
    const char* input;
    const char* output;
    const char* text;
  };
  const Case cases[] = {
      {"-i", "/o.flac", "`ffmpeg` не запустился: путь «-i» начался бы с опции или пуст"},
      {"", "/o.flac", "`ffmpeg` не запустился: путь «» начался бы с опции или пуст"},
      {"/in.flac", "-f", "`ffmpeg` не запустился: путь «-f» начался бы с опции или пуст"},
      {"/in.flac", "", "`ffmpeg` не запустился: путь «» начался бы с опции или пуст"},
  };
  for (const auto& c : cases) {
    const auto r = fb::run_ffmpeg({c.input, c.output, 0, std::nullopt, {fb::Codec::Flac, {}, {}}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, fb::FfmpegError::Kind::SpawnFailed);
    EXPECT_EQ(r.error().fmt(), c.text);
  }
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(RunFfmpeg, MissingProgramIsNotFound) {
  ScopedEnv program("CORVANTIQUE_FFMPEG", "/nonexistent/ffmpeg");
  const auto r = fb::run_ffmpeg({"/in.flac", "/tmp/o.flac", 0, std::nullopt, {fb::Codec::Flac, {}, {}}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, fb::FfmpegError::Kind::NotFound);
}

TEST(RunFfmpeg, RealTranscodeWithDebiansFfmpeg) {
  if (!bridge_test::on_path("ffmpeg") || !bridge_test::on_path("ffprobe") || !bridge_test::on_path("sox"))
    GTEST_SKIP() << "ffmpeg, ffprobe or sox missing";
  ScopedEnv a("CORVANTIQUE_FFMPEG", std::nullopt);
  ScopedEnv b("CORVANTIQUE_FFPROBE", std::nullopt);
  TempDir dir;
  const auto wav = dir / "tone.wav";
  ASSERT_TRUE(bridge_test::shell("sox -n -r 44100 -b 16 -c 2 " + wav.string() + " synth 2 sine 440"));
  struct Case {
    fb::TranscodeTarget target;
    const char* name;
    const char* container;
    const char* codec;
    std::int64_t rate;
  };
  // The Opus file has 48000 although the tone has 44100, a rate libopus does not encode; Pcm24
  // without a rate keeps the source's 44100.
  const Case cases[] = {
      {{fb::Codec::Flac, 48000, 999}, "o.flac", "flac", "flac", 48000},
      {{fb::Codec::Opus, std::nullopt, 96000}, "o.ogg", "ogg", "opus", 48000},
      {{fb::Codec::Pcm24, std::nullopt, std::nullopt}, "o.wav", "wav", "pcm_s24le", 44100},
  };
  for (const auto& c : cases) {
    const auto out = dir / c.name;
    // Takes 500 to 1500 ms of the 2 second tone, so the full 1000 ms exist; the duration check
    // allows 30 ms either way.
    const auto r = fb::run_ffmpeg({wav, out, 500, 1000, c.target});
    ASSERT_TRUE(r) << r.error().fmt();
    const auto info = fb::ffprobe(out);
    ASSERT_TRUE(info) << info.error().fmt();
    EXPECT_EQ(info->container, c.container);
    EXPECT_EQ(info->codec, c.codec);
    EXPECT_EQ(info->sample_rate, c.rate);
    EXPECT_EQ(info->channels, 2);
    ASSERT_TRUE(info->duration_ms);
    EXPECT_NEAR(static_cast<double>(*info->duration_ms), 1000.0, 30.0) << c.name;
  }
}
