// Files made here (sox, flac/metaflac, ffmpeg and our own tag blocks) read
// end to end: type, properties, tag kinds in order, generic names and facts.

#include <algorithm>

#include <gtest/gtest.h>

#include <mp4file.h>

#include <nlohmann/json.hpp>

#include "fixture_gen/dsf.hpp"
#include "fixture_gen/temp_dir.hpp"
#include "scanner/probe/tag_facts.hpp"
#include "scanner/tags/opening.hpp"
#include "tag_fixtures.hpp"

namespace fs = std::filesystem;
namespace fx = tag_fixtures;
namespace opening = scanner::opening;
namespace probe = scanner::probe;
namespace tags = scanner::tags;
using tags::FileType;

namespace {

// The recording and artist identifiers differ, so a mix-up of the two fields shows.
const std::string kTrackId = "0383dadf-2a4e-4d10-a46a-e9e041da8eb3";
const std::string kArtistId = "b10bbbfc-cf9e-42e0-be17-e2c3e1d2600d";
// Begins like a PNG but holds no picture; the tests compare the bytes that come back and do not
// decode them.
const fx::Bytes kPng = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 0};

// GoogleTest makes a new fixture object for each test, so each has its own dir_ and file names
// need to be unique within one test only.
class TagTable : public testing::Test {
 protected:
  // A machine without the tools skips the suite instead of failing it. GTEST_SKIP returns at once,
  // so just the first missing tool is named.
  static void SetUpTestSuite() {
    for (const char* tool : {"sox", "metaflac", "ffmpeg"})
      if (!fx::have(tool)) GTEST_SKIP() << tool << " missing";
  }

  // Makes one second of a 440 Hz tone from no input, which is where the 1000 ms in the duration
  // checks come from. The path goes to the shell in single quotes, so a name must not contain one.
  fs::path sox(const std::string& name, const std::string& format = "-r 44100 -b 16 -c 2") {
    const auto path = dir_ / name;
    // EXPECT and not ASSERT, because ASSERT cannot be used in a function that returns a value.
    // After a failure the path is still returned and the test goes on.
    EXPECT_TRUE(fx::shell("sox -n " + format + " '" + path.string() + "' synth 1 sine 440"));
    return path;
  }

  // ffmpeg from a sox tone, with extra arguments (codec, metadata).
  fs::path ffmpeg(const std::string& name, const std::string& args) {
    // The "src-" prefix keeps input and output apart when the wanted file is itself a WAV: "e.wav"
    // is made from "src-e.wav.wav".
    const auto wav = sox("src-" + name + ".wav");
    const auto path = dir_ / name;
    // The -y switch overwrites an existing file without asking, which a test that makes the same
    // name several times depends on.
    EXPECT_TRUE(fx::shell("ffmpeg -hide_banner -loglevel error -y -i '" + wav.string() + "' " + args + " '" +
                          path.string() + "'"));
    return path;
  }

  // Gives the kinds in the order the reader stored them. TagFacts::tag_types has the order of the
  // walk instead, and the two can differ.
  static std::vector<std::string> kinds(const tags::TaggedFile& f) {
    std::vector<std::string> out;
    for (const auto& t : f.tags) out.emplace_back(tags::kind_name(t.kind));
    return out;
  }

  // Looks for one exact pair anywhere in the list; position and repeats do not matter here.
  static bool has_pair(const probe::TagFacts& f, const std::string& name, const std::string& text) {
    for (const auto& p : f.tag_pairs)
      if (p.first == name && p.second == text) return true;
    return false;
  }

  fixture_gen::TempDir dir_{"tags-table"};
};

}  // namespace

// Both tags fill the same fields with different values, so each fact shows which tag decided it.
TEST_F(TagTable, FlacWithVorbisCommentAndLeadingId3) {
  const auto path = sox("a.flac");
  // The tags are added to what sox wrote, so its own comment "Processed by SoX" stays and appears
  // in the JSON below. The album gain literal is split after \x92 because the following 6 is a hex
  // digit.
  ASSERT_TRUE(
      fx::shell("metaflac --set-tag='TITLE= \t' --set-tag='ARTIST=Vorbis Artist' "
                "--set-tag='ALBUM=Vorbis Album' --set-tag=TRACKNUMBER=3 --set-tag=TRACKTOTAL=12 "
                "--set-tag=DISCNUMBER=1/2 --set-tag=DATE=2004 --set-tag='REPLAYGAIN_TRACK_GAIN=-7.50 dB' "
                "--set-tag=REPLAYGAIN_TRACK_PEAK=0.988 --set-tag='REPLAYGAIN_ALBUM_GAIN=\xE2\x88\x92"
                "6,20 dB' "
                "--set-tag=MUSICBRAINZ_TRACKID=" +
                kTrackId +
                " --set-tag=COMPILATION=maybe "
                "--set-tag=ORGANIZATION=Lbl --set-tag=MOVEMENT=2/4 --set-tag=MOVEMENTNAME=Allegro "
                "--set-tag='WORK=Symphony No. 1' --set-tag='LYRICS=la la' --set-tag=ISRC=XX0000000001 '" +
                path.string() + "'"));
  // The ID3v2 title and compilation flag are there to win, since Vorbis has nothing usable for
  // them. The artist and the track number 0 are there to lose.
  fx::prepend(path, fx::id3v2({fx::text_frame("TIT2", {"Id3 Title"}), fx::text_frame("TPE1", {"Id3 Artist"}),
                               fx::text_frame("TRCK", {"0"}), fx::text_frame("TCMP", {"1"})}));

  const auto file = opening::open_tagged_checked(path);
  ASSERT_TRUE(file) << file.error().message;
  EXPECT_EQ(file->type, FileType::Flac);
  EXPECT_EQ(kinds(*file), (std::vector<std::string>{"id3v2", "vorbis"}));  // the reader's order
  EXPECT_EQ(file->properties.sample_rate, 44100u);
  EXPECT_EQ(file->properties.bit_depth, 16u);
  EXPECT_EQ(file->properties.channels, 2u);
  // Exact, because FLAC is lossless and stores its sample count: 44100 samples at 44100 Hz.
  EXPECT_EQ(file->properties.duration_ms, 1000u);

  const auto f = probe::read_tag_facts(*file);
  EXPECT_EQ(f.tag_types, (std::vector<std::string>{"vorbis", "id3v2"}));
  EXPECT_EQ(f.title, "Id3 Title");  // the Vorbis title is white space only
  EXPECT_EQ(f.artist, "Vorbis Artist");
  EXPECT_EQ(f.album, "Vorbis Album");
  EXPECT_EQ(f.track_number, 3u);
  EXPECT_EQ(f.track_total, 12u);
  // "1/2" is split while the tag is read, so the JSON below has "1" and "2" as separate items.
  // MOVEMENT=2/4 stays whole as an item and is cut only when the fact is made.
  EXPECT_EQ(f.disc_number, 1u);
  EXPECT_EQ(f.disc_total, 2u);
  EXPECT_EQ(f.date, "2004");
  EXPECT_EQ(f.label, "Lbl");
  EXPECT_EQ(f.work, "Symphony No. 1");
  EXPECT_EQ(f.movement, "Allegro");
  EXPECT_EQ(f.movement_number, 2);
  EXPECT_EQ(f.compilation, true);  // "maybe" in Vorbis, "1" in ID3v2
  EXPECT_EQ(f.mb_recording_id, kTrackId);
  // value_or(0) turns a missing fact into a plain mismatch instead of a read of an empty optional;
  // it works because no expected value is 0.
  EXPECT_FLOAT_EQ(f.rg_track_gain_db.value_or(0), -7.5f);
  EXPECT_FLOAT_EQ(f.rg_track_peak.value_or(0), 0.988f);
  EXPECT_FLOAT_EQ(f.rg_album_gain_db.value_or(0), -6.2f);
  // The walk is Vorbis, then ID3v2, and the last pair of a name wins in JSON. So TrackArtist,
  // TrackNumber and TrackTitle come from ID3v2 here, even where the facts above took the Vorbis
  // value.
  EXPECT_EQ(
      probe::tag_pairs_to_json(f.tag_pairs).dump(),
      "{\"AlbumTitle\":\"Vorbis Album\",\"Comment\":\"Processed by SoX\",\"DiscNumber\":\"1\",\"DiscTotal\":\"2\",\"FlagCompilation\":\"1\","
      "\"Isrc\":\"XX0000000001\",\"Label\":\"Lbl\",\"Lyrics\":\"la la\",\"Movement\":\"Allegro\","
      "\"MovementNumber\":\"2/4\",\"MusicBrainzRecordingId\":\"" +
          kTrackId +
          "\","
          "\"RecordingDate\":\"2004\",\"ReplayGainAlbumGain\":\"\xE2\x88\x92"
          "6,20 dB\","
          "\"ReplayGainTrackGain\":\"-7.50 dB\",\"ReplayGainTrackPeak\":\"0.988\",\"TrackArtist\":\"Id3 Artist\","
          "\"TrackNumber\":\"0\",\"TrackTitle\":\"Id3 Title\",\"TrackTotal\":\"12\",\"Work\":\"Symphony No. 1\"}");
  EXPECT_TRUE(has_pair(f, "TrackTitle", " \t"));  // pairs keep the stored text
  EXPECT_TRUE(has_pair(f, "TrackArtist", "Vorbis Artist"));
}

// Three tags in one file: ID3v2 in front, APE and then ID3v1 at the end. Each lacks or spoils
// something that a later one supplies.
TEST_F(TagTable, Mp3WithId3v23ApeAndId3v1) {
  // Keeps ffmpeg from writing tags or a Xing header of its own, so the file has just the tags
  // added below.
  const auto path = ffmpeg("b.mp3", "-c:a libmp3lame -id3v2_version 0 -write_id3v1 0 -write_xing 0");
  fx::prepend(path, fx::id3v2({fx::text_frame("TIT2", {"Заголовок"}, 3), fx::text_frame("TPE1", {"Mp3 Artist"}, 3),
                               fx::text_frame("TRCK", {"0/9"}, 3), fx::text_frame("TPOS", {"2/3"}, 3),
                               fx::text_frame("TYER", {"1999"}, 3), fx::text_frame("TPUB", {"Pub House"}, 3),
                               fx::text_frame("TCON", {"(17)"}, 3), fx::text_frame("TEXT", {"Words By"}, 3),
                               fx::txxx("MusicBrainz Artist Id", kArtistId, 3),
                               fx::txxx("replaygain_track_gain", "+1.25 dB", 3), fx::txxx("CATALOGNUMBER", "CAT-1", 3),
                               fx::txxx("Unmapped Thing", "ignored", 3), fx::ufid("http://musicbrainz.org", kTrackId),
                               fx::uslt("la la", 3), fx::comm("", "a comment", 3), fx::comm("iTunNORM", "x", 3),
                               fx::url_frame("WOAR", "https://artist.example/"), fx::apic("image/png", 3, kPng, 3)},
                              3, 64));
  // A binary APE picture is a file name, a zero byte and the image. The explicit length 6 keeps
  // that zero: five characters of "c.png" and the terminator.
  fx::append(path, fx::ape_tag({{"Track", "7"},
                                {"Artist", "Ape Artist"},
                                {"Album Artist", "Ape AA"},
                                {"Cover Art (Front)", std::string("c.png\0", 6) + std::string(kPng.begin(), kPng.end()),
                                 fx::ApeItem::Type::Binary}}));
  // ID3v1 is found by its place, the last 128 bytes of a file, so it has to be appended after the
  // APE tag.
  fx::append(path, fx::id3v1("V1 Title", "V1 Artist", "V1 Album", "1998", 5, 17));

  const auto file = opening::open_tagged_checked(path);
  ASSERT_TRUE(file) << file.error().message;
  EXPECT_EQ(file->type, FileType::Mpeg);
  EXPECT_EQ(kinds(*file), (std::vector<std::string>{"id3v2", "ape", "id3v1"}));
  EXPECT_EQ(file->properties.sample_rate, 44100u);
  EXPECT_EQ(file->properties.channels, 2u);
  ASSERT_EQ(file->tags[0].pictures.size(), 1u);
  EXPECT_EQ(file->tags[0].pictures[0].mime_type, "image/png");
  EXPECT_EQ(file->tags[0].pictures[0].data, kPng);
  ASSERT_EQ(file->tags[1].pictures.size(), 1u);
  // Equal to kPng, so the name and its zero byte have been removed from the APE value.
  EXPECT_EQ(file->tags[1].pictures[0].data, kPng);

  const auto f = probe::read_tag_facts(*file);
  EXPECT_EQ(f.tag_types, (std::vector<std::string>{"id3v2", "ape", "id3v1"}));
  EXPECT_EQ(f.title, "Заголовок");
  EXPECT_EQ(f.artist, "Mp3 Artist");
  EXPECT_EQ(f.album_artist, "Ape AA");
  // Neither ID3v2 nor APE has an album, so the walk reaches the third tag.
  EXPECT_EQ(f.album, "V1 Album");
  EXPECT_EQ(f.track_number, 7u);  // 0 in ID3v2
  // "0/9" is split into 0 and 9. The 0 is passed over for APE's 7 but the 9 is kept, so a number
  // and its total can come from different tags.
  EXPECT_EQ(f.track_total, 9u);
  EXPECT_EQ(f.disc_number, 2u);
  EXPECT_EQ(f.disc_total, 3u);
  EXPECT_EQ(f.date, "1999");
  // "(17)" refers to the numbered ID3v1 genre list, where 17 is Rock.
  EXPECT_EQ(f.genre, "Rock");
  EXPECT_EQ(f.publisher, "Pub House");
  // One TPUB frame fills both the publisher and the label.
  EXPECT_EQ(f.label, "Pub House");
  EXPECT_EQ(f.lyricist, "Words By");
  EXPECT_EQ(f.catalog_number, "CAT-1");
  EXPECT_EQ(f.mb_recording_id, kTrackId);
  EXPECT_EQ(f.mb_artist_id, kArtistId);
  EXPECT_FLOAT_EQ(f.rg_track_gain_db.value_or(0), 1.25f);
  EXPECT_TRUE(has_pair(f, "UnsyncLyrics", "la la"));
  EXPECT_TRUE(has_pair(f, "Comment", "a comment"));
  // The iTunNORM comment holds player data, not a remark, and must not turn up as a Comment.
  EXPECT_FALSE(has_pair(f, "Comment", "x"));
  EXPECT_TRUE(has_pair(f, "TrackArtistUrl", "https://artist.example/"));
  EXPECT_TRUE(has_pair(f, "TrackTitle", "V1 Title"));
  // The date fact is 1999 from ID3v2; the ID3v1 year is still kept as a pair.
  EXPECT_TRUE(has_pair(f, "Year", "1998"));
}

TEST_F(TagTable, Mp4AtomsWithFreeform) {
  const auto path = ffmpeg("c.m4a",
                           "-c:a aac -b:a 96k -metadata title='M4a Title' -metadata artist='M4a Artist' "
                           "-metadata album_artist='M4a AA' -metadata track=5/12 -metadata disc=1/2 "
                           "-metadata date=2010 -metadata genre=Jazz -metadata compilation=1 -metadata composer=Comp");
  {
    // ffmpeg writes no "----" atoms; the reader's own writer adds them.
    TagLib::MP4::File mp4(path.c_str());
    // The braces around this part close the TagLib file before the reader opens the same path.
    ASSERT_TRUE(mp4.isValid());
    auto* tag = mp4.tag();
    // A freeform item is named "----:mean:name", where the middle part is the namespace.
    tag->setItem("----:com.apple.iTunes:MusicBrainz Track Id", TagLib::StringList(TagLib::String(kTrackId)));
    tag->setItem("----:com.apple.iTunes:replaygain_album_peak", TagLib::StringList(TagLib::String("0.5")));
    tag->setItem("----:com.apple.iTunes:CONDUCTOR", TagLib::StringList(TagLib::String("Cond")));
    tag->setItem("----:com.apple.iTunes:LABEL", TagLib::StringList(TagLib::String("Mp4 Label")));
    // setItem changes the tag in memory; nothing reaches the file before save.
    ASSERT_TRUE(mp4.save());
  }
  const auto file = opening::open_tagged_checked(path);
  ASSERT_TRUE(file) << file.error().message;
  EXPECT_EQ(file->type, FileType::Mp4);
  EXPECT_EQ(kinds(*file), (std::vector<std::string>{"ilst"}));
  EXPECT_EQ(file->properties.sample_rate, 44100u);
  const auto f = probe::read_tag_facts(*file);
  EXPECT_EQ(f.title, "M4a Title");
  EXPECT_EQ(f.artist, "M4a Artist");
  EXPECT_EQ(f.album_artist, "M4a AA");
  EXPECT_EQ(f.track_number, 5u);
  // MP4 keeps number and total together in one atom, and both must come out.
  EXPECT_EQ(f.track_total, 12u);
  EXPECT_EQ(f.disc_number, 1u);
  EXPECT_EQ(f.disc_total, 2u);
  EXPECT_EQ(f.date, "2010");
  EXPECT_EQ(f.genre, "Jazz");
  EXPECT_EQ(f.composer, "Comp");
  EXPECT_EQ(f.compilation, true);
  EXPECT_EQ(f.conductor, "Cond");
  EXPECT_EQ(f.label, "Mp4 Label");
  EXPECT_EQ(f.mb_recording_id, kTrackId);
  EXPECT_FLOAT_EQ(f.rg_album_peak.value_or(0), 0.5f);
}

namespace mp4_atoms {

// MP4 integers are big-endian: 16 becomes 00 00 00 10.
fx::Bytes be32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
          static_cast<std::uint8_t>(v)};
}
// The size counts the 8 header bytes as well, so a 4-byte body gives a box of size 12. The type
// must be exactly four bytes, as nothing checks it here.
fx::Bytes box(const std::string& type, const fx::Bytes& body) {
  fx::Bytes out = be32(static_cast<std::uint32_t>(body.size() + 8));
  out.insert(out.end(), type.begin(), type.end());
  out.insert(out.end(), body.begin(), body.end());
  return out;
}
fx::Bytes cat(std::initializer_list<fx::Bytes> parts) {
  fx::Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
// One text item: an atom type of four Latin-1 bytes, or "----:mean:name".
fx::Bytes item(const std::string& key, const std::string& text) {
  // In an item's data box the first number is the value type, 1 for UTF-8 text, and the second the
  // locale, which is left at 0.
  const fx::Bytes data = box("data", cat({be32(1), be32(0), fx::text(text)}));
  // rfind with position 0 tests for the prefix without searching the rest of the key.
  if (key.rfind("----:", 0) != 0) return box(key, data);
  // For "----:com.apple.iTunes:WORK" the search starts behind the first colon and stops at 21.
  // That gives the mean "com.apple.iTunes", 16 characters from position 5, and the name "WORK". A
  // freeform key must therefore have its second colon.
  const auto colon = key.find(':', 5);
  // The mean and name boxes each begin with four version and flag bytes before their text.
  return box("----", cat({box("mean", cat({be32(0), fx::text(key.substr(5, colon - 5))})),
                          box("name", cat({be32(0), fx::text(key.substr(colon + 1))})), data}));
}

// Puts an ilst of our own, items in the given order, in the file's last
// top-level box, its moov (ffmpeg writes it after the media data, so no
// chunk offset moves).
void replace_ilst(const fs::path& path, const std::vector<std::pair<std::string, std::string>>& items) {
  // Works on the whole file in memory: find the moov, copy its children without the metadata, add
  // a new udta and write the file back.
  auto file = fx::read_file(path);
  std::size_t at = 0, moov = std::string::npos;
  while (at + 8 <= file.size()) {
    // Each top-level box begins with a 32-bit big-endian size, which leads from one box to the
    // next.
    const std::size_t size = (std::size_t{file[at]} << 24) | (std::size_t{file[at + 1]} << 16) |
                             (std::size_t{file[at + 2]} << 8) | file[at + 3];
    if (std::string(file.begin() + static_cast<long>(at) + 4, file.begin() + static_cast<long>(at) + 8) == "moov")
      moov = at;
    // Sizes 0 and 1 have special meanings in MP4 and do not lead to the next box. With 0 the loop
    // would also stand still. The check comes after the type test, so such a moov is still noted.
    if (size < 8) break;
    at += size;
  }
  ASSERT_NE(moov, std::string::npos);
  // Keep the moov's children but udta, then add ours.
  fx::Bytes children;
  // Children start right behind the 8-byte header of the moov. Since the moov is last, the end of
  // the file also ends the walk.
  std::size_t c = moov + 8;
  while (c + 8 <= file.size()) {
    const std::size_t size = (std::size_t{file[c]} << 24) | (std::size_t{file[c + 1]} << 16) |
                             (std::size_t{file[c + 2]} << 8) | file[c + 3];
    // A child that is too small or runs past the end stops the copy before any byte outside the
    // buffer is read.
    if (size < 8 || c + size > file.size()) break;
    // ffmpeg's own metadata sits in udta; copying it as well would leave two of them in the moov.
    if (std::string(file.begin() + static_cast<long>(c) + 4, file.begin() + static_cast<long>(c) + 8) != "udta")
      children.insert(children.end(), file.begin() + static_cast<long>(c), file.begin() + static_cast<long>(c + size));
    c += size;
  }
  fx::Bytes list;
  // The given order becomes the order in the file, which is what the test using this depends on.
  for (const auto& [key, text] : items) {
    const auto one = item(key, text);
    list.insert(list.end(), one.begin(), one.end());
  }
  // The handler type mdir marks the enclosing meta box as a list of iTunes-style items.
  const fx::Bytes hdlr = box("hdlr", cat({be32(0), be32(0), fx::text("mdirappl"), fx::Bytes(9, 0)}));
  // Here meta has four version and flag bytes before its children, unlike the udta around it.
  const fx::Bytes udta = box("udta", box("meta", cat({be32(0), hdlr, box("ilst", list)})));
  // Cuts the file at the old moov. The new one starts at the same offset, and box works out its
  // size afresh.
  file.resize(moov);
  const auto rebuilt = box("moov", cat({children, udta}));
  file.insert(file.end(), rebuilt.begin(), rebuilt.end());
  fx::write_file(path, file);
}

}  // namespace mp4_atoms

// MP4 items in the order the ilst holds them: the earlier of two items that
// give one fact wins, whatever their names sort to.
TEST_F(TagTable, Mp4ItemsKeepFileOrder) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> items;
    // A null work or label means the case says nothing about that fact.
    const char* work;
    const char* label;
  };
  // The first two cases swap the same two names, so neither a sort nor a fixed preference can pass
  // both. In the third, "org.example" would sort behind "com.apple.iTunes", yet it comes first in
  // the file and must win.
  const Case cases[] = {
      {{{"\xA9nam", "T"}, {"\xA9wrk", "Early"}, {"----:com.apple.iTunes:WORK", "Late"}}, "Early", nullptr},
      {{{"----:com.apple.iTunes:WORK", "Early"}, {"\xA9wrk", "Late"}}, "Early", nullptr},
      {{{"----:org.example:LABEL", "Early"}, {"----:com.apple.iTunes:LABEL", "Late"}}, nullptr, "Early"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(n);
    // The counter gives every case its own file and is raised only after the trace above has taken
    // its value. -map_metadata -1 leaves out the metadata of the source.
    const auto path = ffmpeg("order" + std::to_string(n++) + ".m4a", "-c:a aac -b:a 64k -map_metadata -1");
    mp4_atoms::replace_ilst(path, c.items);
    const auto file = opening::open_tagged_checked(path);
    ASSERT_TRUE(file) << file.error().message;
    ASSERT_EQ(kinds(*file), (std::vector<std::string>{"ilst"}));
    const auto f = probe::read_tag_facts(*file);
    if (c.work) {
      EXPECT_EQ(f.work, c.work);
    }
    if (c.label) {
      EXPECT_EQ(f.label, c.label);
    }
  }
}

// The same ffmpeg arguments go into three containers, which must give the same facts although
// WavPack stores them in an APE tag and the two Ogg files in Vorbis comments.
TEST_F(TagTable, OggOpusAndWavPack) {
  struct Case {
    const char* name;
    const char* args;
    FileType type;
    const char* kind;
  };
  const Case cases[] = {
      {"d.opus", "-c:a libopus", FileType::Opus, "vorbis"},
      {"d.ogg", "-c:a libvorbis", FileType::Vorbis, "vorbis"},
      {"d.wv", "-c:a wavpack", FileType::WavPack, "ape"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = ffmpeg(c.name, std::string(c.args) +
                                         " -metadata title='Ogg Title' -metadata artist='Ogg Artist' "
                                         "-metadata album_artist='Ogg AA' -metadata track=4 "
                                         "-metadata REPLAYGAIN_TRACK_PEAK=0.75");
    const auto file = opening::open_tagged_checked(path);
    ASSERT_TRUE(file) << file.error().message;
    EXPECT_EQ(file->type, c.type);
    const auto f = probe::read_tag_facts(*file);
    // Exactly one kind: a further tag with items would show up here.
    EXPECT_EQ(f.tag_types, (std::vector<std::string>{c.kind}));
    EXPECT_EQ(f.title, "Ogg Title");
    EXPECT_EQ(f.artist, "Ogg Artist");
    EXPECT_EQ(f.album_artist, "Ogg AA");
    EXPECT_EQ(f.track_number, 4u);
    EXPECT_FLOAT_EQ(f.rg_track_peak.value_or(0), 0.75f);
    EXPECT_EQ(file->properties.channels, 2u);
    // Opus and Vorbis code audio in blocks, so the length may miss the full second by a little.
    // value_or(0) makes a missing duration fail, as 0 is far outside the 30 ms.
    EXPECT_NEAR(static_cast<double>(file->properties.duration_ms.value_or(0)), 1000.0, 30.0);
  }
}

// Two spellings of one item: the one earlier in the file wins, whatever
// their names sort to.
TEST_F(TagTable, VorbisItemsKeepFileOrder) {
  struct Case {
    const char* name;
    const char* first;
    const char* second;
  };
  // A space sorts before a letter, so sorted names would put "ALBUM ARTIST" first and give "Late"
  // in the first, third and fourth cases. The second has the order reversed and catches a fixed
  // preference for the spelling without a space.
  const Case cases[] = {
      {"o1.flac", "ALBUMARTIST", "ALBUM ARTIST"},
      {"o2.flac", "ALBUM ARTIST", "ALBUMARTIST"},
      {"o3.opus", "ALBUMARTIST", "ALBUM ARTIST"},
      {"o4.ogg", "ALBUMARTIST", "ALBUM ARTIST"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = c.name;
    fs::path path;
    if (name.ends_with(".flac")) {
      path = sox(name);
      // Old tags are removed first, so the two spellings are the only items and stand in the order
      // given.
      ASSERT_TRUE(fx::shell(std::string("metaflac --remove-all-tags --set-tag='") + c.first + "=Early' --set-tag='" +
                            c.second + "=Late' '" + path.string() + "'"));
    } else {
      path = ffmpeg(name, std::string(name.ends_with(".opus") ? "-c:a libopus" : "-c:a libvorbis") +
                              " -map_metadata -1 -metadata '" + c.first + "=Early' -metadata '" + c.second + "=Late'");
    }
    const auto file = opening::open_tagged_checked(path);
    ASSERT_TRUE(file) << file.error().message;
    const auto f = probe::read_tag_facts(*file);
    EXPECT_EQ(f.album_artist, "Early");
    // Both spellings map to AlbumArtist, so the first such pair shows the order of the items
    // themselves, apart from the fact chosen from them.
    const auto first = std::find_if(f.tag_pairs.begin(), f.tag_pairs.end(),
                                    [](const auto& pair) { return pair.first == "AlbumArtist"; });
    // Stops before the iterator is dereferenced if there is no such pair.
    ASSERT_NE(first, f.tag_pairs.end());
    EXPECT_EQ(first->second, "Early");
  }
}

// A comment with bytes that are not UTF-8 (a tagger that wrote Latin-1)
// costs nothing but those bytes: every item stays, each bad byte a U+FFFD.
TEST_F(TagTable, VorbisCommentsWithInvalidUtf8KeepEveryItem) {
  const auto path = sox("latin1.flac");
  ASSERT_TRUE(
      fx::shell("metaflac --remove-all-tags --set-tag=TITLE=CafQQ --set-tag=ARTIST=ArtQQ --set-tag=ALBUM=Album '" +
                path.string() + "'"));
  // Same lengths, so every length field of the block stays right.
  auto bytes = fx::read_file(path);
  // Overwrites the first match in place. Both texts must have the same length: nothing checks it,
  // and a longer one would run into the bytes that follow.
  const auto swap = [&](std::string_view from, std::string_view to) {
    const auto at = std::search(bytes.begin(), bytes.end(), from.begin(), from.end());
    ASSERT_NE(at, bytes.end()) << from;
    std::copy(to.begin(), to.end(), at);
  };
  // 0xE9 is é in Latin-1, but in UTF-8 it starts a three-byte sequence, which the "!" does not
  // continue. Five bytes replace five.
  swap("CafQQ", "Caf\xE9!");
  swap("ArtQQ", "Art\xC3\x28");  // a lead byte followed by no continuation
  // FLAC metadata blocks carry no checksum, so the changed bytes do not make the file invalid.
  fx::write_file(path, bytes);

  const auto file = opening::open_tagged_checked(path);
  ASSERT_TRUE(file) << file.error().message;
  const auto f = probe::read_tag_facts(*file);
  EXPECT_EQ(f.tag_types, (std::vector<std::string>{"vorbis"}));
  EXPECT_EQ(f.title, "Caf\uFFFD!");
  // 0x28 is "(". It must survive as a character of its own and not be swallowed with the bad lead
  // byte before it.
  EXPECT_EQ(f.artist, "Art\uFFFD(");
  EXPECT_EQ(f.album, "Album");
}

TEST_F(TagTable, ApeItemsKeepFileOrder) {
  struct Case {
    const char* first;
    const char* second;
    // With ID3v1 at the very end, the APE tag no longer closes the file and has to be found in
    // front of it.
    bool id3v1_after;
  };
  // "Album Artist" sorts before "AlbumArtist", so sorted items would give "Late" in the first two
  // cases. The third swaps the names to rule out a preference for one spelling.
  const Case cases[] = {
      {"AlbumArtist", "Album Artist", false},
      {"AlbumArtist", "Album Artist", true},
      {"Album Artist", "AlbumArtist", true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.first) + (c.id3v1_after ? " before ID3v1" : ""));
    const auto path = ffmpeg("ape" + std::to_string(n++) + ".mp3", "-c:a libmp3lame -id3v2_version 0 -write_id3v1 0");
    // The title in front means the two album artists are not the first items of the tag.
    fx::append(path, fx::ape_tag({{"Title", "T"}, {c.first, "Early"}, {c.second, "Late"}}));
    if (c.id3v1_after) fx::append(path, fx::id3v1("V1 Title", "V1 Artist", "V1 Album", "1998", 5, 17));
    const auto file = opening::open_tagged_checked(path);
    ASSERT_TRUE(file) << file.error().message;
    EXPECT_EQ(probe::read_tag_facts(*file).album_artist, "Early");
  }
}

// Hostile tag sizes: every tag keeps at most kMaxTagItems items, the first
// ones in file order, and repeated pairs are kept once.
TEST_F(TagTable, HugeTagsAreCappedInFileOrder) {
  struct Case {
    const char* name;
    std::size_t items;  // written to the file
    bool repeated;      // all with one value
  };
  const Case cases[] = {
      {"many.flac", 100000, false},
      {"same.flac", 100000, true},
      {"many.wav", 20000, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = c.name;
    // Gives the text of comment i: "same" for a repeated case, otherwise "note 0", "note 1" and so
    // on, so a text tells its position in the file.
    const auto value = [&](std::size_t i) { return c.repeated ? std::string("same") : "note " + std::to_string(i); };
    fs::path path;
    if (name.ends_with(".flac")) {
      path = sox(name);
      // The tags go through a file because so many arguments would not fit on a command line.
      const auto list = dir_ / (name + ".tags");
      std::string lines = "TITLE=First\n";
      for (std::size_t i = 0; i < c.items; ++i) lines += "COMMENT=" + value(i) + "\n";
      fx::write_file(list, fx::text(lines));
      ASSERT_TRUE(
          fx::shell("metaflac --remove-all-tags --import-tags-from='" + list.string() + "' '" + path.string() + "'"));
    } else {
      path = sox(name);
      // A RIFF LIST chunk begins with its list type, here INFO, and the sub-chunks follow it
      // directly.
      fx::Bytes info = fx::text("INFO");
      const auto add = [&](const std::string& id, const std::string& text) {
        const auto sub = fx::chunk(id, fx::text(text), false);
        info.insert(info.end(), sub.begin(), sub.end());
      };
      add("INAM", "First");
      // The 90 extra characters are part of each WAV text and are added again in the expectations
      // below.
      for (std::size_t i = 0; i < c.items; ++i) add("ICMT", value(i) + std::string(90, 'x'));
      fx::add_chunks(path, {fx::chunk("LIST", info, false)});
    }
    const auto file = opening::open_tagged_checked(path);
    ASSERT_TRUE(file) << file.error().message;
    ASSERT_FALSE(file->tags.empty());
    const auto& items = file->tags.back().items;
    // Exactly the cap, also when all comments are equal: repeats are not merged among the items,
    // only among the pairs.
    ASSERT_EQ(items.size(), tags::kMaxTagItems);
    EXPECT_EQ(items.front().text, "First");
    EXPECT_EQ(items[1].text, value(0) + (name.ends_with(".wav") ? std::string(90, 'x') : ""));
    // Item 0 is the title, so item k holds value(k - 1), and the last one, at kMaxTagItems - 1,
    // holds value(kMaxTagItems - 2).
    EXPECT_EQ(items.back().text, value(tags::kMaxTagItems - 2) + (name.ends_with(".wav") ? std::string(90, 'x') : ""));
    const auto f = probe::read_tag_facts(*file);
    EXPECT_EQ(f.title, "First");
    // Equal comments shrink to one pair, which with the title makes 2. Different ones give a pair
    // for each item kept.
    EXPECT_EQ(f.tag_pairs.size(), c.repeated ? 2u : tags::kMaxTagItems);
  }
}

// A flood of one field never hides another: past the cap, every field
// still keeps its first value.
TEST_F(TagTable, EveryFieldKeepsItsFirstValuePastTheCap) {
  // Four fields with 1000 values each, one field after the other, so the later ones stand behind a
  // long run of others.
  const auto path = sox("floods.flac");
  std::string lines;
  // The number the same each time, the texts all different.
  for (int i = 0; i < 1000; ++i) lines += "TITLE=Title " + std::to_string(i) + "\n";
  // Repeats of one value must not crowd out other fields any more than different values do.
  for (int i = 0; i < 1000; ++i) lines += "TRACKNUMBER=7\n";
  for (const char* field : {"ALBUM=Album", "ARTIST=Artist"})
    for (int i = 0; i < 1000; ++i) lines += std::string(field) + " " + std::to_string(i) + "\n";
  const auto list = dir_ / "floods.tags";
  fx::write_file(list, fx::text(lines));
  ASSERT_TRUE(
      fx::shell("metaflac --remove-all-tags --import-tags-from='" + list.string() + "' '" + path.string() + "'"));
  const auto file = opening::open_tagged_checked(path);
  ASSERT_TRUE(file) << file.error().message;
  const auto f = probe::read_tag_facts(*file);
  // Each fact must be value 0 of its field: a later value would mean that the first one was
  // dropped.
  EXPECT_EQ(f.title, "Title 0");
  EXPECT_EQ(f.album, "Album 0");
  EXPECT_EQ(f.artist, "Artist 0");
  EXPECT_EQ(f.track_number, 7u);
  // The cap may be passed by at most one first value for each of the four fields, which is the 4
  // here.
  EXPECT_LE(file->tags.back().items.size(), tags::kMaxTagItems + 4);
}

TEST_F(TagTable, WavWithRiffInfoAndId3Chunk) {
  // ffmpeg stores these as a RIFF INFO list; the ID3 tag is added separately below.
  const auto path = ffmpeg("e.wav",
                           "-c:a pcm_s24le -metadata title='Info Title' -metadata artist='Info Artist' "
                           "-metadata album='Info Album' -metadata track=6");
  // Chunk names have four characters, hence the space in "id3 ". The tag has a title only, so the
  // other facts must come from INFO.
  fx::add_chunks(path, {fx::chunk("id3 ", fx::id3v2({fx::text_frame("TIT2", {"Wav Id3 Title"})}), false)});
  const auto file = opening::open_tagged_checked(path);
  ASSERT_TRUE(file) << file.error().message;
  EXPECT_EQ(file->type, FileType::Wav);
  // ID3v2 is listed first although its chunk was added after ffmpeg had written the INFO list.
  EXPECT_EQ(kinds(*file), (std::vector<std::string>{"id3v2", "riff_info"}));
  EXPECT_EQ(file->properties.bit_depth, 24u);
  const auto f = probe::read_tag_facts(*file);
  EXPECT_EQ(f.title, "Wav Id3 Title");
  EXPECT_EQ(f.artist, "Info Artist");
  EXPECT_EQ(f.album, "Info Album");
  EXPECT_EQ(f.track_number, 6u);
  // The title that lost is still kept among the pairs.
  EXPECT_TRUE(has_pair(f, "TrackTitle", "Info Title"));
}

TEST_F(TagTable, AiffTextChunks) {
  const auto path = sox("f.aiff", "-r 48000 -b 24 -c 2");
  // AIFF keeps each text in a chunk of its own, and ANNO may occur more than once. "(c) " is a
  // chunk name too, filled up to four characters with a space.
  fx::add_chunks(
      path, {fx::chunk("NAME", fx::text("Aiff Name"), true), fx::chunk("AUTH", fx::text("Bj\xF6rk"), true),  // Latin-1
             fx::chunk("ANNO", fx::text("note one"), true), fx::chunk("ANNO", fx::text("note two"), true),
             fx::chunk("(c) ", fx::text("2020 Someone"), true)});
  const auto file = opening::open_tagged_checked(path);
  ASSERT_TRUE(file) << file.error().message;
  EXPECT_EQ(file->type, FileType::Aiff);
  EXPECT_EQ(kinds(*file), (std::vector<std::string>{"aiff_text"}));
  EXPECT_EQ(file->properties.sample_rate, 48000u);
  EXPECT_EQ(file->properties.bit_depth, 24u);
  const auto f = probe::read_tag_facts(*file);
  EXPECT_EQ(f.tag_types, (std::vector<std::string>{"aiff_text"}));
  EXPECT_EQ(f.title, "Aiff Name");
  // 0xF6 followed by "r" is not valid UTF-8, so the text is read as Latin-1 and comes out as
  // UTF-8.
  EXPECT_EQ(f.artist, "Björk");
  EXPECT_TRUE(has_pair(f, "Comment", "note one"));
  // Both annotations are kept, not just the first or the last.
  EXPECT_TRUE(has_pair(f, "Comment", "note two"));
  EXPECT_TRUE(has_pair(f, "CopyrightMessage", "2020 Someone"));
}

// Chunk texts carry no encoding: only well-formed UTF-8 is kept as it is;
// anything else (surrogates and overlong forms included) is Latin-1, so no
// ill-formed byte reaches the tag facts.
TEST_F(TagTable, ChunkTextIsStrictUtf8ElseLatin1) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string text;
  };
  // In a refused text every byte from 0x80 up becomes its own two-byte character: ED A0 80 turns
  // into C3 AD, C2 A0, C2 80. That sequence would be the surrogate U+D800, E0 80 AF is a slash
  // spelled in three bytes, and F4 90 80 80 would be U+110000, one past the last code point.
  const Case cases[] = {
      {"utf-8", "Bj\xC3\xB6rk", "Bj\xC3\xB6rk"},
      {"latin-1", "Bj\xF6rk", "Bj\xC3\xB6rk"},
      {"surrogate", "a\xED\xA0\x80", "a\xC3\xAD\xC2\xA0\xC2\x80"},
      {"overlong", "a\xE0\x80\xAF", "a\xC3\xA0\xC2\x80\xC2\xAF"},
      {"past U+10FFFF", "a\xF4\x90\x80\x80", "a\xC3\xB4\xC2\x90\xC2\x80\xC2\x80"},
  };
  const auto path = sox("g.aiff", "-r 44100 -b 16 -c 1");
  std::vector<fx::Bytes> chunks;
  // All the texts go into one file, in the order of the cases, so a bad text must not affect its
  // neighbours either.
  for (const auto& c : cases) chunks.push_back(fx::chunk("ANNO", fx::text(c.bytes), true));
  fx::add_chunks(path, chunks);
  const auto file = opening::open_tagged_checked(path);
  ASSERT_TRUE(file) << file.error().message;
  ASSERT_EQ(kinds(*file), (std::vector<std::string>{"aiff_text"}));
  const auto& items = file->tags.front().items;
  // Checked before the loop, since item i is compared with case i and a lost chunk would shift the
  // rest.
  ASSERT_EQ(items.size(), std::size(cases));
  for (std::size_t i = 0; i < items.size(); ++i) EXPECT_EQ(items[i].text, cases[i].text) << cases[i].name;
}

TEST_F(TagTable, AdtsAacWithLeadingId3) {
  // A raw ADTS stream has no container around it, so the tag is simply put in front of the first
  // frame.
  const auto path = ffmpeg("g.aac", "-c:a aac -f adts");
  fx::prepend(path, fx::id3v2({fx::text_frame("TIT2", {"Aac Title"})}));
  const auto file = opening::open_tagged_checked(path);
  ASSERT_TRUE(file) << file.error().message;
  EXPECT_EQ(file->type, FileType::Aac);
  EXPECT_EQ(kinds(*file), (std::vector<std::string>{"id3v2"}));
  EXPECT_EQ(file->properties.sample_rate, 44100u);
  EXPECT_EQ(file->properties.channels, 2u);
  // An ADTS stream does not state its total length, and AAC frames have 1024 samples, about 23 ms
  // at 44.1 kHz. With the encoder's padding the result can be off by a few frames.
  EXPECT_NEAR(static_cast<double>(file->properties.duration_ms.value_or(0)), 1000.0, 60.0);
  EXPECT_EQ(probe::read_tag_facts(*file).title, "Aac Title");
}

TEST_F(TagTable, DsfThroughItsId3Block) {
  fixture_gen::dsf::Params with;
  // DSF has no tag format of its own; it carries a whole ID3v2 block, so the same builder serves
  // here.
  with.id3 = fx::id3v2({fx::text_frame("TIT2", {"Dsf Title"}), fx::txxx("REPLAYGAIN_TRACK_GAIN", "-3 dB")});
  const auto tagged = dir_ / "h.dsf";
  fixture_gen::dsf::write(with, tagged);
  const auto file = opening::open_tagged(tagged);
  ASSERT_TRUE(file);
  EXPECT_EQ(kinds(*file), (std::vector<std::string>{"id3v2"}));
  const auto f = probe::read_tag_facts(*file);
  EXPECT_EQ(f.title, "Dsf Title");
  EXPECT_FLOAT_EQ(f.rg_track_gain_db.value_or(0), -3.0f);

  const auto bare = dir_ / "i.dsf";
  fixture_gen::dsf::write({}, bare);  // metadata pointer 0
  const auto none = opening::open_tagged_checked(bare);
  ASSERT_FALSE(none);
  // Without an ID3 block there is nothing to read the file through, and it is reported as an
  // unknown type, not as malformed.
  EXPECT_EQ(none.error().kind, opening::TagOpenError::Kind::UnknownType);
}

// Callers can tell three failures apart: the bytes cannot be read, the file claims a known format
// but does not hold it, or no format fits.
TEST_F(TagTable, FailuresAreToldApart) {
  using Kind = opening::TagOpenError::Kind;
  fx::write_file(dir_ / "notes.flac", fx::text("just some words\n"));
  // This one has the FLAC signature, unlike notes.flac, but no usable metadata after it; both must
  // count as malformed.
  fx::write_file(dir_ / "fake.flac", fx::text("fLaC\x7f\0\0\x01 and then nothing useful"));
  // Neither the name nor the content points to a known format.
  fx::write_file(dir_ / "noise.xyz", fx::Bytes(4096, 0x5A));
  // A folder with an audio file's name exists but cannot be read as a file.
  fs::create_directories(dir_ / "folder.flac");
  struct Case {
    fs::path path;
    Kind kind;
  };
  const Case cases[] = {
      {dir_ / "missing.flac", Kind::Unreadable}, {dir_ / "folder.flac", Kind::Unreadable},
      {"/proc/self/mem", Kind::Unreadable},    // opens, then every read at offset 0 fails
      {dir_ / "notes.flac", Kind::Malformed},  // named as FLAC, no signature: the reader refuses it
      {dir_ / "fake.flac", Kind::Malformed},     {dir_ / "noise.xyz", Kind::UnknownType},
  };
  for (const auto& c : cases) {
    const auto file = opening::open_tagged_checked(c.path);
    ASSERT_FALSE(file) << c.path;
    EXPECT_EQ(file.error().kind, c.kind) << c.path << ": " << file.error().message;
    // The unchecked variant must fail for the same paths; it just gives no reason.
    EXPECT_FALSE(opening::open_tagged(c.path));
  }
}

// A plain TEST outside the fixture, so it needs none of the external tools and runs where the
// suite above is skipped.
TEST(Id3Block, FromMemory) {
  const auto block = fx::id3v2({fx::text_frame("TIT2", {"Block Title"}), fx::text_frame("TALB", {"Block Album"}),
                                fx::apic("image/png", 3, kPng)});
  // Takes the bytes of a bare ID3 block with no audio around it and gives the same kind of result
  // as opening a file.
  const auto file = opening::parse_id3_block(block);
  ASSERT_TRUE(file);
  ASSERT_EQ(file->tags.size(), 1u);
  EXPECT_EQ(file->tags[0].kind, tags::TagKind::Id3v2);
  EXPECT_EQ(file->tags[0].pictures.size(), 1u);
  const auto f = probe::read_tag_facts(*file);
  EXPECT_EQ(f.title, "Block Title");
  EXPECT_EQ(f.album, "Block Album");

  // Bytes without an ID3 header are refused, and so is an empty block, which must not be read at
  // all.
  EXPECT_FALSE(opening::parse_id3_block(fx::text("not an id3 block at all")));
  EXPECT_FALSE(opening::parse_id3_block(fx::Bytes{}));
}

// One broken frame costs that frame alone: the others of the tag still read.
TEST_F(TagTable, ABrokenPopularimeterKeepsTheOtherFrames) {
  struct Case {
    const char* name;
    // The raw body of the POPM frame. A complete one is an email text, a zero byte, a rating byte
    // and a play counter.
    fx::Bytes popm;
  };
  // Each body breaks off at another place: before anything, before the zero byte, after the
  // rating, after an empty email, and inside a counter that needs at least four bytes. The
  // explicit lengths 5 and 8 keep the zero byte, at which a plain literal would end.
  const Case cases[] = {
      {"empty", {}},
      {"email without its end", fx::text("someone@example.org")},
      {"no counter", fx::text(std::string("a@b\0\xff", 5))},
      {"one byte", {0x00}},
      {"counter of 3 bytes", fx::text(std::string("a@b\0\x80\x01\x02\x03", 8))},
  };
  // Both versions are tried because their frame headers store the size differently and the year
  // frame changed from TYER to TDRC.
  for (const int version : {3, 4}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " v2." + std::to_string(version));
      // The same name each time: ffmpeg writes the file anew, so the tag of the previous round is
      // gone.
      const auto path = ffmpeg("p.mp3", "-c:a libmp3lame -id3v2_version 0 -write_id3v1 0");
      // The broken frame stands in the middle. A reader that gave up there would still have title
      // and artist but lose album, track, date and genre.
      fx::prepend(path,
                  fx::id3v2({fx::text_frame("TIT2", {"Popm Title"}, version),
                             fx::text_frame("TPE1", {"Popm Artist"}, version), fx::Id3Frame{"POPM", c.popm},
                             fx::text_frame("TALB", {"Popm Album"}, version), fx::text_frame("TRCK", {"4"}, version),
                             fx::text_frame(version == 3 ? "TYER" : "TDRC", {"2001"}, version),
                             fx::text_frame("TCON", {"Folk"}, version)},
                            version));
      // Runs the whole probe and not just the tag reader, so a broken frame must not end up as an
      // error of the file either.
      const auto o = probe::probe_file(path);
      EXPECT_FALSE(o.error_code) << o.error_message.value_or("");
      EXPECT_EQ(o.tag_facts.title, "Popm Title");
      EXPECT_EQ(o.tag_facts.artist, "Popm Artist");
      EXPECT_EQ(o.tag_facts.album, "Popm Album");
      EXPECT_EQ(o.tag_facts.track_number, 4u);
      EXPECT_EQ(o.tag_facts.date, "2001");
      EXPECT_EQ(o.tag_facts.genre, "Folk");
    }
  }
}
