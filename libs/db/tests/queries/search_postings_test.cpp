// The rows of a phrase read from the full-text index's pages, against the
// engine's own walk of the same phrase, over indexes in the shapes that the
// pages' layout takes: many segments, rows changed and deleted in newer
// ones, doclists and position lists over many pages, a merge left halfway.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "query_db.hpp"
#include "search_postings.hpp"
#include "search_rank.hpp"

namespace db::test {
namespace {

using search_rank::Match;

// The engine's walk of the phrase: every row with the places it stands in.
std::vector<Match> engine_walk(Connection& c, const std::string& folded) {
  std::vector<Match> out;
  // The phrase is sent as one quoted FTS5 string with inner quotes doubled: a"b becomes "a""b", so
  // operators and quotes in a needle stay plain text.
  std::string match = "\"";
  for (char ch : folded) {
    if (ch == '"') match += '"';
    match += ch;
  }
  match += '"';
  sqlite3_stmt* st = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(c.raw(),
                               "SELECT search_walk(library_fts, ?2, 0) FROM library_fts WHERE library_fts MATCH ?1 "
                               "LIMIT 1",
                               -1, &st, nullptr),
            SQLITE_OK);
  sqlite3_bind_text(st, 1, match.c_str(), -1, SQLITE_TRANSIENT);
  // SQLite hands this pointer only to a function that asks for it under the same type name. No
  // destructor is passed, since the vector belongs to this function.
  sqlite3_bind_pointer(st, 2, &out, search_rank::kWalkPointer, nullptr);
  // One step is enough because the matches come back through the vector, not as result rows. A
  // phrase that stands nowhere ends in SQLITE_DONE and leaves the vector empty.
  const int rc = sqlite3_step(st);
  EXPECT_TRUE(rc == SQLITE_ROW || rc == SQLITE_DONE) << sqlite3_errmsg(c.raw());
  sqlite3_finalize(st);
  return out;
}

// Documents `from`..`to` (ids) with the given SQL text expression of i.
void add_docs(QueryDb& q, int from, int to, const std::string& fold) {
  // Both ends are included, and `from` must not exceed `to`: the first row is produced before the
  // bound is tested. The fold is spliced in as SQL rather than bound, which lets it refer to i.
  q.exec("WITH RECURSIVE n(i) AS (SELECT " + std::to_string(from) + " UNION ALL SELECT i + 1 FROM n WHERE i < " +
         std::to_string(to) +
         ") INSERT INTO search_docs (id, kind, entity_id, fold, updated_at) SELECT i, 'track', 'e' || i, " + fold +
         ", 'T' FROM n");
}

// One index layout: build fills a fresh database, then each needle is looked up in it both ways.
// Needles go to the engine as they stand, so they must be written already folded.
struct Shape {
  const char* name;
  std::function<void(QueryDb&)> build;
  std::vector<std::string> needles;
};

TEST(SearchPostings, ReadAsTheEnginesOwnWalk) {
  // Text length and word count vary with i. For i = 3 this gives "tide filler words of some tide
  // tide ab cd 3", with tide three times; for i = 4 it stands once, as substr of length 0 is
  // empty.
  const std::string mixed =
      "'tide ' || substr('filler words of some length to pad it ', 1, (i * 7) % 37) || substr('tide tide ', 1, "
      "(i % 4) * 5) || CASE WHEN i % 3 = 0 THEN 'ab cd ' ELSE '' END || i";
  const std::vector<Shape> shapes = {
      {"one segment per statement, rows changed and deleted in newer ones",
       [&](QueryDb& q) {
         // With automatic merging off, the segments of the statements below stay apart.
         q.exec("INSERT INTO library_fts (library_fts, rank) VALUES ('automerge', 0)");
         for (int s = 0; s < 6; ++s) add_docs(q, s * 500 + 1, s * 500 + 500, mixed);
         // The three changes overlap on purpose-built ids: 77 is rewritten twice and ends without
         // tide, while 91 is rewritten and then deleted, so the newest entry for a row has to win.
         q.exec("UPDATE search_docs SET fold = 'tide changed ' || id WHERE id % 7 = 0");
         q.exec("UPDATE search_docs SET fold = 'no longer here ' || id WHERE id % 11 = 0");
         q.exec("DELETE FROM search_docs WHERE id % 13 = 0");
         add_docs(q, 3001, 3200, mixed);
       },
       {"tide", "ide t", "ab cd", "changed", "longer", "zzz"}},
      {"small pages: doclists and positions over many pages",
       [&](QueryDb& q) {
         q.exec("INSERT INTO library_fts (library_fts, rank) VALUES ('pgsz', 64)");
         add_docs(q, 1, 1500, mixed);
         // 300 zero bytes are 600 hex digits, so each of these ten documents holds tide 300 times
         // in a row. The delete below takes 1505 and 1510 of them.
         add_docs(q, 1501, 1510, "replace(hex(zeroblob(300)), '00', 'tide ') || i");
         q.exec("DELETE FROM search_docs WHERE id % 5 = 0");
         add_docs(q, 1511, 2500, mixed);
       },
       {"tide", "ide t", "ab cd", "pad"}},
      {"positions longer than a page",
       [&](QueryDb& q) {
         // Document 1 repeats "aaa b" 3001 times, so "aaa baaa" stands in it 3000 times, while
         // "aaaa" stands nowhere.
         add_docs(q, 1, 50, "replace(hex(zeroblob(3000 + i)), '00', 'aaa b') || ' tide'");
         add_docs(q, 51, 3000, mixed);
       },
       {"aaa", "aaaa", "aaa baaa", "tide"}},
      {"places that overlap, and other scripts",
       [&](QueryDb& q) {
         // In "aaaaaa" the needle "aaa" stands at four overlapping places and "aaaa" at three. The
         // other scripts take two bytes a letter in UTF-8, so byte and character offsets differ.
         add_docs(q, 1, 3000,
                  "CASE i % 4 WHEN 0 THEN 'aaaaaa ' WHEN 1 THEN 'ääää straße ' WHEN 2 THEN 'нота ноты ' ELSE "
                  "'aaa ' END || i");
       },
       {"aaa", "aaaa", "ääää", "ääa", "ßtraße", "straße", "нот", "ота н"}},
      {"a merge left halfway",
       [&](QueryDb& q) {
         q.exec("INSERT INTO library_fts (library_fts, rank) VALUES ('automerge', 0)");
         q.exec("INSERT INTO library_fts (library_fts, rank) VALUES ('pgsz', 128)");
         for (int s = 0; s < 8; ++s) add_docs(q, s * 400 + 1, s * 400 + 400, mixed);
         q.exec("UPDATE search_docs SET fold = 'tide again ' || id WHERE id % 9 = 0");
         // A positive merge count stops after roughly that many pages are written, which leaves
         // the merge unfinished.
         q.exec("INSERT INTO library_fts (library_fts, rank) VALUES ('merge', 20)");
       },
       {"tide", "again", "ab cd"}},
      {"merged into one segment",
       [&](QueryDb& q) {
         for (int s = 0; s < 4; ++s) add_docs(q, s * 800 + 1, s * 800 + 800, mixed);
         q.exec("DELETE FROM search_docs WHERE id % 3 = 1");
         // Needle "pad i" needs a 36-character filler, as with i = 21 (147 % 37 = 36), a row the
         // delete keeps.
         q.exec("INSERT INTO library_fts (library_fts) VALUES ('optimize')");
       },
       {"tide", "ab cd", "pad i"}},
  };
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    QueryDb q;
    shape.build(q);
    // The index is checked first, so that a mismatch below points at the reading and not at how
    // the shape was built.
    q.exec("INSERT INTO library_fts (library_fts) VALUES ('integrity-check')");
    for (const std::string& needle : shape.needles) {
      SCOPED_TRACE(needle);
      auto checked = q.pool().read([&](Connection& c) -> tl::expected<void, DbError> {
        const auto engine = engine_walk(c, needle);
        // Three outcomes: an error, an empty optional when the reader declines the layout, or
        // pages. Declining counts as a failure here, since nothing would be compared.
        auto pages = search_postings::read_pages({&c}, needle);
        if (!pages) return tl::unexpected(pages.error());
        EXPECT_TRUE(pages->has_value()) << "the layout was not read";
        if (!*pages) return {};
        const auto read = search_postings::matches_of(**pages);
        EXPECT_TRUE(read.has_value()) << "a position list was not read";
        if (!read) return {};
        EXPECT_EQ(read->size(), engine.size());
        // Rows are compared by position, so one lost row shifts those after it; the loop reports
        // the first difference and stops.
        for (std::size_t i = 0; i < std::min(read->size(), engine.size()); ++i) {
          if ((*read)[i].doc != engine[i].doc || (*read)[i].instances != engine[i].instances) {
            ADD_FAILURE() << "row " << i << ": read " << (*read)[i].doc << " x" << (*read)[i].instances << ", engine "
                          << engine[i].doc << " x" << engine[i].instances;
            break;
          }
        }
        return {};
      });
      ASSERT_TRUE(checked) << checked.error().text();
    }
  }
}

// A write that lands between the index's structure record and its pages
// (here a merge that frees the segment ids and a flush that takes one
// again) leaves pages of another index behind the record: the reader
// declines, and the engine answers.
TEST(SearchPostings, PagesOfAnIndexChangedWhileTheyAreReadAreDeclined) {
  QueryDb q;
  q.exec("INSERT INTO library_fts (library_fts, rank) VALUES ('automerge', 0)");
  add_docs(q, 1, 500, "'tide ' || i");
  auto checked = q.pool().read([&](Connection& c) -> tl::expected<void, DbError> {
    struct Change {
      QueryDb* q;
      bool done = false;
    } change{&q};
    // Once the record's row is read, the index changes under the reader.
    sqlite3_trace_v2(
        c.raw(), SQLITE_TRACE_ROW,
        [](unsigned, void* context, void* statement, void*) -> int {
          auto& ch = *static_cast<Change*>(context);
          const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(statement));
          // The statement is recognised by its SQL text. If the reader words that query
          // differently the change never happens, and the check of change.done below fails instead
          // of the test passing idly.
          if (ch.done || !sql || std::string(sql).find("library_fts_data WHERE id = 10") == std::string::npos) return 0;
          ch.done = true;
          // Half of the 500 documents go and 600 come, so the changed index holds 850 rows with
          // tide.
          ch.q->exec("DELETE FROM search_docs WHERE id % 2 = 0");
          ch.q->exec("INSERT INTO library_fts (library_fts) VALUES ('optimize')");
          add_docs(*ch.q, 2001, 2600, "'tide and more words to fill the pages ' || i");
          return 0;
        },
        &change);
    auto pages = search_postings::read_pages({&c}, "tide");
    // Tracing ends here because the callback points at a local, and the engine's walk below must
    // run without it.
    sqlite3_trace_v2(c.raw(), 0, nullptr, nullptr);
    EXPECT_TRUE(change.done);
    if (!pages) return tl::unexpected(pages.error());
    // Declining passes. If pages do come back, their row count must equal what the engine finds
    // after the change.
    if (*pages) {
      const auto read = search_postings::matches_of(**pages);
      const auto engine = engine_walk(c, "tide");
      EXPECT_TRUE(read.has_value());
      if (read) EXPECT_EQ(read->size(), engine.size()) << "rows of two indexes";
    }
    return {};
  });
  ASSERT_TRUE(checked) << checked.error().text();
}

}  // namespace
}  // namespace db::test
