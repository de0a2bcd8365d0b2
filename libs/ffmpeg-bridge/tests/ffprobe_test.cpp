/*
 * Tests the ffprobe side in two layers. The answer tests feed JSON text straight to the reader and
 * compare the parsed fields or the error, with no process involved. The others go through the
 * whole call, first with stub scripts that take the program's place, then with the installed
 * ffprobe on files made on the spot; those tests skip themselves when a tool is missing. The last
 * two check that a playlist can lead ffprobe neither to the network nor to other local files.
 */
#include "ffmpeg_bridge/ffprobe.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support.hpp"

namespace fb = ffmpeg_bridge;
using bridge_test::ScopedEnv;
using bridge_test::TempDir;
using Kind = fb::FfmpegError::Kind;

namespace {

// One stream's JSON inside an answer with an optional format object.
std::string answer(const std::string& streams, const std::string& format = "") {
  // An empty format leaves the key out altogether, which is a different input from an empty
  // object.
  return "{\"streams\": [" + streams + "]" + (format.empty() ? "" : ", \"format\": " + format) + "}";
}

}  // namespace

namespace ffmpeg_bridge {
// Lives in the type's own namespace because GoogleTest finds it by argument-dependent lookup. Tags
// and the last field are not printed, so a mismatch in those alone shows two equal lines.
void PrintTo(const FfprobeInfo& i, std::ostream* os) {
  const auto num = [](const std::optional<std::int64_t>& v) { return v ? std::to_string(*v) : "-"; };
  *os << "{duration " << num(i.duration_ms) << ", rate " << num(i.sample_rate) << ", depth " << num(i.bit_depth)
      << ", channels " << num(i.channels) << ", bitrate " << num(i.bitrate_bps) << ", container "
      << i.container.value_or("-") << ", codec " << i.codec.value_or("-") << ", audio " << i.audio_streams << "}";
}
}  // namespace ffmpeg_bridge

TEST(FfprobeAnswer, Fields) {
  // The values in want stand in this order: duration in ms, sample rate, bit depth, channels,
  // bitrate, container, codec, number of audio streams, tags, raw bits per sample. An empty pair
  // of braces means the field is absent.
  struct Case {
    const char* name;
    std::string out;
    fb::FfprobeInfo want;
  };
  // Stands behind the stream's own values: a stream without a readable duration or bitrate gets
  // 200500 ms and 256000 from here. Of the listed format names only the first, "mov", is kept.
  const std::string full_format = R"({"format_name": "mov,mp4,m4a", "duration": "200.5", "bit_rate": "256000"})";
  // The fallback depends on whether a value can be read, not on whether it makes sense: "N/A"
  // takes the format's duration, while "-1.0" is read, rejected and leaves the field absent.
  // Likewise a bits_per_sample of 0 stays 0, and only a missing one takes the raw 24. Durations
  // round (12.3456 s gives 12346 ms), a rate of 96000.9 is cut to 96000, and values beyond 64 bits
  // stop at the type's limits. "Audio" with a capital is not counted as an audio stream.
  const Case cases[] = {
      {"video then audio",
       answer(R"({"codec_type": "video", "codec_name": "mjpeg"}, {"codec_type": "audio", "codec_name": "alac",
                 "sample_rate": "44100", "channels": 2, "bits_per_sample": 0, "bits_per_raw_sample": "24",
                 "duration": "12.3456", "bit_rate": "320000"})",
              full_format),
       {12346, 44100, 0, 2, 320000, "mov", "alac", 1, {}, 24}},
      {"format fallbacks",
       answer(R"({"codec_type": "audio", "codec_name": "aac", "bits_per_raw_sample": "24"})", full_format),
       {200500, {}, 24, {}, 256000, "mov", "aac", 1, {}, 24}},
      {"negative duration does not fall back",
       answer(R"({"codec_type": "audio", "duration": "-1.0"})", full_format),
       {{}, {}, {}, {}, 256000, "mov", {}, 1, {}, {}}},
      {"unreadable stream duration falls back",
       answer(R"({"codec_type": "audio", "duration": "N/A", "bit_rate": "N/A"})", full_format),
       {200500, {}, {}, {}, 256000, "mov", {}, 1, {}, {}}},
      {"unreadable bitrate without format",
       answer(R"({"codec_type": "audio", "bit_rate": "N/A", "duration": true})"),
       {{}, {}, {}, {}, {}, {}, {}, 1, {}, {}}},
      {"two audio streams, the first read",
       answer(R"({"codec_type": "audio", "codec_name": "flac", "sample_rate": 96000.9, "channels": " 6 "},
                 {"codec_type": "audio", "codec_name": "mp3"}, {"codec_type": "Audio"})",
              R"({"format_name": "matroska,webm", "duration": 1})"),
       {1000, 96000, {}, 6, {}, "matroska", "flac", 2, {}, {}}},
      {"odd types leave fields absent",
       answer(R"({"codec_type": "audio", "codec_name": 5, "sample_rate": [1], "channels": null,
                 "bits_per_sample": "x", "bits_per_raw_sample": {}})",
              R"({"format_name": 7})"),
       {{}, {}, {}, {}, {}, {}, {}, 1, {}, {}}},
      {"half a millisecond rounds away from zero",
       answer(R"({"codec_type": "audio", "duration": 0.0005, "bit_rate": 1e30, "sample_rate": -1e30})"),
       {1,
        std::numeric_limits<std::int64_t>::min(),
        {},
        {},
        std::numeric_limits<std::int64_t>::max(),
        {},
        {},
        1,
        {},
        {}}},
      {"huge duration is capped",
       answer(R"({"codec_type": "audio", "duration": "1e300", "bit_rate": "+128000"})"),
       {std::numeric_limits<std::int64_t>::max(), {}, {}, {}, 128000, {}, {}, 1, {}, {}}},
      {"surrounding white space and a bad byte",
       "\n  " +
           answer(R"({"codec_type": "audio", "codec_name": "pcm_)"
                  "\xff"
                  R"("})") +
           "\r\n",
       {{}, {}, {}, {}, {}, {}, "pcm_\xEF\xBF\xBD", 1, {}, {}}},
      {"the format's text tags",
       answer(R"({"codec_type": "audio"})", R"({"tags": {"title": "T", "ARTIST": "A", "track": 3}})"),
       {{}, {}, {}, {}, {}, {}, {}, 1, {{"ARTIST", "A"}, {"title", "T"}}, {}}},
  };
  for (const auto& c : cases) {
    const auto info = fb::read_ffprobe_answer(c.out);
    // Has to stop the test here, because the next check reads through the result.
    ASSERT_TRUE(info) << c.name << ": " << info.error().fmt();
    EXPECT_EQ(*info, c.want) << c.name;
  }
}

TEST(FfprobeAnswer, Errors) {
  struct Case {
    std::string out;
    Kind kind;
    const char* text;  // null: the JSON reader's own words
  };
  // Three groups: a valid list without an audio stream is NoAudioStream; valid JSON without a
  // streams array, even a top-level array, is BadJson with a fixed text; text that does not parse
  // is BadJson with wording that belongs to the JSON library, so only its kind is compared.
  const Case cases[] = {
      {answer(""), Kind::NoAudioStream, "в файле нет аудиопотока"},
      {answer(R"({"codec_type": "video"}, {"codec_type": "subtitle"})"), Kind::NoAudioStream, nullptr},
      {R"({"format": {}})", Kind::BadJson, "ответ `ffprobe` не разобрался: нет массива streams"},
      {R"({"streams": {}})", Kind::BadJson, "ответ `ffprobe` не разобрался: нет массива streams"},
      {"[1, 2]", Kind::BadJson, "ответ `ffprobe` не разобрался: нет массива streams"},
      {"Invalid data found when processing input", Kind::BadJson, nullptr},
      {"", Kind::BadJson, nullptr},
      {"{\"streams\": [", Kind::BadJson, nullptr},
  };
  for (const auto& c : cases) {
    const auto info = fb::read_ffprobe_answer(c.out);
    ASSERT_FALSE(info) << c.out;
    EXPECT_EQ(info.error().kind, c.kind) << c.out;
    if (c.text) {
      EXPECT_EQ(info.error().fmt(), c.text);
    }
  }
}

// Compares the list item by item, so order counts too: both whitelists must come before -i to
// apply to that input. The space in the path needs no quoting, since each item reaches the program
// as one argument.
TEST(Ffprobe, CommandLine) {
  EXPECT_EQ(fb::ffprobe_args("/music/a b.m4a"),
            (std::vector<std::string>{
                "-hide_banner", "-v", "error", "-show_entries",
                "format=format_name,duration,bit_rate:format_tags:stream=codec_type,codec_name,sample_rate,"
                "channels,bits_per_sample,bits_per_raw_sample,bit_rate,duration:stream_tags",
                "-of", "json", "-format_whitelist",
                "aac,aiff,ape,asf,dsf,flac,iff,matroska,mov,mp3,mpc,mpc8,ogg,tak,w64,wav,wv", "-protocol_whitelist",
                "file", "-i", "file:/music/a b.m4a"}));
}

TEST(Ffprobe, StubOnTheSearchPath) {
  TempDir dir;
  const auto args_file = dir / "args";
  struct Case {
    const char* name;
    std::string body;
    std::optional<Kind> kind;
  };
  // Only the first stub records its arguments, one per line, so the file still holds them after
  // the later cases have run.
  const Case cases[] = {
      {"answer",
       "printf '%s\\n' \"$@\" > " + args_file.string() + "\necho '" +
           answer(R"({"codec_type": "audio", "codec_name": "wavpack"})") + "'",
       std::nullopt},
      {"garbage", "echo 'this is not json'", Kind::BadJson},
      {"no audio", "echo '{\"streams\": []}'", Kind::NoAudioStream},
      {"exit code", "echo 'Input #0' >&2; echo 'moov atom not found' >&2; exit 1", Kind::ExitCode},
  };
  // The variable would win over the search path and bypass the stub.
  ScopedEnv unset("CORVANTIQUE_FFPROBE", std::nullopt);
  // The stub's folder comes first, so it is found ahead of an ffprobe installed in the system
  // folders.
  ScopedEnv path("PATH", dir.path().string() + ":/usr/bin:/bin");
  for (const auto& c : cases) {
    // Each case overwrites the script under the same name, so the lookup finds the current body.
    bridge_test::write_script(dir / "ffprobe", c.body);
    const auto info = fb::ffprobe("/music/x.wv");
    if (!c.kind) {
      ASSERT_TRUE(info) << c.name << ": " << info.error().fmt();
      EXPECT_EQ(info->codec, "wavpack");
      continue;
    }
    ASSERT_FALSE(info) << c.name;
    EXPECT_EQ(info.error().kind, *c.kind) << c.name;
    // Only the last line of stderr reaches the message; "Input #0" before it is dropped.
    if (c.kind == Kind::ExitCode) {
      EXPECT_EQ(info.error().fmt(), "`ffprobe` завершился кодом 1: moov atom not found");
    }
  }
  std::ifstream given(args_file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(given, line);) lines.push_back(line);
  // Shows that the arguments reached the program exactly as built, with nothing split, joined or
  // added on the way.
  EXPECT_EQ(lines, fb::ffprobe_args("/music/x.wv"));
}

TEST(Ffprobe, RefusesOptionLikePaths) {
  TempDir dir;
  const auto marker = dir / "started";
  // The stub leaves a marker when it runs, so a missing marker at the end proves that the refusal
  // came before any start.
  ScopedEnv program("CORVANTIQUE_FFPROBE", bridge_test::write_script(dir / "ffprobe", "touch " + marker.string()));
  // The empty path is refused with the same text as the one with a leading dash.
  for (const char* path : {"-show_format", ""}) {
    const auto info = fb::ffprobe(path);
    ASSERT_FALSE(info);
    EXPECT_EQ(info.error().fmt(), "`ffprobe` не запустился: путь начинается с «-» и был бы понят как опция");
  }
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(Ffprobe, DebiansFfprobeOnMadeFiles) {
  if (!bridge_test::on_path("ffprobe") || !bridge_test::on_path("sox")) GTEST_SKIP() << "ffprobe or sox missing";
  ScopedEnv unset("CORVANTIQUE_FFPROBE", std::nullopt);
  TempDir dir;
  struct Case {
    const char* name;
    const char* sox;
    fb::FfprobeInfo want;  // bitrate and tags (what sox writes) not compared
  };
  // The formats report depth differently: 24-bit WAV fills both fields, FLAC gives 0 as its depth
  // and 16 only as the raw value, and AIFF has no raw value at all. The 1.5 s tone has to come
  // back as 1500 ms in each.
  const Case cases[] = {
      {"a.wav", "-r 48000 -b 24 -c 2", {1500, 48000, 24, 2, {}, "wav", "pcm_s24le", 1, {}, 24}},
      {"a.flac", "-r 96000 -b 16 -c 1", {1500, 96000, 0, 1, {}, "flac", "flac", 1, {}, 16}},
      {"a.aiff", "-r 44100 -b 16 -c 2", {1500, 44100, 16, 2, {}, "aiff", "pcm_s16be", 1, {}, {}}},
  };
  for (const auto& c : cases) {
    const auto file = dir / c.name;
    ASSERT_TRUE(bridge_test::shell(std::string("sox -n ") + c.sox + " " + file.string() + " synth 1.5 sine 1000"));
    const auto info = fb::ffprobe(file);
    ASSERT_TRUE(info) << c.name << ": " << info.error().fmt();
    // A copy, because the fields left out of the comparison are cleared in it.
    auto got = *info;
    got.bitrate_bps.reset();
    got.tags.clear();
    EXPECT_EQ(got, c.want) << c.name;
  }
  const auto text = dir / "notes.bin";
  // The unnamed stream closes at the end of the statement, so the text is on disk before ffprobe
  // opens the file.
  std::ofstream(text) << "just some words\n";
  const auto info = fb::ffprobe(text);
  ASSERT_FALSE(info);
  // ffprobe itself gives up on the file, so the error is its exit code and not an unreadable
  // answer.
  EXPECT_EQ(info.error().kind, Kind::ExitCode);
}

TEST(Ffprobe, APlaylistCannotReachTheNetwork) {
  if (!bridge_test::on_path("ffprobe")) GTEST_SKIP() << "no ffprobe";
  ScopedEnv unset("CORVANTIQUE_FFPROBE", std::nullopt);
  // Non-blocking, so that accept at the end returns at once when nobody has connected instead of
  // hanging the test.
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in addr{};
  // The port stays 0 from the initialisation, which lets the system pick a free one; getsockname
  // reads it back for the address in the playlist.
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // Once listening, the system completes connections by itself, so even one made and dropped while
  // ffprobe ran would still be queued for accept.
  ASSERT_EQ(::listen(listener, 4), 0);
  socklen_t len = sizeof addr;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  const auto url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/seg.ts";

  TempDir dir;
  const auto list = dir / "album.m3u8";
  // A well-formed playlist with one segment on the listener: a reader that followed it would have
  // to connect.
  std::ofstream(list) << "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:10\n#EXTINF:10.0,\n"
                      << url << "\n#EXT-X-ENDLIST\n";
  const auto info = fb::ffprobe(list);
  // The failed call alone would not prove enough, as ffprobe could connect first and fail later;
  // the check of the listener settles that.
  EXPECT_FALSE(info);
  EXPECT_LT(::accept(listener, nullptr, nullptr), 0) << "ffprobe connected to " << url;
  ::close(listener);
}

// A playlist named like audio must not make ffprobe read the local files it
// lists: only the demuxers of audio files are allowed, and the file it names
// is never opened.
TEST(Ffprobe, APlaylistNamedLikeAudioReadsNoOtherFile) {
  // sox makes the tone, ffmpeg the segment and the real audio files, and ffprobe is the program
  // under test.
  if (!bridge_test::on_path("ffprobe") || !bridge_test::on_path("ffmpeg") || !bridge_test::on_path("sox"))
    GTEST_SKIP() << "ffprobe, ffmpeg or sox missing";
  ScopedEnv unset("CORVANTIQUE_FFPROBE", std::nullopt);
  TempDir dir;
  const auto tone = dir / "tone.wav";
  const auto segment = dir / "secret.ts";
  ASSERT_TRUE(bridge_test::shell("sox -n -r 44100 -b 16 -c 2 " + tone.string() + " synth 1 sine 440"));
  // The segment is real, playable audio, so a refusal below cannot come from a broken segment.
  ASSERT_TRUE(bridge_test::shell("ffmpeg -hide_banner -loglevel error -y -i " + tone.string() + " -c:a aac -f mpegts " +
                                 segment.string()));
  // The content is the same each time and only the extension changes, since a demuxer can be
  // chosen by content whatever the name says.
  for (const char* name : {"album.mka", "album.flac", "album.m4a"}) {
    const auto list = dir / name;
    std::ofstream(list) << "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:1.0,\n"
                        << segment.string() << "\n#EXT-X-ENDLIST\n";
    const auto info = fb::ffprobe(list);
    EXPECT_FALSE(info) << name << " read " << segment;
  }
  // The demuxers of real audio files stay allowed: RF64 and FLAC in Ogg.
  const auto rf64 = dir / "big.wav";
  const auto ogg = dir / "flac.oga";
  // "-rf64 always" forces the RF64 header, which a file this small would not get otherwise.
  ASSERT_TRUE(bridge_test::shell("ffmpeg -hide_banner -loglevel error -y -i " + tone.string() +
                                 " -rf64 always -c:a pcm_s16le " + rf64.string()));
  ASSERT_TRUE(bridge_test::shell("ffmpeg -hide_banner -loglevel error -y -i " + tone.string() + " -c:a flac -f ogg " +
                                 ogg.string()));
  // Guards the other side: a whitelist cut too short would pass the playlist checks above but fail
  // on these two files.
  for (const auto& [file, codec] : {std::pair{rf64, "pcm_s16le"}, std::pair{ogg, "flac"}}) {
    const auto info = fb::ffprobe(file);
    ASSERT_TRUE(info) << file << ": " << info.error().fmt();
    EXPECT_EQ(info->codec, codec);
    EXPECT_EQ(info->sample_rate, 44100);
  }
}
