// The probe driver over generated files: each case with its exact probe_data.

#include "scanner/probe/probe.hpp"

#include "fixture_gen/dff.hpp"
#include "fixture_gen/dop_wav.hpp"
#include "fixture_gen/dsf.hpp"
#include "fixture_gen/sacd.hpp"
#include "fixture_gen/sparse_file.hpp"
#include "fixture_gen/temp_dir.hpp"
#include "probe_test_files.hpp"
#include "platform/process.hpp"
#include "tag_fixtures.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

namespace {

using scanner::probe::probe_file;
using scanner::probe::ProbeOutcome;
using Bytes = std::vector<std::uint8_t>;
namespace fx = tag_fixtures;

// Sets an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // The old value is copied before the variable is set, because setenv may invalidate the
    // pointer that getenv returned.
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value, 1);
  }
  ~ScopedEnv() {
    // A variable that did not exist before is removed again; setting it to an empty string would
    // leave a different state for later tests in the same process.
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // Only the pointer is kept, so the name must outlive this object, as a string literal does.
  const char* name_;
  std::optional<std::string> old_;
};

// Bytes of a fixed seed; 0xFF never occurs, so no MPEG frame sync can be read
// into them.
Bytes noise(std::size_t n) {
  Bytes b(n);
  // The state of a 32-bit xorshift generator. It must not start at zero, since shifts and XORs of
  // zero give zero forever.
  std::uint32_t x = 2463534242u;
  for (auto& byte : b) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    // The remainder runs from 0 to 254, which is what keeps 0xFF out.
    byte = static_cast<std::uint8_t>(x % 255);
  }
  return b;
}

// A canonical PCM WAV header with `data_bytes` of silence.
Bytes pcm_wav(std::uint32_t rate, std::uint16_t bits, std::uint16_t channels, std::uint32_t data_bytes) {
  using probe_test::put_le;
  Bytes b;
  probe_test::put_text(b, "RIFF");
  // The RIFF size counts what follows its own field: 4 bytes of "WAVE", 24 of the fmt chunk and 8
  // of the data chunk's header make 36, then the samples.
  put_le(b, 36 + data_bytes, 4);
  probe_test::put_text(b, "WAVEfmt ");
  put_le(b, 16, 4);
  // Format tag 1 is integer PCM.
  put_le(b, 1, 2);
  put_le(b, channels, 2);
  put_le(b, rate, 4);
  // Bytes per second, then bytes per frame. For 44100 Hz, 16 bits and 2 channels they are 176400
  // and 4. The product is formed before the division by 8, so nothing is lost to rounding.
  put_le(b, rate * channels * bits / 8, 4);
  put_le(b, channels * bits / 8, 2);
  put_le(b, bits, 2);
  probe_test::put_text(b, "data");
  put_le(b, data_bytes, 4);
  // The added bytes are zero, which is silence for signed 16-bit and 24-bit samples.
  b.resize(b.size() + data_bytes);
  return b;
}

// A file made by ffmpeg from a generated tone.
std::filesystem::path ffmpeg_tone(const std::filesystem::path& out, const std::vector<std::string>& codec) {
  // The tone comes from ffmpeg's own sine filter, so no source file is needed, and it is mono. The
  // caller's options go between the input and the output path because ffmpeg applies options to
  // the file named after them.
  std::vector<std::string> args{
      "-v", "error", "-nostdin", "-f", "lavfi", "-i", "sine=frequency=440:duration=1:sample_rate=44100"};
  args.insert(args.end(), codec.begin(), codec.end());
  args.push_back(out.string());
  platform::process::Options options;
  // Both streams are thrown away, so no pipe can fill up and block the child. The exit status is
  // the only sign of success.
  options.out = platform::process::Sink::null();
  options.err = platform::process::Sink::null();
  auto child = platform::process::spawn("ffmpeg", args, options);
  // An ASSERT would not compile here, since it returns nothing and this function returns a path. A
  // failed start is recorded, and the path is returned all the same.
  EXPECT_TRUE(child) << "ffmpeg did not start";
  if (child) {
    // A wait that gives no status counts as -1 and so fails like any non-zero exit.
    EXPECT_EQ(child->wait().value_or(-1), 0);
  }
  return out;
}

// A refused file passes this check too: a refusal is written only into probe_data and leaves both
// error fields empty.
void expect_no_error(const ProbeOutcome& o) {
  EXPECT_FALSE(o.error_code) << o.error_message.value_or("");
  EXPECT_FALSE(o.error_message);
}

// The facts of a one-second 44.1 kHz tone of ffmpeg_tone, its duration
// within `slack_ms`.
void expect_tone(const ProbeOutcome& o, const char* container, const char* codec, std::uint64_t channels,
                 double slack_ms) {
  expect_no_error(o);
  EXPECT_EQ(o.container, container);
  EXPECT_EQ(o.codec, codec);
  EXPECT_EQ(o.sample_rate, 44100u);
  EXPECT_EQ(o.channels, channels);
  // ASSERT leaves only this helper, which is enough to keep the dereference below from running on
  // an empty value. The calling test goes on.
  ASSERT_TRUE(o.duration_ms);
  EXPECT_NEAR(static_cast<double>(*o.duration_ms), 1000.0, slack_ms);
}

// The test framework builds a new fixture for each test, so file names may repeat from one test to
// another. Files live as long as the fixture's temporary folder.
class ProbeDriver : public ::testing::Test {
 protected:
  fixture_gen::TempDir dir{"probe-driver"};

  std::filesystem::path write(std::string_view name, const Bytes& bytes) {
    const auto p = dir / name;
    // The stream is a temporary and closes at the end of this statement, so the bytes are flushed
    // before anyone opens the returned path.
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return p;
  }
  // Default parameters give the stereo file that kStereoDsf describes.
  std::filesystem::path dsf(std::string_view name, const fixture_gen::dsf::Params& p = {}) {
    const auto path = dir / name;
    EXPECT_TRUE(fixture_gen::dsf::write(p, path));
    return path;
  }
};

TEST_F(ProbeDriver, EmptyCueIsRefused) {
  // There is no content to go by, so the extension alone makes this a cue sheet. The missing
  // keyword is then a refusal and not an error.
  const auto o = probe_file(write("empty.cue", {}));
  EXPECT_EQ(
      o.probe_data,
      R"({"container":"cue","refused":"первая строка не начинается с ключевого слова листа","route":"cue-sheet","source":"signature"})");
  EXPECT_EQ(o.container, "cue");
  expect_no_error(o);

  const std::string sheet = "\xEF\xBB\xBF\n\nREM GENRE Jazz\nFILE \"a.flac\" WAVE\n";
  const auto ok = probe_file(write("sheet.CUE", Bytes(sheet.begin(), sheet.end())));
  // The byte order mark and the blank lines before REM are skipped, so no "refused" key is
  // written.
  EXPECT_EQ(ok.probe_data, R"({"container":"cue","route":"cue-sheet","source":"signature"})");
}

TEST_F(ProbeDriver, RandomBytesNamedMp3) {
  // Neither a signature nor the tag reader finds anything in these bytes, and the .mp3 name alone
  // does not save the file from an error.
  const auto o = probe_file(write("noise.mp3", noise(4096)));
  EXPECT_EQ(o.error_code, "probe_failed");
  EXPECT_EQ(o.probe_data, R"({"error":"читатель тегов не прочитал свойства файла","source":"scanner"})");

  // The same bytes behind an EBML head are taken for Matroska, without an error.
  Bytes mkv{0x1A, 0x45, 0xDF, 0xA3};
  // The generator restarts from its seed on each call, so these are the same 4096 bytes as above.
  const auto rest = noise(4096);
  mkv.insert(mkv.end(), rest.begin(), rest.end());
  const auto hinted = probe_file(write("noise2.mp3", mkv));
  expect_no_error(hinted);
  EXPECT_EQ(hinted.probe_data, R"({"container":"matroska","route":"ffprobe","source":"signature"})");
}

// A header's length that the file's bytes cannot hold (seventeen bytes read
// as a day-long Musepack stream) is no length: the file is not catalogued.
TEST_F(ProbeDriver, ALengthTheFileCannotHoldIsRefused) {
  const std::string text = "ID3 dsfdsfds MP+\n";
  const auto o = probe_file(write("short.mpc", Bytes(text.begin(), text.end())));
  EXPECT_EQ(o.error_code, "probe_failed") << o.probe_data.value_or("");
  EXPECT_FALSE(o.duration_ms);
}

TEST_F(ProbeDriver, VanishedFileIsUnreadable) {
  const auto o = probe_file(dir / "gone.flac");
  EXPECT_EQ(o.error_code, "probe_unreadable");
  // The part after the colon is the system's own text for a missing file. The full message appears
  // both in the field and in the JSON.
  EXPECT_EQ(o.error_message, "файл не читается: No such file or directory");
  EXPECT_EQ(o.probe_data, R"({"error":"файл не читается: No such file or directory","source":"scanner"})");
}

// The sizes agree with each other: 65536 one-bit samples are 8192 bytes, or two blocks of 4096,
// for each channel, and two channels make 16384 bytes.
constexpr const char* kStereoDsf =
    R"({"audio_bytes":16384,"bit_depth":1,"bit_order":"lsb","block_size_per_channel":4096,"channel_type":2,)"
    R"("codec":"dsd","container":"dsf","data_bytes":16384,"dsd_rate_hz":2822400,"frames":65536,)"
    R"("id3_position":null,"route":"dsd","source":"dsd"})";

TEST_F(ProbeDriver, DsfAndTheSameBytesNamedFlac) {
  const auto a = probe_file(dsf("a.dsf"));
  EXPECT_EQ(a.probe_data, kStereoDsf);
  EXPECT_EQ(a.container, "dsf");
  EXPECT_EQ(a.codec, "dsd");
  EXPECT_EQ(a.sample_rate, 2822400u);
  EXPECT_EQ(a.bit_depth, 1u);
  EXPECT_EQ(a.channels, 2u);
  // One bit per sample: 2822400 samples a second times 2 channels.
  EXPECT_EQ(a.bitrate_bps, 5644800u);
  // The division drops the fraction: 65536000 / 2822400 is 23.2, so the duration is 23 ms.
  EXPECT_EQ(a.duration_ms, 65536u * 1000 / 2822400);
  expect_no_error(a);

  // Content wins over the extension.
  const auto b = probe_file(dsf("b.flac"));
  EXPECT_EQ(b.probe_data, a.probe_data);
  EXPECT_EQ(b.container, "dsf");
  EXPECT_EQ(b.duration_ms, a.duration_ms);
}

TEST_F(ProbeDriver, DsfOfThreeSeconds) {
  fixture_gen::dsf::Params p;
  // The size is that of one channel, with eight samples to a byte: 3 seconds take 1058400 bytes,
  // which is 8467200 frames.
  p.plane_bytes = 3 * 2822400 / 8;
  p.zero_audio = true;
  const auto o = probe_file(dsf("long.dsf", p));
  EXPECT_EQ(o.duration_ms, 3000u);
  EXPECT_EQ(o.bitrate_bps, 5644800u);
  EXPECT_NE(o.probe_data->find(R"("frames":8467200,)"), std::string::npos) << *o.probe_data;
}

TEST_F(ProbeDriver, DsfWithAnId3Tail) {
  fixture_gen::dsf::Params p;
  p.id3 = fx::id3v2({fx::text_frame("TIT2", {"Dsf Title"}), fx::text_frame("TPE1", {"Dsf Artist"}),
                     fx::txxx("REPLAYGAIN_TRACK_GAIN", "-3 dB")});
  // In a DSF file 92 bytes come before the samples: 28 of the DSD chunk, 52 of the fmt chunk and
  // 12 of the data chunk's header. The tag starts right after the audio.
  const std::string position = std::to_string(92 + fixture_gen::dsf::data_len(p));
  const std::string expected =
      R"({"audio_bytes":16384,"bit_depth":1,"bit_order":"lsb","block_size_per_channel":4096,"channel_type":2,)"
      R"("codec":"dsd","container":"dsf","data_bytes":16384,"dsd_rate_hz":2822400,"frames":65536,)"
      R"("id3_position":)" +
      position +
      R"(,"route":"dsd","source":"dsd","tag_source":"id3-tail",)"
      R"("tag_types":["id3v2"],"tags":{"ReplayGainTrackGain":"-3 dB","TrackArtist":"Dsf Artist","TrackTitle":"Dsf Title"}})";
  // The head decides, so the same bytes named .flac take the same route.
  for (const char* name : {"tagged.dsf", "tagged.flac"}) {
    const auto o = probe_file(dsf(name, p));
    expect_no_error(o);
    EXPECT_EQ(o.probe_data, expected) << name;
    EXPECT_TRUE(o.tags_read);
    EXPECT_EQ(o.tag_facts.title, "Dsf Title");
    EXPECT_EQ(o.tag_facts.artist, "Dsf Artist");
    // The fact is a number parsed from the text "-3 dB", while the "tags" member keeps the text. A
    // missing gain reads as 0 here and fails the comparison.
    EXPECT_FLOAT_EQ(o.tag_facts.rg_track_gain_db.value_or(0), -3.0f);
    EXPECT_EQ(o.sample_rate, 2822400u);
  }

  // A pointer past the end costs the tags only.
  fixture_gen::dsf::Params lost;
  // This is 1048576, far beyond a file with 16384 bytes of audio. The pointer is still reported as
  // it stands in "id3_position".
  lost.metadata_offset = 1u << 20;
  const auto o = probe_file(dsf("lost.dsf", lost));
  expect_no_error(o);
  EXPECT_FALSE(o.tags_read);
  EXPECT_EQ(o.tag_facts, scanner::probe::TagFacts{});
  EXPECT_EQ(o.sample_rate, 2822400u);
  EXPECT_NE(o.probe_data->find(R"("id3_position":1048576,"route":"dsd","source":"dsd"})"), std::string::npos)
      << *o.probe_data;
  // One search rules out "tag_source", "tag_types" and "tags" together.
  EXPECT_EQ(o.probe_data->find("tag"), std::string::npos) << *o.probe_data;
}

TEST_F(ProbeDriver, DsfVersionTwoIsRefused) {
  fixture_gen::dsf::Params p;
  // An unknown version is refused without an error: container and codec are known from the
  // signature and stay, but no number is taken from the header.
  p.format_version = 2;
  const auto o = probe_file(dsf("v2.dsf", p));
  expect_no_error(o);
  EXPECT_EQ(
      o.probe_data,
      R"({"codec":"dsd","container":"dsf","refused":"неизвестная версия формата: 2","route":"dsd","source":"signature"})");
  EXPECT_FALSE(o.sample_rate);
}

TEST_F(ProbeDriver, TruncatedDsfHeadFails) {
  fixture_gen::dsf::Params p;
  p.file_size = 40;
  const auto o = probe_file(dsf("cut.dsf", p));
  // Unlike an unknown version, a head that cannot be read in full is an error.
  EXPECT_EQ(o.error_code, "probe_failed");
}

TEST_F(ProbeDriver, DsdiffPlainAndDst) {
  fixture_gen::dff::Params p;
  p.plane_bytes = 3 * 2822400 / 8;
  p.zero_audio = true;
  ASSERT_TRUE(fixture_gen::dff::write(p, dir / "a.dff"));
  const auto plain = probe_file(dir / "a.dff");
  expect_no_error(plain);
  EXPECT_EQ(plain.duration_ms, 3000u);
  EXPECT_EQ(plain.container, "dff");
  const auto layout = fixture_gen::dff::build(p);
  // The body's offset comes from the generator's own layout, so the expected text follows the
  // header chunks it writes. The body holds both channels: 2 times 1058400 bytes.
  EXPECT_EQ(
      plain.probe_data,
      R"({"bit_depth":1,"bit_order":"msb","body_bytes":2116800,"body_offset":)" + std::to_string(layout.data_offset) +
          R"(,"codec":"dsd","container":"dff","dsd_rate_hz":2822400,"frames":8467200,"route":"dsd","source":"dsd","version":17104896})");

  // The other parameters stay as they were, so compression alone makes the difference. The code is
  // four characters long, and its trailing blank shows up in the refusal.
  p.compression = "DST ";
  ASSERT_TRUE(fixture_gen::dff::write(p, dir / "dst.dff"));
  const auto dst = probe_file(dir / "dst.dff");
  expect_no_error(dst);
  EXPECT_EQ(
      dst.probe_data,
      R"({"codec":"dsd","container":"dff","refused":"упаковка «DST » этим слоем не читается: для «DST » нужен декодер DST","route":"dsd","source":"signature"})");
}

TEST_F(ProbeDriver, DopWav) {
  fixture_gen::dop_wav::Params p;
  p.frames = 17640;  // 100 ms at 176400 Hz
  ASSERT_TRUE(fixture_gen::dop_wav::write(p, dir / "dop.wav"));
  const auto o = probe_file(dir / "dop.wav");
  expect_no_error(o);
  EXPECT_EQ(o.container, "wav");
  EXPECT_EQ(o.codec, "pcm_s24le");
  EXPECT_EQ(o.sample_rate, 176400u);
  EXPECT_EQ(o.bitrate_bps, 176400u * 24 * 2);
  // DoP puts 16 DSD bits and an 8-bit marker into each 24-bit sample, so a carrier of 176400 Hz
  // gives 176400 * 16 = 2822400 Hz of DSD. The outcome's own fields above still describe the PCM
  // carrier.
  EXPECT_EQ(
      o.probe_data,
      R"({"dop":{"carrier_rate_hz":176400,"dsd_rate_hz":2822400,"pair":"1.0"},"duration_ms":100,"file_type":"Wav",)"
      R"("source":"tags","tag_types":[],"tags":{}})");
  EXPECT_TRUE(o.tags_read);

  // With the markers off and the format unchanged, the "dop" member goes away: it depends on the
  // samples and not on the WAV header.
  p.markers = fixture_gen::dop_wav::Markers::None;
  ASSERT_TRUE(fixture_gen::dop_wav::write(p, dir / "plain.wav"));
  EXPECT_EQ(probe_file(dir / "plain.wav").probe_data,
            R"({"duration_ms":100,"file_type":"Wav","source":"tags","tag_types":[],"tags":{}})");
}

TEST_F(ProbeDriver, ZeroDurationFile) {
  // 10 frames: well under a millisecond.
  const auto o = probe_file(write("short.wav", pcm_wav(44100, 16, 2, 40)));
  expect_no_error(o);
  // 40 bytes are 10 frames of 4 bytes, or 0.23 ms, which rounds down to 0. A zero length leaves
  // the field empty, while probe_data keeps the 0.
  EXPECT_FALSE(o.duration_ms);
  EXPECT_EQ(o.bitrate_bps, 44100u * 16 * 2);
  EXPECT_EQ(o.codec, "pcm_s16le");
  EXPECT_EQ(o.probe_data, R"({"duration_ms":0,"file_type":"Wav","source":"tags","tag_types":[],"tags":{}})");
}

TEST_F(ProbeDriver, FlacWithVorbisComments) {
  // The skip returns from the test, so a machine without the encoder reports a skipped test and
  // not a failure.
  if (!fx::have("flac")) GTEST_SKIP() << "flac missing";
  // One second: 44100 frames of 2 channels with 2 bytes each.
  const auto wav = write("src.wav", pcm_wav(44100, 16, 2, 44100 * 4));
  const auto path = dir / "v.flac";
  // ARTIST twice: the facts keep the first, the "tags" member the last.
  ASSERT_TRUE(
      fx::shell("flac -s -f --tag=TITLE=' Title ' --tag=ARTIST=First --tag=ARTIST=Second --tag=TRACKNUMBER=3 "
                "--tag='REPLAYGAIN_TRACK_GAIN=-7.50 dB' -o '" +
                path.string() + "' '" + wav.string() + "'"));
  const auto o = probe_file(path);
  expect_no_error(o);
  EXPECT_EQ(o.container, "flac");
  EXPECT_EQ(o.codec, "flac");
  EXPECT_EQ(o.sample_rate, 44100u);
  EXPECT_EQ(o.bit_depth, 16u);
  EXPECT_EQ(o.channels, 2u);
  EXPECT_EQ(o.duration_ms, 1000u);
  EXPECT_EQ(
      o.probe_data,
      R"({"duration_ms":1000,"file_type":"Flac","source":"tags","tag_types":["vorbis"],)"
      R"("tags":{"ReplayGainTrackGain":"-7.50 dB","TrackArtist":"Second","TrackNumber":"3","TrackTitle":" Title "}})");
  EXPECT_TRUE(o.tags_read);
  // The facts are trimmed, while the "tags" member above keeps the blanks around the title.
  EXPECT_EQ(o.tag_facts.title, "Title");
  EXPECT_EQ(o.tag_facts.artist, "First");
  EXPECT_EQ(o.tag_facts.track_number, 3u);
  EXPECT_FLOAT_EQ(o.tag_facts.rg_track_gain_db.value_or(0), -7.5f);
  EXPECT_EQ(o.tag_facts.tag_types, (std::vector<std::string>{"vorbis"}));
}

TEST_F(ProbeDriver, Mp3WithId3v2) {
  // ffmpeg is told to write no ID3 tag of either kind, so the one put in front below is the only
  // tag in the file and "tag_types" lists nothing else.
  const auto path = ffmpeg_tone(dir / "t.mp3", {"-c:a", "libmp3lame", "-id3v2_version", "0", "-write_id3v1", "0"});
  // A 2 KiB tag in front: the layer test must look past it.
  fx::prepend(path, fx::id3v2({fx::text_frame("TIT2", {"Заголовок"}), fx::text_frame("TPE1", {"Mp3 Artist"}),
                               fx::text_frame("TRCK", {"5/9"})},
                              4, 2048));
  const auto o = probe_file(path);
  expect_no_error(o);
  EXPECT_EQ(o.container, "mp3");
  EXPECT_EQ(o.codec, "mp3");
  EXPECT_EQ(o.sample_rate, 44100u);
  EXPECT_EQ(o.channels, 1u);
  ASSERT_TRUE(o.duration_ms);
  EXPECT_NEAR(static_cast<double>(*o.duration_ms), 1000.0, 60.0);
  // An MP3 encoder pads the stream, so the exact length is not known beforehand. It is taken from
  // the outcome after the range check above has bounded it. The frame "5/9" is split into a track
  // number and a total.
  EXPECT_EQ(o.probe_data,
            R"({"duration_ms":)" + std::to_string(*o.duration_ms) +
                R"(,"file_type":"Mpeg","source":"tags","tag_types":["id3v2"],)"
                R"("tags":{"TrackArtist":"Mp3 Artist","TrackNumber":"5","TrackTitle":"Заголовок","TrackTotal":"9"}})");
  EXPECT_EQ(o.tag_facts.title, "Заголовок");
  EXPECT_EQ(o.tag_facts.track_number, 5u);
  EXPECT_EQ(o.tag_facts.track_total, 9u);
}

TEST_F(ProbeDriver, MatroskaWithAndWithoutFfprobe) {
  // PCM, so that no other reader finds a stream it knows inside the container.
  const auto mkv = ffmpeg_tone(dir / "tone.mkv", {"-c:a", "pcm_s16le"});
  // This probe runs before the environment is changed, so it needs an ffprobe that can be found on
  // the machine.
  const auto with = probe_file(mkv);
  expect_no_error(with);
  EXPECT_EQ(with.container, "matroska");
  EXPECT_EQ(with.codec, "pcm_s16le");
  EXPECT_EQ(with.sample_rate, 44100u);
  EXPECT_EQ(with.channels, 1u);
  EXPECT_EQ(with.duration_ms, 1000u);
  // "EncoderSoftware" is what ffmpeg's muxer library writes about itself, so this text depends on
  // the ffmpeg that made the file.
  EXPECT_EQ(with.probe_data,
            R"({"audio_streams":1,"container":"matroska","geometry":true,"route":"ffprobe","source":"ffprobe",)"
            R"("tag_types":["matroska"],"tags":{"EncoderSoftware":"Lavf59.27.100"}})");

  // The variable takes precedence: with a path that leads nowhere, the ffprobe found a moment ago
  // is not used. The temporary string may go after this line because setenv copies the value. The
  // old setting returns at the end of the test.
  const ScopedEnv no_ffprobe("CORVANTIQUE_FFPROBE", (dir.path() / "no-such-ffprobe").c_str());
  const auto without = probe_file(mkv);
  // A missing ffprobe is a refusal, not an error, and the container found by signature is kept.
  expect_no_error(without);
  EXPECT_FALSE(without.sample_rate);
  EXPECT_EQ(
      without.probe_data,
      R"({"container":"matroska","refused":"`ffprobe` не найден: укажите CORVANTIQUE_FFPROBE, положите бинарник в папку ffmpeg рядом с программой или в PATH","route":"ffprobe","source":"signature"})");
}

TEST_F(ProbeDriver, NativeClassNeverStartsFfprobe) {
  // A Matroska file named .flac: the tag reader cannot read it, and class
  // Native keeps ffprobe out.
  const auto mkv = ffmpeg_tone(dir / "tone.mkv", {"-c:a", "pcm_s16le"});
  std::filesystem::copy_file(mkv, dir / "tone.flac");
  const auto o = probe_file(dir / "tone.flac");
  // Ffprobe is not tried here, so there is no "refused" text as there is when it is missing. The
  // signature still names the route.
  EXPECT_EQ(o.probe_data, R"({"container":"matroska","route":"ffprobe","source":"signature"})");
  EXPECT_FALSE(o.sample_rate);
}

// WAV with 64-bit sizes and FLAC in Ogg are formats the decoders play but
// the tag reader does not read: their facts come from ffprobe.
TEST_F(ProbeDriver, Rf64AndOggFlacTakeTheFfprobeFallback) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* container;
    const char* codec;
  };
  // "-rf64 always" forces the header with 64-bit sizes even on a one-second file, and "-f ogg"
  // sets the container whatever the extension is.
  const Case cases[] = {
      {"big.wav", {"-rf64", "always", "-c:a", "pcm_s24le"}, "wav", "pcm_s24le"},
      {"flac.oga", {"-c:a", "flac", "-f", "ogg"}, "ogg", "flac"},
      {"flac.ogg", {"-c:a", "flac", "-f", "ogg"}, "ogg", "flac"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // No slack is given: both formats are lossless, so the 44100 samples must come out as exactly
    // 1000 ms.
    expect_tone(probe_file(ffmpeg_tone(dir / c.name, c.args)), c.container, c.codec, 1, 0);
  }
}

// FLAC in Ogg: ffprobe reports its depth only as the raw one, beside a
// bits_per_sample of 0.
TEST_F(ProbeDriver, OggFlacKeepsItsBitDepth) {
  if (!fx::have("flac")) GTEST_SKIP() << "flac missing";
  for (const std::uint16_t bits : {16, 24}) {
    SCOPED_TRACE(bits);
    // One second of silence at each depth: 176400 bytes for 16 bits and 264600 for 24.
    const auto wav = write("src" + std::to_string(bits) + ".wav", pcm_wav(44100, bits, 2, 44100 * 2 * bits / 8));
    const auto oga = dir / ("depth" + std::to_string(bits) + ".oga");
    ASSERT_TRUE(fx::shell("flac -s -f --ogg -T TITLE=Deep -o '" + oga.string() + "' '" + wav.string() + "'"));
    const auto o = probe_file(oga);
    expect_no_error(o);
    EXPECT_EQ(o.codec, "flac");
    EXPECT_EQ(o.bit_depth, std::optional<std::uint64_t>(bits));
    EXPECT_EQ(o.tag_facts.title, "Deep");
  }
  // ffmpeg's own FLAC in Ogg keeps its tags too.
  const auto oga = dir / "ffmpeg.oga";
  ASSERT_TRUE(
      fx::shell("ffmpeg -hide_banner -loglevel error -y -f lavfi -i sine=duration=1 -c:a flac -sample_fmt s32 "
                "-f ogg -metadata title=Ogged -metadata album=Flac '" +
                oga.string() + "'"));
  const auto o = probe_file(oga);
  expect_no_error(o);
  // ffmpeg's FLAC encoder takes 24-bit audio in 32-bit samples, so "s32" above ends up as a depth
  // of 24.
  EXPECT_EQ(o.bit_depth, std::optional<std::uint64_t>(24));
  EXPECT_EQ(o.tag_facts.title, "Ogged");
  EXPECT_EQ(o.tag_facts.album, "Flac");
}

// A file whose path passes the system's limit (the walk lists such trees)
// is read like any other, ffprobe's fallback included.
TEST_F(ProbeDriver, AFilePastThePathLimitIsRead) {
  const auto wav = pcm_wav(44100, 16, 2, 44100 * 4);
  // ffmpeg writes to an ordinary short path. Its bytes are then stored again in the deep tree, so
  // only the probe has to cope with the long one.
  const auto made = dir / "made64.wav";
  ASSERT_TRUE(
      fx::shell("ffmpeg -hide_banner -loglevel error -y -f lavfi -i sine=sample_rate=44100:duration=1 -rf64 "
                "always -c:a pcm_s16le '" +
                made.string() + "'"));
  const auto rf64 = fx::read_file(made);
  // The plain WAV exercises the tag reader on a long path, and the RF64 file exercises the ffprobe
  // fallback.
  for (const auto& [name, bytes] : {std::pair<std::string, Bytes>{"deep.wav", wav}, {"deep64.wav", rf64}}) {
    SCOPED_TRACE(name);
    // 25 folders with names of 200 characters pass 5000 characters, more than the 4096 that Linux
    // allows in one path. The first six letters give each file its own tree: "deep.w" and
    // "deep64".
    const auto relative = fixture_gen::write_deep_file(dir / name.substr(0, 6), std::string(200, 'n'), 25, name, bytes);
    ASSERT_TRUE(relative);
    const auto o = probe_file(dir / name.substr(0, 6) / *relative);
    expect_no_error(o);
    EXPECT_EQ(o.sample_rate, 44100u);
    EXPECT_NEAR(static_cast<double>(o.duration_ms.value_or(0)), 1000.0, 5.0);
  }
}

// A FLAC stream that starts at a frame (no mark, no STREAMINFO): its facts
// come from the frame headers, whatever its name says. A stream cut out of
// the middle of another counts from its own first frame.
TEST_F(ProbeDriver, FlacFromAFrame) {
  if (!fx::have("flac")) GTEST_SKIP() << "flac missing";
  struct Case {
    const char* name;
    std::uint16_t channels;
    std::uint32_t seconds;
    const char* options;
    std::uint64_t cut_frame;  // 0: the stream's own first frame
    std::uint64_t duration_ms;
  };
  // The fixed block size in the second row makes the start of frame 300 a known sample. 60 seconds
  // are 2,646,000 samples, and taking off 300 * 4096 = 1,228,800 leaves 1,417,200, which is 32136
  // ms.
  const Case cases[] = {
      {"whole", 2, 3, "", 0, 3000},
      // 2,646,000 samples less 300 frames of 4096.
      {"cut at frame 300", 1, 60, "-b 4096", 300, 1417200 * 1000 / 44100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto wav = write("src.wav", pcm_wav(44100, 16, c.channels, 44100 * 2 * c.channels * c.seconds));
    const auto whole = dir / "whole.flac";
    ASSERT_TRUE(
        fx::shell(std::string("flac -s -f ") + c.options + " -o '" + whole.string() + "' '" + wav.string() + "'"));
    const auto bytes = fx::read_file(whole);
    std::size_t at = 4;  // past "fLaC", then every metadata block
    // A metadata block has a 4-byte header: the top bit of its first byte marks the last block,
    // and the other three bytes are the body's length, high byte first. A body of 34 bytes moves
    // the position by 38. The loop ends at the first audio frame.
    for (bool last = false; !last;) {
      last = (bytes[at] & 0x80) != 0;
      at += 4 + ((std::size_t{bytes[at + 1]} << 16) | (std::size_t{bytes[at + 2]} << 8) | bytes[at + 3]);
    }
    // Frame 300 is coded as 0xC4 0xAC: 300 >> 6 is 4, and the low six bits are 44. The two-byte
    // form holds 128 to 2047, so a cut frame outside that range needs another head.
    if (c.cut_frame > 0) {
      // The frame's header: sync, 4096 samples at 44.1 kHz, mono 16-bit,
      // then its number in two UTF-8-style bytes.
      const Bytes head{0xFF,
                       0xF8,
                       0xC9,
                       0x08,
                       static_cast<std::uint8_t>(0xC0 | (c.cut_frame >> 6)),
                       static_cast<std::uint8_t>(0x80 | (c.cut_frame & 0x3F))};
      // The search starts behind the metadata, so bytes in there cannot be taken for a frame.
      const auto found = std::search(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.end(), head.begin(),
                                     head.end());
      // Without a match the position would be the end of the file, and the stream written below
      // would be empty.
      ASSERT_NE(found, bytes.end());
      at = static_cast<std::size_t>(found - bytes.begin());
    }
    const Bytes frames(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.end());
    for (const char* name : {"frames.flac", "frames.aac"}) {
      SCOPED_TRACE(name);
      const auto o = probe_file(write(name, frames));
      expect_no_error(o);
      EXPECT_EQ(o.container, "flac");
      EXPECT_EQ(o.codec, "flac");
      EXPECT_EQ(o.sample_rate, 44100u);
      EXPECT_EQ(o.channels, c.channels);
      EXPECT_EQ(o.bit_depth, 16u);
      EXPECT_EQ(o.duration_ms, c.duration_ms);
    }
  }
}

// Formats whose tags or codec the probe once left out: WMA's tags (ASF),
// Matroska's tags (read by ffprobe), and the codec inside MP4 (AAC and ALAC
// look the same from outside).
TEST_F(ProbeDriver, TagsAndCodecsOfLessCommonFormats) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* container;
    const char* codec;
    std::uint64_t channels;
    bool tagged;
  };
  const std::vector<std::string> tags{"-metadata", "title=Tagged Title", "-metadata", "artist=Tagged Artist",
                                      "-metadata", "album=Tagged Album", "-metadata", "track=3"};
  // The tags are added after the codec options, so they still stand before the output path that
  // ffmpeg_tone puts last, and ffmpeg applies them to the output.
  const auto with_tags = [&](std::vector<std::string> args) {
    args.insert(args.end(), tags.begin(), tags.end());
    return args;
  };
  // The generated tone is mono, so "-ac 2" is what makes the stereo row stereo. It shows that the
  // channel count is read from the stream and not fixed at 1.
  const Case cases[] = {
      {"t.wma", with_tags({"-c:a", "wmav2"}), "asf", "wmav2", 1, true},
      {"t.mka", with_tags({"-c:a", "pcm_s16le"}), "matroska", "pcm_s16le", 1, true},
      // Mono: an MP4 sample entry says 2 channels whatever an AAC stream holds.
      {"aac.m4a", {"-c:a", "aac"}, "mp4", "aac", 1, false},
      {"stereo aac.m4a", {"-c:a", "aac", "-ac", "2"}, "mp4", "aac", 2, false},
      {"alac.m4a", {"-c:a", "alac"}, "mp4", "alac", 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto o = probe_file(ffmpeg_tone(dir / c.name, c.args));
    // Lossy codecs pad the audio to whole frames, and an AAC frame of 1024 samples lasts 23 ms, so
    // the length may be off by a little.
    expect_tone(o, c.container, c.codec, c.channels, 50);
    if (!c.tagged) continue;
    EXPECT_TRUE(o.tags_read);
    EXPECT_EQ(o.tag_facts.title, "Tagged Title");
    EXPECT_EQ(o.tag_facts.artist, "Tagged Artist");
    EXPECT_EQ(o.tag_facts.album, "Tagged Album");
    EXPECT_EQ(o.tag_facts.track_number, 3u);
  }
}

// A WAV past 4 GiB (RF64) holds its lengths in the ds64 chunk; the tag reader
// reads the 32-bit fields, which say 4 GiB. A sparse file: the samples are
// a hole.
TEST_F(ProbeDriver, Rf64PastFourGibGetsItsWholeLength) {
  using probe_test::put_le;
  constexpr std::uint64_t kRate = 192000, kChannels = 2, kBytes = 3;
  // 7200 seconds of 192000 frames with 6 bytes each are 8,294,400,000 bytes, well past the
  // 4,294,967,295 that a 32-bit field can hold. The 64-bit constants keep the product from
  // wrapping.
  constexpr std::uint64_t kData = 2 * 3600 * kRate * kChannels * kBytes;  // two hours
  Bytes b;
  probe_test::put_text(b, "RF64");
  // All ones in a 32-bit size field means that the real size is in the ds64 chunk. The data chunk
  // below does the same.
  put_le(b, 0xFFFFFFFFu, 4);
  probe_test::put_text(b, "WAVEds64");
  // The chunk's body: three 8-byte numbers and a 4-byte count of table entries.
  put_le(b, 28, 4);
  // 72 is what follows this size field besides the samples: 4 bytes of "WAVE", 36 of ds64, 24 of
  // fmt and 8 of the data chunk's header.
  put_le(b, kData + 72, 8);
  put_le(b, kData, 8);
  // The number of frames, 1,382,400,000.
  put_le(b, kData / (kChannels * kBytes), 8);
  // No table of further chunk sizes follows.
  put_le(b, 0, 4);
  probe_test::put_text(b, "fmt ");
  put_le(b, 16, 4);
  put_le(b, 1, 2);
  put_le(b, kChannels, 2);
  put_le(b, kRate, 4);
  put_le(b, kRate * kChannels * kBytes, 4);
  put_le(b, kChannels * kBytes, 2);
  put_le(b, kBytes * 8, 2);
  probe_test::put_text(b, "data");
  put_le(b, 0xFFFFFFFFu, 4);
  fixture_gen::SparseFile file;
  file.put(0, b);
  // The file gets its full length without the samples being written, so the length in the header
  // agrees with the size on disk.
  file.set_size(b.size() + kData);
  const auto path = dir / "long.wav";
  ASSERT_TRUE(file.write(path));

  const auto o = probe_file(path);
  expect_no_error(o);
  EXPECT_EQ(o.container, "wav");
  EXPECT_EQ(o.codec, "pcm_s24le");
  EXPECT_EQ(o.sample_rate, kRate);
  EXPECT_EQ(o.bit_depth, 24u);
  EXPECT_EQ(o.duration_ms, 2u * 3600 * 1000);
}

// A file cut short (an interrupted copy) reports what it holds, not the
// length its header announces.
TEST_F(ProbeDriver, TruncatedMp3ReportsWhatItHolds) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
  };
  // ffmpeg writes the number of frames into the first frame of an MP3. Cutting the file leaves
  // that number as it was, so it can no longer be trusted for the length.
  const Case cases[] = {
      {"cbr.mp3", {"-c:a", "libmp3lame", "-b:a", "128k"}},
      {"vbr.mp3", {"-c:a", "libmp3lame", "-q:a", "4"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // ffmpeg_tone makes one second only. Ten seconds leave enough audio for the cut to stand out
    // from the tolerance.
    std::vector<std::string> args{
        "-v", "error", "-nostdin", "-f", "lavfi", "-i", "sine=frequency=440:duration=10:sample_rate=44100"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto path = dir / c.name;
    args.push_back(path.string());
    platform::process::Options options;
    options.out = platform::process::Sink::null();
    options.err = platform::process::Sink::null();
    auto child = platform::process::spawn("ffmpeg", args, options);
    ASSERT_TRUE(child);
    ASSERT_EQ(child->wait().value_or(-1), 0);
    const auto whole = probe_file(path);
    ASSERT_TRUE(whole.duration_ms);
    EXPECT_NEAR(static_cast<double>(*whole.duration_ms), 10000.0, 200.0);

    // Keeps the first four tenths of the bytes, the head included. The multiplication comes first,
    // since 4 / 10 on its own is 0 in integers.
    std::filesystem::resize_file(path, std::filesystem::file_size(path) * 4 / 10);
    const auto cut = probe_file(path);
    expect_no_error(cut);
    ASSERT_TRUE(cut.duration_ms);
    // Four tenths of ten seconds. At a variable bit rate bytes and time are only roughly in
    // proportion, so the tolerance is wider than for the whole file.
    EXPECT_NEAR(static_cast<double>(*cut.duration_ms), 4000.0, 500.0);
  }
}

TEST_F(ProbeDriver, IsoDataImage) {
  // 600 sectors of 2048 bytes reach beyond sector 510, where the SACD contents are looked for, so
  // the refusal comes from what the sector holds and not from a short file.
  Bytes iso(600 * 2048, 0);
  // The literal is split because a hex escape takes all hex digits that follow: written in one
  // piece, the C, D, 0, 0 and 1 would belong to the first escape.
  const std::string descriptor =
      "\x01"
      "CD001\x01";
  // Byte 32768 is sector 16, where the volume descriptors of ISO 9660 begin: a type byte of 1,
  // "CD001" and version 1.
  std::copy(descriptor.begin(), descriptor.end(), iso.begin() + 32768);
  const auto o = probe_file(write("data.iso", iso));
  expect_no_error(o);
  EXPECT_EQ(o.container, "iso");
  EXPECT_EQ(
      o.probe_data,
      R"({"container":"iso","refused":"ISO 9660 без каталога SACD: сектор 510: ожидалось SACDMTOC, ни в одной раскладке секторов его нет","route":"sacd-image","source":"signature"})");

  const auto other = probe_file(write("junk.iso", Bytes(600 * 2048, 0)));
  // Only the start of the refusal is compared. It tells this file, which has no descriptor either,
  // from the data image above.
  EXPECT_TRUE(other.probe_data->find(R"("refused":"ни SACD-образа, ни ISO 9660: )") != std::string::npos)
      << *other.probe_data;
}

TEST_F(ProbeDriver, SacdImage) {
  ASSERT_TRUE(fixture_gen::sacd::write(fixture_gen::sacd::typical(), dir / "disc.iso"));
  const auto o = probe_file(dir / "disc.iso");
  expect_no_error(o);
  EXPECT_EQ(o.container, "sacd");
  EXPECT_EQ(o.codec, "dsd");
  EXPECT_EQ(o.sample_rate, 2822400u);
  EXPECT_EQ(o.channels, 2u);
  EXPECT_EQ(o.bitrate_bps, 5644800u);
  // An SACD counts 75 frames a second, so the 2250 frames of three tracks are 30 seconds.
  EXPECT_EQ(o.duration_ms, 30000u);
  // Each track's start_frame is the sum of the lengths before it: 0, 750 and 1500. The numbers and
  // titles come from the disc image, so this one file yields facts for several tracks.
  EXPECT_EQ(
      o.probe_data,
      R"({"album_artist":"Album Artist","album_catalog":"ALB-0001","album_title":"Album",)"
      R"("areas":[{"channels":2,"end_lsn":11500,"format":"plain-dsd-3v14","multichannel":false,"start_lsn":1000,"tracks":3}],)"
      R"("bit_depth":1,"codec":"dsd","container":"sacd","date":"2003-05-09","disc_catalog":"DSC-0001",)"
      R"("dsd_rate_hz":2822400,"frames":2250,"hybrid":true,"route":"sacd-image","source":"sacd",)"
      R"("tracks":[{"frames":750,"number":1,"start_frame":0,"title":"Track 1"},)"
      R"({"frames":750,"number":2,"start_frame":750,"title":"Track 2"},)"
      R"({"frames":750,"number":3,"start_frame":1500,"title":"Track 3"}]})");
}

}  // namespace
