/*
 * Checks that the linked SQLite is new enough and has the optional modules these tests use, by
 * running small statements against it. Each test opens its own in-memory database through Db, so
 * no state passes between them. A module that is not compiled in makes its CREATE VIRTUAL TABLE or
 * query fail.
 */
#include <sqlite3.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

struct Db {
  sqlite3* h = nullptr;
  Db() { EXPECT_EQ(sqlite3_open(":memory:", &h), SQLITE_OK); }
  ~Db() { sqlite3_close(h); }
  void exec(const std::string& sql) {
    char* err = nullptr;
    ASSERT_EQ(sqlite3_exec(h, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "") << "\n" << sql;
  }
  // Returns the first column of each row as text, with NULL turned into an empty string. The text
  // is copied because SQLite's pointer lasts only until the next step or finalize.
  std::vector<std::string> column(const std::string& sql) {
    std::vector<std::string> out;
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(h, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sqlite3_errmsg(h);
    while (sqlite3_step(st) == SQLITE_ROW) {
      auto t = sqlite3_column_text(st, 0);
      out.emplace_back(t ? reinterpret_cast<const char*>(t) : "");
    }
    sqlite3_finalize(st);
    return out;
  }
};

}  // namespace

TEST(Sqlite, VersionIsRecentEnough) {
  Db db;
  auto v = db.column("SELECT sqlite_version()");
  ASSERT_EQ(v.size(), 1u);
  int major = 0, minor = 0;
  char dot;
  // For "3.46.1" this reads 3, the dot and 46, and leaves the patch number unread.
  std::istringstream(v[0]) >> major >> dot >> minor;
  EXPECT_TRUE(major > 3 || (major == 3 && minor >= 46)) << v[0];
}

TEST(Sqlite, Fts5Trigram) {
  Db db;
  db.exec("CREATE VIRTUAL TABLE docs USING fts5(body, tokenize='trigram')");
  db.exec("INSERT INTO docs(body) VALUES ('the beatles abbey road'), ('miles davis')");
  // The trigram tokenizer matches inside words, so 'eat' finds "beatles"; a word tokenizer would
  // find nothing.
  auto hits = db.column("SELECT body FROM docs WHERE docs MATCH 'eat'");
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0], "the beatles abbey road");
}

TEST(Sqlite, Fts4RtreeJsonDbstat) {
  Db db;
  db.exec("CREATE VIRTUAL TABLE f4 USING fts4(body)");
  db.exec("CREATE VIRTUAL TABLE r USING rtree(id, minx, maxx)");
  db.exec("CREATE TABLE t(x)");
  db.exec("INSERT INTO t VALUES (1)");
  EXPECT_EQ(db.column("SELECT json_extract('{\"a\":5}', '$.a')"), std::vector<std::string>{"5"});
  // dbstat gives one row per page, and a table with one small row fills a single page.
  auto pages = db.column("SELECT count(*) FROM dbstat WHERE name = 't'");
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0], "1");
}
