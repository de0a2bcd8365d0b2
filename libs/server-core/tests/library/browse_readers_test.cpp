// The shared browse pieces on their own: cursors, page cuts, the sentinel
// rule, the view mappings, and the readers (covers, roles, zone check, list
// helpers) over a real database holding a small catalogue.

#include "library/browse_fixture.hpp"

#include "server_core/library/browse.hpp"
#include "server_core/library/list_helpers.hpp"
#include "server_core/state.hpp"

#include "auth/base64.hpp"
#include "db/entities.hpp"
#include "db/zones.hpp"
#include "fixture_gen/temp_dir.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

namespace browse = server_core::library::browse;
using server_core::state::AppState;

// Builds tokens by hand, so the cases can hold payloads that encode_cursor is not asked for, such
// as an empty key or bytes that are not UTF-8.
std::string b64(std::string_view text) {
  return server_core::auth::base64::encode(text, server_core::auth::base64::Alphabet::url);
}

// `list` is the list that does the decoding. It differs from the name inside `cursor` in the cases
// where a token is taken to the wrong list.
struct CursorCase {
  std::string name;
  std::string cursor;
  std::string list;
  std::optional<std::string> key;  // nothing: refused with `message`
  std::string message;
};

// A token is base64 of the list's name, a colon and the key. Decoding has to undo exactly that,
// and a refusal must come back as an error value on the field "cursor".
TEST(BrowseCursor, DecodesOnlyWhatItIssues) {
  const std::string invalid = "The cursor is not a valid token";
  // A token of exactly the bound: "artists:" and a key whose base64 fills it.
  const std::size_t key_len = browse::MAX_CURSOR_LEN / 4 * 3 - 8;
  // Base64 turns 3 bytes into 4 characters, so MAX_CURSOR_LEN / 4 * 3 bytes fill the bound, and 8
  // of them go to "artists:".
  const std::string at_bound = b64("artists:" + std::string(key_len, 'k'));
  // Holds only while the bound is a multiple of 4. With another value the division would round
  // down and the token would no longer sit exactly on the edge.
  ASSERT_EQ(at_bound.size(), browse::MAX_CURSOR_LEN);
  // Without the added "=" this token would decode to the key "ab", so the padding character alone
  // is what gets it refused.
  std::string padded = b64("artists:ab");
  padded += "=";
  // The split is at the first colon: "tracks:a:b:" gives the list "tracks" and the key "a:b:". The
  // length is tested before the decoding, because the token one past the bound also has an
  // impossible base64 length and is still reported as too long. A single character left after the
  // groups of four carries 6 bits, less than a byte. Leftover bits that are not zero are refused
  // too, so one payload has one spelling.
  const std::vector<CursorCase> cases = {
      {"round trip", browse::encode_cursor("artists", "abba"), "artists", "abba", ""},
      {"colons stay in the key", b64("tracks:a:b:"), "tracks", "a:b:", ""},
      {"at the bound", at_bound, "artists", std::string(key_len, 'k'), ""},
      {"one past the bound", at_bound + "A", "artists", std::nullopt, "The cursor is too long"},
      {"empty", "", "artists", std::nullopt, invalid},
      {"nothing after the colon", b64("artists:"), "artists", std::nullopt, invalid},
      {"no colon", b64("artists"), "artists", std::nullopt, invalid},
      {"padding", padded, "artists", std::nullopt, invalid},
      {"standard alphabet", "YX+z", "artists", std::nullopt, invalid},
      {"slash", "YX/z", "artists", std::nullopt, invalid},
      {"impossible length", "YXJ0a", "artists", std::nullopt, invalid},
      {"leftover bits", "YR", "artists", std::nullopt, invalid},
      {"not UTF-8", b64("artists:\xff\xfe"), "artists", std::nullopt, invalid},
      {"other list", browse::encode_cursor("albums", "x"), "artists", std::nullopt,
       "The cursor was issued by /albums, /artists expects its own"},
      {"list name compared exactly", b64("Artists:x"), "artists", std::nullopt,
       "The cursor was issued by /Artists, /artists expects its own"},
  };
  for (const auto& c : cases) {
    auto got = browse::decode_cursor(c.cursor, c.list);
    if (c.key) {
      // The streamed text is evaluated only when the assertion fails, so error() is not touched on
      // a result that holds a value.
      ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().message;
      EXPECT_EQ(*got, *c.key) << c.name;
    } else {
      ASSERT_FALSE(got.has_value()) << c.name;
      EXPECT_EQ(got.error().code.text(), "validation.field") << c.name;
      EXPECT_EQ(got.error().message, c.message) << c.name;
      // Asserted before the details are dereferenced below, since reading an empty optional is
      // undefined.
      ASSERT_TRUE(got.error().details.has_value()) << c.name;
      EXPECT_EQ(server_core::dto::to_json(*got.error().details), R"({"field":"cursor"})") << c.name;
    }
  }
}

// encode_cursor and decode_cursor must agree on length: a key that can be issued but not taken
// back would stop a client in the middle of a list.
TEST(BrowseCursor, EveryIssuedCursorOfALongKeyIsTakenBack) {
  // Folded names of long tags: the cursor must survive its own bound.
  for (std::size_t len : {376u, 400u, 2000u, 8000u}) {
    // Behind the 7 bytes of "albums:", 376 bytes encode to 511 characters and 400 to 543, on
    // either side of 512. The 8000-byte key needs 8007 / 3 * 4 = 10676 characters, so
    // MAX_CURSOR_LEN cannot be lower than that.
    const std::string key(len, 'x');
    const std::string cursor = browse::encode_cursor("albums", key);
    auto back = browse::decode_cursor(cursor, "albums");
    ASSERT_TRUE(back.has_value()) << len;
    EXPECT_EQ(*back, key);
  }
}

// Limits are pulled into 1 to 200 and not refused, so zero and negative values give a page of one
// row.
TEST(BrowsePaging, LimitClampsAndThePageCutsAtTheExtraRow) {
  const std::vector<std::pair<std::int64_t, std::int64_t>> limits = {{0, 1},     {-5, 1},    {1, 1},     {50, 50},
                                                                     {200, 200}, {201, 200}, {1000, 200}};
  for (auto [given, taken] : limits) EXPECT_EQ(browse::clamp_limit(given), taken) << given;

  // `rows` is how many rows the query returned. Callers read one more than the limit, and that
  // extra row is the only sign of a further page.
  struct Case {
    std::size_t rows;
    std::int64_t limit;
    std::size_t kept;
    std::optional<std::string> next_key;
  };
  // With 4 rows and a limit of 3, k0 to k2 stay, k3 is dropped, and the cursor holds k2: the last
  // row kept, not the one dropped. With 3 rows and a limit of 3 the page is full but nothing
  // follows, so there is no cursor.
  const std::vector<Case> cases = {
      {0, 3, 0, std::nullopt}, {3, 3, 3, std::nullopt}, {4, 3, 3, "k2"}, {1, 1, 1, std::nullopt}, {2, 1, 1, "k0"}};
  for (const auto& c : cases) {
    std::vector<std::string> rows;
    for (std::size_t i = 0; i < c.rows; ++i) rows.push_back("k" + std::to_string(i));
    // cut_page shortens `rows` in place, so the size checked below is the size after the cut.
    auto next = browse::cut_page(rows, c.limit, "tracks", [](const std::string& r) { return r; });
    EXPECT_EQ(rows.size(), c.kept) << c.rows << "/" << c.limit;
    if (c.next_key) {
      ASSERT_TRUE(next.has_value());
      EXPECT_EQ(*browse::decode_cursor(*next, "tracks"), *c.next_key);
    } else {
      EXPECT_FALSE(next.has_value()) << c.rows << "/" << c.limit;
    }
  }
}

TEST(BrowseViews, SentinelAndStreamFormat) {
  // The match is exact. A capital letter or a trailing space makes the key an ordinary name, with
  // no sentinel.
  const std::vector<std::pair<std::string, std::optional<std::string>>> keys = {
      {"unknown-artist", "unknown-artist"}, {"unknown-album", "unknown-album"}, {"various-artists", "various-artists"},
      {"Unknown-artist", std::nullopt},     {"unknown-artist ", std::nullopt},  {"abba", std::nullopt}};
  for (const auto& [key, sentinel] : keys) EXPECT_EQ(browse::sentinel_of(key), sentinel) << key;

  struct Case {
    std::string name;
    std::optional<std::string> container;
    std::optional<std::string> path;
    bool dsd;
    bool decodable;
  };
  // The two flags read different fields. `dsd` comes from the container, compared with its case,
  // so "DSF" does not count. `decodable` comes from the extension of the file name in either case:
  // "a.b/track" has none, because the dot belongs to the folder. A DSD container is not decodable
  // even when the name ends in .wav.
  const std::vector<Case> cases = {
      {"flac", "flac", "a/b.flac", false, true},
      {"extension in capitals", "flac", "a/B.FLAC", false, true},
      {"dot only in the folder", "flac", "a.b/track", false, false},
      {"other class", "matroska", "x.mka", false, false},
      {"dsd container over a wav name", "dsf", "x.wav", true, false},
      {"capital container is no dsd", "DSF", "x.wav", false, true},
      {"no path", "flac", std::nullopt, false, false},
  };
  for (const auto& c : cases) {
    browse::TrackSummaryRow row;
    row.container = c.container;
    row.relative_path = c.path;
    auto f = browse::stream_format_view(row);
    ASSERT_TRUE(f.has_value()) << c.name;
    EXPECT_EQ(f->dsd, c.dsd) << c.name;
    EXPECT_EQ(f->decodable, c.decodable) << c.name;
  }
  // A path alone describes no stream, so there is no format at all. One known technical value,
  // here the bitrate, is enough to produce one.
  browse::TrackSummaryRow bare;
  bare.relative_path = "a.flac";
  EXPECT_FALSE(browse::stream_format_view(bare).has_value());
  bare.bitrate_bps = 320000;
  EXPECT_TRUE(browse::stream_format_view(bare).has_value());

  // The sentinel is taken from the row's artist key, and a row without roles gives an empty list.
  browse::TrackSummaryRow t;
  t.artist_key = "various-artists";
  auto v = browse::track_view(std::move(t), std::nullopt);
  EXPECT_EQ(v.artist_sentinel, "various-artists");
  EXPECT_TRUE(v.artist_roles.empty());
}

using browse_test::Db;

// Every artist is resolved in one artist_covers call, so the test also shows that one artist's
// images do not leak into another's result.
TEST(BrowseCovers, ArtistCoverOrderAndAlbumFallback) {
  Db d;
  auto& c = d.cat;
  using L = browse_test::Link;
  // One artist per case; its images decide.
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, L>> links;  // image id, link
    std::string expected;
  };
  // A manual rank decides first, so a ranked logo from a sidecar beats an unranked uploaded main
  // image. Next the main role beats other roles, even uploaded ones. Upload beats tag and tag
  // beats sidecar within a role. Smaller rank, priority and image id settle the cases where the
  // rest is equal. Several cases list the winner second, so taking the first link would fail them.
  const std::vector<Case> cases = {
      {"upload beats tag", {{"i1", {"main", "tag"}}, {"i2", {"main", "upload"}}}, "i2"},
      {"main role beats an uploaded other role", {{"i1", {"logo", "upload"}}, {"i2", {"main", "tag"}}}, "i2"},
      {"a manual rank beats all unranked", {{"i1", {"main", "upload"}}, {"i2", {"logo", "sidecar", 0, 5}}}, "i2"},
      {"smaller rank first", {{"i1", {"main", "tag", 0, 2}}, {"i2", {"main", "tag", 0, 1}}}, "i2"},
      {"smaller priority", {{"i1", {"main", "tag", 3}}, {"i2", {"main", "tag", 1}}}, "i2"},
      {"smaller image id", {{"i2", {"main", "tag"}}, {"i1", {"main", "tag"}}}, "i1"},
      {"tag beats sidecar", {{"i1", {"main", "sidecar"}}, {"i2", {"main", "tag"}}}, "i2"},
  };
  std::vector<std::string> ids;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::string a = "ar_" + std::to_string(i);
    c.artist(a, "k" + std::to_string(i), "A" + std::to_string(i));
    for (const auto& [img, link] : cases[i].links) {
      // Image ids are prefixed with the artist's id, because "i1" and "i2" recur in the cases and
      // would otherwise collide in the images table.
      const std::string image = a + img;
      c.image(image, 512);
      c.link("artist", a, image, link);
    }
    ids.push_back(a);
  }
  // No own image: the album with the smallest group key lends its cover,
  // also a compilation the artist only features on.
  c.artist("ar_fallback", "zz", "Z");
  c.artist("ar_feat", "zzz", "F");
  c.artist("ar_va", "various-artists", std::nullopt);
  c.artist("ar_none", "zzzz", "N");
  // The group key is the artist's key, the separator \x1f and the album's part. The literal is
  // split because a hex escape takes every hex digit after it: "\x1fb" would be read as one
  // escape. al_b is added before al_a, so the order of insertion cannot give the right answer by
  // chance.
  c.album("al_b",
          "zz\x1f"
          "b",
          "ar_fallback", "B");
  c.album("al_a",
          "zz\x1f"
          "a",
          "ar_fallback", "A");
  c.album("al_comp",
          "various-artists\x1f"
          "c",
          "ar_va", "C", true);
  c.playable("t_comp", "al_comp", "ar_va");
  // This credit is the artist's only tie to the compilation, whose album artist is ar_va, so the
  // fallback must look through track credits as well as album artists.
  c.credit("t_comp", "ar_feat", "feat");
  // An artist with pictures of its own keeps them over its album's cover.
  c.album("al_own", "k0 own", "ar_0", "O");
  // These images get no size, unlike the artists' own. That is why their URLs below ask for the
  // original.
  for (std::string al : {"al_b", "al_a", "al_comp", "al_own"}) {
    c.image("img_" + al);
    c.link("album", al, "img_" + al, {"cover"});
  }
  ids.insert(ids.end(), {"ar_fallback", "ar_feat", "ar_none"});

  auto covers = browse::artist_covers(ids, *d.app->db, 256);
  ASSERT_TRUE(covers.has_value()) << covers.error().message;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::string a = "ar_" + std::to_string(i);
    ASSERT_TRUE(covers->contains(a)) << cases[i].name;
    EXPECT_EQ(covers->at(a).id, a + cases[i].expected) << cases[i].name;
    // The artists' images were made with size 512 and 256 is requested, so the URL carries the
    // smaller, requested size.
    EXPECT_EQ(covers->at(a).url, "/api/v1/images/" + a + cases[i].expected + "?size=256") << cases[i].name;
  }
  EXPECT_EQ(covers->at("ar_fallback").id, "img_al_a");
  EXPECT_EQ(covers->at("ar_fallback").url, "/api/v1/images/img_al_a?size=original");
  EXPECT_EQ(covers->at("ar_feat").id, "img_al_comp");
  // An artist without any image has no entry, so callers must look it up with contains or find;
  // at() would throw.
  EXPECT_FALSE(covers->contains("ar_none"));
  EXPECT_TRUE(browse::artist_covers({}, *d.app->db, 256)->empty());
}

// The track's own image wins whatever its role: the "back" picture of t_other_role beats the
// uploaded album cover. t_album and t_album2 share one album and must both receive its cover.
TEST(BrowseCovers, TrackOwnImageWinsOverItsAlbumCover) {
  Db d;
  auto& c = d.cat;
  c.artist("ar", "a", "A");
  c.album("al_1",
          "a\x1f"
          "1",
          "ar", "One");
  c.album("al_2",
          "a\x1f"
          "2",
          "ar", "Two");
  c.playable("t_own", "al_1", "ar");
  c.playable("t_other_role", "al_1", "ar");
  c.playable("t_album", "al_1", "ar");
  c.playable("t_album2", "al_1", "ar");
  c.playable("t_none", "al_2", "ar");
  c.image("i_album", 512);
  c.link("album", "al_1", "i_album", {"cover", "upload"});
  c.image("i_own", 256);
  c.link("track", "t_own", "i_own", {"track", "tag"});
  c.image("i_back", 64);
  c.link("track", "t_other_role", "i_back", {"back", "sidecar"});

  // track_covers takes track rows instead of ids, so they are loaded from the database first.
  auto rows = db::entities::tracks_by_ids(d.app->db->pool(),
                                          {"t_own", "t_other_role", "t_album", "t_album2", "t_none"});
  ASSERT_TRUE(rows.has_value());
  auto covers = browse::track_covers(*d.app->db, *rows, 512);
  ASSERT_TRUE(covers.has_value());
  // The URL never asks for more than the image has: i_own was made at 256, so a request for 512
  // falls to 256, while i_album at 512 is served as asked.
  EXPECT_EQ(covers->at("t_own").url, "/api/v1/images/i_own?size=256");
  EXPECT_EQ(covers->at("t_other_role").id, "i_back");
  EXPECT_EQ(covers->at("t_album").url, "/api/v1/images/i_album?size=512");
  EXPECT_EQ(covers->at("t_album2").id, "i_album");
  EXPECT_FALSE(covers->contains("t_none"));
  // The same album cover, requested at 256 through the application state, now carries the smaller
  // size.
  auto list = browse::load_tracks(*d.app, *rows, 256);
  EXPECT_EQ(list->at("t_album").url, "/api/v1/images/i_album?size=256");
  EXPECT_TRUE(browse::track_covers(*d.app->db, {}, 256)->empty());
}

TEST(BrowseReaders, RolesAndChecks) {
  Db d;
  auto& c = d.cat;
  c.artist("ar_a", "a", "A");
  c.artist("ar_b", "b", "B");
  c.album("al",
          "a\x1f"
          "x",
          "ar_a", "X");
  c.playable("t1", "al", "ar_a");
  c.playable("t2", "al", "ar_b");
  c.playable("t3", "al", "ar_b");
  c.credit("t1", "ar_a", "artist");
  // t2 belongs to ar_b, and ar_a is tied to it only through these three credits. They must come
  // back together under one track.
  c.credit("t2", "ar_a", "composer", 0);
  c.credit("t2", "ar_a", "feat", 1);
  c.credit("t2", "ar_a", "producer", 2);

  auto roles = browse::artist_roles(*d.app->db, "ar_a", {"t1", "t2", "t3"});
  ASSERT_TRUE(roles.has_value());
  EXPECT_EQ(roles->at("t1"), (std::vector<std::string>{"artist"}));
  EXPECT_EQ(roles->at("t2"), (std::vector<std::string>{"composer", "feat", "producer"}));
  // A track on which the artist has no credit is left out of the map, not given an empty list.
  EXPECT_FALSE(roles->contains("t3"));

  struct Exists {
    std::optional<std::string> id;
    bool ok;
  };
  // No id means there is nothing to check and passes. An empty string is an id that was given and
  // matches no artist, so it is refused, and "AR_A" fails because ids are compared with their
  // case.
  for (const auto& e : std::vector<Exists>{{std::nullopt, true}, {"ar_a", true}, {"", false}, {"AR_A", false}}) {
    auto r = browse::ensure_artist_exists(*d.app->db, e.id);
    EXPECT_EQ(r.has_value(), e.ok) << e.id.value_or("(none)");
    if (!r) {
      EXPECT_EQ(r.error().code.text(), "library.artist_not_found");
    }
  }

  // Two network zones that differ only in the row in zone_endpoints: z_bound has an endpoint,
  // z_net has none.
  c.sql(
      "INSERT INTO zones (id, name, kind, created_at, updated_at) VALUES ('z_net', 'Kitchen', 'network', 'T', 'T'), "
      "('z_bound', 'Hall', 'network', 'T', 'T');"
      "INSERT INTO endpoints (id, name, proto_version, created_at, updated_at) VALUES ('ep_1', 'PC', 4, 'T', 'T');"
      "INSERT INTO zone_endpoints (zone_id, endpoint_id, added_at) VALUES ('z_bound', 'ep_1', 'T');");
  // "local" passes although no endpoint is bound to it here. An unknown zone gives the same 409 as
  // a zone without an endpoint, so a caller cannot tell the two apart by this error.
  for (const auto& [zone, ok] : std::vector<std::pair<std::string, bool>>{
           {"local", true}, {"z_bound", true}, {"z_net", false}, {"nope", false}}) {
    auto r = browse::ensure_zone_playable(*d.app->db, zone);
    EXPECT_EQ(r.has_value(), ok) << zone;
    if (!r) {
      EXPECT_EQ(r.error().code.text(), "zone.endpoint_missing");
      EXPECT_EQ(r.error().message, "Zone has no endpoint to play through");
      EXPECT_EQ(r.error().code.status(), 409);
    }
  }
}

TEST(ListHelpers, EndpointViewMap) {
  Db d;
  namespace zones = server_core::library::zones;
  EXPECT_TRUE(zones::endpoint_view_map({}, {}, *d.app).empty());

  // `outputs` is deliberately not JSON: a row with unreadable outputs must still give a view, with
  // an empty list, and not fail the whole map.
  auto row = [](std::string id, std::string name) {
    db::zones::EndpointRow r;
    r.id = std::move(id);
    r.name = std::move(name);
    r.transport = "network";
    r.proto_version = 4;
    r.capabilities = "[]";
    r.outputs = "not json";
    return r;
  };
  server_core::dto::AudioFormat fmt{};
  fmt.rate = 44100;
  // The fixture's clock is moved by hand. Both arrivals are reported at 0 and ep_fresh again at
  // 10, so at 16 they are 6 and 16 seconds old. The first still counts as recent and the second
  // does not.
  d.app->arrivals->report("ep_fresh", fmt);
  d.app->arrivals->report("ep_stale", fmt);
  d.now += std::chrono::seconds(10);
  d.app->arrivals->report("ep_fresh", fmt);  // reported again: fresh
  d.now += std::chrono::seconds(6);

  // ep_fresh appears twice: three rows give two entries, and the later row wins.
  const std::vector<db::zones::EndpointRow> rows = {row("ep_fresh", "first"), row("ep_stale", "s"),
                                                    row("ep_fresh", "later")};
  zones::DsdMap dsd{{"ep_stale", server_core::dto::DsdStrategy::dop}};
  auto map = zones::endpoint_view_map(rows, dsd, *d.app);
  ASSERT_EQ(map.size(), 2u);
  EXPECT_EQ(map.at("ep_fresh").name, "later");
  EXPECT_TRUE(map.at("ep_fresh").arrival.has_value());
  EXPECT_FALSE(map.at("ep_stale").arrival.has_value());
  EXPECT_EQ(map.at("ep_stale").dsd, server_core::dto::DsdStrategy::dop);
  EXPECT_TRUE(map.at("ep_stale").outputs.empty());
  // The stale entry is gone from the arrival map, not only hidden.
  d.now -= std::chrono::seconds(16);
  // With the clock set back to the time of the report, an entry still stored would be 0 seconds
  // old and count as recent. Getting nothing shows that building the view map removed it.
  EXPECT_FALSE(zones::recent_arrival(*d.app, "ep_stale").has_value());
}

TEST(ListHelpers, FirstSeenAlbumIds) {
  namespace folders = server_core::library::folders;
  struct Case {
    std::string name;
    std::vector<folders::FolderAlbumPair> pairs;
    std::vector<std::string> ids;
  };
  const std::vector<Case> cases = {
      {"repeats dropped in first-seen order", {{"f1", "A"}, {"f2", "B"}, {"f3", "A"}, {"f4", "C"}}, {"A", "B", "C"}},
      {"case counts", {{"f1", "a"}, {"f2", "A"}}, {"a", "A"}},
      {"none", {}, {}},
  };
  for (const auto& c : cases) {
    // A new set for every case. Carried over from the first case, "A" would be dropped from the
    // second.
    std::unordered_set<std::string> seen;
    EXPECT_EQ(folders::filter_unseen_ids(c.pairs, seen).collect(), c.ids) << c.name;
    // Every id handed out is also recorded in the caller's set, so from an empty start the two
    // sizes match.
    EXPECT_EQ(seen.size(), c.ids.size()) << c.name;
  }
  // A set shared across calls keeps earlier ids out; the step resumes.
  std::unordered_set<std::string> seen{"B"};
  const std::vector<folders::FolderAlbumPair> pairs = {{"f1", "A"}, {"f2", "B"}, {"f3", "C"}};
  // Hands out one id per call to next(). "B" is in the set from the start, so the step passes over
  // it from A to C.
  auto step = folders::filter_unseen_ids(pairs, seen);
  EXPECT_EQ(step.next(), "A");
  EXPECT_EQ(step.next(), "C");
  EXPECT_EQ(step.next(), std::nullopt);
  // Asked again after its end, the step keeps answering with nothing and does not start over.
  EXPECT_EQ(step.next(), std::nullopt);
}

}  // namespace
