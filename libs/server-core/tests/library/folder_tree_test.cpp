// The folder tree routes over a real state and a catalogue written into its
// database: roots, breadcrumbs, natural order and which files a folder holds.

#include "server_core/library/folder_tree.hpp"

#include "library/catalogue.hpp"

#include "fixture_gen/temp_dir.hpp"
#include "support/app_state.hpp"
#include "shared_types/path.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <vector>

namespace {

using nlohmann::json;
using server_core::http::Request;
using server_core::http::Response;
using server_core::state::AppState;
namespace folders = server_core::library::folders;

// Runs the folder handlers directly on an AppState, with no HTTP server between. Member order
// matters: the state is opened in dir, and cat borrows the database that app owns.
struct Fixture {
  fixture_gen::TempDir dir;
  std::shared_ptr<AppState> app;
  browse_test::Catalogue cat;
  folders::Caller caller;

  Fixture() : app(server_test::app_state(dir)), cat(*app->db) {}
  // The state is shut down here, before the members are destroyed, so it ends while its directory
  // still exists.
  ~Fixture() { AppState::shutdown(std::move(app)); }

  void folder(const std::string& id, const std::string& lp, const std::string& rel, const std::string& name,
              const std::optional<std::string>& parent, int depth,
              const std::optional<std::string>& album = std::nullopt) {
    using browse_test::Catalogue;
    // sort_key is computed from the name by the shared function, so sibling order follows the name
    // given. track_count and duration_ms are fixed at 1 and 1000 whatever files the folder holds,
    // which is why answers show those numbers.
    cat.sql(
        "INSERT INTO folders (id, library_path_id, relative_path, name, parent_id, depth, sort_key, "
        "track_count, duration_ms, first_seen_at, updated_at, representative_album_id) VALUES (" +
        Catalogue::q(id) + ", " + Catalogue::q(lp) + ", " + Catalogue::q(rel) + ", " + Catalogue::q(name) + ", " +
        Catalogue::q(parent) + ", " + std::to_string(depth) + ", " + Catalogue::q(shared_types::path::sort_key(name)) +
        ", 1, 1000, 'T', 'T', " + Catalogue::q(album) + ");");
  }
  // A track on album al_1 by ar_1 with one preferred stream of a file at rel.
  void track_at(const std::string& id, const std::string& rel, bool missing = false, const std::string& lp = "lp_1") {
    // The title equals the id, so expected lists can be read as track ids. Disc and number stay
    // empty, which leaves the file path to decide the order.
    cat.track(id, "al_1", "ar_1", {id, std::nullopt, std::nullopt, 1000});
    browse_test::File f;
    f.relative_path = rel;
    f.missing = missing;
    cat.file("mf_" + id, f, lp);
    cat.stream("ts_" + id, id, "mf_" + id);
  }

  using Handler = Response (*)(const AppState&, const folders::Caller&, Request&);
  // An empty id leaves params empty, as the list of roots needs; the other handlers get the id as
  // their single path parameter.
  Response raw(Handler h, const std::string& id, const std::string& query = "") {
    Request r;
    if (!id.empty()) r.params = {id};
    r.query = query;
    return h(*app, caller, r);
  }
  // A wrong status is recorded but does not stop the test. A body that is not JSON gives a
  // discarded value instead of an exception.
  json ok(Handler h, const std::string& id = "", const std::string& query = "") {
    auto a = raw(h, id, query);
    EXPECT_EQ(a.status, 200) << a.body;
    return json::parse(a.body, nullptr, false);
  }
  std::vector<std::string> ids(const json& list, const char* key = "id") {
    std::vector<std::string> out;
    for (const auto& v : list) out.push_back(v[key]);
    return out;
  }
  std::vector<std::string> track_titles(const std::string& folder, const std::string& query = "") {
    return ids(ok(folders::folder_tracks, folder, query), "title");
  }
};

TEST(FolderTree, RootsOfEveryScannedPathAndBreadcrumbs) {
  Fixture f;
  // With no library path at all the answer is an empty array, not an error.
  EXPECT_EQ(f.ok(folders::list_folders), json::array());
  f.cat.path("lp_1");
  f.cat.path("lp_2");
  // A disabled path keeps its folders in the tree: its root is still expected below.
  f.cat.sql("UPDATE library_paths SET enabled = 0 WHERE id = 'lp_2';");
  // Written before the lp_1 root but expected after it, so the answer cannot simply follow
  // insertion order.
  f.folder("fo_r2", "lp_2", "", "Vinyl", std::nullopt, 0);
  f.folder("fo_r1", "lp_1", "", "Music", std::nullopt, 0);
  f.folder("fo_a", "lp_1", "A", "A", "fo_r1", 1);
  f.folder("fo_ab", "lp_1", "A/B", "B", "fo_a", 2);

  auto roots = f.ok(folders::list_folders);
  ASSERT_EQ(roots.size(), 2u);
  // subfolderCount is 1 because it counts direct children: A is counted, A/B is not.
  EXPECT_EQ(roots[0], json::parse(R"({"id":"fo_r1","name":"Music","libraryPathId":"lp_1","relativePath":"",
      "depth":0,"trackCount":1,"durationMs":1000,"subfolderCount":1,"cover":null})"));
  EXPECT_EQ(roots[1]["libraryPathId"], "lp_2");

  auto root = f.ok(folders::get_folder, "fo_r1");
  EXPECT_EQ(root["folder"]["id"], "fo_r1");
  EXPECT_EQ(root["ancestors"], json::array());
  auto deep = f.ok(folders::get_folder, "fo_ab");
  EXPECT_EQ(deep["folder"]["relativePath"], "A/B");
  EXPECT_EQ(f.ids(deep["ancestors"]), (std::vector<std::string>{"fo_r1", "fo_a"}));

  EXPECT_EQ(f.ids(f.ok(folders::subfolders, "fo_a")), (std::vector<std::string>{"fo_ab"}));
  EXPECT_EQ(f.ok(folders::subfolders, "fo_ab"), json::array());
  // The three handlers that take an id share one answer for an unknown folder, down to the
  // message.
  for (auto h : {folders::get_folder, folders::subfolders, folders::folder_tracks}) {
    auto a = f.raw(h, "fo_none");
    EXPECT_EQ(a.status, 404);
    auto j = json::parse(a.body);
    EXPECT_EQ(j["error"]["code"], "library.folder_not_found");
    EXPECT_EQ(j["error"]["message"], "The library has no such folder; run a scan if it is new");
  }
}

TEST(FolderTree, ChildrenInNaturalOrderThenById) {
  Fixture f;
  f.cat.path("lp_1");
  f.folder("fo_r", "lp_1", "", "Music", std::nullopt, 0);
  f.folder("fo_3", "lp_1", "CD10", "CD10", "fo_r", 1);
  f.folder("fo_2", "lp_1", "CD2", "CD2", "fo_r", 1);
  f.folder("fo_1", "lp_1", "cd1", "cd1", "fo_r", 1);
  f.folder("fo_5", "lp_1", "cd02", "cd02", "fo_r", 1);
  // Case is ignored and numbers compare by value: 1, 2, 2, 10. CD2 and cd02 tie, so the ids decide
  // and fo_2 comes before fo_5.
  EXPECT_EQ(f.ids(f.ok(folders::subfolders, "fo_r"), "name"), (std::vector<std::string>{"cd1", "CD2", "cd02", "CD10"}));
}

TEST(FolderTree, TracksOfAFolderFollowThePreferredFileAndNaturalOrder) {
  Fixture f;
  f.cat.path("lp_1");
  f.cat.path("lp_2");
  f.cat.artist("ar_1", "ar", "Ann");
  f.cat.album("al_1", "al", "ar_1", "Album");
  f.folder("fo_r", "lp_1", "", "Music", std::nullopt, 0);
  f.folder("fo_a", "lp_1", "A", "A", "fo_r", 1);
  f.folder("fo_ab", "lp_1", "A/B", "B", "fo_a", 2);
  f.track_at("x", "A/x.flac");
  f.track_at("y", "A/B/y.flac");
  // "A.B" and the "AB" of the next line begin with the same letter as folder A but are its
  // siblings. A prefix match that forgot the slash would list them under A.
  f.track_at("z", "A.B/z.flac");
  f.track_at("w", "AB/w.flac");
  f.track_at("r", "r.flac");
  f.track_at("t10", "A/track 10.flac");
  f.track_at("t2", "A/track 2.flac");
  f.track_at("b", "A/b.flac");
  f.track_at("C", "A/C.flac");
  f.track_at("gone", "A/gone.flac", true);
  // The same relative folder under another library path: it must not appear in fo_a, which belongs
  // to lp_1.
  f.track_at("other", "A/o.flac", false, "lp_2");
  // Preferred file under B, a second copy under A: listed under B only.
  f.track_at("moved", "A/B/moved.flac");
  browse_test::File copy;
  copy.relative_path = "A/moved copy.flac";
  f.cat.file("mf_copy", copy);
  // Not preferred, so the copy lying in A does not bring the track into A's list.
  f.cat.stream("ts_copy", "moved", "mf_copy", false);
  // A preferred stream on a missing file hides the track everywhere.
  f.track_at("lost", "A/lost.flac", true);
  // The second copy is present on disk, yet the track stays hidden because only the preferred
  // stream's file counts.
  f.cat.file("mf_lost2", [] {
    browse_test::File x;
    x.relative_path = "A/lost 2.flac";
    return x;
  }());
  f.cat.stream("ts_lost2", "lost", "mf_lost2", false);
  // Two tracks of one CUE-sheet file.
  f.cat.track("cue1", "al_1", "ar_1", {"cue1", 1, 1, 1000});
  f.cat.track("cue2", "al_1", "ar_1", {"cue2", 1, 2, 1000});
  browse_test::File image;
  image.relative_path = "A/B/disc.flac";
  f.cat.file("mf_cue", image);
  // Both streams point at one file, so the two tracks share a path and nothing in the path can
  // order them.
  f.cat.stream("ts_cue1", "cue1", "mf_cue");
  f.cat.stream("ts_cue2", "cue2", "mf_cue");

  // Order follows the file names without regard to case: b, C, track 2, track 10, x. The missing
  // files, the lp_2 file and the track whose preferred file is in B are absent.
  EXPECT_EQ(f.track_titles("fo_a"), (std::vector<std::string>{"b", "C", "t2", "t10", "x"}));
  EXPECT_EQ(f.track_titles("fo_a", "recursive=false"), f.track_titles("fo_a"));
  // Other keys are ignored; CUE-sheet tracks of one file stand together in either order.
  auto deep = f.track_titles("fo_a", "recursive=true&other=1");
  // Nine is the five tracks directly in A plus four in A/B: cue1, cue2, moved and y. The check
  // also guards the iterator arithmetic below.
  ASSERT_EQ(deep.size(), 9u);
  // Sorts positions 1 and 2 only, where the CUE pair must stand. Any other misplaced track still
  // fails the comparison.
  std::sort(deep.begin() + 1, deep.begin() + 3);
  // Subfolder B takes its place among A's files by name, between b.flac and C.flac, instead of
  // coming before or after all of them.
  EXPECT_EQ(deep, (std::vector<std::string>{"b", "cue1", "cue2", "moved", "y", "C", "t2", "t10", "x"}));
  auto b = f.track_titles("fo_ab");
  ASSERT_EQ(b.size(), 4u);
  std::sort(b.begin(), b.begin() + 2);
  EXPECT_EQ(b, (std::vector<std::string>{"cue1", "cue2", "moved", "y"}));
  EXPECT_EQ(f.track_titles("fo_r"), (std::vector<std::string>{"r"}));
  // The nine tracks below A plus z, w and r. The missing files and the lp_2 track are not counted.
  EXPECT_EQ(f.track_titles("fo_r", "recursive=true").size(), 12u);

  auto listed = f.ok(folders::folder_tracks, "fo_a");
  EXPECT_EQ(listed[0]["available"], true);
  EXPECT_EQ(listed[0]["albumId"], "al_1");
}

TEST(FolderTree, RecursiveMustBeExactlyTrueOrFalseAndIsReadFirst) {
  Fixture f;
  f.cat.path("lp_1");
  f.folder("fo_r", "lp_1", "", "Music", std::nullopt, 0);
  // Covers other spellings of a truth value, wrong case, an empty value, a key without a value and
  // a repeated key.
  for (const std::string q : {"recursive=1", "recursive=yes", "recursive=TRUE", "recursive=", "recursive",
                              "recursive=true&recursive=false"}) {
    // The unknown folder also answers 400 instead of 404, which shows that the query is read
    // before the folder is looked up.
    for (const std::string id : {"fo_r", "fo_none"}) {
      auto a = f.raw(folders::folder_tracks, id, q);
      EXPECT_EQ(a.status, 400) << q << " " << id;
      auto j = json::parse(a.body);
      EXPECT_EQ(j["error"]["code"], "validation.malformed") << q;
      // rfind with position 0 returns 0 only when the message starts with this text; what follows
      // it is left open.
      EXPECT_EQ(j["error"]["message"].get<std::string>().rfind("Failed to deserialize query string: ", 0), 0u);
      EXPECT_FALSE(j["error"].contains("details"));
    }
  }
}

TEST(FolderTree, CoversComeFromTheRepresentativeAlbum) {
  Fixture f;
  f.cat.path("lp_1");
  f.cat.artist("ar_1", "ar", "Ann");
  f.cat.album("al_1", "al", "ar_1", "With cover");
  f.cat.album("al_2", "al2", "ar_1", "Without");
  f.cat.image("im_1", 512);
  f.cat.link("album", "al_1", "im_1", browse_test::Link("cover"));
  f.folder("fo_r", "lp_1", "", "Music", std::nullopt, 0);
  f.folder("fo_1", "lp_1", "One", "One", "fo_r", 1, std::string("al_1"));
  f.folder("fo_2", "lp_1", "Two", "Two", "fo_r", 1, std::string("al_1"));
  f.folder("fo_3", "lp_1", "Three", "Three", "fo_r", 1, std::string("al_2"));
  // Sorted by name the list is One, Three, Two, so the folder whose album has no picture is in the
  // middle, at index 1.
  auto list = f.ok(folders::subfolders, "fo_r");
  ASSERT_EQ(list.size(), 3u);
  // Size 256 is asked for although 512 is built as well.
  EXPECT_EQ(list[0]["cover"]["url"], "/api/v1/images/im_1?size=256");
  EXPECT_EQ(list[2]["cover"], list[0]["cover"]);
  EXPECT_EQ(list[1]["cover"], nullptr);
  // The root names no representative album and does not borrow a cover from its children.
  EXPECT_EQ(f.ok(folders::get_folder, "fo_r")["folder"]["cover"], nullptr);
}

}  // namespace
