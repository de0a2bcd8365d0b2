// How the ffprobe fallback folds the bridge's answer into an outcome.

#include "scanner/probe/probe.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace {

using ffmpeg_bridge::FfmpegError;
using ffmpeg_bridge::FfprobeInfo;
using scanner::probe::apply_ffprobe_result;
using scanner::probe::ProbeOutcome;
using scanner::probe::ProbeRoute;

// Starting point where only the container is known, so codec and geometry are left for ffprobe to
// fill.
ProbeOutcome mkv_signature() {
  return ProbeOutcome::signature("matroska", std::nullopt, ProbeRoute::Ffprobe, std::nullopt);
}

// A refusal clears error_code and is recorded under "refused", beside the earlier error. A passing
// failure keeps probe_failed and puts its own text in place of the earlier message.
TEST(ProbeFfprobe, LastingAndPassingFailures) {
  using namespace std::chrono_literals;
  struct Case {
    FfmpegError error;
    bool refused;  // else failed, to be probed again by the next scan
  };
  const Case cases[] = {
      {FfmpegError::not_found("ffprobe", "CORVANTIQUE_FFPROBE"), true},
      {FfmpegError::spawn_failed("ffprobe", "Permission denied"), true},
      {FfmpegError::timed_out("ffprobe", 10s), false},
      {FfmpegError::pool_timeout(10s), false},
      {FfmpegError::exit_status("ffprobe", 1, "Invalid data found"), false},
      {FfmpegError::bad_json("x"), false},
      {FfmpegError::no_audio_stream(), false},
  };
  for (const auto& c : cases) {
    // An earlier tag-reader failure is cleared by a refusal, replaced by a failure.
    auto o = ProbeOutcome::failed("probe_failed", "earlier");
    apply_ffprobe_result(o, tl::unexpected(c.error));
    // Spliced unescaped into the expected JSON below, so a case's text must hold no quotes or
    // backslashes. The comparison is exact, down to the order of the keys.
    const std::string text = c.error.fmt();
    if (c.refused) {
      EXPECT_FALSE(o.error_code) << text;
      EXPECT_EQ(o.probe_data,
                R"({"error":"earlier","refused":")" + text + R"(","route":"ffprobe","source":"scanner"})");
    } else {
      EXPECT_EQ(o.error_code, "probe_failed") << text;
      EXPECT_EQ(o.error_message, text);
      EXPECT_EQ(o.probe_data, R"({"error":")" + text + R"(","route":"ffprobe","source":"scanner"})");
    }
  }
}

// The same answer meets three starting points: a bare signature, an outcome whose tags and rate
// were already read, and a plain failure, the last with the sample rate taken out of the answer.
TEST(ProbeFfprobe, AnswerFillsOnlyWhatIsMissing) {
  FfprobeInfo info;
  info.container = "matroska,webm";
  info.codec = "opus";
  info.duration_ms = 1234;
  info.sample_rate = 48000;
  info.channels = 2;
  info.bit_depth = 0;  // lossy codecs report no depth
  info.bitrate_bps = 96000;
  info.audio_streams = 2;

  auto sig = mkv_signature();
  apply_ffprobe_result(sig, info);
  EXPECT_EQ(sig.container, "matroska");  // the signature's name is kept
  EXPECT_EQ(sig.codec, "opus");
  EXPECT_EQ(sig.duration_ms, 1234u);
  EXPECT_EQ(sig.sample_rate, 48000u);
  // The reported depth of 0 must end up as no value, not as a stored zero.
  EXPECT_FALSE(sig.bit_depth);
  EXPECT_EQ(sig.bitrate_bps, 96000u);
  // The record names the container here, but not in the tagged case below, although the container
  // field is filled from ffprobe there.
  EXPECT_EQ(sig.probe_data,
            R"({"audio_streams":2,"container":"matroska","geometry":true,"route":"ffprobe","source":"ffprobe"})");

  // Tags read, geometry found: an earlier failure is forgiven, its record stays.
  auto tagged = ProbeOutcome::failed("probe_failed", "earlier");
  tagged.tags_read = true;
  // Differs from the 48000 in info, so the check below can tell a kept value from an overwritten
  // one.
  tagged.sample_rate = 44100;
  apply_ffprobe_result(tagged, info);
  EXPECT_FALSE(tagged.error_code);
  EXPECT_EQ(tagged.sample_rate, 44100u);
  EXPECT_EQ(tagged.container, "matroska,webm");
  EXPECT_EQ(tagged.probe_data,
            R"({"audio_streams":2,"error":"earlier","geometry":true,"route":"ffprobe","source":"tags+ffprobe"})");

  // Without geometry the failure stands.
  FfprobeInfo no_rate = info;
  // Only the rate goes; channels, duration and bitrate stay, so a missing rate alone is enough to
  // make geometry false.
  no_rate.sample_rate.reset();
  auto failed = ProbeOutcome::failed("probe_failed", "earlier");
  apply_ffprobe_result(failed, no_rate);
  EXPECT_EQ(failed.error_code, "probe_failed");
  EXPECT_NE(failed.probe_data->find(R"("geometry":false)"), std::string::npos);
}

// Formats the tag reader does not read get their tags from ffprobe's format
// tags, each named as its own tag kind names them.
TEST(ProbeFfprobe, TagsOfFormatsOnlyFfprobeReads) {
  struct Case {
    const char* container;
    // Keys come in differing case, and the track number under Track, track or TRACKNUMBER; all
    // must reach the same fields.
    std::vector<std::pair<std::string, std::string>> tags;
    // Expected tag kind, which depends on the container: tak gives ape, ogg gives vorbis.
    const char* kind;
  };
  const Case cases[] = {
      {"tak", {{"Title", "Tak Title"}, {"Artist", "Tak Artist"}, {"Album", "Tak Album"}, {"Track", "3"}}, "ape"},
      {"matroska",
       {{"TITLE", "Tak Title"}, {"ARTIST", "Tak Artist"}, {"ALBUM", "Tak Album"}, {"track", "3"}},
       "matroska"},
      {"ogg",
       {{"title", "Tak Title"}, {"artist", "Tak Artist"}, {"album", "Tak Album"}, {"TRACKNUMBER", "3"}},
       "vorbis"},
  };
  for (const auto& c : cases) {
    // The checks below are the same for every case, so a failure needs the container's name to
    // show which one broke.
    SCOPED_TRACE(c.container);
    FfprobeInfo info;
    info.container = c.container;
    info.sample_rate = 44100;
    info.channels = 2;
    info.tags = c.tags;
    auto o = ProbeOutcome::signature(c.container, std::nullopt, ProbeRoute::Ffprobe, std::nullopt);
    apply_ffprobe_result(o, info);
    EXPECT_EQ(o.tag_facts.title, "Tak Title");
    EXPECT_EQ(o.tag_facts.artist, "Tak Artist");
    EXPECT_EQ(o.tag_facts.album, "Tak Album");
    EXPECT_EQ(o.tag_facts.track_number, 3u);
    // The search text includes both brackets, so this kind must be the only entry in the list.
    EXPECT_NE(o.probe_data->find(std::string(R"("tag_types":[")") + c.kind + "\"]"), std::string::npos)
        << *o.probe_data;
  }
}

}  // namespace
