/*
 * Pins the exact JSON text that the library, search, metadata, image cache and folder picker views
 * write, and the results or failure messages of decoding request bodies and query strings. On the
 * writing side a test builds a view, passes it to body_of and compares the whole string, so member
 * order, null handling and number format all count. On the reading side, tables pair a decoder and
 * an input with the expected message, and separate checks look at the decoded values. The helpers
 * cover() and bare_track() are tied to the texts kCover and kBareTrack, so a change to one needs
 * the same change in its partner. The tests share no mutable state and can run in any order.
 */
#include "server_core/dto/fs.hpp"
#include "server_core/dto/images.hpp"
#include "server_core/dto/library.hpp"
#include "server_core/dto/metadata.hpp"

#include "dto/decode_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace dto = server_core::dto;

namespace {

// Filled by position, so reordering the members of ImageView changes what these values mean.
// kCover is the JSON of exactly this value and is spliced into the larger expected texts.
dto::ImageView cover() { return {"img_1", "/api/v1/images/img_1?size=300", 300, 280, "#a0b0c0", "cover", "embedded"}; }

// Adjacent raw literals join into one string without a separator, so the comma between two members
// has to sit inside one of the pieces.
constexpr std::string_view kCover =
    R"({"id":"img_1","url":"/api/v1/images/img_1?size=300","width":300,"height":280,"dominantColor":"#a0b0c0",)"
    R"("role":"cover","source":"embedded"})";

// Sets just the three ids. The false that kBareTrack expects for "available" therefore comes from
// the default in TrackView, and the unset optionals have to appear as null rather than be left
// out.
dto::TrackView bare_track() {
  dto::TrackView t;
  t.id = "tr_1";
  t.album_id = "al_1";
  t.artist_id = "ar_1";
  return t;
}

// The written form of bare_track(). Note the two kinds of emptiness: an unset optional such as
// "title" is null, while the empty list "artistRoles" is [].
constexpr std::string_view kBareTrack =
    R"({"id":"tr_1","title":null,"albumId":"al_1","album":null,"artistId":"ar_1","artist":null,)"
    R"("artistSentinel":null,"artistRoles":[],"trackNumber":null,"discNumber":null,"trackTotal":null,)"
    R"("discTotal":null,"durationMs":null,"work":null,"movement":null,"movementNumber":null,"mbid":null,)"
    R"("mediaFileId":null,"available":false,"cover":null,"format":null})";

}  // namespace

TEST(LibraryViews, GoldenAnswers) {
  // One row of the table: a label printed on a mismatch, the text body_of produced, and the text
  // wanted. The written text is computed while the table is built, so the body_of calls have all
  // run before the first comparison.
  struct Case {
    std::string name;
    std::string written;
    std::string want;
  };
  // Starts from the bare track and fills the remaining members, so the two track rows together
  // show each optional member both as null and with a value. The title holds quotes and a
  // non-ASCII letter: the quotes must come out escaped, the letter as plain UTF-8.
  dto::TrackView full = bare_track();
  full.title = "Tä \"1\"";
  full.album = "A";
  full.artist = "B";
  full.artist_sentinel = "various-artists";
  full.artist_roles = {"composer", "performer"};
  full.track_number = 1;
  full.disc_number = 2;
  full.track_total = 10;
  full.disc_total = 2;
  full.duration_ms = 185000;
  full.work = "W";
  full.movement = "M";
  full.movement_number = 3;
  full.mbid = "mb";
  full.media_file_id = "mf_1";
  full.available = true;
  full.cover = cover();
  // The bitrate is left unset inside a format that is itself set, which shows that null handling
  // works per member: "format" is an object whose "bitrateBps" is null.
  full.format = dto::StreamFormatView{"flac", 96000, 24, 2, std::nullopt, false, true};

  dto::AlbumView album;
  album.id = "al_1";
  album.track_count = 0;
  // Counts are signed and written as they are; the -1 for appearances comes out as -1 and is not
  // clamped to 0.
  dto::ArtistView artist{"ar_1", "Ёж", std::nullopt, std::nullopt, 2, 17, -1, cover()};

  dto::TrackTechnical tech;
  tech.file_path = "a/b.flac";
  tech.is_virtual = true;
  // A zero in an optional member is a value, not an absence: this must be written as 0, while the
  // end offset, which is not set, is written as null.
  tech.start_offset_ms = 0;
  tech.rg_track_gain_db = -7.25f;
  // JSON has no NaN, so a peak that is not a number is written as null and looks the same to a
  // client as the album peak that was never set.
  tech.rg_track_peak = std::numeric_limits<float>::quiet_NaN();
  // 0.1f is not exactly 0.1; widened to double it would print as 0.10000000149011612. The expected
  // text is 0.1, so the writer has to format the value with float precision.
  tech.rg_album_gain_db = 0.1f;

  // The folder is reused as its own detail and as its own ancestor further down, which is why its
  // JSON is kept in a variable. No check compares the ids of a folder and its ancestors here; only
  // the nesting matters.
  dto::FolderView folder{"fo_1", "Disc 1", "lp_1", "x/Disc 1", 2, 12, 3600000, 0, std::nullopt};
  const std::string folder_json =
      R"({"id":"fo_1","name":"Disc 1","libraryPathId":"lp_1","relativePath":"x/Disc 1","depth":2,)"
      R"("trackCount":12,"durationMs":3600000,"subfolderCount":0,"cover":null})";

  // The string_view constants are wrapped in std::string because a string_view does not convert to
  // one implicitly. Lists of views are written as bare arrays, whereas a Page wraps its list in an
  // object with "nextCursor", which is null on an empty page and "c2" where a cursor was given.
  const Case cases[] = {
      {"bare track", dto::body_of(bare_track()), std::string(kBareTrack)},
      {"full track", dto::body_of(full),
       R"({"id":"tr_1","title":"Tä \"1\"","albumId":"al_1","album":"A","artistId":"ar_1","artist":"B",)"
       R"("artistSentinel":"various-artists","artistRoles":["composer","performer"],"trackNumber":1,"discNumber":2,)"
       R"("trackTotal":10,"discTotal":2,"durationMs":185000,"work":"W","movement":"M","movementNumber":3,"mbid":"mb",)"
       R"("mediaFileId":"mf_1","available":true,"cover":)" +
           std::string(kCover) +
           R"(,"format":{"container":"flac","sampleRate":96000,"bitDepth":24,"channels":2,"bitrateBps":null,)"
           R"("dsd":false,"decodable":true}})"},
      {"album without dates", dto::body_of(album),
       R"({"id":"al_1","title":null,"artistId":null,"artist":null,"releaseDate":null,"originalDate":null,)"
       R"("genre":null,"label":null,"catalogNumber":null,"compilation":false,"discTotal":null,"mbid":null,)"
       R"("trackCount":0,"durationMs":null,"cover":null})"},
      {"artist", dto::body_of(artist),
       R"({"id":"ar_1","name":"Ёж","sentinel":null,"mbid":null,"albums":2,"tracks":17,"appearances":-1,"cover":)" +
           std::string(kCover) + "}"},
      {"technical", dto::body_of(tech),
       R"({"container":null,"codec":null,"sampleRate":null,"bitDepth":null,"channels":null,"bitrateBps":null,)"
       R"("sizeBytes":null,"filePath":"a/b.flac","isVirtual":true,"startOffsetMs":0,"endOffsetMs":null,)"
       R"("decodable":false,"rgTrackGainDb":-7.25,"rgTrackPeak":null,"rgAlbumGainDb":0.1,"rgAlbumPeak":null})"},
      {"lyrics", dto::body_of(dto::LyricsView{false, std::nullopt, false, "", ""}),
       R"({"found":false,"source":null,"synced":false,"language":"","text":""})"},
      {"folder", dto::body_of(folder), folder_json},
      {"folder at the top", dto::body_of(dto::FolderDetail{folder, {}}),
       R"({"folder":)" + folder_json + R"(,"ancestors":[]})"},
      {"folder with ancestors", dto::body_of(dto::FolderDetail{folder, {folder}}),
       R"({"folder":)" + folder_json + R"(,"ancestors":[)" + folder_json + "]}"},
      {"empty page", dto::body_of(dto::Page<dto::AlbumView>{}), R"({"items":[],"nextCursor":null})"},
      {"page with more", dto::body_of(dto::Page<dto::TrackView>{{bare_track()}, "c2"}),
       R"({"items":[)" + std::string(kBareTrack) + R"(],"nextCursor":"c2"})"},
      {"credits",
       dto::body_of(std::vector<dto::CreditView>{{"ar_1", "composer", std::nullopt, "various-artists"},
                                                 {"ar_2", "performer", "N", std::nullopt}}),
       R"([{"artistId":"ar_1","role":"composer","name":null,"sentinel":"various-artists"},)"
       R"({"artistId":"ar_2","role":"performer","name":"N","sentinel":null}])"},
      {"image list", dto::body_of(std::vector<dto::ImageView>{}), "[]"},
      {"image without size", dto::body_of(dto::ImageView{"i", "u", {}, {}, {}, "back", "upload"}),
       R"({"id":"i","url":"u","width":null,"height":null,"dominantColor":null,"role":"back","source":"upload"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.written, c.want) << c.name;
}

// The match is on the whole key and is case-sensitive: "various-artists" returns itself, while
// "Various-Artists", an ordinary key and the empty key return nullopt.
TEST(LibraryViews, SentinelOfGroupingKey) {
  struct Case {
    std::string_view key;
    std::optional<std::string> sentinel;
  };
  const Case cases[] = {
      {"unknown-artist", "unknown-artist"}, {"unknown-album", "unknown-album"}, {"various-artists", "various-artists"},
      {"Various-Artists", std::nullopt},    {"beatles", std::nullopt},          {"", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(dto::sentinel_of(c.key), c.sentinel) << c.key;
}

// The three lists are present even when empty, in the order artists, albums, tracks. Each hit
// wraps its view under its own name beside a rank; a rank that is infinite or NaN becomes null,
// and a finite one such as -1.5 keeps its sign.
TEST(SearchResults, ListsAndRanks) {
  dto::SearchResults only_tracks;
  only_tracks.query = "abc";
  only_tracks.tracks = {{bare_track(), -1.5}, {bare_track(), std::numeric_limits<double>::infinity()}};
  EXPECT_EQ(dto::body_of(only_tracks), R"({"query":"abc","artists":[],"albums":[],"tracks":[{"track":)" +
                                           std::string(kBareTrack) + R"(,"rank":-1.5},{"track":)" +
                                           std::string(kBareTrack) + R"(,"rank":null}]})");
  dto::SearchResults artists;
  artists.query = "q";
  artists.artists = {{dto::ArtistView{"ar", {}, {}, {}, 0, 0, 0, {}}, 0.1}};
  // A default AlbumView shows which members are not optional: "id" is written as an empty string
  // and "trackCount" as 0, where the optional members are null.
  artists.albums = {{dto::AlbumView{}, std::nan("")}};
  EXPECT_EQ(dto::body_of(artists),
            R"({"query":"q","artists":[{"artist":{"id":"ar","name":null,"sentinel":null,"mbid":null,"albums":0,)"
            R"("tracks":0,"appearances":0,"cover":null},"rank":0.1}],"albums":[{"album":{"id":"","title":null,)"
            R"("artistId":null,"artist":null,"releaseDate":null,"originalDate":null,"genre":null,"label":null,)"
            R"("catalogNumber":null,"compilation":false,"discTotal":null,"mbid":null,"trackCount":0,)"
            R"("durationMs":null,"cover":null},"rank":null}],"tracks":[]})");
}

TEST(MetadataViews, GoldenAnswers) {
  EXPECT_EQ(dto::body_of(dto::MetadataLookup{}), R"({"mbid":null,"info":null,"attempt":null})");

  // Positional again: four texts, then ten empty members. The empties for the secondary types,
  // aliases and links become [], the other seven null.
  dto::MetadataEntityInfo bare{"musicbrainz", "https://x/1", "m-1", "t", {}, {}, {}, {}, {}, {}, {}, {}, {}, {}};
  const std::string bare_json =
      R"({"source":"musicbrainz","sourceUrl":"https://x/1","mbid":"m-1","fetchedAt":"t","canonical":null,)"
      R"("sortName":null,"disambiguation":null,"entityType":null,"entitySecondaryTypes":[],"area":null,)"
      R"("lifeSpan":null,"firstReleaseDate":null,"aliases":[],"links":[]})";
  dto::MetadataRequestView attempt{"release_group", "m-1", "queued", {}, 0, {}, "t2"};
  EXPECT_EQ(dto::body_of(dto::MetadataLookup{"m-1", bare, attempt}),
            R"({"mbid":"m-1","info":)" + bare_json +
                R"(,"attempt":{"kind":"release_group","mbid":"m-1","state":"queued","outcome":null,"attempts":0,)"
                R"("lastError":null,"updatedAt":"t2"}})");

  // Copied from bare, so a difference between the two expected texts comes only from the members
  // set below. The life span has a begin but no end and is still written as an object with "end"
  // null.
  dto::MetadataEntityInfo full = bare;
  full.canonical = "C";
  full.entity_secondary_types = {"Live"};
  full.life_span = dto::MetadataLifeSpan{"1960", std::nullopt};
  full.aliases = {{"Al", std::nullopt, "en", true, "Artist name"}, {"B", "B, x", std::nullopt, false, std::nullopt}};
  full.links = {{"official homepage", "https://h"}};
  EXPECT_EQ(dto::body_of(full),
            R"({"source":"musicbrainz","sourceUrl":"https://x/1","mbid":"m-1","fetchedAt":"t","canonical":"C",)"
            R"("sortName":null,"disambiguation":null,"entityType":null,"entitySecondaryTypes":["Live"],"area":null,)"
            R"("lifeSpan":{"begin":"1960","end":null},"firstReleaseDate":null,"aliases":[{"name":"Al","sortName":null,)"
            R"("locale":"en","primary":true,"kind":"Artist name"},{"name":"B","sortName":"B, x","locale":null,)"
            R"("primary":false,"kind":null}],"links":[{"relationship":"official homepage","url":"https://h"}]})");

  EXPECT_EQ(dto::body_of(dto::MetadataConfigView{}),
            R"({"egress":false,"contact":"","counts":{"queued":0,"found":0,"notFound":0,"refused":0,"error":0}})");
  // The five counts differ from each other so that two swapped members would show up in the text.
  // The negative one shows that the counts are signed.
  EXPECT_EQ(dto::body_of(dto::MetadataConfigView{true, "me@x", {1, 2, 3, 4, -5}}),
            R"({"egress":true,"contact":"me@x","counts":{"queued":1,"found":2,"notFound":3,"refused":4,"error":-5}})");
}

TEST(ImageCacheViews, GoldenAnswers) {
  // The byte count is the largest unsigned 64-bit value, 2^64 - 1. It must be written digit for
  // digit; a detour through a signed integer would give -1 and one through double would round it.
  EXPECT_EQ(dto::body_of(dto::ImageCacheStats{"/d/images", 3, 18446744073709551615ull, 0, 1}),
            R"({"dir":"/d/images","files":3,"bytes":18446744073709551615,"removableFiles":0,"removableBytes":1})");
  EXPECT_EQ(dto::body_of(dto::ImageCachePurgeResult{1, 2, 3}),
            R"({"removedFiles":1,"removedBytes":2,"removedRows":3})");
}

// An empty message marks a body that decodes. The column is that of the last character read when
// the failure was found: for the unknown `label` it is 20, the closing quote of that key, and for
// a missing field it is the closing brace.
TEST(LibraryBodies, Decoding) {
  using dto::AddNetworkRootRequest;
  using dto::ImageOrderRequest;
  using dto::SetMetadataConfigRequest;
  using dto_test::body_failure;
  // These bodies may also be arrays, read by position in declared order, which is why ["//nas"]
  // decodes. AddNetworkRootRequest refuses a member it does not know, and names match by exact
  // case, so "Path" counts as unknown. A list element is named by its zero-based index: the 3 in
  // ["a","b",3] is reported as imageIds[2].
  const dto_test::DecodeCase cases[] = {
      {body_failure<AddNetworkRootRequest>, R"({"path":"//nas/music"})", ""},
      {body_failure<AddNetworkRootRequest>, R"(["//nas"])", ""},
      {body_failure<AddNetworkRootRequest>, R"({"path":"/m","label":"x"})",
       "label: unknown field `label`, expected `path` at line 1 column 20"},
      {body_failure<AddNetworkRootRequest>, R"({"Path":"/m"})",
       "Path: unknown field `Path`, expected `path` at line 1 column 7"},
      {body_failure<AddNetworkRootRequest>, "[]",
       "invalid length 0, expected struct AddNetworkRootRequest with 1 element at line 1 column 2"},
      {body_failure<AddNetworkRootRequest>, R"({"path":"/a","path":"/a"})",
       "duplicate field `path` at line 1 column 19"},
      {body_failure<SetMetadataConfigRequest>, R"({"egress":false})", ""},
      {body_failure<SetMetadataConfigRequest>, R"([true,"me"])", ""},
      {body_failure<SetMetadataConfigRequest>, R"({"egress":false,"contact":null})",
       "contact: invalid type: null, expected a string at line 1 column 30"},
      {body_failure<SetMetadataConfigRequest>, R"({"egress":"true"})",
       R"(egress: invalid type: string "true", expected a boolean at line 1 column 16)"},
      {body_failure<SetMetadataConfigRequest>, R"({"contact":"x"})", "missing field `egress` at line 1 column 15"},
      {body_failure<SetMetadataConfigRequest>, "[]",
       "invalid length 0, expected struct SetMetadataConfigRequest with 2 elements at line 1 column 2"},
      {body_failure<ImageOrderRequest>, R"({"imageIds":[]})", ""},
      {body_failure<ImageOrderRequest>, R"({"imageIds":"img_1"})",
       R"(imageIds: invalid type: string "img_1", expected a sequence at line 1 column 19)"},
      {body_failure<ImageOrderRequest>, R"({"imageIds":["a","b",3]})",
       "imageIds[2]: invalid type: integer `3`, expected a string at line 1 column 22"},
      {body_failure<ImageOrderRequest>, "{}", "missing field `imageIds` at line 1 column 2"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.decode(c.input), c.message) << c.input;
  // A message table cannot show decoded values, so these two lines do: a contact that is left out
  // becomes the empty string, and the second array element lands in contact. Leaving it out
  // differs from sending null, which the table shows being refused.
  EXPECT_EQ(json_decode::decode_body<SetMetadataConfigRequest>(R"({"egress":false})")->contact, "");
  EXPECT_EQ(json_decode::decode_body<SetMetadataConfigRequest>(R"([true,"me"])")->contact, "me");
}

// Covers three things in turn: the defaults an empty query yields, the values read from filled
// queries, and the failure texts. Query failures carry no line or column, unlike those of bodies.
TEST(LibraryQueries, DefaultsValuesAndFailures) {
  auto albums = json_decode::decode_query<dto::AlbumListQuery>("");
  ASSERT_TRUE(albums);
  EXPECT_EQ(albums->limit, 50);
  EXPECT_FALSE(albums->include_missing);
  EXPECT_FALSE(albums->artist_id);
  EXPECT_FALSE(json_decode::decode_query<dto::FolderTracksQuery>("")->recursive);
  EXPECT_EQ(json_decode::decode_query<dto::PathQuery>("")->path, "");
  // Values are decoded as form data: %2F becomes a slash and a plus sign becomes a space, giving
  // "/mnt/a b".
  EXPECT_EQ(json_decode::decode_query<dto::PathQuery>("path=%2Fmnt%2Fa+b")->path, "/mnt/a b");

  // "Limit" differs in case from "limit", so it is skipped as unknown and neither sets 5 nor
  // counts as a duplicate. %2B7 decodes to "+7", and the integer parser accepts the leading plus,
  // giving 7.
  auto list = json_decode::decode_query<dto::ListQuery>("Limit=5&cursor=&limit=%2B7&includeMissing=true");
  ASSERT_TRUE(list);
  EXPECT_EQ(list->limit, 7);
  EXPECT_EQ(list->cursor, "");
  EXPECT_TRUE(list->include_missing);

  auto browse = json_decode::decode_query<dto::BrowseQuery>("albumId=al&artistId=ar&relation=credit&limit=-4");
  ASSERT_TRUE(browse);
  EXPECT_EQ(browse->album_id, "al");
  EXPECT_EQ(browse->relation, "credit");
  // A negative limit passes decoding unchanged, so code that uses the decoded query cannot assume
  // a positive number.
  EXPECT_EQ(browse->limit, -4);

  auto stream = json_decode::decode_query<dto::StreamQuery>("mt=tok&mode=transcode&format=opus&maxBitrate=128");
  ASSERT_TRUE(stream);
  EXPECT_EQ(stream->mode, "transcode");
  EXPECT_EQ(stream->max_bitrate, 128);
  EXPECT_FALSE(stream->sample_rate);

  // An empty "q" counts as present. Leaving it out is what fails, as the first row of the failure
  // table shows. KindQuery also does not fill in the limit of 50 that AlbumListQuery does.
  auto search = json_decode::decode_query<dto::KindQuery>("q=");
  ASSERT_TRUE(search);
  EXPECT_EQ(search->q, "");
  EXPECT_FALSE(search->limit);

  using dto_test::query_failure;
  // A repeated key fails even if both values are equal. Booleans must be exactly `true` or
  // `false`, so "1" and "TRUE" are refused. 9223372036854775808 is 2^63, one more than a signed
  // 64-bit integer can hold.
  const dto_test::DecodeCase failures[] = {
      {query_failure<dto::KindQuery>, "kind=track", "missing field `q`"},
      {query_failure<dto::KindQuery>, "q=abc&q=abc", "duplicate field `q`"},
      {query_failure<dto::KindQuery>, "q=abc&limit=x", "limit: invalid digit found in string"},
      {query_failure<dto::IncludeMissingQuery>, "includeMissing=1",
       "includeMissing: provided string was not `true` or `false`"},
      {query_failure<dto::IncludeMissingQuery>, "includeMissing=TRUE",
       "includeMissing: provided string was not `true` or `false`"},
      {query_failure<dto::ListQuery>, "limit=", "limit: cannot parse integer from empty string"},
      {query_failure<dto::ListQuery>, "limit=9223372036854775808", "limit: number too large to fit in target type"},
      {query_failure<dto::StreamQuery>, "sampleRate=44100&sampleRate=48000", "duplicate field `sampleRate`"},
  };
  for (const auto& f : failures) EXPECT_EQ(f.decode(f.input), f.message) << f.input;
  auto size = json_decode::decode_query<dto::ImageSizeQuery>("size=original");
  ASSERT_TRUE(size);
  EXPECT_EQ(size->size, "original");
  EXPECT_FALSE(json_decode::decode_query<dto::ImageRoleQuery>("")->role);
}

// Two ways of writing an unset optional meet here: "label" stays as null, but "accessible" is
// dropped from the object. An accessible value of false is still written, so clients can tell "no"
// from "not stated". The directory "/" has a null parent.
TEST(FolderPickerViews, GoldenAnswers) {
  EXPECT_EQ(dto::body_of(dto::FsRoots{}), R"({"roots":[]})");
  EXPECT_EQ(dto::body_of(dto::FsRoots{{{"/", std::nullopt, dto::FsRootKind::root, std::nullopt},
                                       {"//nas/m", "NAS", dto::FsRootKind::network, false},
                                       {"/mnt/usb", "USB", dto::FsRootKind::volume, true}}}),
            R"({"roots":[{"path":"/","label":null,"kind":"root"},)"
            R"({"path":"//nas/m","label":"NAS","kind":"network","accessible":false},)"
            R"({"path":"/mnt/usb","label":"USB","kind":"volume","accessible":true}]})");
  EXPECT_EQ(dto::body_of(dto::FsDirectory{"/", std::nullopt, {}, false}),
            R"({"path":"/","parent":null,"entries":[],"truncated":false})");
  EXPECT_EQ(dto::body_of(dto::FsDirectory{"/m", "/", {{"a b", "/m/a b"}}, true}),
            R"({"path":"/m","parent":"/","entries":[{"name":"a b","path":"/m/a b"}],"truncated":true})");
}
