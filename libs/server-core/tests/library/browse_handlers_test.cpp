// The browse routes called with a caller in hand over a real state and
// database: lists with their visibility, counts, paging and errors, the
// details, tracklists, technical facts, credits and lyrics.

#include "library/browse_fixture.hpp"

#include "server_core/library/browse.hpp"

#include <gtest/gtest.h>

namespace {

using browse_test::Db;
using browse_test::Track;
using nlohmann::json;
namespace h = server_core::library::handlers;
namespace browse = server_core::library::browse;

// Keeps the order of the answer, so one comparison with a literal vector checks the order, the
// members and the absence of extra entries.
std::vector<std::string> ids(const json& items) {
  std::vector<std::string> out;
  for (const auto& i : items) out.push_back(i["id"].get<std::string>());
  return out;
}

// The result points into items, so items must outlive it: with a temporary answer it is good only
// within the same full expression. An id that is not there gives null, so the id has to be known
// to be listed before the result is dereferenced.
const json* find(const json& items, const std::string& id) {
  for (const auto& i : items)
    if (i["id"] == id) return &i;
  return nullptr;
}

// A small library: artists with every kind of tie to tracks.
void credits_library(browse_test::Catalogue& c) {
  // The second argument is the key the artist list sorts by. The two artists without a name are
  // placeholders, which the answers mark through sentinel.
  c.artist("ar_main", "main", "Main", "mbid-main");
  c.artist("ar_comp", "composer", "Composer");
  c.artist("ar_feat", "featured", "Featured");
  c.artist("ar_gone", "gone", "Gone");
  c.artist("ar_va", "various-artists", std::nullopt);
  c.artist("ar_unk", "unknown-artist", std::nullopt);
  // The album key joins the artist's key and the album's own with the byte 0x1f.
  c.album("al_main",
          "main\x1f"
          "one",
          "ar_main", "One");
  c.album("al_gone",
          "gone\x1f"
          "lost",
          "ar_gone", "Lost");
  c.album("al_va",
          "various-artists\x1f"
          "hits",
          "ar_va", "Hits", true);
  // The braces hold title, disc number, track number and duration in milliseconds; a trailing true
  // marks the file as missing.
  c.playable("t1", "al_main", "ar_main", {"A", 1, 1, 1000});
  // ar_main holds three credits on its own track t1, which must neither count the track more than
  // once nor turn it into an appearance.
  c.credit("t1", "ar_main", "artist", 0);
  c.credit("t1", "ar_main", "feat", 0);
  c.credit("t1", "ar_main", "composer", 0);
  c.credit("t1", "ar_comp", "composer", 1);
  c.playable("t2", "al_main", "ar_main", {"B", 1, 2, 2000});
  c.credit("t2", "ar_feat", "feat", 0);
  c.playable("t3", "al_gone", "ar_gone", {"C", 1, 1, 500}, true);
  // Together with t3 these make ten missing tracks for ar_gone, numbered 1 to 10 on a single
  // album, so a count of tracks cannot pass for a count of albums.
  for (int i = 0; i < 9; ++i) {
    const std::string t = "tg" + std::to_string(i);
    c.playable(t, "al_gone", "ar_gone", {"G", 1, i + 2, 100}, true);
  }
  c.playable("t4", "al_va", "ar_unk", {"D", 1, 1, std::nullopt});
}

// An artist is listed through a present track it performs on, as track artist or feat, or through
// an album of its own that has a present track. ar_va is listed by its album alone, since t4
// belongs to ar_unk.
TEST(ArtistList, CountsVisibilityAndPlaceholders) {
  Db d;
  credits_library(d.cat);
  auto page = d.get(h::list_artists, {}, "", 200);
  EXPECT_TRUE(page["nextCursor"].is_null());
  // The composer-only artist is not listed; nor is the one whose files are all gone.
  EXPECT_EQ(ids(page["items"]), (std::vector<std::string>{"ar_feat", "ar_main", "ar_unk", "ar_va"}));
  // tracks is 2, from t1 and t2: the artist and feat credits on t1 add nothing to it. appearances
  // stays 0 despite the composer credit on t1, a track ar_main already performs on.
  const json& main = *find(page["items"], "ar_main");
  EXPECT_EQ(main, json::parse(R"({"id":"ar_main","name":"Main","sentinel":null,"mbid":"mbid-main","albums":1,)"
                              R"("tracks":2,"appearances":0,"cover":null})"));
  EXPECT_EQ((*find(page["items"], "ar_feat"))["tracks"], 1);
  EXPECT_EQ((*find(page["items"], "ar_va"))["sentinel"], "various-artists");
  EXPECT_TRUE((*find(page["items"], "ar_va"))["name"].is_null());
  EXPECT_EQ((*find(page["items"], "ar_unk"))["sentinel"], "unknown-artist");

  auto all = d.get(h::list_artists, {}, "includeMissing=true", 200);
  EXPECT_EQ(ids(all["items"]), (std::vector<std::string>{"ar_feat", "ar_gone", "ar_main", "ar_unk", "ar_va"}));
  EXPECT_EQ((*find(all["items"], "ar_gone"))["tracks"], 10);
  EXPECT_EQ((*find(all["items"], "ar_gone"))["albums"], 1);

  // One present track among ten: the album counts once, the track once.
  d.cat.sql("UPDATE media_files SET missing = 0 WHERE id = 'mf_tg0';");
  auto again = d.get(h::list_artists, {}, "", 200);
  // Fatal on purpose: the lines after it dereference what find returns.
  ASSERT_NE(find(again["items"], "ar_gone"), nullptr);
  EXPECT_EQ((*find(again["items"], "ar_gone"))["albums"], 1);
  EXPECT_EQ((*find(again["items"], "ar_gone"))["tracks"], 1);
}

// The keys sort as a, b, c, x, so a limit of 3 splits the four artists into a page of three and a
// page of one.
TEST(ArtistList, PagesByGroupKeyAndRefusesForeignCursors) {
  Db d;
  auto& c = d.cat;
  c.artist("ar_x", "x", "X");
  c.album("al_x",
          "x\x1f"
          "x",
          "ar_x", "X");
  // al_x has no track yet, so its album artist is not listed. An empty list is still a 200, with a
  // null cursor.
  EXPECT_EQ(d.get(h::list_artists, {}, "", 200), json::parse(R"({"items":[],"nextCursor":null})"));
  // Created out of order, so the sorted answer cannot come from the order of insertion.
  for (std::string k : {"b", "a", "c"}) {
    c.artist("ar_" + k, k, k);
    c.playable("t_" + k, "al_x", "ar_" + k);
  }
  // x is listed as the album artist of the album the others perform on.
  auto first = d.get(h::list_artists, {}, "limit=3", 200);
  EXPECT_EQ(ids(first["items"]), (std::vector<std::string>{"ar_a", "ar_b", "ar_c"}));
  ASSERT_TRUE(first["nextCursor"].is_string());
  // The cursor goes back exactly as it was received, beside the same limit. One artist is left for
  // this page, so no further cursor follows.
  auto second = d.get(h::list_artists, {}, "limit=3&cursor=" + first["nextCursor"].get<std::string>(), 200);
  EXPECT_EQ(ids(second["items"]), (std::vector<std::string>{"ar_x"}));
  EXPECT_TRUE(second["nextCursor"].is_null());
  // A full last page carries no cursor: four entries at a limit of 4 leave nothing to fetch, and a
  // client is not sent after an empty page.
  auto exact = d.get(h::list_artists, {}, "limit=4", 200);
  EXPECT_EQ(exact["items"].size(), 4u);
  EXPECT_TRUE(exact["nextCursor"].is_null());
  // Limits below 1 are raised to 1 and not refused, unlike a limit that is empty or not a whole
  // number.
  EXPECT_EQ(d.get(h::list_artists, {}, "limit=0", 200)["items"].size(), 1u);
  EXPECT_EQ(d.get(h::list_artists, {}, "limit=-5", 200)["items"].size(), 1u);

  struct Bad {
    std::string query;
    std::string code;
  };
  // A parameter that is given but empty is an error, not the same as leaving it out. Bad syntax
  // and a repeated parameter give validation.malformed, while a cursor that cannot be used here
  // gives validation.field. The flag takes true in lower case, but neither 1 nor TRUE.
  const std::vector<Bad> bad = {
      {"cursor=", "validation.field"},
      {"cursor=" + browse::encode_cursor("albums", "a"), "validation.field"},
      {"limit=", "validation.malformed"},
      {"limit=1.5", "validation.malformed"},
      {"includeMissing=1", "validation.malformed"},
      {"includeMissing=TRUE", "validation.malformed"},
      {"limit=1&limit=2", "validation.malformed"},
  };
  for (const auto& b : bad) {
    auto answer = d.get(h::list_artists, {}, b.query, 400);
    EXPECT_EQ(Db::code(answer), b.code) << b.query;
  }
  // encode_cursor puts the name of a list into the token, so the message can tell which list
  // issued the cursor and which one received it.
  auto foreign = d.get(h::list_artists, {}, "cursor=" + browse::encode_cursor("albums", "a"), 400);
  EXPECT_EQ(foreign["error"]["message"], "The cursor was issued by /albums, /artists expects its own");
  EXPECT_EQ(foreign["error"]["details"]["field"], "cursor");
}

// The rule that hides artists from the list does not apply to the detail: ar_comp and ar_gone both
// answer 200 with zero albums and tracks. The one appearance of ar_comp is its composer credit on
// t1.
TEST(ArtistDetail, AnsweredWhateverItsCounts) {
  Db d;
  credits_library(d.cat);
  auto comp = d.get(h::get_artist, {"ar_comp"}, "", 200);
  EXPECT_EQ(comp["albums"], 0);
  EXPECT_EQ(comp["tracks"], 0);
  EXPECT_EQ(comp["appearances"], 1);
  auto gone = d.get(h::get_artist, {"ar_gone"}, "", 200);
  EXPECT_EQ(gone["tracks"], 0);
  EXPECT_EQ(gone["albums"], 0);
  EXPECT_EQ(d.get(h::get_artist, {"ar_gone"}, "includeMissing=true", 200)["tracks"], 10);
  EXPECT_EQ(d.get(h::get_artist, {"ar_va"}, "", 200)["sentinel"], "various-artists");
  auto missing = d.get(h::get_artist, {"nope"}, "", 404);
  EXPECT_EQ(Db::code(missing), "library.artist_not_found");
  EXPECT_EQ(missing["error"]["message"], "The library has no such entry; run a scan if it is new");
  // The id is unknown as well, yet the answer is 400 and not 404: the parameters are checked
  // before the artist is looked up.
  EXPECT_EQ(Db::code(d.get(h::get_artist, {"nope"}, "includeMissing=1", 400)), "validation.malformed");

  // Cover: own image at the detail size.
  d.cat.image("img", 512);
  d.cat.link("artist", "ar_main", "img", {"main"});
  // One image serves both views: 512 in the detail, 256 in the list.
  EXPECT_EQ(d.get(h::get_artist, {"ar_main"}, "", 200)["cover"]["url"], "/api/v1/images/img?size=512");
  EXPECT_EQ((*find(d.get(h::list_artists, {}, "", 200)["items"], "ar_main"))["cover"]["url"],
            "/api/v1/images/img?size=256");
}

// al_1 has two present tracks and a missing one, al_2 only a missing one, and al_none has no album
// artist. t31, tva and tnone are performed by someone other than the album artist, which the
// filter checks further down depend on.
TEST(AlbumList, VisibilityCountsFilterAndCovers) {
  Db d;
  auto& c = d.cat;
  c.artist("ar_a", "a", "A");
  c.artist("ar_b", "b", "B");
  c.artist("ar_va", "various-artists", std::nullopt);
  // The key is split into two literals because a hex escape takes in all the hex digits after it:
  // written as one literal, the 1 would become part of the escape and the separator would be lost.
  c.album("al_1",
          "a\x1f"
          "1",
          "ar_a", "One");
  c.album("al_2",
          "a\x1f"
          "2",
          "ar_a", "Two");
  c.album("al_3",
          "b\x1f"
          "3",
          "ar_b", "Three");
  c.album("al_va",
          "various-artists\x1f"
          "x",
          "ar_va", "X", true);
  c.album("al_none", "zz", std::nullopt, std::nullopt);
  c.playable("t11", "al_1", "ar_a", {"a", 1, 1, 100});
  c.playable("t12", "al_1", "ar_a", {"b", 1, 2, 200});
  c.playable("t13", "al_1", "ar_a", {"c", 1, 3, 400}, true);
  c.playable("t21", "al_2", "ar_a", {"a", 1, 1, 100}, true);
  c.playable("t31", "al_3", "ar_a", {"a", 1, 1, std::nullopt});
  c.playable("tva", "al_va", "ar_b");
  c.playable("tnone", "al_none", "ar_b");

  auto page = d.get(h::list_albums, {}, "", 200);
  // Sorted by album key, which puts al_none last for its key zz. al_2 is left out because its only
  // file is missing.
  EXPECT_EQ(ids(page["items"]), (std::vector<std::string>{"al_1", "al_3", "al_va", "al_none"}));
  const json& one = *find(page["items"], "al_1");
  EXPECT_EQ(one["trackCount"], 2);
  // 100 + 200 from the two present tracks. The missing t13 adds its 400 only under includeMissing,
  // which makes 700.
  EXPECT_EQ(one["durationMs"], 300);
  // The only track of al_3 has no duration, so the total is unknown and given as null, not as 0.
  EXPECT_TRUE((*find(page["items"], "al_3"))["durationMs"].is_null());
  const json& va = *find(page["items"], "al_va");
  EXPECT_EQ(va["artistId"], "ar_va");
  EXPECT_TRUE(va["artist"].is_null());
  EXPECT_EQ(va["compilation"], true);
  EXPECT_TRUE((*find(page["items"], "al_none"))["artistId"].is_null());

  auto all = d.get(h::list_albums, {}, "includeMissing=true", 200);
  EXPECT_EQ(ids(all["items"]), (std::vector<std::string>{"al_1", "al_2", "al_3", "al_va", "al_none"}));
  EXPECT_EQ((*find(all["items"], "al_1"))["trackCount"], 3);
  EXPECT_EQ((*find(all["items"], "al_1"))["durationMs"], 700);

  // The filter looks at the album artist only.
  EXPECT_EQ(ids(d.get(h::list_albums, {}, "artistId=ar_a", 200)["items"]), (std::vector<std::string>{"al_1"}));
  // ar_b also performs on al_va and al_none, yet only its own album comes back. In the same way
  // al_3 is not in the list of ar_a, who performs on it.
  EXPECT_EQ(ids(d.get(h::list_albums, {}, "artistId=ar_b", 200)["items"]), (std::vector<std::string>{"al_3"}));
  // An empty artistId is looked up as an id and not found; it does not mean that no filter was
  // asked for.
  EXPECT_EQ(Db::code(d.get(h::list_albums, {}, "artistId=", 404)), "library.artist_not_found");
  EXPECT_EQ(Db::code(d.get(h::list_albums, {}, "artistId=nope", 404)), "library.artist_not_found");
  // Both parameters are bad and the cursor is the one reported, so it is checked before the artist
  // is looked up.
  auto first = d.get(h::list_albums, {}, "artistId=nope&cursor=!!", 400);
  EXPECT_EQ(first["error"]["details"]["field"], "cursor");
  EXPECT_EQ(Db::code(d.get(h::list_albums, {}, "cursor=" + browse::encode_cursor("tracks", "t"), 400)),
            "validation.field");

  auto p1 = d.get(h::list_albums, {}, "limit=2", 200);
  EXPECT_EQ(ids(p1["items"]), (std::vector<std::string>{"al_1", "al_3"}));
  // Four albums at a limit of 2: the second page is full and still ends the list with a null
  // cursor.
  auto p2 = d.get(h::list_albums, {}, "limit=2&cursor=" + p1["nextCursor"].get<std::string>(), 200);
  EXPECT_EQ(ids(p2["items"]), (std::vector<std::string>{"al_va", "al_none"}));
  EXPECT_TRUE(p2["nextCursor"].is_null());

  // Role before source; a manual rank before both; no ready variant: original.
  c.image("i_back", 512);
  // The back image comes from an upload and the cover from a tag. The cover wins in the first
  // check, so the source cannot outweigh the role.
  c.link("album", "al_1", "i_back", {"back", "upload"});
  c.image("i_cover", 512);
  c.link("album", "al_1", "i_cover", {"cover", "tag"});
  c.image("i_raw");
  c.link("album", "al_3", "i_raw", {"cover"});
  auto covered = d.get(h::list_albums, {}, "", 200);
  EXPECT_EQ((*find(covered["items"], "al_1"))["cover"]["url"], "/api/v1/images/i_cover?size=256");
  EXPECT_EQ((*find(covered["items"], "al_3"))["cover"]["url"], "/api/v1/images/i_raw?size=original");
  c.sql("UPDATE album_images SET manual_rank = 1 WHERE image_id = 'i_back';");
  EXPECT_EQ((*find(d.get(h::list_albums, {}, "", 200)["items"], "al_1"))["cover"]["id"], "i_back");

  auto detail = d.get(h::get_album, {"al_1"}, "", 200);
  EXPECT_EQ(detail["cover"]["url"], "/api/v1/images/i_back?size=512");
  EXPECT_EQ(detail["trackCount"], 2);
  // al_2 is hidden from the list but answered by its id. No present track is left to add up, so
  // the count is 0 and the duration null.
  auto gone = d.get(h::get_album, {"al_2"}, "", 200);
  EXPECT_EQ(gone["trackCount"], 0);
  EXPECT_TRUE(gone["durationMs"].is_null());
  EXPECT_EQ(d.get(h::get_album, {"al_2"}, "includeMissing=true", 200)["trackCount"], 1);
  // The lookup is by album id alone: ids that exist as an artist or as a track are not found here,
  // and neither is a blank one.
  for (std::string id : {"nope", "  ", "ar_a", "t11"})
    EXPECT_EQ(Db::code(d.get(h::get_album, {id}, "", 404)), "library.album_not_found") << id;
  EXPECT_EQ(Db::code(d.get(h::get_album, {"al_1"}, "includeMissing=1", 400)), "validation.malformed");
}

// The tracklist sorts by disc, then track number, title and id. Several tracks share a disc, a
// number or a title, so each later key has a tie to settle.
TEST(AlbumTracks, TracklistOrderVisibilityAndCovers) {
  Db d;
  auto& c = d.cat;
  c.artist("ar", "a", "A");
  c.album("al",
          "a\x1f"
          "x",
          "ar", "X");
  c.album("al_gone",
          "a\x1f"
          "y",
          "ar", "Y");
  // The rows go in out of order, with d1t5_a2 ahead of d1t5_a1, so the expected order can only
  // come from sorting.
  c.playable("d2t1", "al", "ar", {"s", 2, 1, 1});
  c.playable("d1t12", "al", "ar", {"s", 1, 12, 1});
  c.playable("nodisc_t3", "al", "ar", {"s", std::nullopt, 3, 1});
  c.playable("d1_unnumbered", "al", "ar", {"s", 1, std::nullopt, 1});
  c.playable("d1t99", "al", "ar", {"s", 1, 99, 1});
  c.playable("d1t5_b", "al", "ar", {"b", 1, 5, 1});
  c.playable("d1t5_untitled", "al", "ar", {std::nullopt, 1, 5, 1});
  c.playable("d1t5_a2", "al", "ar", {"a", 1, 5, 1});
  c.playable("d1t5_a1", "al", "ar", {"a", 1, 5, 1});
  c.playable("gone", "al_gone", "ar", {"g", 1, 1, 1}, true);
  c.image("i_album", 512);
  c.link("album", "al", "i_album", {"cover"});
  c.image("i_own", 512);
  c.link("track", "d2t1", "i_own", {"track"});

  // A tracklist is not paged: limit and cursor are ignored, and all nine tracks come back as a
  // bare array with no items member around it.
  auto list = d.get(h::album_tracks, {"al"}, "limit=1&cursor=zz", 200);
  // A track without a disc comes before disc 1, while a track without a number comes after 99 on
  // its disc. Numbers compare as numbers, so 5 is ahead of 12. Of the four tracks numbered 5 the
  // untitled one is first, and the two titled a are told apart by their ids.
  EXPECT_EQ(ids(list), (std::vector<std::string>{"nodisc_t3", "d1t5_untitled", "d1t5_a1", "d1t5_a2", "d1t5_b", "d1t12",
                                                 "d1t99", "d1_unnumbered", "d2t1"}));
  EXPECT_EQ(list[0]["artistRoles"], json::array());
  // The track's own image wins over the album's; d1t12 has none of its own and falls back to the
  // album cover.
  EXPECT_EQ((*find(list, "d2t1"))["cover"]["url"], "/api/v1/images/i_own?size=256");
  EXPECT_EQ((*find(list, "d1t12"))["cover"]["id"], "i_album");

  // The album exists, so with its only track hidden the answer is an empty list. 404 is for an
  // album that is not known.
  EXPECT_EQ(d.get(h::album_tracks, {"al_gone"}, "", 200), json::array());
  auto all = d.get(h::album_tracks, {"al_gone"}, "includeMissing=true", 200);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0]["available"], false);
  EXPECT_TRUE(all[0]["cover"].is_null());
  EXPECT_EQ(Db::code(d.get(h::album_tracks, {"nope"}, "", 404)), "library.album_not_found");
  EXPECT_EQ(Db::code(d.get(h::album_tracks, {"al"}, "includeMissing=yes", 400)), "validation.malformed");
}

// The two relations split the tracks of ar_a without overlap: t1 and t2 are performing, t3 is
// credit. t2 has a composer credit too, but its feat credit already makes it performing, so it is
// not repeated under credit. The producer credit on t4 brings it into neither list.
TEST(TrackList, FiltersRelationsRolesAndTheirChecks) {
  Db d;
  auto& c = d.cat;
  c.artist("ar_a", "a", "A");
  c.artist("ar_b", "b", "B");
  c.artist("ar_unk", "unknown-artist", std::nullopt);
  c.artist("ar_va", "various-artists", std::nullopt);
  c.album("al",
          "various-artists\x1f"
          "x",
          "ar_va", "X");
  c.playable("t1", "al", "ar_a");  // own artist, also an artist credit
  c.credit("t1", "ar_a", "artist");
  c.playable("t2", "al", "ar_b");  // composer and feat: performing
  c.credit("t2", "ar_a", "composer", 0);
  c.credit("t2", "ar_a", "feat", 1);
  c.playable("t3", "al", "ar_b");  // composer only: credit
  c.credit("t3", "ar_a", "composer");
  c.playable("t4", "al", "ar_b");  // producer: neither
  c.credit("t4", "ar_a", "producer");
  c.playable("t5", "al", "ar_unk", {}, true);  // missing
  c.track("t6", "al", "ar_b");                 // no stream at all

  auto all = d.get(h::list_tracks, {}, "", 200);
  EXPECT_EQ(ids(all["items"]), (std::vector<std::string>{"t1", "t2", "t3", "t4"}));
  EXPECT_TRUE(all["items"][0]["artistSentinel"].is_null());
  EXPECT_EQ(all["items"][0]["format"],
            json::parse(R"({"container":"flac","sampleRate":44100,"bitDepth":16,"channels":2,"bitrateBps":null,)"
                        R"("dsd":false,"decodable":true})"));
  auto with_missing = d.get(h::list_tracks, {}, "includeMissing=true", 200);
  // No titles: by artist (a, b, unknown-artist), then id.
  EXPECT_EQ(ids(with_missing["items"]), (std::vector<std::string>{"t1", "t2", "t3", "t4", "t6", "t5"}));
  // A missing file keeps its facts, so t5 still has a format. t6 has no stream at all and
  // therefore neither a file id nor a format. Both are unavailable, and both are hidden without
  // includeMissing.
  const json& t5 = *find(with_missing["items"], "t5");
  EXPECT_EQ(t5["available"], false);
  EXPECT_EQ(t5["format"]["container"], "flac");
  EXPECT_EQ(t5["artistSentinel"], "unknown-artist");
  const json& t6 = *find(with_missing["items"], "t6");
  EXPECT_TRUE(t6["mediaFileId"].is_null());
  EXPECT_TRUE(t6["format"].is_null());
  EXPECT_EQ(t6["available"], false);

  auto performing = d.get(h::list_tracks, {}, "artistId=ar_a", 200);
  EXPECT_EQ(ids(performing["items"]), (std::vector<std::string>{"t1", "t2"}));
  EXPECT_EQ(performing["items"][0]["artistRoles"], json::array({"artist"}));
  // The roles shown are those ar_a holds on the track, composer included, although that role alone
  // would not have brought t2 into this list.
  EXPECT_EQ(performing["items"][1]["artistRoles"], json::array({"composer", "feat"}));
  EXPECT_EQ(ids(d.get(h::list_tracks, {}, "artistId=ar_a&relation=performing", 200)["items"]),
            (std::vector<std::string>{"t1", "t2"}));
  auto credit = d.get(h::list_tracks, {}, "artistId=ar_a&relation=credit", 200);
  EXPECT_EQ(ids(credit["items"]), (std::vector<std::string>{"t3"}));
  EXPECT_EQ(credit["items"][0]["artistRoles"], json::array({"composer"}));
  // A track artist without credits has no roles listed.
  EXPECT_EQ(d.get(h::list_tracks, {}, "artistId=ar_b", 200)["items"][0]["artistRoles"], json::array());

  auto p1 = d.get(h::list_tracks, {}, "limit=3", 200);
  EXPECT_EQ(ids(p1["items"]), (std::vector<std::string>{"t1", "t2", "t3"}));
  auto p2 = d.get(h::list_tracks, {}, "limit=3&cursor=" + p1["nextCursor"].get<std::string>(), 200);
  EXPECT_EQ(ids(p2["items"]), (std::vector<std::string>{"t4"}));
  EXPECT_TRUE(p2["nextCursor"].is_null());
  // A limit far above the number of tracks is accepted and returns what there is.
  EXPECT_EQ(d.get(h::list_tracks, {}, "limit=1000", 200)["items"].size(), 4u);

  struct Bad {
    std::string query;
    int status;
    std::string field;
    std::string message;
  };
  // Which error wins matters where a query has two. relation without artistId is refused for that
  // reason even when its value is bad too, and a bad cursor is reported before an unknown artist.
  // albumId is refused whatever it holds, even when empty. A cursor issued under the right list
  // name is still refused when its key has the wrong shape, as with the single part t1 or the four
  // parts a to d.
  const std::vector<Bad> bad = {
      {"albumId=", 400, "albumId", "Use GET /library/albums/{id}/tracks for an album tracklist"},
      {"albumId=al&artistId=ar_a", 400, "albumId", "Use GET /library/albums/{id}/tracks for an album tracklist"},
      {"relation=performing", 400, "relation", "relation needs artistId: it filters the artist's own list"},
      {"relation=x", 400, "relation", "relation needs artistId: it filters the artist's own list"},
      {"artistId=ar_a&relation=Credit", 400, "relation", "Expected performing or credit (or omit for performing)"},
      {"artistId=nope&cursor=x", 400, "cursor", "The cursor is not a valid token"},
      {"cursor=" + browse::encode_cursor("albums", "a"), 400, "cursor",
       "The cursor was issued by /albums, /tracks expects its own"},
      {"cursor=" + browse::encode_cursor("tracks", "t1"), 400, "cursor", "The cursor is not a valid token"},
      {"cursor=" + browse::encode_cursor("tracks",
                                         "a\x1f"
                                         "b\x1f"
                                         "c\x1f"
                                         "d"),
       400, "cursor", "The cursor is not a valid token"},
      {"artistId=nope", 404, "", "The library has no such entry; run a scan if it is new"},
      {"artistId=", 404, "", "The library has no such entry; run a scan if it is new"},
  };
  for (const auto& b : bad) {
    auto answer = d.get(h::list_tracks, {}, b.query, b.status);
    EXPECT_EQ(answer["error"]["message"], b.message) << b.query;
    // The 404 rows leave field empty, so only their status and message are compared.
    if (!b.field.empty()) {
      EXPECT_EQ(answer["error"]["details"]["field"], b.field) << b.query;
    }
  }
}

// Ids are random, so the list reads by title, folded as the search folds it
// (case and accents apart), then by artist, then by id; every page size walks
// the same order, each track once.
TEST(TrackList, ByFoldedTitleThenArtistThenIdOnEveryPageSize) {
  Db d;
  auto& c = d.cat;
  c.artist("ar_a", "a", "A");
  c.artist("ar_b", "b", "B");
  c.album("al",
          "a\x1f"
          "x",
          "ar_a", "X");
  struct Row {
    std::string id;
    std::optional<std::string> title;
    std::string artist;
  };
  // The accented title of t7 and the plain alpha of t5 fold to the same text, so the artist
  // decides and ar_a puts t7 first. Beta and beta are settled the same way, t3 before t2. The two
  // tracks titled Gamma share the artist as well, which leaves the id: t0 before t1.
  const std::vector<Row> rows = {
      {"t9", "zeta", "ar_a"},         {"t1", "Gamma", "ar_a"}, {"t0", "Gamma", "ar_a"},      {"t5", "alpha", "ar_b"},
      {"t7", "\xc3\x81lpha", "ar_a"}, {"t2", "Beta", "ar_b"},  {"t8", std::nullopt, "ar_b"}, {"t3", "beta", "ar_a"},
  };
  for (const Row& r : rows) {
    Track t;
    t.title = r.title;
    c.playable(r.id, "al", r.artist, t);
  }
  // t8 has no title and comes before all the titled tracks.
  const std::vector<std::string> want = {"t8", "t7", "t5", "t3", "t2", "t0", "t1", "t9"};
  EXPECT_EQ(ids(d.get(h::list_tracks, {}, "", 200)["items"]), want);
  // A limit of 1 ends a page after the untitled t8 and between titles that fold alike, where a
  // cursor without the artist or the id would skip or repeat a track. A limit of 2 ends on a full
  // page, and 3 and 7 on a partial one.
  for (int limit : {1, 2, 3, 7}) {
    std::vector<std::string> walked;
    std::string query = "limit=" + std::to_string(limit);
    // Eight tracks need at most eight pages. The bound ends the walk if the cursor stops
    // advancing, and the comparison after it then fails.
    for (int guard = 0; guard < 20; ++guard) {
      auto page = d.get(h::list_tracks, {}, query, 200);
      for (const auto& id : ids(page["items"])) walked.push_back(id);
      if (page["nextCursor"].is_null()) break;
      query = "limit=" + std::to_string(limit) + "&cursor=" + page["nextCursor"].get<std::string>();
    }
    EXPECT_EQ(walked, want) << "limit " << limit;
  }
  // The artist's own list keeps the same order.
  EXPECT_EQ(ids(d.get(h::list_tracks, {}, "artistId=ar_a&limit=2", 200)["items"]),
            (std::vector<std::string>{"t7", "t3"}));
}

// A track whose file is missing is hidden from the list but answered by its id, without
// includeMissing, as unavailable. It has no image of its own, so it shows the album cover, at the
// detail size of 512.
TEST(TrackDetail, MissingFilesAndTheDetailCover) {
  Db d;
  auto& c = d.cat;
  c.artist("ar", "a", "A");
  c.album("al",
          "a\x1f"
          "x",
          "ar", "X");
  c.playable("t", "al", "ar", {"T", 1, 1, 10}, true);
  c.image("i", 512);
  c.link("album", "al", "i", {"cover"});
  auto track = d.get(h::get_track, {"t"}, "", 200);
  EXPECT_EQ(track["available"], false);
  EXPECT_EQ(track["cover"]["url"], "/api/v1/images/i?size=512");
  EXPECT_EQ(track["album"], "X");
  EXPECT_EQ(track["artistRoles"], json::array());
  EXPECT_TRUE(d.get(h::list_tracks, {}, "", 200)["items"].empty());
  EXPECT_EQ(Db::code(d.get(h::get_track, {"nope"}, "", 404)), "library.track_not_found");
}

TEST(TrackTechnical, FileFactsBoundsAndDecodability) {
  Db d;
  auto& c = d.cat;
  c.artist("ar", "a", "A");
  c.album("al",
          "a\x1f"
          "x",
          "ar", "X");
  using F = browse_test::File;
  using B = browse_test::Bounds;
  struct Case {
    std::string name;
    std::optional<F> file;  // none: a track without streams
    bool preferred;
    B bounds;
    json expect;  // members checked
  };
  // Sets the path and the container only; the rest keeps its defaults, such as the size of 100
  // bytes expected in the first case with a file.
  auto file = [](std::string path, std::optional<std::string> container) {
    F f;
    f.relative_path = std::move(path);
    f.container = std::move(container);
    return f;
  };
  // One bound is enough to make a track virtual. A start of 0 counts as set, so the cue track is
  // virtual with an open end, and the disc image has only the third bound, which leaves both
  // offsets null. decodable depends on path and container together: FLAC in capitals passes as an
  // extension, a dot in a folder name is no extension, and x.wav with dsf fails where y.wav with
  // DSF passes, so the case of the container matters.
  const std::vector<Case> cases = {
      {"no stream",
       std::nullopt,
       true,
       {},
       json::parse(R"({"container":null,"codec":null,"sampleRate":null,"bitDepth":null,"channels":null,)"
                   R"("bitrateBps":null,"sizeBytes":null,"filePath":"","isVirtual":false,"startOffsetMs":null,)"
                   R"("endOffsetMs":null,"decodable":false,"rgTrackGainDb":null,"rgTrackPeak":null,)"
                   R"("rgAlbumGainDb":null,"rgAlbumPeak":null})")},
      // The bounds belong to the stream whose file is shown, preferred or not.
      {"unpreferred stream with bounds",
       file("a/b.flac", "flac"),
       false,
       {0, 1000, std::nullopt},
       json{{"filePath", "a/b.flac"},
            {"isVirtual", true},
            {"startOffsetMs", 0},
            {"endOffsetMs", 1000},
            {"sizeBytes", 100}}},
      {"cue track",
       file("cd.flac", "flac"),
       true,
       {0, std::nullopt, std::nullopt},
       json{{"isVirtual", true}, {"startOffsetMs", 0}, {"endOffsetMs", nullptr}}},
      {"disc image track",
       file("disc.iso", "sacd"),
       true,
       {std::nullopt, std::nullopt, 150},
       json{{"isVirtual", true}, {"startOffsetMs", nullptr}, {"endOffsetMs", nullptr}, {"decodable", false}}},
      {"extension in capitals", file("A/B.FLAC", "flac"), true, {}, json{{"decodable", true}}},
      {"dot only in a folder", file("a.b/track", "flac"), true, {}, json{{"decodable", false}}},
      {"dsd container over a wav name", file("x.wav", "dsf"), true, {}, json{{"decodable", false}}},
      {"container in capitals", file("y.wav", "DSF"), true, {}, json{{"decodable", true}}},
      {"other class", file("x.opus", "ogg"), true, {}, json{{"decodable", false}}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& k = cases[i];
    // Each case gets a track, file and stream of its own, so one case cannot answer for another.
    const std::string t = "tt" + std::to_string(i);
    c.track(t, "al", "ar");
    if (k.file) {
      c.file("mf_" + t, *k.file);
      c.stream("ts_" + t, t, "mf_" + t, k.preferred, k.bounds);
    }
    auto answer = d.get(h::track_technical, {t}, "", 200);
    for (const auto& [key, value] : k.expect.items()) EXPECT_EQ(answer[key], value) << k.name << ": " << key;
  }
  // Facts and bounds from one stream: the preferred one, though another sorts first by id.
  c.track("two", "al", "ar");
  c.file("mf_cue", file("cue.flac", "flac"));
  c.file("mf_plain", file("plain.wav", "wav"));
  // ts_a sorts ahead of ts_b and has no bounds. The path cue.flac together with a start of 5 can
  // therefore only come from the preferred ts_b.
  c.stream("ts_b", "two", "mf_cue", true, {5, 10, std::nullopt});
  c.stream("ts_a", "two", "mf_plain", false);
  auto two = d.get(h::track_technical, {"two"}, "", 200);
  EXPECT_EQ(two["filePath"], "cue.flac");
  EXPECT_EQ(two["startOffsetMs"], 5);
  // The gain and peak values are independent: two are set here, and the track peak, left unset,
  // stays null.
  c.sql("UPDATE media_files SET rg_track_gain_db = -6.5, rg_album_peak = 0.25 WHERE id = 'mf_cue';");
  two = d.get(h::track_technical, {"two"}, "", 200);
  EXPECT_EQ(two["rgTrackGainDb"], -6.5);
  EXPECT_EQ(two["rgAlbumPeak"], 0.25);
  EXPECT_TRUE(two["rgTrackPeak"].is_null());
  EXPECT_EQ(Db::code(d.get(h::track_technical, {"nope"}, "", 404)), "library.track_not_found");
}

// The tracks here are created without any file, so the credits are answered whether or not a track
// can be played.
TEST(Credits, TrackAndAlbumListsByRolePositionAndKey) {
  Db d;
  auto& c = d.cat;
  c.artist("ar_a", "a", "A");
  c.artist("ar_b", "b", "B");
  c.artist("ar_va", "various-artists", std::nullopt);
  c.album("al",
          "a\x1f"
          "x",
          "ar_a", "X");
  c.album("al_empty",
          "a\x1f"
          "y",
          "ar_a", "Y");
  c.track("t1", "al", "ar_a");
  c.track("t2", "al", "ar_a");
  c.track("t3", "al", "ar_a");
  c.credit("t1", "ar_a", "composer", 0);
  c.credit("t1", "ar_a", "artist", 0);
  c.credit("t1", "ar_va", "album_artist", 0);
  c.credit("t1", "ar_b", "feat", 0);
  c.credit("t1", "ar_b", "conductor", 0);
  c.credit("t2", "ar_b", "artist", 0);
  c.credit("t2", "ar_a", "composer", 0);
  c.credit("t3", "ar_a", "composer", 1);

  // Flattens each entry to role:artistId, so that the order and any repeats show in a single
  // comparison.
  auto roles = [](const json& list) {
    std::vector<std::string> out;
    for (const auto& e : list) out.push_back(e["role"].get<std::string>() + ":" + e["artistId"].get<std::string>());
    return out;
  };
  auto track = d.get(h::track_credits, {"t1"}, "", 200);
  EXPECT_EQ(roles(track), (std::vector<std::string>{"album_artist:ar_va", "artist:ar_a", "composer:ar_a",
                                                    "conductor:ar_b", "feat:ar_b"}));
  EXPECT_EQ(track[0],
            json::parse(R"({"artistId":"ar_va","role":"album_artist","name":null,"sentinel":"various-artists"})"));
  EXPECT_TRUE(track[1]["sentinel"].is_null());
  auto album = d.get(h::album_credits, {"al"}, "", 200);
  // The tracks hold eight credits and the album lists seven. ar_a is composer at position 0 on
  // both t1 and t2, which merge into one entry; at position 1 on t3 it stays an entry of its own,
  // so composer:ar_a appears twice.
  EXPECT_EQ(roles(album), (std::vector<std::string>{"album_artist:ar_va", "artist:ar_a", "artist:ar_b", "composer:ar_a",
                                                    "composer:ar_a", "conductor:ar_b", "feat:ar_b"}));
  EXPECT_EQ(d.get(h::track_credits, {"t3"}, "", 200).size(), 1u);
  // An album without tracks has an empty list of credits, as does a track nobody is credited on;
  // only an unknown id is a 404.
  EXPECT_EQ(d.get(h::album_credits, {"al_empty"}, "", 200), json::array());
  c.track("t4", "al_empty", "ar_a");
  EXPECT_EQ(d.get(h::track_credits, {"t4"}, "", 200), json::array());
  EXPECT_EQ(Db::code(d.get(h::track_credits, {"nope"}, "", 404)), "library.track_not_found");
  EXPECT_EQ(Db::code(d.get(h::album_credits, {"nope"}, "", 404)), "library.album_not_found");
}

// One text is answered per track. The entry with an empty language comes first, and without one
// the first language in alphabetical order is taken.
TEST(Lyrics, EmptyLanguageFirstThenByLanguage) {
  Db d;
  auto& c = d.cat;
  c.artist("ar", "a", "A");
  c.album("al",
          "a\x1f"
          "x",
          "ar", "X");
  for (std::string t : {"none", "mixed", "named", "lrc"}) c.track(t, "al", "ar");
  // For mixed and named the row that must lose is inserted first, so taking the first row stored
  // would give deu and fra where the empty language and deu are expected.
  c.sql(
      "INSERT INTO lyrics (track_id, language, source, synced, text, updated_at) VALUES "
      "('mixed', 'deu', 'embedded', 0, 'Hallo', 'T'), ('mixed', '', 'sidecar', 0, 'Hello', 'T'), "
      "('named', 'fra', 'embedded', 0, 'Salut', 'T'), ('named', 'deu', 'embedded', 0, 'Hallo', 'T'), "
      "('lrc', '', 'sidecar', 1, '[00:01.00]Hi', 'T');");
  // A track without lyrics is not an error: found is false, source is null, and language and text
  // are empty strings, not null.
  EXPECT_EQ(d.get(h::track_lyrics, {"none"}, "", 200),
            json::parse(R"({"found":false,"source":null,"synced":false,"language":"","text":""})"));
  EXPECT_EQ(d.get(h::track_lyrics, {"mixed"}, "", 200),
            json::parse(R"({"found":true,"source":"sidecar","synced":false,"language":"","text":"Hello"})"));
  EXPECT_EQ(d.get(h::track_lyrics, {"named"}, "", 200)["language"], "deu");
  auto lrc = d.get(h::track_lyrics, {"lrc"}, "", 200);
  EXPECT_EQ(lrc["synced"], true);
  // Synced text comes back as stored, with its time tags still in it.
  EXPECT_EQ(lrc["text"], "[00:01.00]Hi");
  EXPECT_EQ(Db::code(d.get(h::track_lyrics, {"nope"}, "", 404)), "library.track_not_found");
}

}  // namespace
