// The migrated schema against the golden schema written in its final form.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "db/migrate.hpp"
#include "fixture.hpp"

namespace db {
namespace {

// Lower case without white space or identifier quotes; string literals kept.
std::string normalize(std::string_view sql) {
  std::string out;
  bool in_string = false;
  for (char ch : sql) {
    // The state flips before the test below, so the opening quote is copied because in_string is
    // now true, and the closing one because of the second condition. A doubled quote inside a
    // literal flips twice and is kept as well.
    if (ch == '\'') in_string = !in_string;
    if (in_string || ch == '\'') {
      out += ch;
      continue;
    }
    // White space is dropped entirely, so NOT NULL becomes notnull. The result serves for
    // comparing two texts and is no longer valid SQL.
    if (std::isspace(static_cast<unsigned char>(ch)) || ch == '"') continue;
    out += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  }
  return out;
}

// Every CHECK (...) and CONSTRAINT name of a CREATE TABLE text.
std::vector<std::string> constraints_of(const std::string& sql) {
  std::string n;
  for (char ch : sql) n += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  // The underscore counts as part of a word, so a column named b_check or check_time does not pass
  // for the keyword.
  auto word_char = [&](std::size_t i) { return std::isalnum(static_cast<unsigned char>(n[i])) || n[i] == '_'; };
  auto word_at = [&](std::size_t i, std::string_view w) {
    return n.compare(i, w.size(), w) == 0 && (i == 0 || !word_char(i - 1)) &&
           (i + w.size() >= n.size() || !word_char(i + w.size()));
  };
  std::vector<std::string> out;
  bool in_string = false;
  for (std::size_t i = 0; i < n.size(); ++i) {
    if (n[i] == '\'') in_string = !in_string;
    // Keywords inside a string literal are text, not constraints.
    if (in_string) continue;
    if (word_at(i, "check")) {
      // Skips the five letters of "check"; the loop below then moves on to the opening
      // parenthesis.
      std::size_t j = i + 5;
      while (j < n.size() && std::isspace(static_cast<unsigned char>(n[j]))) ++j;
      const std::size_t open = j;
      int depth = 0;
      bool s = false;
      // Finds the parenthesis that closes the check. For (a IN ('x(', 'y')) the depth goes 1, 2,
      // 1, 0; without the literal test, the one inside 'x(' would keep it from reaching 0 at the
      // right place.
      for (; j < n.size(); ++j) {
        if (n[j] == '\'') s = !s;
        if (s) continue;
        if (n[j] == '(') ++depth;
        if (n[j] == ')' && --depth == 0) break;
      }
      out.push_back("check" + normalize(n.substr(open, j - open + 1)));
      // The scan goes on after the closing parenthesis, which lies outside any literal, so
      // in_string is still right.
      i = j;
    } else if (word_at(i, "constraint")) {
      std::size_t j = i + 10;
      while (j < n.size() && std::isspace(static_cast<unsigned char>(n[j]))) ++j;
      std::size_t k = j;
      while (k < n.size() && (word_char(k) || n[k] == '"')) ++k;
      out.push_back("constraint " + normalize(n.substr(j, k - j)));
      // k stands just behind the name, and the loop's own step skips that one character. In
      // "CONSTRAINT b_range CHECK (...)" the scan lands on CHECK, which then gives an entry of its
      // own.
      i = k;
    }
  }
  // Sorted, so the order in which the constraints were written does not count as a difference.
  std::sort(out.begin(), out.end());
  return out;
}

// SQLite returns a null pointer for a null value, and a std::string must not be built from one.
std::string text_or(const unsigned char* p, const char* fallback = "") {
  return p ? reinterpret_cast<const char*>(p) : fallback;
}

// Reads every value as text and writes null as "NULL", so a column without a default compares as
// such. If the statement does not compile, st stays null: stepping it returns an error instead of
// a row, and finalizing it does nothing.
std::vector<std::vector<std::string>> rows(sqlite3* h, const std::string& sql) {
  std::vector<std::vector<std::string>> out;
  sqlite3_stmt* st = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(h, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sql;
  while (sqlite3_step(st) == SQLITE_ROW) {
    std::vector<std::string> row;
    for (int i = 0; i < sqlite3_column_count(st); ++i)
      row.push_back(sqlite3_column_type(st, i) == SQLITE_NULL ? "NULL" : text_or(sqlite3_column_text(st, i)));
    out.push_back(std::move(row));
  }
  sqlite3_finalize(st);
  return out;
}

std::string join(const std::vector<std::string>& v, const char* sep = "|") {
  std::string out;
  for (std::size_t i = 0; i < v.size(); ++i) out += (i ? sep : "") + v[i];
  return out;
}

// One description per schema object, comparable across the two databases.
std::map<std::string, std::string> describe(Connection& c) {
  sqlite3* h = c.raw();
  std::map<std::string, std::string> out;
  // Leaves out SQLite's own objects, the migration table and the tables behind the full-text
  // index. The last pattern needs at least one more character, so an object named library_fts
  // itself would stay in. Automatic indexes are skipped by name here and described with their
  // table below.
  auto objects = rows(h,
                      "SELECT type, name, tbl_name, sql FROM sqlite_schema WHERE name NOT LIKE 'sqlite_%' AND "
                      "name <> '_schema_migrations' AND name NOT LIKE 'library_fts_%' ORDER BY type, name");
  for (const auto& o : objects) {
    const std::string& type = o[0];
    const std::string& name = o[1];
    const std::string& sql = o[3];
    std::ostringstream d;
    // A virtual table is defined by its module arguments, so its normalized text is compared.
    if (type == "table" && sql.rfind("CREATE VIRTUAL TABLE", 0) == 0) {
      d << normalize(sql);
    } else if (type == "table") {
      // Ordinary tables are described by what SQLite reports, since a series of migration steps
      // and one final CREATE TABLE can spell the same table differently. The columns are not
      // sorted, so their order has to match too.
      for (const auto& col : rows(h, "PRAGMA table_xinfo(" + name + ")")) {
        const char* coll = nullptr;
        const char* decl = nullptr;
        int notnull = 0, pk = 0, autoinc = 0;
        // The collation is asked for here because table_xinfo does not report it.
        sqlite3_table_column_metadata(h, nullptr, name.c_str(), col[1].c_str(), &decl, &coll, &notnull, &pk, &autoinc);
        d << "column " << col[1] << " type=" << col[2] << " notnull=" << col[3] << " default=" << col[4]
          << " pk=" << col[5] << " collate=" << (coll ? coll : "") << "\n";
      }
      std::vector<std::string> fks;
      // The fields used are 3 the column, 2 the table it points to, 4 the column there, then 5 and
      // 6 the update and delete actions.
      for (const auto& fk : rows(h, "PRAGMA foreign_key_list(" + name + ")"))
        fks.push_back("references " + fk[3] + "->" + fk[2] + "(" + fk[4] + ") on update " + fk[5] + " on delete " +
                      fk[6]);
      std::sort(fks.begin(), fks.end());
      for (const auto& f : fks) d << f << "\n";
      for (const auto& k : constraints_of(sql)) d << k << "\n";
      std::vector<std::string> implicit;
      for (const auto& ix : rows(h, "PRAGMA index_list(" + name + ")")) {
        if (ix[3] == "c") continue;  // named indexes are objects of their own
        std::vector<std::string> cols;
        for (const auto& x : rows(h, "PRAGMA index_xinfo(" + ix[1] + ")"))
          if (x[5] == "1") cols.push_back(x[2] + (x[3] == "1" ? " desc" : "") + " " + x[4]);
        // What is left backs a UNIQUE or PRIMARY KEY clause. Its generated name is left out, as it
        // depends on numbering; the origin, uniqueness and columns are compared instead.
        implicit.push_back(ix[3] + " unique=" + ix[2] + " (" + join(cols, ",") + ")");
      }
      std::sort(implicit.begin(), implicit.end());
      for (const auto& i : implicit) d << i << "\n";
    } else if (type == "index") {
      std::vector<std::string> cols;
      // Field 5 marks the key columns and drops the trailing rowid entry. An indexed expression
      // has no column name and shows as NULL, so the normalized text is added to tell expressions
      // and WHERE clauses apart.
      for (const auto& x : rows(h, "PRAGMA index_xinfo(" + name + ")"))
        if (x[5] == "1") cols.push_back(x[2] + (x[3] == "1" ? " desc" : "") + " " + x[4]);
      d << "on " << o[2] << " (" << join(cols, ",") << ") " << normalize(sql);
    } else {
      d << "on " << o[2] << " " << normalize(sql);
    }
    // The type is part of the key, so a view in place of a table shows up as one missing and one
    // extra object.
    out[type + " " + name] = d.str();
  }
  return out;
}

// A file that cannot be opened gives an empty string, which the caller has to check.
std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(Schema, MigratedSchemaMatchesTheGoldenSchema) {
  const std::string golden_sql = read_file(DB_GOLDEN_SCHEMA);
  ASSERT_FALSE(golden_sql.empty());

  test::TempDir dir;
  ASSERT_TRUE(migrate(dir.db()));
  auto migrated = test::open_writable(dir.db());
  // The golden schema runs in a database of its own, so both sides are described by the same
  // SQLite library.
  auto golden = test::open_writable(dir.path() / "golden.db");
  auto made = golden.execute_script(golden_sql);
  ASSERT_TRUE(made) << made.error().text();

  auto want = describe(golden);
  auto got = describe(migrated);
  // This loop finds objects that are missing or different; the one after it finds those that exist
  // only in the migrated database.
  for (const auto& [name, description] : want) {
    auto it = got.find(name);
    if (it == got.end()) {
      ADD_FAILURE() << "missing " << name;
      continue;
    }
    EXPECT_EQ(it->second, description) << name;
  }
  for (const auto& [name, description] : got) EXPECT_TRUE(want.count(name)) << "not in the golden schema: " << name;
  EXPECT_GT(want.size(), 60u);  // the comparison saw the whole schema
}

TEST(Schema, ConstraintExtractionSeesChecksAndNames) {
  // Covers a parenthesis inside a literal, the word check inside a literal, and a named check,
  // which gives two entries: its name and its condition.
  auto k = constraints_of(
      "CREATE TABLE t (a TEXT CHECK (a IN ('x(', 'y')), b INT CONSTRAINT b_range CHECK (b BETWEEN 1 AND 2), "
      "CHECK (a = 'check(' OR b IS NULL))");
  EXPECT_EQ(k, (std::vector<std::string>{"check(a='check('orbisnull)", "check(ain('x(','y'))", "check(bbetween1and2)",
                                         "constraint b_range"}));
}

}  // namespace
}  // namespace db
