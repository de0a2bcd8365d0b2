// Search over a real state: a catalogue written into its database, its
// search documents built by the index's own writer, then the route's answers.

#include "server_core/library/search.hpp"

#include "library/catalogue.hpp"

#include "db/search.hpp"
#include "fixture_gen/temp_dir.hpp"
#include "support/app_state.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <map>
#include <vector>

namespace {

using nlohmann::json;
using server_core::http::Request;
using server_core::state::AppState;
namespace search = server_core::library::search;

// Percent-encodes every byte that is not alphanumeric, so a space becomes `%20` and "ö", two bytes
// in UTF-8, becomes `%C3%B6`. The unsigned loop variable matters: `std::isalnum` is undefined for
// negative values, and the shifts must yield indexes from 0 to 15.
std::string enc(const std::string& text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// The order of the members counts: the state is built in the directory, and the catalogue from the
// state's database.
struct Fixture {
  fixture_gen::TempDir dir;
  std::shared_ptr<AppState> app;
  browse_test::Catalogue cat;
  server_core::extract::AuthContext caller;
  std::vector<std::string> artists, albums, tracks;

  Fixture() : app(server_test::app_state(dir)), cat(*app->db) { cat.path("lp_1"); }
  // The destructor body runs before the members are destroyed, so the state is shut down while its
  // directory still exists.
  ~Fixture() { AppState::shutdown(std::move(app)); }

  // The id doubles as the key and is remembered for `index`. Rows added through `cat` directly are
  // in the catalogue but get no search document.
  void artist(const std::string& id, const std::string& name) {
    cat.artist(id, id, name);
    artists.push_back(id);
  }
  void album(const std::string& id, const std::string& artist, const std::string& title) {
    cat.album(id, id, artist, title);
    albums.push_back(id);
  }
  void track(const std::string& id, const std::string& album, const std::string& artist, const std::string& title,
             bool missing = false) {
    cat.playable(id, album, artist, {title, std::nullopt, std::nullopt, 1000}, missing);
    tracks.push_back(id);
  }
  // The documents, as the scan writes them.
  void index() {
    // Call this after the rows are in place, as album and track documents also take in the
    // artist's name. The first failing kind ends the call with its error. The assertion below
    // leaves this method alone, so the test itself would run on.
    auto done = app->db->writer().call([&](db::Connection& c) -> tl::expected<void, db::DbError> {
      using db::search::SearchKind;
      for (auto [kind, ids] : {std::pair{SearchKind::Artist, &artists}, std::pair{SearchKind::Album, &albums},
                               std::pair{SearchKind::Track, &tracks}})
        if (auto r = db::search::upsert_docs(c, kind, *ids, "T"); !r) return r;
      return {};
    });
    ASSERT_TRUE(done.has_value()) << done.error().text();
  }

  // Calls the handler directly, with `query` as the raw, already encoded query string. Parsing has
  // exceptions turned off, so a body that is not JSON gives a discarded value after the status
  // check has reported the answer.
  json get(const std::string& query, int status = 200) {
    Request r;
    r.query = query;
    auto a = search::search(*app, caller, r);
    EXPECT_EQ(a.status, status) << query << ": " << a.body;
    return json::parse(a.body, nullptr, false);
  }
  // `text` is encoded but `rest` is appended as it stands, so it must start with `&` and carry its
  // own encoding.
  json q(const std::string& text, const std::string& rest = "") { return get("q=" + enc(text) + rest); }
  // `group` is the singular key inside a hit, such as "artist" for the hits under "artists". It
  // must be present, because a const json object can't be indexed by an absent key.
  static std::vector<std::string> ids(const json& hits, const char* group) {
    std::vector<std::string> out;
    for (const auto& h : hits) out.push_back(h[group]["id"]);
    return out;
  }
};

TEST(Search, ThreeCharactersFindEveryGroupBestFirst) {
  Fixture f;
  f.artist("ar_1", "Miles Davis");
  f.artist("ar_2", "Milestone Band");
  f.artist("ar_3", "Coltrane");
  // Listed artists need something to play; these rows stay out of the index.
  f.cat.album("al_x", "al_x", "ar_2", "Roads");
  f.cat.playable("tr_x", "al_x", "ar_2");
  f.album("al_1", "ar_1", "Kind of Blue");
  f.album("al_2", "ar_3", "Giant Steps");
  f.track("tr_1", "al_1", "ar_1", "So What");
  f.track("tr_2", "al_2", "ar_3", "Naima");
  f.index();

  // Three letters from the middle of a word are enough: "ile" is in both Miles and Milestone.
  // "Kind of Blue" and "So What" lack it and are found through Miles Davis.
  auto all = f.q("ile");
  EXPECT_EQ(all["query"], "ile");
  auto artists = Fixture::ids(all["artists"], "artist");
  // Sorted because the order of these two is not fixed here; the loop over the ranks checks the
  // order.
  std::sort(artists.begin(), artists.end());
  EXPECT_EQ(artists, (std::vector<std::string>{"ar_1", "ar_2"}));
  // Albums and tracks carry their artist's name in their documents.
  EXPECT_EQ(Fixture::ids(all["albums"], "album"), (std::vector<std::string>{"al_1"}));
  EXPECT_EQ(Fixture::ids(all["tracks"], "track"), (std::vector<std::string>{"tr_1"}));
  // A lower rank is a better hit, so the rank may not fall from one hit to the next. A group with
  // a single hit passes without a comparison.
  for (const char* group : {"artists", "albums", "tracks"})
    for (std::size_t i = 1; i < all[group].size(); ++i)
      EXPECT_LE(all[group][i - 1]["rank"].get<double>(), all[group][i]["rank"].get<double>()) << group;
  EXPECT_EQ(all["artists"][0]["artist"]["cover"], nullptr);
  EXPECT_EQ(all["tracks"][0]["track"]["available"], true);

  // The hits of one group; the others stay empty, the text comes back as given.
  auto tracks = f.q("  NAIMA ", "&kind=tracks");
  EXPECT_EQ(tracks["query"], "  NAIMA ");
  EXPECT_EQ(Fixture::ids(tracks["tracks"], "track"), (std::vector<std::string>{"tr_2"}));
  EXPECT_EQ(tracks["artists"], json::array());
  EXPECT_EQ(tracks["albums"], json::array());
  EXPECT_EQ(f.q("naima", "&kind=track"), f.q("naima", "&kind=tracks"));
  EXPECT_EQ(f.q("zzzqqq"), json::parse(R"({"query":"zzzqqq","artists":[],"albums":[],"tracks":[]})"));
}

TEST(Search, FoldedTextMatchesAndOperatorsAreJustText) {
  Fixture f;
  f.artist("ar_1", "Björk Guðmundsdóttir");
  f.artist("ar_2", "東京事変");
  f.artist("ar_3", "Ｆｕｌｌ Ｗｉｄｔｈ");
  f.artist("ar_4", "Near Alpha");
  f.artist("ar_5", "Alpha Beta");
  f.artist("ar_6", "Say Hi Now");
  // Artists with nothing to play are left out by default, so each one gets an album and a track.
  for (const auto& id : f.artists) {
    f.cat.album("al_" + id, "al_" + id, id, "Album");
    f.cat.playable("tr_" + id, "al_" + id, id);
  }
  f.index();
  struct Case {
    std::string q;
    std::vector<std::string> want;
  };
  // Each query is matched as one run of text. "hi now" is found in "Say Hi Now", but "say now" is
  // not, as its words don't adjoin. Read as operators, `say" OR "alpha` would find three artists
  // and `NEAR(alpha beta)` would find ar_5; as text they find none. Punctuation at the edges, as
  // in `alpha*` and `-alpha`, does not hinder a match. Accents, case and full-width letters are
  // folded.
  const std::vector<Case> cases = {
      {"bjork", {"ar_1"}},          {"BJÖRK", {"ar_1"}},      {"dottir", {"ar_1"}},     {"東京事", {"ar_2"}},
      {"full width", {"ar_3"}},     {"NEAR alpha", {"ar_4"}}, {"NEAR(alpha beta)", {}}, {"alpha*", {"ar_4", "ar_5"}},
      {"-alpha", {"ar_4", "ar_5"}}, {"\"say hi\"", {"ar_6"}}, {"say\" OR \"alpha", {}}, {"alpha AND", {}},
      {"hi now", {"ar_6"}},         {"say now", {}},
  };
  for (const auto& c : cases) {
    auto got = Fixture::ids(f.q(c.q, "&kind=artist")["artists"], "artist");
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, c.want) << c.q;
  }
}

TEST(Search, QueryChecksInOrder) {
  Fixture f;
  struct Case {
    std::string query;
    int status;
    std::string code;
    std::string message;
  };
  // Malformed parameters are refused first, then short text, then an unknown group: "ab" with a
  // bad kind reports the length, "abc" the kind. Length counts characters of text, not bytes. Five
  // punctuation marks are too short, as are two letters "e" with combining accents, though they
  // are four code points; "été" passes with three. An empty `message` leaves the wording
  // unchecked.
  const std::vector<Case> cases = {
      {"q=ab", 400, "search.query_too_short", "A search needs at least three characters of text"},
      {"q=", 400, "search.query_too_short", "A search needs at least three characters of text"},
      {"q=%21%3F%2C.%22", 400, "search.query_too_short", ""},
      {"q=e%CC%81e%CC%81", 400, "search.query_too_short", ""},
      {"kind=artist", 400, "validation.malformed", "Failed to deserialize query string: missing field `q`"},
      {"q=abc&limit=x", 400, "validation.malformed", ""},
      {"q=abc&q=abd", 400, "validation.malformed", ""},
      {"q=abc&includeMissing=1", 400, "validation.malformed", ""},
      {"q=ab&kind=Artists", 400, "search.query_too_short", ""},
      {"q=abc&kind=Artists", 400, "validation.field", "Unknown group 'Artists': expected artists, albums or tracks"},
      {"q=abc&kind=", 400, "validation.field", "Unknown group '': expected artists, albums or tracks"},
      {"q=a%20b", 200, "", ""},
      {"q=%C3%A9t%C3%A9", 200, "", ""},
  };
  for (const auto& c : cases) {
    auto j = f.get(c.query, c.status);
    // For an accepted query the status is the whole check, and `get` has made it.
    if (c.status == 200) continue;
    EXPECT_EQ(j["error"]["code"], c.code) << c.query;
    if (!c.message.empty()) {
      EXPECT_EQ(j["error"]["message"], c.message) << c.query;
    }
    // The detail names the parameter at fault. Malformed queries must carry no `details` at all.
    const std::string field = c.code == "search.query_too_short" ? "q" : c.code == "validation.field" ? "kind" : "";
    if (field.empty()) {
      EXPECT_FALSE(j["error"].contains("details")) << c.query;
    } else {
      EXPECT_EQ(j["error"]["details"]["field"], field) << c.query;
    }
  }
}

TEST(Search, LimitIsClampedAndMissingFilesNeverUseIt) {
  Fixture f;
  f.artist("ar_1", "Solo");
  f.album("al_1", "ar_1", "Record");
  // These four match "theme" as well and are indexed first, so a limit applied before the missing
  // files are dropped could be used up by them.
  for (int i = 0; i < 4; ++i) f.track("tr_gone" + std::to_string(i), "al_1", "ar_1", "Theme gone", true);
  f.track("tr_here", "al_1", "ar_1", "Theme here");
  f.track("tr_also", "al_1", "ar_1", "Theme also");
  f.index();

  // Zero and negative limits are raised to 1 rather than refused or read as "no limit".
  EXPECT_EQ(f.q("theme", "&kind=track&limit=0")["tracks"].size(), 1u);
  EXPECT_EQ(f.q("theme", "&kind=track&limit=-5")["tracks"].size(), 1u);
  auto present = Fixture::ids(f.q("theme", "&kind=track&limit=2")["tracks"], "track");
  std::sort(present.begin(), present.end());
  EXPECT_EQ(present, (std::vector<std::string>{"tr_also", "tr_here"}));
  // Four missing and two present tracks make six hits, well under 900, so this shows that a large
  // limit is accepted but not where it is capped.
  auto every = f.q("theme", "&kind=track&limit=900&includeMissing=true")["tracks"];
  EXPECT_EQ(every.size(), 6u);
  int unavailable = 0;
  // The comparison yields a bool, which adds 1 for each unavailable track.
  for (const auto& h : every) unavailable += h["track"]["available"] == false;
  EXPECT_EQ(unavailable, 4);
}

TEST(Search, ArtistsAndAlbumsWithoutPresentFilesAreLeftOut) {
  Fixture f;
  f.artist("ar_1", "Quartet One");
  f.artist("ar_2", "Quartet Two");
  f.artist("ar_3", "Quartet Three");
  f.album("al_1", "ar_1", "Quartet Live");
  f.album("al_2", "ar_2", "Quartet Studio");
  f.album("al_3", "ar_3", "Quartet Lost");
  f.track("tr_1", "al_1", "ar_1", "One");
  f.track("tr_2", "al_2", "ar_2", "Two");
  // The one track of ar_3 and al_3 is missing, which hides both although their names match and are
  // indexed. With `includeMissing` each count rises from 2 to 3.
  f.track("tr_3", "al_3", "ar_3", "Three", true);
  f.index();
  auto hits = f.q("quartet");
  EXPECT_EQ(hits["artists"].size(), 2u);
  for (const auto& h : hits["artists"]) EXPECT_NE(h["artist"]["id"], "ar_3");
  EXPECT_EQ(hits["albums"].size(), 2u);
  for (const auto& h : hits["albums"]) EXPECT_NE(h["album"]["id"], "al_3");
  auto with = f.q("quartet", "&includeMissing=true");
  EXPECT_EQ(with["artists"].size(), 3u);
  EXPECT_EQ(with["albums"].size(), 3u);
}

TEST(Search, ArtistCoversFallBackToTheirFirstAlbumWithAnImage) {
  Fixture f;
  f.artist("ar_1", "Painter Own");
  f.artist("ar_2", "Painter Borrow");
  // Inserted out of order on purpose of the check: by key the albums run 0-key, a-key, b-key. The
  // first has no image, so the cover comes from the second, even though the playable track is on
  // the third.
  f.cat.album("al_b", "b-key", "ar_2", "Second");
  f.cat.album("al_a", "a-key", "ar_2", "First");
  f.cat.album("al_0", "0-key", "ar_2", "Bare");
  f.cat.album("al_own", "c-key", "ar_1", "Own album");
  f.cat.playable("tr_1", "al_own", "ar_1");
  f.cat.playable("tr_2", "al_b", "ar_2");
  f.cat.image("im_own", 512);
  f.cat.image("im_a", 256);
  f.cat.image("im_b", 512);
  f.cat.image("im_c");
  // The artist's own image has to win over im_c, the cover of that artist's album.
  f.cat.link("artist", "ar_1", "im_own", browse_test::Link("main"));
  f.cat.link("album", "al_own", "im_c", browse_test::Link("cover"));
  f.cat.link("album", "al_a", "im_a", browse_test::Link("cover"));
  f.cat.link("album", "al_b", "im_b", browse_test::Link("cover"));
  // Only artists were recorded by the fixture, so the album and track id lists are empty here and
  // the writer has to accept that.
  f.index();
  std::map<std::string, std::string> covers;
  // Kept in a named variable because the loop refers into it; a temporary answer could be
  // destroyed before the first pass.
  const json found = f.q("painter", "&kind=artists");
  for (const auto& h : found["artists"])
    covers[h["artist"]["id"].get<std::string>()] = h["artist"]["cover"]["url"].get<std::string>();
  // A map compares by artist id, so the order of the hits plays no part. Both addresses ask for
  // size 256, whatever number the image was created with.
  EXPECT_EQ(covers, (std::map<std::string, std::string>{{"ar_1", "/api/v1/images/im_own?size=256"},
                                                        {"ar_2", "/api/v1/images/im_a?size=256"}}));
}

}  // namespace
