// A first scan written as a first fill (the writer's triggers off, the
// stored counts, the search index and the folder counter made when the
// fill closes) against the same scan written row by row: the same
// catalogue, by natural keys, after the first scan and after the rescans
// that follow it.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scan_fixture.hpp"

namespace {

using namespace pipeline_test;

// Tagged files with an album artist, a featured artist, a composer and a
// compilation, beside three walk batches of untagged files in folders of
// their own, so that the fill spans several writer groups.
void write_fill_library(const fs::path& root) {
  write_audio(root / "Anna/One/1.flac", 0.2,
              {{"title", "Opening"},
               {"artist", "Anna feat. Boris"},
               {"album", "One"},
               {"ALBUMARTIST", "Anna"},
               {"COMPOSER", "Clara"}});
  write_audio(root / "Anna/One/2.flac", 0.2,
              {{"title", "Second"}, {"artist", "Anna"}, {"album", "One"}, {"COMPOSER", "Clara; Boris"}});
  write_audio(root / "Mix/Hits/1.flac", 0.2,
              {{"title", "Elsewhere"}, {"artist", "Clara"}, {"album", "Hits"}, {"COMPILATION", "1"}});
  for (int i = 0; i < 450; ++i)
    write_silent_wav(root / ("Band " + std::to_string(i % 7)) / ("Record " + std::to_string(i % 13)) /
                     ("take " + std::to_string(i) + ".wav"));
}

// The catalogue by natural keys: what every reader reads of it.
std::vector<std::string> catalogue(Library& lib) {
  std::vector<std::string> out;
  const char* queries[] = {
      "SELECT 'artist ' || a.group_key || ' ' || COALESCE(a.name, '-') || ' ' || c.albums || ' ' || c.tracks || ' ' || "
      "c.appearances || ' ' || c.all_albums || ' ' || c.all_tracks || ' ' || c.all_appearances FROM artists a LEFT "
      "JOIN artist_counts c ON c.artist_id = a.id ORDER BY 1",
      "SELECT 'album ' || al.group_key || ' ' || COALESCE(c.tracks, '-') || ' ' || COALESCE(c.duration_ms, '-') || "
      "' ' || COALESCE(c.all_tracks, '-') FROM albums al LEFT JOIN album_counts c ON c.album_id = al.id ORDER BY 1",
      "SELECT 'tie ' || a.group_key || ' ' || al.group_key FROM artist_albums x JOIN artists a ON a.id = x.artist_id "
      "JOIN albums al ON al.id = x.album_id ORDER BY 1",
      "SELECT 'tally ' || a.group_key || ' ' || t.albums || ' ' || t.all_tracks FROM artist_tally t JOIN artists a ON "
      "a.id = t.artist_id ORDER BY 1",
      "SELECT 'track ' || al.group_key || ' ' || t.link_key || ' ' || COALESCE(t.title, '-') FROM tracks t JOIN "
      "albums al ON al.id = t.album_id ORDER BY 1",
      "SELECT 'doc ' || kind || ' ' || fold FROM search_docs ORDER BY 1",
      "SELECT 'hit ' || d.kind || ' ' || d.fold FROM library_fts f JOIN search_docs d ON d.id = f.rowid WHERE "
      "library_fts MATCH '\"anna\" OR \"record 1\" OR \"take 4\"' ORDER BY 1",
      "SELECT 'folder ' || relative_path || ' ' || track_count || ' ' || duration_ms FROM folders ORDER BY 1",
      "SELECT 'tree ' || (built_version = source_version) FROM folder_tree_state",
      "SELECT 'building ' || count(*) FROM counts_build",
      "SELECT 'fill ' || count(*) FROM settings WHERE key = 'first_fill_job'",
      "SELECT 'integrity ' || integrity_check FROM pragma_integrity_check",
      "SELECT 'schema ' || type || ' ' || name || ' ' || sql FROM sqlite_schema WHERE type IN ('table', 'index', "
      "'trigger', 'view') AND sql IS NOT NULL ORDER BY 1",
  };
  for (const char* sql : queries) {
    for (std::string& row : lib.texts(sql)) out.push_back(std::move(row));
  }
  return out;
}

TEST(FirstFill, StoresWhatARowByRowScanStores) {
  Library filled, row_by_row;
  write_fill_library(filled.root());
  write_fill_library(row_by_row.root());
  const std::string filled_path = filled.add_path(filled.root().string());
  const std::string plain_path = row_by_row.add_path(row_by_row.root().string());
  for (const char* mode : {"full", "quick", "full"}) {
    SCOPED_TRACE(mode);
    scanner::pipeline::RunOptions fill;
    fill.first_fill = true;
    auto a = filled.run(filled.add_job(mode, filled_path), fill);
    ASSERT_TRUE(a) << a.error().text();
    // The fill's writer checks its keys again for whatever comes after it.
    auto keys = filled.database().writer().call(
        [](db::Connection& c) { return c.fetch_one<std::int64_t>("SELECT foreign_keys FROM pragma_foreign_keys"); });
    ASSERT_TRUE(keys) << keys.error().text();
    EXPECT_EQ(*keys, 1);
    auto b = row_by_row.run(row_by_row.add_job(mode, plain_path));
    ASSERT_TRUE(b) << b.error().text();
    const std::vector<std::string> got = catalogue(filled);
    EXPECT_EQ(got, catalogue(row_by_row));
    ASSERT_GT(got.size(), 900u);
  }
  // The fill moved the folder counter once a group, not once a row: it ran.
  EXPECT_LT(filled.count("SELECT source_version FROM folder_tree_state"),
            row_by_row.count("SELECT source_version FROM folder_tree_state"));
}

}  // namespace
