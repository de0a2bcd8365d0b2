// Search hits over documents written by the apply step.

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "db/entities.hpp"
#include "db/search.hpp"
#include "db/search_hits.hpp"
#include "db/transaction.hpp"
#include "shared_types/id.hpp"
#include "query_db.hpp"

namespace db::test {
namespace {

using search::SearchKind;

class SearchHitsTest : public ::testing::Test {
 protected:
  QueryDb q;
  std::string lp = q.add_library_path();

  std::string apply(std::string_view artist, std::string_view album, std::string_view title, bool missing = false) {
    entities::EntityInput in;
    in.media_file_id = q.add_media_file(lp, std::string(artist) + "/" + std::string(title), 16, 44100, missing);
    in.file_pid = in.media_file_id;
    in.tags.artist = std::string(artist);
    in.tags.album = std::string(album);
    in.tags.title = std::string(title);
    q.write([&](Connection& c) { return entities::apply_media_file(c, {in}, "2026-01-01T00:00:00Z"); });
    return q.value<std::string>("SELECT track_id FROM track_streams WHERE media_file_id = ?", in.media_file_id);
  }

  std::vector<std::string> hits(std::string_view text, SearchKind kind, bool include_missing = false,
                                std::int64_t limit = 20) {
    auto r = search::query_hits(q.pool(), text, limit, kind, include_missing);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().text());
    std::vector<std::string> ids;
    if (r)
      for (auto& h : *r) ids.push_back(h.entity_id);
    return ids;
  }
};

TEST_F(SearchHitsTest, ShortNeedlesFindNothing) {
  apply("Abba", "Arrival", "Ab");
  for (const char* text : {"ab", "Ab", "?!.", "a b", ""}) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(hits(text, SearchKind::Artist).empty());
    EXPECT_TRUE(hits(text, SearchKind::Track).empty());
  }
}

TEST_F(SearchHitsTest, SubstringsMatchWhateverTheCase) {
  std::string track = apply("Herbie Hancock", "Head Hunters", "Chameleon");
  EXPECT_EQ(hits("AMELE", SearchKind::Track), std::vector<std::string>{track});
  EXPECT_EQ(hits("hancock", SearchKind::Artist).size(), 1u);
  EXPECT_EQ(hits("HUNT", SearchKind::Album).size(), 1u);
  EXPECT_EQ(hits("hancock", SearchKind::Track).size(), 1u);
  EXPECT_TRUE(hits("zzz", SearchKind::Track).empty());
}

TEST_F(SearchHitsTest, QuotesAndOperatorsAreJustText) {
  apply("Band", "Album", "Say \"Hello\" OR NOT");
  EXPECT_EQ(hits("\"hello\" or", SearchKind::Track).size(), 1u);
  EXPECT_EQ(hits("NOT \"", SearchKind::Track).size(), 1u);
  EXPECT_TRUE(hits("hello AND goodbye", SearchKind::Track).empty());
}

TEST_F(SearchHitsTest, MissingTracksNeedTheFlag) {
  apply("Band", "Album", "Present song");
  apply("Band", "Album 2", "Missing song", true);
  EXPECT_EQ(hits("song", SearchKind::Track).size(), 1u);
  EXPECT_EQ(hits("song", SearchKind::Track, true).size(), 2u);
  // Albums never filter on files.
  q.exec("UPDATE media_files SET missing = 1");
  EXPECT_EQ(hits("album", SearchKind::Album, false).size(), 2u);
}

TEST_F(SearchHitsTest, LimitOneAnswersTheBest) {
  apply("Band", "Album", "Blue");
  apply("Band", "Album", "Blue blue blue in blue");
  auto best = search::query_hits(q.pool(), "blue", 1, SearchKind::Track, false);
  ASSERT_TRUE(best);
  ASSERT_EQ(best->size(), 1u);
  auto all = search::query_hits(q.pool(), "blue", 10, SearchKind::Track, false);
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 2u);
  EXPECT_LE((*all)[0].rank, (*all)[1].rank);
  EXPECT_EQ((*best)[0].entity_id, (*all)[0].entity_id);
}

TEST_F(SearchHitsTest, LimitOfZeroOrLessAnswersNothing) {
  apply("Band", "Album", "Blue");
  for (std::int64_t limit : {0, -1, -100}) {
    auto r = search::query_hits(q.pool(), "blue", limit, SearchKind::Track, false);
    ASSERT_TRUE(r) << limit;
    EXPECT_TRUE(r->empty()) << limit;
  }
}

// A refresh rewrites the index only for documents whose folded text changed;
// the others keep their index entries byte for byte and only take the time.
TEST_F(SearchHitsTest, RefreshTouchesTheIndexOnlyWhereTheTextChanged) {
  const std::string track = apply("Band", "Album", "Blue in green");
  const std::string other = apply("Band", "Album", "So what");
  auto index = [&] {
    return q.value<std::string>("SELECT group_concat(id || ':' || hex(block), ',') FROM library_fts_data");
  };
  struct Step {
    const char* name;
    const char* change;  // SQL run before the refresh; empty: nothing changes
    bool index_changes;
    const char* found;
    const char* gone;
  };
  const Step steps[] = {
      {"nothing changed", "", false, "blue in", nullptr},
      {"same title again", "UPDATE tracks SET title = 'Blue in green' WHERE title = 'Blue in green'", false, "green",
       nullptr},
      {"case only: the fold is the same", "UPDATE tracks SET title = 'BLUE IN GREEN' WHERE title = 'Blue in green'",
       false, "blue in", nullptr},
      {"new title", "UPDATE tracks SET title = 'Freddie Freeloader' WHERE title = 'BLUE IN GREEN'", true, "freeloader",
       "green"},
  };
  int serial = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    if (*step.change) q.exec(step.change);
    const std::string before = index();
    const std::string now = "2026-02-0" + std::to_string(++serial) + "T00:00:00Z";
    search::SearchRefresh refresh;
    refresh.track_ids = {track, other};
    q.write([&](Connection& c) { return search::refresh_docs(c, refresh, now); });
    EXPECT_EQ(index() != before, step.index_changes);
    EXPECT_EQ(q.count("search_docs", "kind = 'track' AND updated_at = '" + now + "'"), 2);
    EXPECT_EQ(hits(step.found, SearchKind::Track), std::vector<std::string>{track});
    if (step.gone) {
      EXPECT_TRUE(hits(step.gone, SearchKind::Track).empty());
    }
    EXPECT_EQ(hits("what", SearchKind::Track), std::vector<std::string>{other});
  }
}

// Refreshes of one transaction that hold their documents and write them at
// its end leave what writing each refresh in turn leaves: a document
// refreshed again takes its latest text and time, one whose text went back
// to the stored one keeps it, and the full-text index agrees with them all.
TEST(SearchHeldDocs, EndAsWritingEachRefreshInTurnDoes) {
  auto run = [](bool hold) {
    QueryDb q;
    const std::string artist = q.add_artist("Band");
    const std::string album = q.add_album(artist, "Kind of Blue");
    const std::string a = q.add_track(album, artist, "So what");
    const std::string b = q.add_track(album, artist, "Blue in green");
    q.write([&](Connection& c) {
      search::SearchRefresh all;
      all.artist_ids = {artist};
      all.album_ids = {album};
      all.track_ids = {a, b};
      return search::refresh_docs(c, all, "T0");
    });
    struct Step {
      std::string change;  // SQL run before the refresh
      search::SearchRefresh refresh;
    };
    search::SearchRefresh of_a, of_b, of_new;
    of_a.track_ids = {a};
    of_b.track_ids = {b};
    const std::string fresh = shared_types::new_id("tr");
    of_new.track_ids = {fresh};
    const std::vector<Step> steps = {
        {"UPDATE tracks SET title = 'Freddie' WHERE id = '" + a + "'", of_a},
        {"UPDATE tracks SET title = 'So what' WHERE id = '" + a + "'", of_a},  // back to the stored text
        {"UPDATE tracks SET title = 'Flamenco' WHERE id = '" + b + "'", of_b},
        {"UPDATE tracks SET title = 'All blues' WHERE id = '" + b + "'", of_b},  // held, then again
        {"INSERT INTO tracks (id, album_id, artist_id, title, link_key, created_at, updated_at) VALUES ('" + fresh +
             "', '" + album + "', '" + artist + "', 'Sketches', 'x', 'T', 'T')",
         of_new},
    };
    q.write([&](Connection& c) -> tl::expected<void, DbError> {
      auto tx = Transaction::begin(c);
      if (!tx) return tl::unexpected(tx.error());
      search::HeldDocs held;
      int serial = 0;
      for (const Step& step : steps) {
        if (auto r = c.execute(step.change); !r) return tl::unexpected(r.error());
        const std::string now = "T" + std::to_string(++serial);
        if (auto r = search::refresh_docs(c, step.refresh, now, {}, hold ? &held : nullptr); !r) return r;
      }
      if (hold) {
        if (auto r = search::write_held_docs(c, held); !r) return r;
      }
      return tx->commit();
    });
    q.exec("INSERT INTO library_fts (library_fts) VALUES ('integrity-check')");
    return q.value<std::string>(
        "SELECT group_concat(kind || '|' || fold || '|' || updated_at, char(10)) FROM (SELECT kind, fold, updated_at "
        "FROM search_docs ORDER BY kind, fold)");
  };
  const std::string in_turn = run(false);
  EXPECT_EQ(run(true), in_turn);
  // The document of each title, with its time.
  auto line_of = [&](std::string_view title) {
    const auto at = in_turn.find(title);
    if (at == std::string::npos) return std::string();
    const auto newline = in_turn.rfind('\n', at);
    const std::size_t start = newline == std::string::npos ? 0 : newline + 1;
    const std::size_t end = std::min(in_turn.find('\n', at), in_turn.size());
    return in_turn.substr(start, end - start);
  };
  const std::pair<const char*, const char*> expected[] = {
      {"so what", "|T2"}, {"all blues", "|T4"}, {"sketches", "|T5"}, {"freddie", nullptr}, {"flamenco", nullptr}};
  for (const auto& [title, time] : expected) {
    const std::string line = line_of(title);
    if (!time) {
      EXPECT_EQ(line, "") << title;
    } else {
      EXPECT_TRUE(line.ends_with(time)) << title << ": " << line << "\n" << in_turn;
    }
  }
}

// More held documents than one statement takes: every one goes in, each
// found by its own text, and those let go do not.
TEST(SearchHeldDocs, AllGoInOverSeveralStatements) {
  QueryDb q;
  search::HeldDocs held;
  constexpr int kDocs = 8005;
  for (int i = 0; i < kDocs; ++i) {
    for (std::string value :
         {std::string("track"), "tr_" + std::to_string(i), "doc" + std::to_string(i) + "x", std::string("T")})
      held.rows.push_back(std::move(value));
  }
  held.rows[4 * 7].clear();  // the eighth, let go
  q.write([&](Connection& c) { return search::write_held_docs(c, held); });
  EXPECT_TRUE(held.rows.empty());
  EXPECT_EQ(q.count("search_docs"), kDocs - 1);
  q.exec("INSERT INTO library_fts (library_fts) VALUES ('integrity-check')");
  for (const auto& [text, found] : std::vector<std::pair<std::string, std::int64_t>>{
           {"doc0x", 1}, {"doc7x", 0}, {"doc7999x", 1}, {"doc8000x", 1}, {"doc8004x", 1}}) {
    EXPECT_EQ(q.value<std::int64_t>("SELECT count(*) FROM library_fts WHERE library_fts MATCH ?", "\"" + text + "\""),
              found)
        << text;
  }
}

// The engine's own ranking of the whole match, best first: what the hits
// stand in for.
std::vector<search::SearchHitRow> engine_hits(QueryDb& q, const std::string& phrase, std::string_view kind) {
  auto r = q.pool().read([&](Connection& c) {
    return c.fetch_all<search::SearchHitRow>(
        "SELECT d.entity_id, library_fts.rank FROM library_fts JOIN search_docs d ON d.id = library_fts.rowid WHERE "
        "library_fts MATCH ? AND d.kind = ? ORDER BY library_fts.rank, d.id",
        "\"" + phrase + "\"", kind);
  });
  EXPECT_TRUE(r.has_value());
  return r ? *r : std::vector<search::SearchHitRow>{};
}

// A check run with every read connection but the caller's lent out, so a
// walk cannot be split, then with spare ones, which a split walk takes.
void with_and_without_spares(QueryDb& q, const std::function<void()>& check) {
  {
    SCOPED_TRACE("every other connection lent");
    std::vector<pool::Lease> held;
    for (std::size_t i = 0; i + 1 < q.pool().max_connections(); ++i) {
      auto lease = q.pool().acquire();
      ASSERT_TRUE(lease);
      held.push_back(std::move(*lease));
    }
    check();
  }
  {
    SCOPED_TRACE("spare connections");
    check();
    // The parts took connections of their own.
    EXPECT_GT(q.pool().size(), 1u);
  }
}

// Documents of every length and with the word up to three times, so that
// ranks differ, the best of each kind written last: 600 artists, 600 albums
// and 600 tracks, each kind's documents shorter (better) the later they
// come. "zebra" is in 3 of them, "orca" in 2 of 5, "common" in every one.
TEST(SearchHitsRanks, AreTheEnginesOwnOverEveryMatch) {
  QueryDb q;
  q.exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1800) INSERT INTO search_docs (kind, "
      "entity_id, fold, updated_at) SELECT CASE i % 3 WHEN 0 THEN 'artist' WHEN 1 THEN 'album' ELSE 'track' END, "
      "'e' || i, 'common ' || substr('filler words of some length and then some more words to pad it ', 1, (1800 - "
      "i) / 30) || CASE WHEN i % 5 < 2 THEN 'orca ' ELSE '' END || CASE WHEN i IN (17, 905, 1700) THEN 'zebra ' ELSE "
      "'' END || substr('common common ', 1, (i % 3) * 7) || i, '2026-01-01T00:00:00Z' FROM n");
  struct Case {
    const char* text;
    const char* kind;
    std::int64_t limit;
  };
  const Case cases[] = {{"zebra", "album", 20},   {"orca", "album", 20},    {"orca", "artist", 200},
                        {"common", "artist", 20}, {"common", "album", 20},  {"common", "album", 300},
                        {"common", "track", 20},  {"orca", "track", 1},     {"common", "track", 200},
                        {"mmon c", "track", 20},  {"common", "artist", 600}};
  auto kind_of = [](std::string_view k) {
    return k == "artist" ? SearchKind::Artist : k == "album" ? SearchKind::Album : SearchKind::Track;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " " + c.kind + " " + std::to_string(c.limit));
    auto got = search::query_hits(q.pool(), c.text, c.limit, kind_of(c.kind), true);
    ASSERT_TRUE(got) << got.error().text();
    const auto engine = engine_hits(q, c.text, c.kind);
    ASSERT_EQ(got->size(), std::min<std::size_t>(engine.size(), static_cast<std::size_t>(c.limit)));
    std::map<std::string, double> engine_rank;
    for (const auto& h : engine) engine_rank[h.entity_id] = h.rank;
    for (std::size_t i = 0; i < got->size(); ++i) {
      const auto& h = (*got)[i];
      ASSERT_TRUE(engine_rank.count(h.entity_id)) << h.entity_id;
      EXPECT_DOUBLE_EQ(h.rank, engine_rank[h.entity_id]) << h.entity_id;
      // The true top of every match: place by place the engine's ranks.
      EXPECT_DOUBLE_EQ(h.rank, engine[i].rank) << "place " << i;
    }
  }
  // The three groups of one search, from one walk, are each the group's own.
  auto all = search::query_groups(q.pool(), "common", 20, {SearchKind::Artist, SearchKind::Album, SearchKind::Track},
                                  true);
  ASSERT_TRUE(all) << all.error().text();
  for (const char* kind : {"artist", "album", "track"}) {
    SCOPED_TRACE(kind);
    const auto engine = engine_hits(q, "common", kind);
    const auto& group = all->of(kind_of(kind));
    ASSERT_EQ(group.size(), 20u);
    for (std::size_t i = 0; i < group.size(); ++i) EXPECT_DOUBLE_EQ(group[i].rank, engine[i].rank) << "place " << i;
  }
}

// Each group of a search for "tide" is the engine's own top 30.
void check_tide(QueryDb& q) {
  auto kind_of = [](std::string_view k) {
    return k == "artist" ? SearchKind::Artist : k == "album" ? SearchKind::Album : SearchKind::Track;
  };
  const auto check = [&] {
    auto all = search::query_groups(q.pool(), "tide", 30, {SearchKind::Artist, SearchKind::Album, SearchKind::Track},
                                    true);
    ASSERT_TRUE(all) << all.error().text();
    for (const char* kind : {"artist", "album", "track"}) {
      SCOPED_TRACE(kind);
      const auto engine = engine_hits(q, "tide", kind);
      const auto& group = all->of(kind_of(kind));
      ASSERT_EQ(group.size(), 30u);
      for (std::size_t i = 0; i < group.size(); ++i) {
        EXPECT_EQ(group[i].entity_id, engine[i].entity_id) << "place " << i;
        EXPECT_DOUBLE_EQ(group[i].rank, engine[i].rank) << "place " << i;
      }
    }
  };
  with_and_without_spares(q, check);
}

// A text held by more documents than one walk takes is read from the
// index's pages, or, with the documents' ids far apart, walked by the engine
// in parts over spare read connections, or whole on the request's own when
// none is spare: either way each group is the engine's own top.
TEST(SearchHitsRanks, AWalkInPartsRanksAsOneWalkDoes) {
  for (const int spacing : {1, 10}) {
    SCOPED_TRACE("ids " + std::to_string(spacing) + " apart");
    QueryDb q;
    q.exec(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000) INSERT INTO search_docs (id, "
        "kind, entity_id, fold, updated_at) SELECT i * " +
        std::to_string(spacing) +
        ", CASE WHEN i % 40 = 0 THEN 'artist' WHEN i % 9 = 0 THEN 'album' ELSE 'track' END, 'e' || i, 'tide ' || "
        "substr('filler words of some length to pad it ', 1, (i * 7) % 37) || substr('tide tide ', 1, (i % 4) * 5) || "
        "i, '2026-01-01T00:00:00Z' FROM n");
    check_tide(q);
  }
}

// Terms whose matches are dense in some thirds of the ids and sparse in
// others, or held by one kind only, over more documents than one walk
// takes, with the best of each kind (the shortest documents) last in id
// order: each group is the engine's own top whether the walk is split over
// spare connections or not.
TEST(SearchHitsRanks, DenseAndSparseMatchesRankAsTheEnginesOwn) {
  QueryDb q;
  q.exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 30000) INSERT INTO search_docs (kind, "
      "entity_id, fold, updated_at) SELECT CASE WHEN i % 40 = 0 THEN 'artist' WHEN i % 9 = 0 THEN 'album' ELSE "
      "'track' END, 'e' || i, substr('filler words of some length to pad it ', 1, (30000 - i) * 37 / 30000) || "
      "'every ' || CASE WHEN i % 97 = 0 THEN 'sparse ' ELSE '' END || CASE WHEN i <= 20000 OR i % 211 = 0 THEN "
      "'front ' ELSE '' END || CASE WHEN i > 10000 OR i % 211 = 0 THEN 'back ' ELSE '' END || CASE WHEN i % 40 <> 0 "
      "AND i % 9 <> 0 THEN 'trackonly ' ELSE '' END || CASE WHEN i % 40 = 0 THEN 'artonly ' ELSE '' END || "
      "substr('every every ', 1, (i % 3) * 6) || i, '2026-01-01T00:00:00Z' FROM n");
  const char* const terms[] = {"every", "sparse", "front", "back", "trackonly", "artonly"};
  const char* const kinds[] = {"artist", "album", "track"};
  const auto kind_of = [](std::string_view k) {
    return k == "artist" ? SearchKind::Artist : k == "album" ? SearchKind::Album : SearchKind::Track;
  };
  constexpr std::size_t kLimit = 30;
  std::map<std::pair<std::string, std::string>, std::vector<search::SearchHitRow>> engine;
  for (const char* term : terms)
    for (const char* kind : kinds) {
      auto hits = engine_hits(q, term, kind);
      if (hits.size() > kLimit) hits.resize(kLimit);
      engine[{term, kind}] = std::move(hits);
    }
  const auto check = [&] {
    for (const char* term : terms) {
      SCOPED_TRACE(term);
      auto all = search::query_groups(q.pool(), term, kLimit,
                                      {SearchKind::Artist, SearchKind::Album, SearchKind::Track}, true);
      ASSERT_TRUE(all) << all.error().text();
      for (const char* kind : kinds) {
        SCOPED_TRACE(kind);
        const auto& want = engine[{term, kind}];
        const auto& group = all->of(kind_of(kind));
        ASSERT_EQ(group.size(), want.size());
        for (std::size_t i = 0; i < group.size(); ++i) {
          EXPECT_EQ(group[i].entity_id, want[i].entity_id) << "place " << i;
          EXPECT_DOUBLE_EQ(group[i].rank, want[i].rank) << "place " << i;
        }
      }
    }
  };
  with_and_without_spares(q, check);
}

// Tracks whose files are missing hold the best ranks: more of them than the
// first walk keeps, so the present ones behind them must still come.
TEST_F(SearchHitsTest, MissingTracksAtTheTopLeaveTheirPlacesToPresentOnes) {
  std::vector<std::string> present;
  for (int i = 0; i < 120; ++i) apply("Band", "Album", "Tide " + std::to_string(i), true);
  for (int i = 0; i < 5; ++i)
    present.push_back(apply("Band", "Album", "Tide and a much longer title that ranks lower " + std::to_string(i)));
  auto got = hits("tide", SearchKind::Track, false, 20);
  std::sort(got.begin(), got.end());
  std::sort(present.begin(), present.end());
  EXPECT_EQ(got, present);
  EXPECT_EQ(hits("tide", SearchKind::Track, true, 20).size(), 20u);
  // The groups of the same search keep their hits while the tracks are
  // walked again.
  apply("Tidewater", "Tides", "Other");
  auto all = search::query_groups(q.pool(), "tide", 20, {SearchKind::Artist, SearchKind::Album, SearchKind::Track},
                                  false);
  ASSERT_TRUE(all) << all.error().text();
  EXPECT_EQ(all->artists.size(), 1u);
  EXPECT_EQ(all->albums.size(), 1u);
  EXPECT_EQ(all->tracks.size(), 6u);  // the five, and the new one by its artist and album
}

}  // namespace
}  // namespace db::test
