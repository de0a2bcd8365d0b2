/*
 * Checks how tag facts are worked out from tags built in memory, so no audio file or tag parser
 * takes part. Small builders turn brace lists into a tagged file, which goes through
 * read_tag_facts, and each case then looks at the facts it is about. The gain parser and the two
 * JSON helpers are also called directly. The last test checks that item keys and their names map
 * onto each other. The cases share no state, so they can be reordered or extended freely.
 */
#include "scanner/probe/tag_facts.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace probe = scanner::probe;
namespace tags = scanner::tags;
using tags::FileType;
using tags::ItemKey;
using tags::TagKind;
using K = ItemKey;

namespace {

// The value kind comes last and defaults to Text, so {key, "text"} is enough for a text item and a
// third member turns it into a binary or locator item.
struct Item {
  ItemKey key;
  std::string text;
  tags::TagItem::Value value = tags::TagItem::Value::Text;
};

// Items keep their order and their repeats, since several cases depend on which of two items with
// one key comes first. The list is taken by value so that the texts can be moved out of it.
tags::Tag tag(TagKind kind, std::vector<Item> items) {
  tags::Tag t{kind, {}, {}};
  for (auto& i : items) t.items.push_back(tags::TagItem{i.key, i.value, std::move(i.text), {}});
  return t;
}

// Properties stay empty. The type still matters, because it settles which tag kind is asked first.
tags::TaggedFile file(FileType type, std::vector<tags::Tag> tags) { return {type, {}, std::move(tags)}; }

// Well formed: 36 characters, lower-case hex, hyphens between the groups. The identifier cases cut
// it, pad it or spell it differently.
const std::string kMbid = "0383dadf-2a4e-4d10-a46a-e9e041da8eb3";

}  // namespace

// One case per rule of the walk; each states which tag decides.
TEST(TagFacts, FirstUsableValueInTagOrder) {
  const auto binary = tags::TagItem::Value::Binary;
  struct Case {
    const char* name;
    tags::TaggedFile file;
    // A function rather than an expected value, so a case can look at just the fields its rule
    // touches.
    std::function<void(const probe::TagFacts&)> check;
  };
  // The tags are listed in the order a reader would hand them over, often with the deciding one
  // second. In the blank case the white space is U+00A0 and U+3000, so trimming has to know more
  // than ASCII. In the compilation cases " Yes " is trimmed and read as true, while "maybe" says
  // nothing and lets the next tag's "0" give false, which differs from unset.
  const Case cases[] = {
      {"the primary kind goes first whatever the reader's order",
       file(FileType::Flac, {tag(TagKind::Id3v2, {{K::TrackTitle, "from id3"}}),
                             tag(TagKind::Vorbis, {{K::TrackTitle, "from vorbis"}})}),
       [](const auto& f) {
         EXPECT_EQ(f.title, "from vorbis");
         // The kinds are listed in the order of the walk, not in that of the input.
         EXPECT_EQ(f.tag_types, (std::vector<std::string>{"vorbis", "id3v2"}));
       }},
      {"a blank primary value hands over, the text is kept trimmed",
       file(FileType::Flac, {tag(TagKind::Id3v2, {{K::TrackTitle, "\t from id3 \xE3\x80\x80"}}),
                             tag(TagKind::Vorbis, {{K::TrackTitle, " \xC2\xA0 "}})}),
       [](const auto& f) { EXPECT_EQ(f.title, "from id3"); }},
      {"only the first item of a key in a tag is looked at",
       file(FileType::Mpeg, {tag(TagKind::Id3v2, {{K::TrackArtist, "One"}, {K::TrackArtist, "Two"}}),
                             tag(TagKind::Ape, {{K::TrackArtist, "Three"}})}),
       [](const auto& f) { EXPECT_EQ(f.artist, "One"); }},
      {"a non-text first item gives the tag no value",
       file(FileType::Mpeg, {tag(TagKind::Id3v2, {{K::Genre, "", binary}, {K::Genre, "Jazz"}}),
                             tag(TagKind::Ape, {{K::Genre, "Blues"}})}),
       [](const auto& f) { EXPECT_EQ(f.genre, "Blues"); }},
      {"no primary tag: the reader's order",
       file(FileType::Mpeg, {tag(TagKind::Ape, {{K::AlbumTitle, "ape"}}),
                             tag(TagKind::Id3v1, {{K::AlbumTitle, "v1"}})}),
       [](const auto& f) {
         // Neither APE nor ID3v1 is the kind that goes first for MPEG, so the list order stands
         // and APE decides.
         EXPECT_EQ(f.album, "ape");
         EXPECT_EQ(f.tag_types, (std::vector<std::string>{"ape", "id3v1"}));
       }},
      {"the year only when no tag has a recording date",
       file(FileType::Mpeg, {tag(TagKind::Id3v2, {{K::Year, "1999"}}),
                             tag(TagKind::Ape, {{K::RecordingDate, "2001-02-03"}})}),
       [](const auto& f) { EXPECT_EQ(f.date, "2001-02-03"); }},
      {"track number 0 passes over to the next tag",
       file(FileType::Mpeg, {tag(TagKind::Id3v2, {{K::TrackNumber, "0"}, {K::DiscNumber, "x"}}),
                             tag(TagKind::Ape, {{K::TrackNumber, "7"}, {K::DiscNumber, "+2"}})}),
       [](const auto& f) {
         // An ID3v2 "0" counts as no track number, so APE's 7 is taken.
         EXPECT_EQ(f.track_number, 7u);
         // "x" does not parse and passes over in the same way; a leading plus is accepted, so "+2"
         // gives 2.
         EXPECT_EQ(f.disc_number, 2u);
       }},
      {"a leading zero is a number",
       file(FileType::Mpeg, {tag(TagKind::Id3v2, {{K::TrackNumber, "07"}}),
                             tag(TagKind::Ape, {{K::TrackNumber, "9"}})}),
       [](const auto& f) { EXPECT_EQ(f.track_number, 7u); }},
      {"numbers are not trimmed and must fit",
       file(FileType::Flac,
            {tag(TagKind::Vorbis, {{K::TrackNumber, " 3"}, {K::TrackTotal, "4294967296"}, {K::DiscTotal, "-1"}})}),
       [](const auto& f) {
         // The leading space alone makes " 3" unusable, unlike texts and movement numbers, which
         // tolerate it.
         EXPECT_EQ(f.track_number, std::nullopt);
         // 4294967296 is 2^32, one more than 32 unsigned bits can hold; it must be refused, not
         // wrapped to 0.
         EXPECT_EQ(f.track_total, std::nullopt);
         EXPECT_EQ(f.disc_total, std::nullopt);
       }},
      {"movement numbers: the part before the slash, the first text alone decides",
       file(FileType::Flac, {tag(TagKind::Vorbis, {{K::MovementNumber, " 2/4"}, {K::MovementTotal, "x"}}),
                             tag(TagKind::Ape, {{K::MovementTotal, "3"}})}),
       [](const auto& f) {
         // " 2/4" is cut at the slash and " 2" reads as 2.
         EXPECT_EQ(f.movement_number, 2);
         // Here "x" ends the search, so the 3 in the APE tag is not used. Track and disc numbers
         // would have gone on to it.
         EXPECT_EQ(f.movement_total, std::nullopt);
       }},
      {"movement number must be above zero",
       file(FileType::Flac, {tag(TagKind::Vorbis, {{K::MovementNumber, "-2"}, {K::MovementTotal, "+0"}})}),
       [](const auto& f) {
         // "-2" and "+0" are readable numbers, but neither is above zero.
         EXPECT_EQ(f.movement_number, std::nullopt);
         EXPECT_EQ(f.movement_total, std::nullopt);
       }},
      {"compilation Yes", file(FileType::Flac, {tag(TagKind::Vorbis, {{K::FlagCompilation, " Yes "}})}),
       [](const auto& f) { EXPECT_EQ(f.compilation, true); }},
      {"compilation maybe then 0",
       file(FileType::Flac, {tag(TagKind::Vorbis, {{K::FlagCompilation, "maybe"}}),
                             tag(TagKind::Id3v2, {{K::FlagCompilation, "0"}})}),
       [](const auto& f) { EXPECT_EQ(f.compilation, false); }},
      {"a bad first identifier is not replaced by a later one",
       file(FileType::Flac, {tag(TagKind::Vorbis, {{K::MusicBrainzRecordingId, kMbid.substr(1)},
                                                   {K::MusicBrainzArtistId, "0383DADF-2A4E-4D10-A46A-E9E041DA8EB3"},
                                                   {K::MusicBrainzReleaseGroupId, "0383dadf_2a4e-4d10-a46a-e9e041da8eb3"},
                                                   {K::MusicBrainzReleaseArtistId, " " + kMbid + " "}}),
                             tag(TagKind::Id3v2, {{K::MusicBrainzRecordingId, kMbid}})}),
       [](const auto& f) {
         // Dropping the first character leaves 35, which is no identifier. The good one in the
         // ID3v2 tag must not step in.
         EXPECT_EQ(f.mb_recording_id, std::nullopt);
         // Upper-case hex is valid and is kept as written, not lowered.
         EXPECT_EQ(f.mb_artist_id, "0383DADF-2A4E-4D10-A46A-E9E041DA8EB3");
         // One underscore in the place of a hyphen is enough to refuse the text.
         EXPECT_EQ(f.mb_release_group_id, std::nullopt);
         // White space around an identifier is trimmed before it is checked.
         EXPECT_EQ(f.mb_album_artist_id, kMbid);
       }},
      {"publisher and label are separate items",
       file(FileType::Mpeg, {tag(TagKind::Id3v2, {{K::Publisher, "Pub"}, {K::Label, "Pub"}, {K::Lyricist, "Ly"}})}),
       [](const auto& f) {
         // Equal texts under two keys both survive; neither field stands in for the other.
         EXPECT_EQ(f.publisher, "Pub");
         EXPECT_EQ(f.label, "Pub");
         EXPECT_EQ(f.lyricist, "Ly");
       }},
      {"no tags at all", file(FileType::Wav, {}),
       [](const auto& f) {
         // Comparing with a default TagFacts covers the whole struct at once, so a field that gets
         // a value from nowhere shows up here.
         EXPECT_EQ(f, probe::TagFacts{});
         // An nlohmann value with nothing put in it dumps as null, so the helpers must start from
         // an explicit array and object.
         EXPECT_EQ(probe::strings_to_json_array(f.tag_types).dump(), "[]");
         EXPECT_EQ(probe::tag_pairs_to_json(f.tag_pairs).dump(), "{}");
       }},
      {"a tag with pictures only is not a tag kind",
       [] {
         // Built in a lambda that is called on the spot, because the builders above make tags
         // without pictures.
         auto f = file(FileType::Flac, {tag(TagKind::Vorbis, {}), tag(TagKind::Id3v2, {{K::TrackTitle, "t"}})});
         // The Vorbis tag would go first for FLAC, but it has a picture and no items, so it is
         // left out of tag_types.
         f.tags[0].pictures.push_back({"image/png", 3, "", {1, 2}});
         return f;
       }(),
       [](const auto& f) { EXPECT_EQ(f.tag_types, (std::vector<std::string>{"id3v2"})); }},
  };
  for (const auto& c : cases) {
    // The checks run inside lambdas that do not know their case; the trace adds its name to a
    // failure.
    SCOPED_TRACE(c.name);
    c.check(probe::read_tag_facts(c.file));
  }
}

TEST(TagFacts, GainsAndPeaks) {
  struct Case {
    std::string track_gain, track_peak, album_gain, album_peak;
    // Expected track gain, track peak, album gain and album peak, in the order of the texts above;
    // nullopt means the text gives no fact.
    std::optional<float> tg, tp, ag, ap;
  };
  // Gains hold from -30 to 30, so "30.0" and "-30" pass while "30.01" and "-35 dB" do not. Peaks
  // must be above 0 and at most 4. A peak in decibels becomes a ratio: "-1.0 dB" is 10^(-1/20) =
  // 0.8912509, "12 dB" is 10^(12/20) = 3.9810717. The minus sign U+2212 is a literal of its own,
  // since a 6 right after \x92 would be read as part of the escape.
  const Case cases[] = {
      {"-7.50 dB", "0.988", "+3.5", "1", -7.5f, 0.988f, 3.5f, 1.0f},
      {"-35 dB", "5", "30.0", "4.0", std::nullopt, std::nullopt, 30.0f, 4.0f},
      {"30.01", "0", "-30", "-1.0 dB", std::nullopt, std::nullopt, -30.0f, 0.8912509f},
      {"nan", "inf", "1,234.5", "-0.5", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"\xE2\x88\x92"
       "6,20 dB",
       "12 dB", "  ", "0,5", -6.2f, 3.9810717f, std::nullopt, 0.5f},
  };
  for (const auto& c : cases) {
    const auto f = probe::read_tag_facts(
        file(FileType::Flac, {tag(TagKind::Vorbis,
                                  {
                                      {K::ReplayGainTrackGain, c.track_gain},
                                      {K::ReplayGainTrackPeak, c.track_peak},
                                      {K::ReplayGainAlbumGain, c.album_gain},
                                      {K::ReplayGainAlbumPeak, c.album_peak},
                                  }),
                              tag(TagKind::Id3v2, {{K::ReplayGainAlbumGain, "1.5"}})}));
    // ASSERT returns from the lambda alone: a missing value is not dereferenced, and the other
    // three facts are still checked.
    const auto near = [](std::optional<float> got, std::optional<float> want, const std::string& what) {
      ASSERT_EQ(got.has_value(), want.has_value()) << what;
      if (want) {
        EXPECT_NEAR(*got, *want, 1e-5) << what;
      }
    };
    near(f.rg_track_gain_db, c.tg, "track gain " + c.track_gain);
    near(f.rg_track_peak, c.tp, "track peak " + c.track_peak);
    // A blank album gain hands over to the next tag (1.5); an unparsable one does not.
    near(f.rg_album_gain_db, c.album_gain == "  " ? std::optional<float>(1.5f) : c.ag, "album gain " + c.album_gain);
    near(f.rg_album_peak, c.ap, "album peak " + c.album_peak);
  }
}

TEST(GainNumber, Parsing) {
  using G = probe::GainNumber;
  struct Case {
    std::string text;
    // An empty {} is the expectation for a text that must be refused.
    G want;
  };
  // A single comma is a decimal comma, but "1,234.5" with comma and dot is refused. The unit may
  // be "dB" or "db", with or without a space before it, but not "DB", and not without a number.
  // One sign is allowed, and an exponent works: "1e2" is 100.
  const Case cases[] = {
      {"\xE2\x88\x92"
       "6,20 dB",
       {G::Kind::Decibels, -6.2f}},
      {"+3.5", {G::Kind::Plain, 3.5f}},
      {"0.988", {G::Kind::Plain, 0.988f}},
      {"1,234.5", {}},
      {"", {}},
      {" \t", {}},
      {" -3 db ", {G::Kind::Decibels, -3.0f}},
      {"3dB", {G::Kind::Decibels, 3.0f}},
      {"3 DB", {}},
      {"dB", {}},
      {"1e2", {G::Kind::Plain, 100.0f}},
      {"\xC2\xA0-2.5\xC2\xA0"
       "dB\xC2\xA0",
       {G::Kind::Decibels, -2.5f}},
      {"++1", {}},
      {"1.5 dB dB", {}},
      {"abc", {}},
  };
  for (const auto& c : cases) {
    const auto got = probe::parse_gain_number(c.text);
    EXPECT_EQ(got.kind, c.want.kind) << c.text;
    // The value of an invalid result is not pinned down, only its kind.
    if (c.want.kind != G::Kind::Invalid) {
      EXPECT_FLOAT_EQ(got.value, c.want.value) << c.text;
    }
  }
}

TEST(TagPairs, EveryTextOnceAndTheLastWinsInJson) {
  // The APE tag is listed first, yet ID3v2 leads for MPEG, so its pairs come first below.
  const auto f = probe::read_tag_facts(
      file(FileType::Mpeg, {tag(TagKind::Ape, {{K::TrackArtist, "Ape Artist"}, {K::Comment, " spaced "}}),
                            tag(TagKind::Id3v2, {{K::TrackArtist, "Id3 Artist"},
                                                 {K::TrackArtist, "Id3 Artist"},
                                                 {K::AudioFileUrl, "http://x/", tags::TagItem::Value::Locator},
                                                 {K::Popularimeter, "\x01", tags::TagItem::Value::Binary},
                                                 {K::Bpm, "120"}})}));
  EXPECT_EQ(f.artist, "Id3 Artist");
  // The repeated ID3v2 artist appears once and the binary item not at all, while the locator
  // stays. Unlike facts, pairs are not trimmed, hence " spaced ".
  const std::vector<std::pair<std::string, std::string>> pairs = {{"TrackArtist", "Id3 Artist"},
                                                                  {"AudioFileUrl", "http://x/"},
                                                                  {"Bpm", "120"},
                                                                  {"TrackArtist", "Ape Artist"},
                                                                  {"Comment", " spaced "}};
  EXPECT_EQ(f.tag_pairs, pairs);
  // An object has one value per name and a later pair overwrites an earlier one, so the APE artist
  // shows here although f.artist took the ID3v2 one. nlohmann sorts the names.
  EXPECT_EQ(probe::tag_pairs_to_json(f.tag_pairs).dump(),
            R"({"AudioFileUrl":"http://x/","Bpm":"120","Comment":" spaced ","TrackArtist":"Ape Artist"})");
  EXPECT_EQ(probe::strings_to_json_array(f.tag_types).dump(), R"(["id3v2","ape"])");
}

TEST(ItemNames, RoundTripAllKeys) {
  // Needs key values that run from 0 without gaps. Two keys sharing a name would fail too, as the
  // name can lead back to just one of them.
  for (std::size_t i = 0; i < tags::kItemKeyCount; ++i) {
    const auto key = static_cast<ItemKey>(i);
    EXPECT_EQ(tags::item_key(tags::item_name(key)), key) << i;
  }
  // The round trip would hold with any spelling, so one name is fixed literally.
  EXPECT_EQ(tags::item_name(K::AppleId3v2ContentGroup), "AppleId3v2ContentGroup");
  EXPECT_EQ(tags::item_key("Nope"), std::nullopt);
}
