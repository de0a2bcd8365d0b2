/*
 * Pins the JSON of favourites, ratings, statistics, history, playlists and radio stations, and the
 * rules for reading the matching request bodies and query strings. Views are built by hand and
 * compared with the exact text from body_of. Decoding is mostly table driven: a case pairs a
 * decoder for one type with an input and the message it should give, where an empty message stands
 * for success. The track and station builders at the top are shared, so that larger views can
 * embed a known record.
 */
#include "server_core/dto/events.hpp"
#include "server_core/dto/radio.hpp"
#include "server_core/dto/user_data.hpp"

#include "dto/decode_support.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dto = server_core::dto;
using dto_test::body_failure;
using dto_test::query_failure;

namespace {

// Sets just a few fields and leaves the rest at their defaults, because the tests here care about
// where a track is embedded and not about its content.
dto::TrackView track() {
  dto::TrackView t;
  t.id = "tr_1";
  t.album_id = "al_1";
  t.artist_id = "ar_1";
  t.available = true;
  return t;
}

// Rendered once and spliced into the larger expectations. They therefore follow the track writer
// when its fields change, and check only the text around the track.
const std::string kTrack = dto::body_of(track());

// The quotes in the name must be escaped in JSON while the Cyrillic letters pass through
// unchanged. The negative vote count shows that votes are signed, and the two kinds of optional,
// set and unset, are both present.
dto::RadioStationDto station() {
  return {"9617a958-0601-11e8-ae97-52543be04c81",
          "Радио \"1\"",
          std::nullopt,
          "https://f/i.png",
          "jazz,news",
          std::nullopt,
          "MP3",
          128,
          -3};
}

}  // namespace

TEST(UserDataViews, GoldenAnswers) {
  // Empty lists are written as empty arrays, so a client finds each key even when nothing has been
  // marked.
  EXPECT_EQ(dto::body_of(dto::FavoritesView{}),
            R"({"artists":[],"albums":[],"tracks":[],"folders":[],"radios":[],"recent":[]})");
  dto::FavoritesView some;
  some.tracks = {track()};
  some.radios = {{"uuid", "R", "AAC", 64, std::nullopt, "t"}};
  // The two entries differ in their subtitle: the track has none and gets null, the album has one
  // and gets its text. They also keep the order in which they were added to the vector.
  some.recent = {{"track", "tr_1", "T", std::nullopt, "t"}, {"album", "al_1", "A", "B", "t2"}};
  EXPECT_EQ(dto::body_of(some),
            R"({"artists":[],"albums":[],"tracks":[)" + kTrack +
                R"(],"folders":[],"radios":[{"stationUuid":"uuid","name":"R","codec":"AAC","bitrate":64,)"
                R"("favicon":null,"addedAt":"t"}],"recent":[{"kind":"track","id":"tr_1","title":"T","subtitle":null,)"
                R"("addedAt":"t"},{"kind":"album","id":"al_1","title":"A","subtitle":"B","addedAt":"t2"}]})");

  // An unset rating is null and not 0, and it is independent of the favourite flag: either may be
  // set without the other.
  EXPECT_EQ(dto::body_of(dto::AnnotationView{true, std::nullopt}), R"({"favorited":true,"rating":null})");
  EXPECT_EQ(dto::body_of(dto::AnnotationView{false, 4}), R"({"favorited":false,"rating":4})");

  // With no plays the counters are zero, while firstPlayedAt and topTrack are null because there
  // is nothing for them to describe.
  EXPECT_EQ(dto::body_of(dto::ListeningStats{}),
            R"({"totalPlays":0,"firstPlayedAt":null,"uniqueTracks":0,"libraryTracks":0,"listeningMs":0,)"
            R"("playsWindow":0,"playsPreviousWindow":0,"listeningMsWindow":0,"newTracksWindow":0,"topTrack":null})");
  // A top track may itself lack a title. The null then stands inside the nested object and the
  // object is still written.
  EXPECT_EQ(dto::body_of(dto::ListeningStats{9, "t0", 3, 100, 5000, 2, 1, 700, 1, dto::TopTrack{"tr_1", {}, "X", 4}}),
            R"({"totalPlays":9,"firstPlayedAt":"t0","uniqueTracks":3,"libraryTracks":100,"listeningMs":5000,)"
            R"("playsWindow":2,"playsPreviousWindow":1,"listeningMsWindow":700,"newTracksWindow":1,)"
            R"("topTrack":{"trackId":"tr_1","title":null,"artist":"X","plays":4}})");

  EXPECT_EQ(dto::body_of(std::vector<dto::HistoryEntry>{{track(), "t", 30000, false, "album", std::nullopt}}),
            R"([{"track":)" + kTrack +
                R"(,"playedAt":"t","watchedMs":30000,"completed":false,"context":"album",)"
                R"("contextId":null}])");

  // The items member of this view is a number, the count of entries. The detail view has an items
  // member too, but there it is the list itself, so the same key appears at two levels with
  // different types.
  dto::PlaylistView empty{"pl_1", "Mix", std::nullopt, "manual", "t0", "t1", 0, std::nullopt};
  const std::string empty_json =
      R"({"id":"pl_1","name":"Mix","description":null,"kind":"manual","createdAt":"t0","updatedAt":"t1",)"
      R"("items":0,"cover":null})";
  EXPECT_EQ(dto::body_of(empty), empty_json);
  EXPECT_EQ(dto::body_of(dto::PlaylistDetail{empty, {}}), R"({"playlist":)" + empty_json + R"(,"items":[]})");
  // Copied from the empty playlist so that the expected text differs just in the kind and the
  // count. The count is set by hand, as the writer does not derive it from the entries beside it.
  dto::PlaylistView one = empty;
  one.items = 1;
  one.kind = "imported";
  EXPECT_EQ(dto::body_of(dto::PlaylistDetail{one, {{"pi_1", 0, track()}}}),
            R"({"playlist":{"id":"pl_1","name":"Mix","description":null,"kind":"imported","createdAt":"t0",)"
            R"("updatedAt":"t1","items":1,"cover":null},"items":[{"id":"pi_1","position":0,"track":)" +
                kTrack + "}]}");
  // The playlist, the two counters and the skipped entries are written side by side. Each skipped
  // entry gives its line, its text as found and a reason.
  EXPECT_EQ(dto::body_of(dto::PlaylistImportResult{one, 1, 1, {{3, "x/02.flac", "ambiguous"}}}),
            R"({"playlist":{"id":"pl_1","name":"Mix","description":null,"kind":"imported","createdAt":"t0",)"
            R"("updatedAt":"t1","items":1,"cover":null},"added":1,"skipped":1,)"
            R"("skippedEntries":[{"line":3,"entry":"x/02.flac","reason":"ambiguous"}]})");
}

TEST(UserDataBodies, Decoding) {
  using dto::CreatePlaylistRequest;
  using dto::ImportPlaylistRequest;
  using dto::PutFavoriteRequest;
  using dto::RenamePlaylistRequest;
  using dto::SetRatingRequest;
  // Request types differ in how strict they are. PutFavoriteRequest refuses an unknown key and
  // lists the known ones, while SetRatingRequest skips unknown keys, even a repeated one. A
  // duplicate is reported at the end of the second key, before its value is read: in the label
  // case the second key spans columns 15 to 21. A rating of 9 decodes, so its range is not a
  // decoding matter.
  const dto_test::DecodeCase cases[] = {
      {body_failure<PutFavoriteRequest>, "{}", ""},
      {body_failure<PutFavoriteRequest>, "[]", ""},
      {body_failure<PutFavoriteRequest>, "[null,null,null,null]", ""},
      {body_failure<PutFavoriteRequest>, R"({"label":"R","codec":"MP3","bitrate":128,"favicon":null})", ""},
      {body_failure<PutFavoriteRequest>, R"({"label":null,"label":"x"})",
       "duplicate field `label` at line 1 column 21"},
      {body_failure<PutFavoriteRequest>, R"({"name":"x"})",
       "name: unknown field `name`, expected one of `label`, `codec`, `bitrate`, `favicon` at line 1 column 7"},
      {body_failure<PutFavoriteRequest>, R"({"Label":"x"})",
       "Label: unknown field `Label`, expected one of `label`, `codec`, `bitrate`, `favicon` at line 1 column 8"},
      {body_failure<PutFavoriteRequest>, R"({"bitrate":1.5})",
       "bitrate: invalid type: floating point `1.5`, expected i64 at line 1 column 14"},
      {body_failure<SetRatingRequest>, R"({"value":4,"extra":{"a":[1]},"extra":2})", ""},
      {body_failure<SetRatingRequest>, R"({"value":9})", ""},
      {body_failure<SetRatingRequest>, R"({"value":4.0})",
       "value: invalid type: floating point `4.0`, expected i64 at line 1 column 12"},
      {body_failure<SetRatingRequest>, R"({"value":"4"})",
       R"(value: invalid type: string "4", expected i64 at line 1 column 12)"},
      {body_failure<SetRatingRequest>, R"({"value":null})",
       "value: invalid type: null, expected i64 at line 1 column 13"},
      {body_failure<SetRatingRequest>, R"({"value":1,"value":1})", "duplicate field `value` at line 1 column 18"},
      {body_failure<SetRatingRequest>, "[]",
       "invalid length 0, expected struct SetRatingRequest with 1 element at line 1 column 2"},
      {body_failure<CreatePlaylistRequest>, R"({"description":"d"})", "missing field `name` at line 1 column 19"},
      {body_failure<CreatePlaylistRequest>, R"(["Mix"])", ""},
      {body_failure<CreatePlaylistRequest>, "[]",
       "invalid length 0, expected struct CreatePlaylistRequest with 2 elements at line 1 column 2"},
      {body_failure<RenamePlaylistRequest>, "[]",
       "invalid length 0, expected struct RenamePlaylistRequest with 2 elements at line 1 column 2"},
      {body_failure<RenamePlaylistRequest>, "true",
       "invalid type: boolean `true`, expected struct RenamePlaylistRequest at line 1 column 4"},
      {body_failure<ImportPlaylistRequest>, R"({"content":"#EXTM3U"})", "missing field `name` at line 1 column 21"},
      {body_failure<ImportPlaylistRequest>, "{}", "missing field `name` at line 1 column 2"},
      {body_failure<ImportPlaylistRequest>, R"(["n"])",
       "invalid length 1, expected struct ImportPlaylistRequest with 2 elements at line 1 column 5"},
  };
  // Each case carries its own decoder, which lets one table and one loop cover several request
  // types. The input is streamed so that a failure shows which row it came from.
  for (const auto& c : cases) EXPECT_EQ(c.decode(c.input), c.message) << c.input;

  auto created = json_decode::decode_body<CreatePlaylistRequest>(R"(["Mix"])");
  EXPECT_EQ(created->name, "Mix");
  EXPECT_FALSE(created->description);
  // A short array is accepted when the fields it leaves out are optional. Here three elements fill
  // label, codec and bitrate, and favicon stays unset.
  auto fav = json_decode::decode_body<PutFavoriteRequest>(R"(["R","MP3",-1])");
  ASSERT_TRUE(fav);
  EXPECT_EQ(fav->bitrate, -1);
  EXPECT_FALSE(fav->favicon);
}

// Both list bodies read alike: an absent list is empty, null and other types
// are refused against the member or the element.
template <class T, std::vector<std::string> T::*List>
void expect_list_bodies(std::string_view member) {
  // The failure and the list exclude each other: a row that expects a message leaves its list
  // empty, and that list is not looked at.
  struct Case {
    std::string input;
    std::string failure;  // empty: decodes to `list`
    std::vector<std::string> list;
  };
  const std::string m(member);
  // Columns are computed from the member name, so one table serves names of different length. For
  // a null list the brace, the quoted name, the colon and null add up to the name plus 8, which is
  // column 16 for trackIds and 15 for itemIds. A duplicate contains the name twice: 2 * 8 + 9
  // gives 25 for trackIds.
  const std::vector<Case> cases = {
      {"{}", "", {}},
      {"[]", "", {}},
      {R"({"other":[1]})", "", {}},
      {"{\"" + m + "\":[]}", "", {}},
      {"{\"" + m + "\":[\"a\",\"b\",\"a\"]}", "", {"a", "b", "a"}},
      {R"([["x"]])", "", {"x"}},
      {"{\"" + m + "\":null}",
       m + ": invalid type: null, expected a sequence at line 1 column " + std::to_string(m.size() + 8),
       {}},
      {"{\"" + m + "\":\"a\"}",
       m + ": invalid type: string \"a\", expected a sequence at line 1 column " + std::to_string(m.size() + 7),
       {}},
      {"{\"" + m + "\":[\"a\",null]}",
       m + "[1]: invalid type: null, expected a string at line 1 column " + std::to_string(m.size() + 13),
       {}},
      {"{\"" + m + "\":[1]}",
       m + "[0]: invalid type: integer `1`, expected a string at line 1 column " + std::to_string(m.size() + 6),
       {}},
      {"{\"" + m + "\":[],\"" + m + "\":[]}",
       "duplicate field `" + m + "` at line 1 column " + std::to_string(2 * m.size() + 9),
       {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(body_failure<T>(c.input), c.failure) << c.input;
    // A refused body has no value to compare, so dereferencing the result further down must be
    // skipped.
    if (!c.failure.empty()) continue;
    auto decoded = json_decode::decode_body<T>(c.input);
    // An ASSERT returns from this helper alone, not from the test that called it, so a failure for
    // one request type does not keep the next call from running. It also needs the helper to
    // return void.
    ASSERT_TRUE(decoded) << c.input;
    // List is a pointer to member given as a template argument, which lets the same check read
    // track_ids in one type and item_ids in another. Order and repeats are kept, as the row with
    // a, b, a shows.
    EXPECT_EQ((*decoded).*List, c.list) << c.input;
  }
}

TEST(UserDataBodies, PlaylistListsMayBeLeftOut) {
  // The member pointer and the JSON name must belong together: the template argument picks the
  // field that is compared, the string builds the input and the messages.
  expect_list_bodies<dto::AddPlaylistTracksRequest, &dto::AddPlaylistTracksRequest::track_ids>("trackIds");
  expect_list_bodies<dto::SetPlaylistOrderRequest, &dto::SetPlaylistOrderRequest::item_ids>("itemIds");
}

TEST(RadioStation, DecodeWriteAndValueTree) {
  using dto::RadioStationDto;
  // homepage, favicon, tags and country may be missing from an object, but an array must hold null
  // in their places so that codec, bitrate and votes land in the right position. An array of 8 is
  // refused because votes, the ninth, is required. When a required key is missing from an object,
  // the error points at the closing brace, here column 58 for votes.
  const dto_test::DecodeCase cases[] = {
      {body_failure<RadioStationDto>,
       R"({"stationUuid":"u","name":"n","codec":"MP3","bitrate":128,"votes":0,"url":"x"})", ""},
      {body_failure<RadioStationDto>, R"({"stationUuid":"u","name":"n","codec":"MP3","bitrate":128})",
       "missing field `votes` at line 1 column 58"},
      {body_failure<RadioStationDto>, R"({"name":"n","codec":"MP3","bitrate":128})",
       "missing field `stationUuid` at line 1 column 40"},
      {body_failure<RadioStationDto>, R"({"stationUuid":"u","name":"n","codec":"MP3","bitrate":"128","votes":0})",
       R"(bitrate: invalid type: string "128", expected i64 at line 1 column 59)"},
      {body_failure<RadioStationDto>, R"({"stationUuid":"u","name":"n","codec":"MP3","bitrate":128.0,"votes":0})",
       "bitrate: invalid type: floating point `128.0`, expected i64 at line 1 column 59"},
      {body_failure<RadioStationDto>, R"({"homepage":null,"homepage":"h"})",
       "duplicate field `homepage` at line 1 column 27"},
      {body_failure<RadioStationDto>, R"(["u","n",null,null,null,null,"MP3",128,5])", ""},
      {body_failure<RadioStationDto>, R"(["u","n",null,null,null,null,"MP3",128])",
       "invalid length 8, expected struct RadioStationDto with 9 elements at line 1 column 39"},
      {body_failure<RadioStationDto>, R"(["u","n"])",
       "invalid length 2, expected struct RadioStationDto with 9 elements at line 1 column 9"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.decode(c.input), c.message) << c.input;

  // Optional fields that were absent on input come back as null when written, so a station that is
  // read and written again gains keys.
  auto sparse = json_decode::decode_body<RadioStationDto>(
      R"({"stationUuid":"u","name":"n","codec":"AAC","bitrate":64,"votes":2})");
  ASSERT_TRUE(sparse);
  EXPECT_EQ(dto::body_of(*sparse),
            R"({"stationUuid":"u","name":"n","homepage":null,"favicon":null,"tags":null,"country":null,"codec":"AAC",)"
            R"("bitrate":64,"votes":2})");

  EXPECT_EQ(dto::body_of(station()),
            R"({"stationUuid":"9617a958-0601-11e8-ae97-52543be04c81","name":"Радио \"1\"","homepage":null,)"
            R"("favicon":"https://f/i.png","tags":"jazz,news","country":null,"codec":"MP3","bitrate":128,"votes":-3})");
  // The same station in its other form: body_of keeps the order of the fields, while the value
  // tree prints its keys sorted, starting with bitrate and ending with votes.
  EXPECT_EQ(
      dto::to_json(station().to_value()),
      R"({"bitrate":128,"codec":"MP3","country":null,"favicon":"https://f/i.png","homepage":null,)"
      R"("name":"Радио \"1\"","stationUuid":"9617a958-0601-11e8-ae97-52543be04c81","tags":"jazz,news","votes":-3})");
}

TEST(RadioViews, GoldenAnswers) {
  EXPECT_EQ(dto::body_of(dto::StationPage{}), R"({"stations":[],"total":0,"partial":false,"nextOffset":null})");
  // nextOffset is a number while there is more to fetch and null in the default page. The total is
  // independent of the number of stations in the page, here 4000 against one.
  EXPECT_EQ(dto::body_of(dto::StationPage{{station()}, 4000, true, 30u}),
            R"({"stations":[)" + dto::body_of(station()) + R"(],"total":4000,"partial":true,"nextOffset":30})");
  EXPECT_EQ(dto::body_of(std::vector<dto::RadioFacet>{{"jazz", 1200}, {"Россия", 0}}),
            R"([{"name":"jazz","stationCount":1200},{"name":"Россия","stationCount":0}])");
}

TEST(RadioQueries, Decoding) {
  auto none = json_decode::decode_query<dto::StationSearchQuery>("");
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->q || none->tag || none->country || none->sort || none->bitrate_min || none->codec ||
               none->offset || none->limit);
  // A plus sign decodes to a space. Names are case sensitive, so Q does not collide with q and is
  // skipped like the unknown page. A parameter with nothing after the equals sign is present with
  // an empty string, which differs from being absent.
  auto some = json_decode::decode_query<dto::StationSearchQuery>("q=jazz+fm&Q=x&page=2&bitrateMin=-128&limit=500&tag=");
  ASSERT_TRUE(some);
  EXPECT_EQ(some->q, "jazz fm");
  EXPECT_EQ(some->bitrate_min, -128);
  EXPECT_EQ(some->limit, 500u);
  EXPECT_EQ(some->tag, "");
  // The escape %2B yields a real plus sign, which the number parser accepts as a sign. A bare plus
  // becomes a space first, and the table below shows that it is refused as an invalid digit.
  EXPECT_EQ(json_decode::decode_query<dto::StationSearchQuery>("offset=%2B5")->offset, 5u);

  using dto::FacetQuery;
  using dto::StationSearchQuery;
  // The limits come from the integer types: 4294967296 is one more than 32 unsigned bits hold, and
  // -9223372036854775809 is one less than the smallest signed 64-bit value. An unsigned field
  // refuses the minus sign itself, so -1 is an invalid digit and not a number that is too small.
  const dto_test::DecodeCase cases[] = {
      {query_failure<StationSearchQuery>, "tag=a&tag=a", "duplicate field `tag`"},
      {query_failure<StationSearchQuery>, "limit=", "limit: cannot parse integer from empty string"},
      {query_failure<StationSearchQuery>, "limit=-1", "limit: invalid digit found in string"},
      {query_failure<StationSearchQuery>, "offset=4294967296", "offset: number too large to fit in target type"},
      {query_failure<StationSearchQuery>, "offset=+5", "offset: invalid digit found in string"},
      {query_failure<StationSearchQuery>, "bitrateMin=-9223372036854775809",
       "bitrateMin: number too small to fit in target type"},
      {query_failure<FacetQuery>, "limit=-1", "limit: invalid digit found in string"},
      {query_failure<FacetQuery>, "limit=4294967296", "limit: number too large to fit in target type"},
      {query_failure<FacetQuery>, "limit=300", ""},
      {query_failure<dto::HistoryQuery>, "limit=abc", "limit: invalid digit found in string"},
      {query_failure<dto::HistoryQuery>, "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.decode(c.input), c.message) << c.input;
}

TEST(EventsQuery, Decoding) {
  // The repeated x is accepted because duplicates are checked for known names alone; two tokens
  // are refused in the table below. The escaped comma is decoded, but topics stays one string, and
  // splitting it is left to the caller.
  auto all = json_decode::decode_query<dto::EventsQuery>(
      "token=a%2Bb+c&topics=queue.updated%2Cscan.progress&since=-7&x=1&x=2");
  ASSERT_TRUE(all);
  EXPECT_EQ(all->token, "a+b c");
  EXPECT_EQ(all->topics, "queue.updated,scan.progress");
  EXPECT_EQ(all->since, -7);
  auto none = json_decode::decode_query<dto::EventsQuery>("");
  EXPECT_FALSE(none->token || none->topics || none->since);

  // since is a signed 64-bit number: 9223372036854775808 is one above its maximum, and a fraction
  // fails at the dot as an invalid digit.
  const dto_test::DecodeCase cases[] = {
      {query_failure<dto::EventsQuery>, "token=a&token=a", "duplicate field `token`"},
      {query_failure<dto::EventsQuery>, "since=", "since: cannot parse integer from empty string"},
      {query_failure<dto::EventsQuery>, "since=1.5", "since: invalid digit found in string"},
      {query_failure<dto::EventsQuery>, "since=9223372036854775808", "since: number too large to fit in target type"},
      {query_failure<dto::EventsQuery>, "since=%2B12", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.decode(c.input), c.message) << c.input;
}
