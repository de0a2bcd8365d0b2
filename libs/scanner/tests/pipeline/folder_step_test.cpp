// The folder step writes only the folders whose values changed and reads the
// track locations unsorted; what it leaves must be the table a full rewrite
// from the sorted track list gives.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>

#include "scan_fixture.hpp"
#include "scanner/folders/id.hpp"
#include "scanner/folders/tree.hpp"

namespace {

using namespace pipeline_test;
using db::folders::TrackLocationRow;
using scanner::folders::FolderRow;

// Every stored column but the times, one text a folder, in id order.
std::vector<std::string> stored_tree(Library& lib) {
  return lib.texts(
      "SELECT id || '|' || library_path_id || '|' || relative_path || '|' || name || '|' || coalesce(parent_id, '-') "
      "|| '|' || depth || '|' || sort_key || '|' || track_count || '|' || duration_ms || '|' || "
      "coalesce(representative_album_id, '-') FROM folders ORDER BY id");
}

std::vector<std::string> texts_of(std::vector<FolderRow> rows) {
  std::sort(rows.begin(), rows.end(), [](const FolderRow& a, const FolderRow& b) { return a.id < b.id; });
  std::vector<std::string> out;
  for (const auto& r : rows)
    out.push_back(r.id + "|" + r.library_path_id + "|" + r.relative_path + "|" + r.name + "|" +
                  r.parent_id.value_or("-") + "|" + std::to_string(r.depth) + "|" + r.sort_key + "|" +
                  std::to_string(r.track_count) + "|" + std::to_string(r.duration_ms) + "|" +
                  r.representative_album_id.value_or("-"));
  return out;
}

// The tree as a full rebuild makes it: the track list in its documented
// order (relative path, then track id), every row written.
std::vector<std::string> rebuilt_tree(Library& lib) {
  auto names = lib.database().pool().read([](db::Connection& c) {
    return c.fetch_all<std::string>("SELECT id || char(31) || path FROM library_paths WHERE enabled = 1");
  });
  EXPECT_TRUE(names);
  std::map<std::string, std::string> roots;
  for (const auto& text : names ? *names : std::vector<std::string>{}) {
    const auto cut = text.find('\x1f');
    roots[text.substr(0, cut)] = scanner::folders::root_name(text.substr(cut + 1));
  }
  auto tracks = lib.database().pool().read([](db::Connection& c) {
    return c.fetch_all<TrackLocationRow>(
        "SELECT m.library_path_id, m.relative_path, m.duration_ms, t.album_id, t.id AS track_id FROM tracks t JOIN "
        "media_files m ON m.id = ( SELECT s.media_file_id FROM track_streams s WHERE s.track_id = t.id ORDER BY "
        "s.preferred DESC, s.id LIMIT 1 ) WHERE m.missing = 0 ORDER BY m.relative_path, t.id");
  });
  EXPECT_TRUE(tracks);
  return texts_of(scanner::folders::build_folder_tree(tracks ? *tracks : std::vector<TrackLocationRow>{}, roots));
}

TEST(FolderTree, AnyTrackOrderGivesTheRowsOfTheSortedList) {
  // Sorted by (relative path, track id): the order the tree is defined on.
  const std::vector<TrackLocationRow> sorted = {
      {"lp_1", "A/B/C/a.wav", 10, "al_deep", "tr_9"},
      {"lp_1", "A/B/x.flac", 20, "al_sheet_b", "tr_1"},  // one file, two sheet tracks: the lower id first
      {"lp_1", "A/B/x.flac", 20, "al_sheet_a", "tr_2"},
      {"lp_1", "A/a.wav", std::nullopt, "al_a", "tr_0"},
      {"lp_1", "B/z.wav", 5, "al_b", "tr_3"},
      {"lp_1", "root.wav", 7, "al_root", "tr_4"},
      {"lp_2", "A/B/x.flac", 1, "al_other_path", "tr_5"},  // same path below another root
      {"lp_2", "A/b.wav", 2, "al_other_b", "tr_6"},
  };
  const std::map<std::string, std::string> roots = {{"lp_1", "Music"}, {"lp_2", "Vinyl"}};
  const auto expected = scanner::folders::build_folder_tree(sorted, roots);
  ASSERT_EQ(expected.size(), 8u);

  std::vector<std::vector<TrackLocationRow>> orders = {{sorted.rbegin(), sorted.rend()}};
  std::mt19937 rng(40);
  for (int i = 0; i < 20; ++i) {
    auto shuffled = sorted;
    std::shuffle(shuffled.begin(), shuffled.end(), rng);
    orders.push_back(std::move(shuffled));
  }
  for (const auto& order : orders) {
    const auto rows = scanner::folders::build_folder_tree(order, roots);
    ASSERT_EQ(rows.size(), expected.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      SCOPED_TRACE(expected[i].library_path_id + ":" + expected[i].relative_path);
      EXPECT_EQ(rows[i].id, expected[i].id);
      EXPECT_EQ(rows[i].track_count, expected[i].track_count);
      EXPECT_EQ(rows[i].duration_ms, expected[i].duration_ms);
      EXPECT_EQ(rows[i].representative_album_id, expected[i].representative_album_id);
    }
  }
  auto album_of = [&](const std::string& path_id, const std::string& folder) {
    for (const auto& r : expected)
      if (r.library_path_id == path_id && r.relative_path == folder) return r.representative_album_id.value_or("-");
    return std::string("<none>");
  };
  EXPECT_EQ(album_of("lp_1", "A"), "al_deep");
  EXPECT_EQ(album_of("lp_1", "A/B"), "al_deep");
  EXPECT_EQ(album_of("lp_2", "A"), "al_other_path");
  EXPECT_EQ(album_of("lp_1", ""), "-");
}

// The writer job over a stored tree: what changed is rewritten, what is gone
// is swept by the rules of the purge flag and the paths walked whole.
TEST(FolderWrite, RewritesWhatChangedAndSweepsWhatIsGone) {
  const std::map<std::string, std::string> roots = {{"lp_1", "Music"}, {"lp_2", "Vinyl"}};
  const std::vector<TrackLocationRow> before = {
      {"lp_1", "Keep/a.wav", 10, "al_keep", "tr_1"},
      {"lp_1", "Gone/b.wav", 20, "al_gone", "tr_2"},
      {"lp_1", "Grow/c.wav", 30, "al_grow", "tr_3"},
      {"lp_2", "Other/d.wav", 40, "al_other", "tr_4"},
  };
  // Gone/ and Other/ lose their tracks; Grow/ gains one; New/ appears.
  const std::vector<TrackLocationRow> after = {
      {"lp_1", "Keep/a.wav", 10, "al_keep", "tr_1"},
      {"lp_1", "Grow/c.wav", 30, "al_grow", "tr_3"},
      {"lp_1", "Grow/e.wav", 5, "al_grow", "tr_5"},
      {"lp_1", "New/f.wav", 1, "al_new", "tr_6"},
  };
  struct Case {
    const char* name;
    bool purge;
    std::vector<std::string> sweep_paths;
    std::int64_t purged;
    std::vector<std::string> left;  // folders of the old tree still there besides the new ones
  };
  const std::vector<Case> cases = {
      {"purge", true, {}, 2, {}},
      {"no purge, nothing walked whole", false, {}, 0, {"lp_1:Gone", "lp_2:Other"}},
      {"no purge, one path walked whole", false, {"lp_2"}, 1, {"lp_1:Gone"}},
      {"no purge, both walked whole", false, {"lp_1", "lp_2"}, 2, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Library lib;
    auto write = [&](const std::vector<TrackLocationRow>& tracks, const std::string& now, bool purge,
                     const std::vector<std::string>& sweep) {
      const auto rows = scanner::folders::build_folder_tree(tracks, roots);
      return lib.database().writer().call(
          [&](db::Connection& conn) { return scanner::folders::write_folder_tree(conn, rows, now, purge, sweep); });
    };
    ASSERT_TRUE(lib.database().writer().call([](db::Connection& conn) {
      return conn.execute_script(
          "INSERT INTO library_paths (id, path, enabled, added_at, fs_case_sensitive, match_path) VALUES ('lp_1', "
          "'/m', 1, 't', 0, 'lp_1'), ('lp_2', '/v', 1, 't', 0, 'lp_2');"
          "INSERT INTO users VALUES ('us_1', 'owner', 'h', 0, 't', 't');");
    }));
    auto first = write(before, "2026-01-01T00:00:00Z", false, {});
    ASSERT_TRUE(first) << first.error().text();
    EXPECT_EQ(*first, 0);
    const std::string gone = scanner::folders::folder_key_hash("lp_1", "Gone");
    const std::string other = scanner::folders::folder_key_hash("lp_2", "Other");
    ASSERT_TRUE(lib.database().writer().call([&](db::Connection& conn) {
      return conn.execute(
          "INSERT INTO favorites (user_id, kind, entity_id, created_at) VALUES ('us_1', 'folder', ?, "
          "'t'), ('us_1', 'folder', ?, 't')",
          gone, other);
    }));

    // The same tree again writes nothing and sweeps nothing.
    auto again = write(before, "2026-01-02T00:00:00Z", true, {});
    ASSERT_TRUE(again) << again.error().text();
    EXPECT_EQ(*again, 0);
    EXPECT_EQ(lib.count("SELECT count(*) FROM folders WHERE updated_at != '2026-01-01T00:00:00Z'"), 0);

    auto second = write(after, "2026-01-03T00:00:00Z", c.purge, c.sweep_paths);
    ASSERT_TRUE(second) << second.error().text();
    EXPECT_EQ(*second, c.purged);

    std::vector<std::string> expected = {"lp_1:", "lp_1:Grow", "lp_1:Keep", "lp_1:New", "lp_2:"};
    expected.insert(expected.end(), c.left.begin(), c.left.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(lib.texts("SELECT library_path_id || ':' || relative_path FROM folders ORDER BY 1"), expected);
    // Changed rows carry the new values and time, the others keep theirs;
    // every row that was there keeps its first_seen_at.
    EXPECT_EQ(lib.texts("SELECT relative_path || ':' || track_count || ':' || duration_ms || ':' || updated_at FROM "
                        "folders WHERE relative_path IN ('Grow', 'Keep', 'New') ORDER BY 1"),
              (std::vector<std::string>{"Grow:2:35:2026-01-03T00:00:00Z", "Keep:1:10:2026-01-01T00:00:00Z",
                                        "New:1:1:2026-01-03T00:00:00Z"}));
    EXPECT_EQ(lib.count("SELECT count(*) FROM folders WHERE first_seen_at = '2026-01-01T00:00:00Z' AND relative_path "
                        "IN ('', 'Grow', 'Keep')"),
              4);
    // A folder still there keeps its old counts and its favorite.
    std::vector<std::string> favorites;
    for (const auto& id : {gone, other})
      if (lib.count("SELECT count(*) FROM folders WHERE id = '" + id + "'") == 1) favorites.push_back(id);
    std::sort(favorites.begin(), favorites.end());
    EXPECT_EQ(lib.texts("SELECT entity_id FROM favorites WHERE kind = 'folder' ORDER BY 1"), favorites);
    if (std::find(c.left.begin(), c.left.end(), "lp_2:Other") != c.left.end()) {
      EXPECT_EQ(lib.count("SELECT track_count FROM folders WHERE id = '" + other + "'"), 1);
    }
  }
}

// Every stored column, times included, and what else the job may touch.
std::vector<std::string> stored_state(Library& lib) {
  auto rows = lib.texts(
      "SELECT id || '|' || library_path_id || '|' || relative_path || '|' || name || '|' || coalesce(parent_id, '-') "
      "|| '|' || depth || '|' || sort_key || '|' || track_count || '|' || duration_ms || '|' || "
      "coalesce(representative_album_id, '-') || '|' || first_seen_at || '|' || updated_at FROM folders ORDER BY id");
  for (const auto& more : {"SELECT 'favorite ' || entity_id FROM favorites ORDER BY 1",
                           "SELECT 'versions ' || source_version || ' ' || coalesce(built_version, '-') FROM "
                           "folder_tree_state"})
    for (auto& row : lib.texts(more)) rows.push_back(std::move(row));
  return rows;
}

// A statement that fails in the middle of the job, after others have run:
// the job answers the error and the stored tree, its favorites and its build
// mark are those of before the job; the connection is usable again.
TEST(FolderWrite, AFailureLeavesTheStoredTreeAsItWas) {
  const std::map<std::string, std::string> roots = {{"lp_1", "Music"}};
  // More folders than one statement writes, so the fault comes after a
  // statement of the same job has run.
  std::vector<TrackLocationRow> before, after;
  for (int i = 0; i < 450; ++i) {
    const std::string folder = "F" + std::to_string(1000 + i);
    before.push_back({"lp_1", folder + "/a.wav", 10, "al_" + std::to_string(i), "tr_a" + std::to_string(i)});
    if (i == 0) continue;  // F1000 loses its track
    after.push_back(before.back());
    after.push_back({"lp_1", folder + "/b.wav", 5, "al_" + std::to_string(i), "tr_b" + std::to_string(i)});
  }
  after.push_back({"lp_1", "Z/Last/x.wav", 1, "al_last", "tr_last"});
  // A folder that is updated, written well after the first statement's rows.
  const auto after_rows = scanner::folders::build_folder_tree(after, roots);
  ASSERT_EQ(after_rows.size(), 452u);
  const std::string late = after_rows[after_rows[300].relative_path == "Z" ? 301 : 300].relative_path;
  struct Case {
    const char* name;
    const char* fault;  // a trigger that fails one statement of the job
  };
  const std::vector<Case> cases = {
      {"a new folder of the last statement",
       "CREATE TRIGGER fault BEFORE INSERT ON folders WHEN NEW.relative_path = 'Z/Last' BEGIN SELECT "
       "RAISE(ABORT, 'injected'); END"},
      {"an update of the second statement",
       "CREATE TRIGGER fault BEFORE UPDATE ON folders WHEN NEW.relative_path = 'LATE' BEGIN SELECT RAISE(ABORT, "
       "'injected'); END"},
      {"the favorites of the gone folder",
       "CREATE TRIGGER fault BEFORE DELETE ON favorites BEGIN SELECT RAISE(ABORT, 'injected'); END"},
      {"the sweep of the gone folder",
       "CREATE TRIGGER fault BEFORE DELETE ON folders BEGIN SELECT RAISE(ABORT, 'injected'); END"},
      {"the build mark",
       "CREATE TRIGGER fault BEFORE UPDATE ON folder_tree_state BEGIN SELECT RAISE(ABORT, "
       "'injected'); END"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Library lib;
    auto write = [&](const std::vector<TrackLocationRow>& tracks, const std::string& now) {
      const auto rows = scanner::folders::build_folder_tree(tracks, roots);
      const std::int64_t source = lib.count("SELECT source_version FROM folder_tree_state");
      return lib.database().writer().call(
          [&](db::Connection& conn) { return scanner::folders::write_folder_tree(conn, rows, now, true, {}, source); });
    };
    auto run = [&](const std::string& sql) {
      auto r = lib.database().writer().call([&](db::Connection& conn) { return conn.execute_script(sql); });
      ASSERT_TRUE(r) << r.error().text();
    };
    run("INSERT INTO library_paths (id, path, enabled, added_at, fs_case_sensitive, match_path) VALUES ('lp_1', "
        "'/m', 1, 't', 0, 'lp_1'); INSERT INTO users VALUES ('us_1', 'owner', 'h', 0, 't', 't');");
    auto first = write(before, "2026-01-01T00:00:00Z");
    ASSERT_TRUE(first) << first.error().text();
    run("INSERT INTO favorites (user_id, kind, entity_id, created_at) VALUES ('us_1', 'folder', '" +
        scanner::folders::folder_key_hash("lp_1", "F1000") +
        "', 't'); UPDATE folder_tree_state SET source_version = source_version + 1");
    const auto kept = stored_state(lib);
    ASSERT_EQ(lib.count("SELECT count(*) FROM folders"), 451);

    std::string fault = c.fault;
    if (const auto at = fault.find("LATE"); at != std::string::npos) fault.replace(at, 4, late);
    run(fault);
    auto failed = write(after, "2026-01-02T00:00:00Z");
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().text().find("injected"), std::string::npos) << failed.error().text();
    EXPECT_EQ(stored_state(lib), kept);
    // Not marked built: the next scan reads the tracks again.
    EXPECT_NE(lib.count("SELECT built_version IS source_version FROM folder_tree_state"), 1);

    run("DROP TRIGGER fault");
    auto again = write(after, "2026-01-03T00:00:00Z");
    ASSERT_TRUE(again) << again.error().text();
    EXPECT_EQ(*again, 1);
    EXPECT_EQ(lib.count("SELECT count(*) FROM folders"), 452);
    EXPECT_EQ(lib.count("SELECT count(*) FROM favorites"), 0);
    EXPECT_EQ(lib.count("SELECT built_version IS source_version FROM folder_tree_state"), 1);
  }
}

// Scans and rescans of one library changed between them: after each, the
// stored tree is the full rebuild's, value for value.
TEST(FolderStep, RescansLeaveTheTreeOfAFullRebuild) {
  Library lib;
  const fs::path second_root = lib.root().parent_path() / "vinyl";
  auto wav = [&](const fs::path& root, const std::string& relative) { write_silent_wav(root / relative); };
  for (int i = 0; i < 60; ++i)
    wav(lib.root(),
        "Artist " + std::to_string(i % 3) + "/Album " + std::to_string(i % 7) + "/" + std::to_string(i) + ".wav");
  wav(lib.root(), "loose.wav");
  wav(second_root, "Artist 0/Album 0/same path.wav");
  wav(second_root, "Single/one.wav");
  const std::string music = lib.add_path(lib.root().string());
  const std::string vinyl = lib.add_path(second_root.string());

  struct Step {
    const char* name;
    std::function<void()> change;
    const char* mode;
  };
  const std::vector<Step> steps = {
      {"first scan", [] {}, "full"},
      {"nothing changed, quick", [] {}, "quick"},
      {"nothing changed, full", [] {}, "full"},
      {"a new nested folder", [&] { wav(lib.root(), "Artist 9/Album 9/Disc 2/new.wav"); }, "quick"},
      {"a folder's only file gone", [&] { fs::remove(second_root / "Single" / "one.wav"); }, "full"},
      {"a file moved to a folder that sorts first",
       [&] {
         fs::create_directories(lib.root() / "Artist 1" / "0 First");
         fs::rename(lib.root() / "Artist 1" / "Album 1" / "1.wav", lib.root() / "Artist 1" / "0 First" / "1.wav");
       },
       "quick"},
      {"a whole artist gone", [&] { fs::remove_all(lib.root() / "Artist 2"); }, "full"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    step.change();
    auto summary = lib.run(lib.add_job(step.mode, std::nullopt));
    ASSERT_TRUE(summary) << summary.error().text();
    EXPECT_EQ(stored_tree(lib), rebuilt_tree(lib));
  }
  EXPECT_EQ(lib.count("SELECT count(*) FROM folders WHERE relative_path LIKE 'Artist 2%' OR relative_path = 'Single'"),
            0);
  EXPECT_EQ(lib.count("SELECT count(*) FROM folders WHERE library_path_id = '" + vinyl + "'"), 3);
  EXPECT_EQ(lib.count("SELECT track_count FROM folders WHERE library_path_id = '" + music +
                      "' AND relative_path = 'Artist 9/Album 9/Disc 2'"),
            1);
}

// A scan whose folder write fails goes on and leaves the tree it found; the
// next scan builds the tree again although nothing changed in between.
TEST(FolderStep, AFailedWriteIsBuiltAgainByTheNextScan) {
  Library lib;
  for (int i = 0; i < 6; ++i)
    write_silent_wav(lib.root() / ("Album " + std::to_string(i % 2) + "/" + std::to_string(i) + ".wav"));
  lib.add_path(lib.root().string());
  auto first = lib.run(lib.add_job("full", std::nullopt));
  ASSERT_TRUE(first) << first.error().text();
  const auto kept = stored_state(lib);

  write_silent_wav(lib.root() / "New/a.wav");
  write_silent_wav(lib.root() / "New/Deep/b.wav");
  auto sql = [&](const char* text) {
    auto r = lib.database().writer().call([&](db::Connection& c) { return c.execute_script(text); });
    ASSERT_TRUE(r) << r.error().text();
  };
  // The parent is written before the failing child.
  sql("CREATE TRIGGER fault BEFORE INSERT ON folders WHEN NEW.relative_path = 'New/Deep' BEGIN SELECT "
      "RAISE(ABORT, 'injected'); END");
  auto failed = lib.run(lib.add_job("quick", std::nullopt));
  ASSERT_TRUE(failed) << failed.error().text();
  EXPECT_EQ(lib.count("SELECT count(*) FROM scan_errors WHERE kind = 'phase_failed' AND path = 'phase:folders'"), 1);
  auto state = stored_state(lib);
  // The versions moved with the new files; the rows are those of before.
  EXPECT_EQ(std::vector<std::string>(state.begin(), state.end() - 1),
            std::vector<std::string>(kept.begin(), kept.end() - 1));
  EXPECT_EQ(lib.count("SELECT built_version IS source_version FROM folder_tree_state"), 0);

  sql("DROP TRIGGER fault");
  auto next = lib.run(lib.add_job("quick", std::nullopt));
  ASSERT_TRUE(next) << next.error().text();
  EXPECT_EQ(stored_tree(lib), rebuilt_tree(lib));
  EXPECT_EQ(lib.count("SELECT count(*) FROM folders WHERE relative_path IN ('New', 'New/Deep')"), 2);
}

// A scan keeps the stored tree when nothing it is built from changed since
// it was built whole. Changes made between scans by others (an edit on the
// server, a path switched off, what a scan killed before its folder step
// committed) must still reach the tree at the next scan, quick or full.
TEST(FolderStep, ChangesMadeBetweenScansReachTheTree) {
  Library lib;
  const fs::path second_root = lib.root().parent_path() / "vinyl";
  for (int i = 0; i < 12; ++i)
    write_silent_wav(lib.root() / ("Artist/Album " + std::to_string(i % 3) + "/" + std::to_string(i) + ".wav"));
  write_silent_wav(lib.root() / "loose.wav");
  write_silent_wav(second_root / "Single/one.wav");
  lib.add_path(lib.root().string());
  const std::string vinyl = lib.add_path(second_root.string());
  // Untagged files make one album per folder; the moved tracks take the
  // album of another folder, which changes representative albums.
  const std::string album_of_0 =
      "(SELECT t.album_id FROM tracks t JOIN track_streams s ON s.track_id = t.id JOIN media_files m ON m.id = "
      "s.media_file_id WHERE m.relative_path = 'Artist/Album 0/0.wav')";

  struct Step {
    const char* name;
    const char* sql;      // run on the database before the scan
    const char* removed;  // a file deleted before the scan, or ""
    const char* mode;
  };
  const std::vector<Step> steps = {
      {"first scan", "", "", "full"},
      {"nothing changed", "", "", "quick"},
      {"tracks moved to another album",
       "UPDATE tracks SET album_id = ALBUM0 WHERE id IN (SELECT s.track_id FROM track_streams s JOIN media_files m ON "
       "m.id = s.media_file_id WHERE m.relative_path LIKE 'Artist/Album 1/%')",
       "", "quick"},
      {"a file's duration corrected", "UPDATE media_files SET duration_ms = 98765 WHERE relative_path = 'loose.wav'",
       "", "quick"},
      {"a track and its stream gone",
       "DELETE FROM track_streams WHERE media_file_id IN (SELECT id FROM media_files WHERE relative_path = "
       "'Artist/Album 2/2.wav'); DELETE FROM tracks WHERE NOT EXISTS (SELECT 1 FROM track_streams s WHERE s.track_id "
       "= tracks.id)",
       "", "quick"},
      // The killed scan's cleaning marked it; the next one finds nothing new.
      {"a deleted file marked missing",
       "UPDATE media_files SET missing = 1 WHERE relative_path = 'Artist/Album 0/3.wav'", "Artist/Album 0/3.wav",
       "quick"},
      {"a library path switched off", "UPDATE library_paths SET enabled = 0 WHERE id = 'VINYL'", "", "full"},
  };
  std::vector<std::string> before = stored_tree(lib);
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    std::string sql = step.sql;
    for (auto [from, to] : {std::pair<std::string, std::string>{"ALBUM0", album_of_0}, {"VINYL", vinyl}})
      for (auto at = sql.find(from); at != std::string::npos; at = sql.find(from)) sql.replace(at, from.size(), to);
    if (*step.removed) fs::remove(lib.root() / step.removed);
    if (!sql.empty()) {
      auto changed = lib.database().writer().call([&](db::Connection& c) { return c.execute_script(sql); });
      ASSERT_TRUE(changed) << changed.error().text();
    }
    const bool edited = !sql.empty();
    // A scan run only for the tree: the quick one does not look at the
    // files again, so what the edit wrote stays.
    auto summary = lib.run(lib.add_job(step.mode, std::nullopt));
    ASSERT_TRUE(summary) << summary.error().text();
    const auto stored = stored_tree(lib);
    EXPECT_EQ(stored, rebuilt_tree(lib));
    if (edited) {
      EXPECT_NE(stored, before) << "the edit changed nothing the tree shows";
    }
    before = stored;
  }
  EXPECT_EQ(lib.count("SELECT count(*) FROM folders WHERE library_path_id = '" + vinyl + "'"), 0);
}

}  // namespace
