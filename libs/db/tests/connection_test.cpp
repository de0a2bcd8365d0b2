/*
 * Runs SQL through a Connection and checks what crosses the border between SQLite and C++: columns
 * decoded into fields, arguments bound to placeholders, and the errors when either fails. The
 * queries mostly build their rows from literals, so a test shows both the stored type and the
 * expected value side by side. Struct reads go through Sample::from_row, which a fetch calls for a
 * row; single-column reads name a plain type instead. Each test gets its own directory and
 * connection from the fixture, so tables called t never meet.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "db/connection.hpp"
#include "db/row.hpp"
#include "fixture.hpp"

namespace db {
namespace {

// The numbers start at -1 and the flag at true so that a decoded NULL, which must give 0 and
// false, can be told from a field the decoder never wrote.
struct Sample {
  std::string text;
  std::optional<std::string> maybe_text;
  std::int64_t integer = -1;
  std::optional<std::int64_t> maybe_integer;
  double real = -1;
  float single = -1;
  bool flag = true;

  static tl::expected<Sample, DbError> from_row(const Row& row) {
    Sample s;
    Decoder d(row);
    d("text", s.text)("maybe_text", s.maybe_text)("integer", s.integer)("maybe_integer", s.maybe_integer)(
        "real", s.real)("single", s.single)("flag", s.flag);
    // The chained calls report nothing themselves; a column that failed surfaces only here, as the
    // error returned in place of the sample.
    return d.finish(std::move(s));
  }
};

class Decoding : public ::testing::Test {
 protected:
  // Must stay above the connection: its initialiser calls dir.db(), and members are destroyed in
  // reverse, so the connection closes before the directory object goes.
  test::TempDir dir;
  Connection c = test::open_writable(dir.db());
};

TEST_F(Decoding, DecodesByNameInAnyColumnOrder) {
  // The columns come in the reverse of from_row's order, with one it never asks for, so decoding
  // by position would fail.
  auto row = c.fetch_one<Sample>(
      "SELECT 1 AS flag, 0.25 AS single, 2.5 AS real, NULL AS maybe_integer, 42 AS integer, "
      "'x' AS maybe_text, 'hello' AS text, 'ignored' AS extra");
  ASSERT_TRUE(row) << row.error().text();
  EXPECT_EQ(row->text, "hello");
  EXPECT_EQ(row->maybe_text, "x");
  EXPECT_EQ(row->integer, 42);
  EXPECT_EQ(row->maybe_integer, std::nullopt);
  EXPECT_DOUBLE_EQ(row->real, 2.5);
  EXPECT_FLOAT_EQ(row->single, 0.25f);
  EXPECT_TRUE(row->flag);
}

TEST_F(Decoding, NullIntoRequiredFieldsGivesEmptyValues) {
  auto row = c.fetch_one<Sample>(
      "SELECT NULL AS text, NULL AS maybe_text, NULL AS integer, NULL AS maybe_integer, NULL AS real, "
      "NULL AS single, NULL AS flag");
  ASSERT_TRUE(row) << row.error().text();
  EXPECT_EQ(row->text, "");
  EXPECT_EQ(row->maybe_text, std::nullopt);
  EXPECT_EQ(row->integer, 0);
  EXPECT_DOUBLE_EQ(row->real, 0.0);
  EXPECT_FLOAT_EQ(row->single, 0.0f);
  EXPECT_FALSE(row->flag);
}

TEST_F(Decoding, FailuresNameTheColumn) {
  struct Case {
    const char* name;
    const char* sql;
    const char* column;
  };
  // Each statement spoils one column and leaves the others decodable, so the error can only be
  // about the column named last in the entry.
  const Case cases[] = {
      {"integer into real",
       "SELECT 't' AS text, NULL AS maybe_text, 1 AS integer, NULL AS maybe_integer, 3 AS real, 0.5 AS single, 0 AS flag",
       "real"},
      {"real into integer",
       "SELECT 't' AS text, NULL AS maybe_text, 1.5 AS integer, NULL AS maybe_integer, 3.0 AS real, 0.5 AS single, 0 AS flag",
       "integer"},
      {"text into boolean",
       "SELECT 't' AS text, NULL AS maybe_text, 1 AS integer, NULL AS maybe_integer, 3.0 AS real, 0.5 AS single, 'yes' AS flag",
       "flag"},
      {"blob into text",
       "SELECT x'6869' AS text, NULL AS maybe_text, 1 AS integer, NULL AS maybe_integer, 3.0 AS real, 0.5 AS single, 0 AS flag",
       "text"},
      {"integer into optional text",
       "SELECT 't' AS text, 7 AS maybe_text, 1 AS integer, NULL AS maybe_integer, 3.0 AS real, 0.5 AS single, 0 AS flag",
       "maybe_text"},
      {"missing column", "SELECT 't' AS text, NULL AS maybe_text, 1 AS integer, 3.0 AS real, 0.5 AS single, 0 AS flag",
       "maybe_integer"},
      {"invalid UTF-8",
       "SELECT CAST(x'68ff69' AS TEXT) AS text, NULL AS maybe_text, 1 AS integer, NULL AS maybe_integer, 3.0 AS real, 0.5 AS single, 0 AS flag",
       "text"},
      {"overlong UTF-8",
       "SELECT 't' AS text, CAST(x'c0af' AS TEXT) AS maybe_text, 1 AS integer, NULL AS maybe_integer, 3.0 AS real, 0.5 AS single, 0 AS flag",
       "maybe_text"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    auto row = c.fetch_one<Sample>(k.sql);
    ASSERT_FALSE(row);
    EXPECT_EQ(row.error().kind(), DbError::Kind::Query);
    ASSERT_NE(row.error().failure(), nullptr);
    EXPECT_EQ(row.error().failure()->kind, QueryFailure::Kind::Decode);
    // The quotes are part of the search: without them an error about maybe_text would also pass
    // for the column text.
    EXPECT_NE(row.error().text().find(std::string("\"") + k.column + "\""), std::string::npos) << row.error().text();
  }
}

TEST_F(Decoding, SinglePrecisionRoundsTheStoredDouble) {
  auto v = c.fetch_one<float>("SELECT 0.1");
  ASSERT_TRUE(v);
  // Exact equality holds because the double 0.1 is rounded to the nearest float, which is 0.1f.
  EXPECT_EQ(*v, 0.1f);
}

TEST_F(Decoding, ABadRowFailsTheWholeList) {
  ASSERT_TRUE(c.execute_script("CREATE TABLE t (v); INSERT INTO t VALUES (1), (2), ('three'), (4);"));
  // The third row holds text, so the two integers before it are not handed out as a partial list.
  auto all = c.fetch_all<std::int64_t>("SELECT v FROM t ORDER BY rowid");
  EXPECT_FALSE(all);
  auto good = c.fetch_all<std::int64_t>("SELECT v FROM t WHERE typeof(v) = 'integer' ORDER BY rowid");
  ASSERT_TRUE(good);
  EXPECT_EQ(*good, (std::vector<std::int64_t>{1, 2, 4}));
}

TEST_F(Decoding, SingleValuesAndMissingRows) {
  auto none = c.fetch_optional<std::string>("SELECT 'x' WHERE 0");
  // Finding no row is a success with an empty optional here, while fetch_one below turns it into
  // RowNotFound.
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  auto one = c.fetch_one<std::string>("SELECT 'x' WHERE 0");
  ASSERT_FALSE(one);
  EXPECT_EQ(one.error().failure()->kind, QueryFailure::Kind::RowNotFound);
  auto blob = c.fetch_one<Blob>("SELECT x'0001ff'");
  ASSERT_TRUE(blob);
  EXPECT_EQ(*blob, (Blob{0x00, 0x01, 0xff}));
}

TEST_F(Decoding, BindsEveryKindOfValue) {
  std::optional<std::string> absent;
  std::vector<std::string> ids = {"a", "b"};
  // Eight placeholders take seven arguments because the vector spreads over two and Args adds its
  // single value. quote() makes the bound NULL visible as the word NULL, where %s alone would
  // print nothing.
  auto row = c.fetch_one<std::string>("SELECT printf('%s|%d|%.1f|%s|%s|%s|%s|%d', ?, ?, ?, quote(?), ?, ?, ?, ?)",
                                      std::string("s"), 7, 1.5, absent, "lit", ids, Args{Value{std::int64_t{3}}});
  ASSERT_TRUE(row) << row.error().text();
  EXPECT_EQ(*row, "s|7|1.5|NULL|lit|a|b|3");
}

TEST_F(Decoding, TooFewPlaceholdersFailsAtStep) {
  auto r = c.fetch_one<std::int64_t>("SELECT ?", 1, 2);
  EXPECT_FALSE(r);
}

TEST_F(Decoding, ATextOfSeveralStatementsIsRefused) {
  ASSERT_TRUE(c.execute_script("CREATE TABLE t (v INTEGER)"));
  struct Case {
    const char* sql;
    bool runs;
  };
  for (const Case& k : std::initializer_list<Case>{
           {"INSERT INTO t VALUES (1)", true},
           {"INSERT INTO t VALUES (2);", true},
           {"INSERT INTO t VALUES (3) ;  \n\t; -- done", true},
           {"INSERT INTO t VALUES (4); DELETE FROM t", false},
           {"INSERT INTO t VALUES (5); garbage", false},
       }) {
    // Blanks, extra semicolons and a comment may follow the statement; anything else must be
    // refused before the insert in front of it runs, or 4 or 5 would reach the table.
    EXPECT_EQ(bool(c.execute(k.sql)), k.runs) << k.sql;
  }
  // The refused texts ran no part of themselves.
  EXPECT_EQ(*c.fetch_one<std::string>("SELECT group_concat(v, ',') FROM t"), "1,2,3");
}

TEST_F(Decoding, NestedUseOfOneStatementText) {
  ASSERT_TRUE(c.execute_script("CREATE TABLE t (v INTEGER); INSERT INTO t VALUES (1), (2);"));
  auto outer = c.prepare("SELECT v FROM t ORDER BY v");
  ASSERT_TRUE(outer);
  // One step leaves the statement standing on its first row, still in use when the same text is
  // fetched below.
  ASSERT_TRUE(*(*outer)->step());
  // The same text while the first is mid-way gets its own statement.
  auto inner = c.fetch_all<std::int64_t>("SELECT v FROM t ORDER BY v");
  ASSERT_TRUE(inner);
  EXPECT_EQ(inner->size(), 2u);
  // Reading both rows through the inner statement must leave the outer one able to step on to a
  // row.
  ASSERT_TRUE(*(*outer)->step());
}

}  // namespace
}  // namespace db
