/*
 * Builds small music libraries on disk and in a database, runs the cover phase or its album pass
 * over them, and checks the returned counters, the rows and the image store. Media file rows and
 * audio files are made separately, so a test can register a track whose file does not exist. A
 * full run takes albums again whatever their marks, while a quick run goes by image_scan_at, which
 * is why many tests run a second pass to see what the first one left due. Several tests compare
 * two ways of doing the same work on a copy of the database, and others use triggers to make a
 * write fail at a chosen file. The grouping of pending variants is tested on plain rows, with no
 * database.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "cover_pipeline/fit.hpp"
#include "cover_pipeline/image.hpp"
#include "cover_pipeline/key.hpp"
#include "covers_fixture.hpp"
#include "pictures.hpp"
#include "scanner/covers/collect.hpp"
#include "scanner/covers/images.hpp"
#include "scanner/covers/records.hpp"
#include "scanner/covers/store.hpp"
#include "shared_types/log.hpp"
#include "shared_types/time.hpp"
#include "shared_types/expected.hpp"

namespace scanner::covers {
namespace {

namespace fs = std::filesystem;
using cover_pictures::Bytes;

// Members are initialised in the order they are declared, and that order matters: root needs lib's
// directory and lp needs both. Tests may replace clock before calling phase(), which reads it at
// each call.
class CoverPhase : public testing::Test {
 protected:
  covers_fixture::Library lib;
  fs::path root = lib.dir() / "music";
  // The comma expression creates the music folder first and then registers it, so the library path
  // exists on disk before any pass can look at it. The value kept is the id that add_path returns.
  std::string lp = (fs::create_directories(root), lib.add_path(root));
  std::shared_ptr<pipeline::ScanStatus> status = pipeline::ScanStatus::make("images");
  pipeline::Clock clock = pipeline::Clock::system();

  // Runs the whole phase, album pass and variant building. A failed run is reported with EXPECT,
  // since ASSERT cannot be used in a function that returns a value; the caller then gets zeroed
  // counters and its own checks go on.
  CoverStats phase(bool full = true, pipeline::ScanTarget target = {}) {
    const ImagesPhaseInput input{
        lib.db().pool(), lib.db().writer(), lib.store(), std::move(target), status, full, clock};
    auto stats = run_images_phase(input);
    EXPECT_TRUE(stats.has_value()) << (stats ? "" : stats.error().text());
    return stats.value_or(CoverStats{});
  }
  // Adds rows only. Audio files and pictures have to be written by the test itself, and tests that
  // need just sidecars or marks leave the audio out.
  std::string album_with(const std::string& title, const std::vector<std::string>& files) {
    const std::string album = lib.add_album(title);
    for (const auto& f : files) lib.add_track(album, lp, f);
    return album;
  }
  // Gives one line per size, such as "256 ready 256x128". The COALESCE calls are needed because
  // joining NULL with || makes the whole SQLite string NULL; a variant not yet built reads "256
  // pending -x-" instead.
  std::vector<std::string> variant_states(const Bytes& bytes) {
    return lib.texts(
        "SELECT v.size || ' ' || v.status || ' ' || COALESCE(v.width, '-') || 'x' || COALESCE(v.height, "
        "'-') FROM image_variants v JOIN images i ON i.id = v.image_id WHERE i.sha256 = '" +
        cover_pipeline::sha256_hex(bytes) + "' ORDER BY v.size");
  }
};

// A front cover embedded in a FLAC file and the same bytes as cover.jpg of
// another album: one stored picture, two links, three ready variants.
TEST_F(CoverPhase, FullScanStoresLinksAndBuildsVariants) {
  const Bytes front = cover_pictures::jpeg(600, 300, 200, 10, 10);
  // The 3 is the FLAC picture type for a front cover, which is what makes the link's role "cover"
  // with source "tag".
  covers_fixture::flac(root / "A/01.flac", {{3, front}});
  covers_fixture::flac(root / "B/01.flac");
  cover_pictures::write_file(root / "B/cover.jpg", front);
  const std::string a = album_with("A", {"A/01.flac"});
  const std::string b = album_with("B", {"B/01.flac"});

  const auto stats = phase();
  EXPECT_EQ(stats.albums, 2u);
  EXPECT_EQ(stats.links, 2u);
  EXPECT_EQ(stats.variants, 3u);
  EXPECT_EQ(stats.failed, 0u);
  EXPECT_EQ(lib.count("SELECT COUNT(*) FROM images"), 1);
  // Sorting by source puts "sidecar" before "tag", so album B comes first whatever ids the two
  // albums got.
  EXPECT_EQ(lib.texts("SELECT album_id || ' ' || role || ' ' || source FROM album_images ORDER BY source"),
            (std::vector<std::string>{b + " cover sidecar", a + " cover tag"}));
  // The 2:1 shape is kept inside each square box: 600x300 at 512 gives 512x256, and at 64 gives
  // 64x32.
  EXPECT_EQ(variant_states(front),
            (std::vector<std::string>{"64 ready 64x32", "256 ready 256x128", "512 ready 512x256"}));
  EXPECT_EQ(lib.texts("SELECT width || 'x' || height FROM images"), std::vector<std::string>{"600x300"});
  EXPECT_EQ(lib.texts("SELECT substr(dominant_color, 1, 1) FROM images"), std::vector<std::string>{"#"});

  const std::string key = cover_pipeline::sha256_hex(front);
  EXPECT_EQ(cover_pictures::read_file(*original_path(lib.store(), key, "jpeg")), front);
  // Width equals the box size here only because the original is landscape and wider than the
  // largest box. A smaller picture keeps its own size, as the 300x300 case further down shows.
  for (const std::uint32_t size : kVariantSizes) {
    const auto variant = cover_pipeline::decode(cover_pictures::read_file(*variant_path(lib.store(), key, size)));
    ASSERT_TRUE(variant.has_value()) << size;
    EXPECT_EQ(variant->width(), size);
  }
  EXPECT_EQ(lib.count("SELECT COUNT(*) FROM media_files WHERE image_scan_at IS NULL"), 0);

  // Nothing changed since: a quick scan selects no album.
  EXPECT_EQ(phase(false).albums, 0u);
}

// Three ways to be passed over: Out lies outside the target, Split has one track on a disabled
// path, and a skipped album's files must stay unmarked. Split is skipped as a whole, so even its
// file on the enabled path stays due.
TEST_F(CoverPhase, AlbumsOutsideTheTargetOrOnUnusablePathsAreSkipped) {
  covers_fixture::flac(root / "In/01.flac");
  const std::string other_root = (lib.dir() / "off").string();
  fs::create_directories(other_root);
  const std::string off = lib.add_path(other_root, false);
  album_with("In", {"In/01.flac"});
  album_with("Out", {"Out/01.flac"});
  const std::string split = lib.add_album("Split");
  lib.add_track(split, lp, "Split/01.flac");
  lib.add_track(split, off, "Split/02.flac");

  const auto stats = phase(false, pipeline::ScanTarget{lp, "In"});
  EXPECT_EQ(stats.albums, 1u);
  EXPECT_EQ(status->snapshot().second, "In");
  EXPECT_EQ(lib.texts("SELECT relative_path FROM media_files WHERE image_scan_at IS NOT NULL"),
            std::vector<std::string>{"In/01.flac"});
  // Still unmarked, so the next quick scan selects them again.
  EXPECT_EQ(phase(false).albums, 1u);  // Out; Split stays skipped
  // The two files left are both of Split. Out has been marked although its audio file was never
  // written to disk.
  EXPECT_EQ(lib.count("SELECT COUNT(*) FROM media_files WHERE image_scan_at IS NULL"), 2);
}

// The status shows the folder of the album's first file, "A/B" here, and falls back to the file
// name when the file lies directly in the root and has no folder to show.
TEST_F(CoverPhase, CurrentItemIsTheFirstFilesFolderOrName) {
  album_with("Deep", {"A/B/02.flac", "A/B/01.flac"});
  phase();
  EXPECT_EQ(status->snapshot().second, "A/B");
  album_with("Top", {"top.flac"});
  EXPECT_EQ(phase(false).albums, 1u);  // only the new album is selected
  EXPECT_EQ(status->snapshot().second, "top.flac");
}

TEST_F(CoverPhase, UndecodableOriginalFailsAllItsSizes) {
  covers_fixture::flac(root / "A/01.flac");
  // The bytes begin with the GIF signature, which is enough for the file to be taken as a picture
  // and linked, but they cannot be decoded. The failure therefore shows up in variant building and
  // not while collecting.
  const Bytes gif = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, ';'};
  cover_pictures::write_file(root / "A/cover.gif", gif);
  album_with("A", {"A/01.flac"});
  const auto stats = phase();
  EXPECT_EQ(stats.links, 1u);
  EXPECT_EQ(stats.failed, 3u);
  EXPECT_EQ(stats.variants, 0u);
  // DISTINCT folds the three rows into one, so this also proves that the sizes share the same
  // status and failure text.
  EXPECT_EQ(lib.texts("SELECT DISTINCT status || ' ' || failure FROM image_variants"),
            std::vector<std::string>{"failed не раскодировывается как изображение"});
  EXPECT_EQ(lib.count("SELECT COUNT(*) FROM images WHERE width IS NULL"), 1);
  // This is a full run, so the album itself is taken again; the zero comes from the stored
  // "failed" status, which keeps the rows out of the pending queue.
  EXPECT_EQ(phase().failed, 0u);  // a failed variant is not tried again
}

TEST_F(CoverPhase, UnwritableVariantStaysPendingOthersReady) {
  covers_fixture::flac(root / "A/01.flac");
  const Bytes front = cover_pictures::jpeg(300, 300);
  cover_pictures::write_file(root / "A/cover.jpg", front);
  album_with("A", {"A/01.flac"});
  const auto blocked = *variant_path(lib.store(), cover_pipeline::sha256_hex(front), 256);
  // The inner folder makes the blocked path a non-empty directory, which neither a rename over it
  // nor a plain remove can clear away.
  fs::create_directories(blocked / "x");  // a folder where the file should go

  // The recorder has to exist before the phase runs, or the warning would be logged with nothing
  // there to catch it.
  shared_types::log::Recorder recorder;
  const auto stats = phase();
  EXPECT_EQ(stats.variants, 2u);
  // A write error counts as failed but leaves the row pending, unlike a decoding error, which is
  // stored as "failed". The other two sizes of the same picture are still finished; 300x300 is not
  // enlarged to fill the 512 box.
  EXPECT_EQ(stats.failed, 1u);
  EXPECT_EQ(recorder.find("scanner::covers", "вариант не записать").size(), 1u);
  EXPECT_EQ(variant_states(front),
            (std::vector<std::string>{"64 ready 64x64", "256 pending -x-", "512 ready 300x300"}));
}

// Rows that stay pending (their original is gone) come first in the queue;
// the pass pages past them and still builds the picture behind them.
TEST_F(CoverPhase, StuckPendingRowsDoNotStarveLaterOnes) {
  std::string sql;
  // 450 rows are more than the 400-row page used in the grouping test below, so a pass that kept
  // asking for the first page would see nothing but stuck rows. The old updated_at puts them ahead
  // of the real picture.
  for (int i = 0; i < 450; ++i) {
    // Room for 64 hexadecimal digits and the terminator. Padding with zeros makes a distinct key
    // of full sha256 length for each i: 10 becomes 63 zeros and an "a". No original is stored
    // under these keys.
    char key[65];
    std::snprintf(key, sizeof key, "%064x", i);
    sql += "INSERT INTO images (id, sha256, format, bytes, created_at, updated_at) VALUES ('im_stuck" +
           std::to_string(i) + "', '" + key + "', 'jpeg', 1, '2000-01-01T00:00:00Z', '2000-01-01T00:00:00Z');";
    sql += "INSERT INTO image_variants (image_id, size, status, updated_at) VALUES ('im_stuck" + std::to_string(i) +
           "', 64, 'pending', '2000-01-01T00:00:00Z');";
  }
  lib.exec(sql);
  covers_fixture::flac(root / "A/01.flac");
  const Bytes front = cover_pictures::jpeg(80, 80);
  cover_pictures::write_file(root / "A/cover.jpg", front);
  album_with("A", {"A/01.flac"});

  const auto stats = phase();
  // Only the real 80x80 picture is built, in its three sizes, and the 450 rows below remain as
  // they were inserted.
  EXPECT_EQ(stats.variants, 3u);
  EXPECT_EQ(lib.count("SELECT COUNT(*) FROM image_variants WHERE status = 'pending'"), 450);
}

TEST_F(CoverPhase, SlowAlbumIsReportedFromTenSeconds) {
  covers_fixture::flac(root / "A/01.flac");
  album_with("A", {"A/01.flac"});
  // The limit is inclusive: 9,900 ms gives no warning and 10,000 ms gives one. The second round
  // takes the same album again because phase() is full by default.
  for (const auto& [step, warned] :
       {std::pair{std::chrono::milliseconds(9900), 0u}, {std::chrono::milliseconds(10000), 1u}}) {
    auto ticks = std::make_shared<int>(0);
    const auto start = std::chrono::steady_clock::now();
    // Each reading of the clock moves it on by one step, so two neighbouring readings are exactly
    // one step apart. Any reading added between an album's start and end would double the measured
    // time to 19.8 s and make the first case warn. The counter is shared so that copies of the
    // clock go on counting together, and step is captured by initialiser because it is a
    // structured binding.
    clock.now = [ticks, start, step = step] { return start + step * (*ticks)++; };
    shared_types::log::Recorder recorder;
    phase();
    EXPECT_EQ(recorder.find("scanner::covers", "альбом в фазе обложек дольше обычного").size(), warned) << step.count();
  }
}

// Albums of more than one group, with pictures repeated in an album's files,
// shared between albums, beside the files, of no known format, of a track
// and of the artist: the grouped pass, its files read side by side, stores
// what taking the albums one at a time stores. A second pass over nothing
// changed writes no row at all.
TEST_F(CoverPhase, GroupedAlbumsStoreWhatAlbumByAlbumStores) {
  const Bytes shared = cover_pictures::jpeg(40, 40, 10, 20, 30);
  const Bytes back = cover_pictures::png({.width = 3, .height = 3});
  const Bytes icon = cover_pictures::jpeg(8, 8, 90, 90, 90);
  const Bytes face = cover_pictures::jpeg(9, 9, 1, 1, 1);
  const fs::path templates = lib.dir() / "templates";
  // Each pair is a FLAC picture type and its bytes. An album's two files take neighbouring
  // entries, so for album 1 both files hold the same front cover and its folder.jpg repeats it
  // once more: three sources for one picture.
  const std::vector<std::vector<std::pair<int, Bytes>>> kinds = {
      {}, {{3, shared}}, {{3, shared}, {4, back}}, {{2, icon}, {8, face}}, {{0, shared}}};
  for (std::size_t k = 0; k < kinds.size(); ++k)
    covers_fixture::flac(templates / (std::to_string(k) + ".flac"), kinds[k]);

  // 175 albums of two files, six tracks on each file: 2,100 member rows.
  const std::string artist = lib.add_artist("Album Artist");
  // With 12 rows to an album the data spans more than one group, and the remainders by 3, 5 and 7
  // mix artists, embedded pictures and sidecars in different combinations.
  for (int a = 0; a < 175; ++a) {
    const std::string folder = "Album " + std::to_string(1000 + a);
    const std::string album = lib.add_album(folder, a % 3 == 0 ? std::optional<std::string>(artist) : std::nullopt);
    for (int f = 0; f < 2; ++f) {
      const std::string relative = folder + "/0" + std::to_string(f) + ".flac";
      fs::create_directories(root / folder);
      fs::copy_file(templates / (std::to_string((a + f) % kinds.size()) + ".flac"), root / relative);
      const auto member = lib.add_track(album, lp, relative);
      // These tracks share the media file just added, so the same file id comes back in six member
      // rows.
      for (int t = 1; t < 6; ++t) lib.add_track_on(album, member.media_file_id);
    }
    if (a % 5 == 0) cover_pictures::write_file(root / folder / "cover.jpg", cover_pictures::jpeg(12, 12, a, 0, 0));
    if (a % 5 == 1) cover_pictures::write_file(root / folder / "folder.jpg", shared);
    // Found by its name but of no known format. These 35 albums are there to raise the failed
    // counter that is compared later.
    if (a % 5 == 2) cover_pictures::write_file(root / folder / "cover.jpg", Bytes{'n', 'o', 't'});
    if (a % 7 == 0) cover_pictures::write_file(root / folder / "back.png", back);
  }
  const fs::path copy = lib.dir() / "one-by-one.db";
  // The copy is taken before either pass, so both start from the same rows and the same album,
  // track and file ids, which the dumps below rely on.
  lib.exec("VACUUM INTO '" + copy.string() + "'");

  CoverStats grouped;
  const ImagesPhaseInput input{lib.db().pool(), lib.db().writer(), lib.store(), {}, status, true, clock};
  // Only the album pass runs, so the variant rows compared later have their initial status and no
  // variant files are built.
  ASSERT_TRUE(album_pass(input, grouped));

  auto one_by_one = db::open(copy);
  ASSERT_TRUE(one_by_one) << one_by_one.error().text();
  const fs::path other_store = lib.dir() / "one-by-one-images";
  CoverStats expected;
  const LibraryRoots roots{{lp, root}};
  auto albums = album_ids_to_scan(one_by_one->pool(), true);
  ASSERT_TRUE(albums);
  // The reference result: one album at a time, with its members read, its covers collected into a
  // separate store and everything written before the next album starts. collect_album_covers adds
  // to expected.failed as it goes.
  for (const auto& album : *albums) {
    auto members = album_members(one_by_one->pool(), album);
    auto artist_id = album_artist_id(one_by_one->pool(), album);
    ASSERT_TRUE(members && artist_id);
    AlbumCoverWrite write{album,
                          *artist_id,
                          collect_album_covers(*members, roots, other_store, expected.failed),
                          {},
                          shared_types::now_utc()};
    // One id is added per member row, so an album's two files appear six times each;
    // write_album_covers has to cope with the repeats.
    for (const auto& m : *members) write.media_file_ids.push_back(m.media_file_id);
    ++expected.albums;
    expected.links += write.covers.size();
    ASSERT_TRUE(one_by_one->writer().call([&](db::Connection& c) { return write_album_covers(c, write); }));
  }
  EXPECT_EQ(grouped.albums, expected.albums);
  EXPECT_EQ(grouped.links, expected.links);
  EXPECT_EQ(grouped.failed, expected.failed);
  // Guards the comparison above from passing as zero against zero.
  EXPECT_GT(expected.failed, 0u);

  // Pictures are named by sha256 and not by image id, since each database creates its own image
  // rows. Scan marks are reduced to set or unset because the two passes run at different times.
  const char* dumps[] = {
      "SELECT sha256 || ' ' || format || ' ' || bytes FROM images ORDER BY 1",
      "SELECT l.album_id || ' ' || i.sha256 || ' ' || l.role || ' ' || l.source || ' ' || l.priority FROM "
      "album_images l JOIN images i ON i.id = l.image_id ORDER BY 1",
      "SELECT l.track_id || ' ' || i.sha256 || ' ' || l.role || ' ' || l.source || ' ' || l.priority FROM "
      "track_images l JOIN images i ON i.id = l.image_id ORDER BY 1",
      "SELECT l.artist_id || ' ' || i.sha256 || ' ' || l.role || ' ' || l.source || ' ' || l.priority FROM "
      "artist_images l JOIN images i ON i.id = l.image_id ORDER BY 1",
      "SELECT i.sha256 || ' ' || v.size || ' ' || v.status FROM image_variants v JOIN images i ON i.id = v.image_id "
      "ORDER BY 1",
      "SELECT id || ' ' || (image_scan_at IS NOT NULL) FROM media_files ORDER BY 1",
  };
  auto dump = [](db::Db& db, const char* sql) {
    auto rows = db.pool().read([&](db::Connection& c) { return c.fetch_all<std::string>(sql); });
    EXPECT_TRUE(rows) << sql;
    return rows.value_or(std::vector<std::string>{});
  };
  for (const char* sql : dumps) {
    const auto rows = dump(lib.db(), sql);
    // Two empty results would compare equal, so every dump must also hold something.
    EXPECT_FALSE(rows.empty()) << sql;
    EXPECT_EQ(rows, dump(*one_by_one, sql)) << sql;
  }
  auto stored = [](const fs::path& store) {
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(store))
      if (e.is_regular_file()) names.push_back(fs::relative(e.path(), store).string());
    // Directory iteration has no fixed order, so the names are sorted before the two stores are
    // compared.
    std::sort(names.begin(), names.end());
    return names;
  };
  EXPECT_EQ(stored(lib.store()), stored(other_store));

  // SQLite's total_changes() counts rows changed through the connection that asks, so it is read
  // on the writer, where the pass does its writes.
  auto changes = [&] {
    auto n = lib.db().writer().call(
        [](db::Connection& c) { return c.fetch_one<std::int64_t>("SELECT total_changes()"); });
    EXPECT_TRUE(n);
    return n.value_or(-1);
  };
  const auto before = changes();
  CoverStats again;
  ASSERT_TRUE(album_pass(input, again));
  // Links are counted as found, not as written: the repeated full pass reports the same number
  // while the change counter stands still.
  EXPECT_EQ(again.links, grouped.links);
  EXPECT_EQ(changes(), before);
}

// More pictures than one batch, built side by side: each image row and each
// variant carries the numbers of its own original.
TEST_F(CoverPhase, EachPictureGetsTheVariantsOfItsOwnOriginal) {
  std::map<std::string, std::pair<std::uint32_t, std::uint32_t>> sizes;  // album -> original
  for (std::uint32_t i = 0; i < 130; ++i) {
    const std::string folder = "A" + std::to_string(i);
    // Sizes run from 70x40 to 586x427 and no two are alike, so numbers taken from a neighbour's
    // original would show. The first is reduced only for the 64 box, the last for all three.
    const std::uint32_t w = 70 + i * 4, h = 40 + i * 3;
    cover_pictures::write_file(root / folder / "cover.jpg",
                               cover_pictures::jpeg(w, h, static_cast<std::uint8_t>(i), 9, 9));
    // The map is keyed by album id. No audio file is written here; the cover beside it is found
    // all the same.
    sizes[album_with(folder, {folder + "/01.flac"})] = {w, h};
  }
  const auto stats = phase();
  EXPECT_EQ(stats.links, 130u);
  EXPECT_EQ(stats.variants, 390u);
  EXPECT_EQ(stats.failed, 0u);
  for (const auto& [album, wh] : sizes) {
    // The expected list starts with the picture's own row, followed by its variants in the order
    // of kVariantSizes, which has to be ascending to match the query's ORDER BY.
    std::vector<std::string> want{std::to_string(wh.first) + "x" + std::to_string(wh.second) + " colour"};
    for (const std::uint32_t box : kVariantSizes) {
      const auto fit = cover_pipeline::fit_within(wh.first, wh.second, box);
      want.push_back(std::to_string(box) + " ready " + std::to_string(fit.width) + "x" + std::to_string(fit.height));
    }
    // The variants are sorted inside a subquery because an ORDER BY at the end of a UNION ALL
    // would apply to the joined result, picture row included.
    EXPECT_EQ(lib.texts("SELECT i.width || 'x' || i.height || ' ' || IIF(i.dominant_color IS NULL, '-', 'colour') FROM "
                        "images i JOIN album_images l ON l.image_id = i.id WHERE l.album_id = '" +
                        album +
                        "' UNION ALL SELECT * FROM (SELECT v.size || ' ' || v.status || ' ' || v.width || 'x' || "
                        "v.height FROM image_variants v JOIN album_images l ON l.image_id = v.image_id WHERE "
                        "l.album_id = '" +
                        album + "' ORDER BY v.size)"),
              want)
        << album;
  }
}

// A group's write is all or nothing, as a killed scanner leaves it: when it
// fails at its last album none of its albums keeps links or marks, and the
// next quick pass takes every one of them.
TEST_F(CoverPhase, FailedGroupLeavesNothingAndTheNextQuickPassTakesItsAlbums) {
  std::string last_file;
  for (int i = 0; i < 3; ++i) {
    const std::string folder = "G" + std::to_string(i);
    cover_pictures::write_file(root / folder / "cover.jpg", cover_pictures::jpeg(20, 20, static_cast<std::uint8_t>(i)));
    album_with(folder, {folder + "/01.flac"});
    last_file = folder + "/01.flac";
  }
  // The trigger makes SQLite refuse one particular mark. Links must vanish along with the marks,
  // which shows that here both belong to one transaction.
  lib.exec("CREATE TRIGGER fail_mark BEFORE UPDATE OF image_scan_at ON media_files WHEN NEW.relative_path = '" +
           last_file + "' BEGIN SELECT RAISE(ABORT, 'disk gone'); END");
  CoverStats stats;
  const ImagesPhaseInput input{lib.db().pool(), lib.db().writer(), lib.store(), {}, status, true, clock};
  EXPECT_FALSE(album_pass(input, stats));
  EXPECT_EQ(lib.count("SELECT COUNT(*) FROM album_images"), 0);
  EXPECT_EQ(lib.count("SELECT COUNT(*) FROM images"), 0);
  EXPECT_EQ(lib.count("SELECT COUNT(*) FROM media_files WHERE image_scan_at IS NOT NULL"), 0);

  lib.exec("DROP TRIGGER fail_mark");
  // The trigger lives in the database, so it had to be dropped first. A quick run is enough
  // because no file kept a mark.
  const auto again = phase(false);
  EXPECT_EQ(again.albums, 3u);
  EXPECT_EQ(lib.count("SELECT COUNT(*) FROM album_images"), 3);
  EXPECT_EQ(lib.count("SELECT COUNT(*) FROM media_files WHERE image_scan_at IS NULL"), 0);
}

// The files of a filled group are read while the rows of the next one are:
// when a group's write fails, no group after it is written either. Nine
// albums of 500 rows make two full groups and a last one.
TEST_F(CoverPhase, NoGroupAfterAFailedOneIsWritten) {
  for (int i = 0; i < 9; ++i) {
    const std::string folder = "G" + std::to_string(i);
    cover_pictures::write_file(root / folder / "cover.jpg", cover_pictures::jpeg(20, 20, static_cast<std::uint8_t>(i)));
    covers_fixture::flac(root / folder / "01.flac");
    const std::string album = lib.add_album(folder);
    const auto member = lib.add_track(album, lp, folder + "/01.flac");
    // Starts at 1 because add_track already made the first row. Four albums make 2,000 rows, so
    // the nine fall into groups of four, four and one.
    for (int t = 1; t < 500; ++t) lib.add_track_on(album, member.media_file_id);
  }
  // The failure has to hit the first group, so the file is picked by the lowest album id.
  // Insertion order would not do, as G0 need not have the lowest id.
  const std::string first = lib.texts(
                                   "SELECT m.relative_path FROM tracks t JOIN track_streams s ON s.track_id = t.id "
                                   "JOIN media_files m ON m.id = s.media_file_id ORDER BY t.album_id LIMIT 1")
                                .at(0);
  lib.exec("CREATE TRIGGER fail_mark BEFORE UPDATE OF image_scan_at ON media_files WHEN NEW.relative_path = '" + first +
           "' BEGIN SELECT RAISE(ABORT, 'disk gone'); END");
  CoverStats stats;
  const ImagesPhaseInput input{lib.db().pool(), lib.db().writer(), lib.store(), {}, status, true, clock};
  EXPECT_FALSE(album_pass(input, stats));
  // Zero links covers both rules: the failed group was rolled back, and the five albums after it
  // were not written.
  EXPECT_EQ(lib.count("SELECT COUNT(*) FROM album_images"), 0);
  EXPECT_EQ(lib.count("SELECT COUNT(*) FROM media_files WHERE image_scan_at IS NOT NULL"), 0);

  lib.exec("DROP TRIGGER fail_mark");
  EXPECT_EQ(phase(false).albums, 9u);
  EXPECT_EQ(lib.count("SELECT COUNT(*) FROM album_images"), 9);
}

// group_pending turns a page of rows into pictures with their sizes and says how many rows were
// used up, so that the next page can start there. The arguments are the rows, the page size and
// the ids already handled.
TEST(CoverPending, GroupingKeepsAPicturesSizesTogether) {
  // Rows of one picture stand next to each other, and ids start at im1000 so that their text order
  // is also their number order. The sizes come out as 64, 256 and 1024.
  auto rows_of = [](int images, int sizes_each) {
    std::vector<PendingVariantRow> rows;
    for (int i = 0; i < images; ++i)
      for (int s = 0; s < sizes_each; ++s)
        rows.push_back({"im" + std::to_string(1000 + i), "k", "jpeg", 64 << (2 * s), "t"});
    return rows;
  };
  // 150 pictures of three rows: 100 whole pictures, then the rest next page.
  auto full = rows_of(150, 3);
  // The page holds 133 whole pictures, but a batch stops at 100, so only 100 x 3 = 300 rows are
  // consumed.
  full.resize(400);
  auto batch = group_pending(full, 400, {});
  ASSERT_EQ(batch.images.size(), 100u);
  EXPECT_EQ(batch.images.back().sizes.size(), 3u);
  EXPECT_EQ(batch.consumed, 300u);
  // A full page ending inside a picture leaves that picture to the next page.
  auto cut = rows_of(134, 3);
  cut.resize(400);  // 133 whole pictures and one row of the 134th
  // Of the 133 whole pictures 50 were handled before, leaving 83. Their rows still count as
  // consumed, 399 in all, or paging by that number would meet them again.
  std::unordered_set<std::string> seen;
  for (int i = 0; i < 50; ++i) seen.insert("im" + std::to_string(1000 + i));
  batch = group_pending(cut, 400, seen);
  EXPECT_EQ(batch.images.size(), 83u);
  EXPECT_EQ(batch.consumed, 399u);
  // Only rows of pictures already handled: nothing to do, all consumed.
  batch = group_pending(rows_of(2, 3), 400, {"im1000", "im1001"});
  EXPECT_TRUE(batch.images.empty());
  EXPECT_EQ(batch.consumed, 6u);
}

TEST_F(CoverPhase, PurgeDeletesRowsFirstAndOnlyTheirFiles) {
  covers_fixture::flac(root / "A/01.flac");
  const Bytes kept = cover_pictures::jpeg(40, 40, 1, 1, 1);
  const Bytes orphan = cover_pictures::jpeg(40, 40, 2, 2, 2);
  cover_pictures::write_file(root / "A/cover.jpg", kept);
  cover_pictures::write_file(root / "A/back.jpg", orphan);
  album_with("A", {"A/01.flac"});
  phase();
  // Removing the file does not touch the database. The full run after it drops the link, while the
  // picture's row, original and variants stay until the purge; a quick run would take no album, as
  // the track's file is already marked.
  fs::remove(root / "A/back.jpg");
  phase();  // the back cover lost its link
  auto purged = purge_unlinked_images(lib.db().pool(), lib.db().writer(), lib.store());
  ASSERT_TRUE(purged.has_value());
  EXPECT_EQ(*purged, 1);
  EXPECT_EQ(lib.count("SELECT COUNT(*) FROM images"), 1);
  EXPECT_FALSE(fs::exists(*original_path(lib.store(), cover_pipeline::sha256_hex(orphan), "jpeg")));
  EXPECT_FALSE(fs::exists(*variant_path(lib.store(), cover_pipeline::sha256_hex(orphan), 64)));
  EXPECT_TRUE(fs::exists(*variant_path(lib.store(), cover_pipeline::sha256_hex(kept), 64)));
}

// The closing sweep marks what the group writes mark: files of albums taken
// in, a file on several tracks, a missing file; not a file without a stream,
// not a file marked since its last change (its mark kept), and none at all
// when an album can be skipped (a selective target, a path left out). Rows
// lie far apart, across several of the sweep's rowid ranges.
TEST(CoverSweep, MarksWhatTheGroupWritesMark) {
  // Sweep and group marking are run on two copies of the same data for each case and must leave
  // the same marks and links. Each case builds its own library, so marks from one cannot reach the
  // next.
  enum class Target { everything, first_path, one_folder };
  struct Case {
    const char* name;
    bool full;
    Target target;
    bool other_enabled;
    bool other_has_files;
  };
  const Case cases[] = {
      {"full, every path", true, Target::everything, true, true},
      {"quick, every path", false, Target::everything, true, true},
      {"full, a path disabled", true, Target::everything, false, true},
      {"full, one folder", true, Target::one_folder, true, true},
      {"full, one path of two with files", true, Target::first_path, true, true},
      {"full, the only path with files", true, Target::first_path, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    covers_fixture::Library lib;
    const fs::path root = lib.dir() / "music";
    const fs::path other_root = lib.dir() / "other";
    fs::create_directories(root);
    fs::create_directories(other_root);
    const std::string lp = lib.add_path(root);
    const std::string other = lib.add_path(other_root, c.other_enabled);
    // The only picture in the library, and inside the target of every case, which is why exactly
    // one link is expected at the end of each round.
    covers_fixture::flac(root / "A/01.flac", {{3, cover_pictures::jpeg(16, 16, 5, 6, 7)}});
    const std::string a = lib.add_album("A");
    lib.add_track(a, lp, "A/01.flac");
    const auto shared = lib.add_track(a, lp, "A/02.flac");
    lib.add_track_on(a, shared.media_file_id);
    const std::string b = lib.add_album("B");
    lib.add_track(b, lp, "B/01.flac");
    const auto kept = lib.add_track(b, lp, "B/02.flac");
    // B/01.flac stays due, so a quick pass still takes album B and meets this mark, which must
    // survive unchanged.
    lib.exec("UPDATE media_files SET image_scan_at = '2026-06-01T00:00:00Z' WHERE id = '" + kept.media_file_id + "'");
    const auto gone = lib.add_track(b, lp, "B/03.flac");
    lib.exec("UPDATE media_files SET missing = 1 WHERE id = '" + gone.media_file_id + "'");
    const auto loose = lib.add_track(a, lp, "Loose/01.flac");
    // Leaves a media file row with no track or stream. No album leads to it, so group writes
    // cannot reach it, and the sweep must leave it out as well.
    lib.exec("DELETE FROM track_streams WHERE media_file_id = '" + loose.media_file_id +
             "'; DELETE FROM tracks WHERE id = '" + loose.track_id + "'");
    // D has a file on both paths and E only on the second. When the second path is disabled, D is
    // skipped as a whole and D/02.flac must stay due although its own path is enabled.
    const std::string d = lib.add_album("D");
    if (c.other_has_files) lib.add_track(d, other, "D/01.flac");
    lib.add_track(d, lp, "D/02.flac");
    const std::string e = lib.add_album("E");
    if (c.other_has_files) lib.add_track(e, other, "E/01.flac");
    // Rowid 1 becomes 50006 and 2 becomes 100005. With so few rows each new value is far above the
    // old ones, so the update cannot collide with a row not yet moved.
    lib.exec("UPDATE media_files SET rowid = rowid * 49999 + 7");
    const fs::path copy = lib.dir() / "by-groups.db";
    // VACUUM may renumber rowids in the copy, so the sweep runs on the original, where the wide
    // gaps are certain, and the copy gets the group marking.
    lib.exec("VACUUM INTO '" + copy.string() + "'");

    const pipeline::ScanTarget target = c.target == Target::one_folder   ? pipeline::ScanTarget{lp, "A"}
                                        : c.target == Target::first_path ? pipeline::ScanTarget{lp, ""}
                                                                         : pipeline::ScanTarget{};
    auto status = pipeline::ScanStatus::make("images");
    auto pass = [&](db::Db& db, const fs::path& store, ImagesPhaseInput::Marks marks) {
      ImagesPhaseInput input{db.pool(), db.writer(), store, target, status, c.full, pipeline::Clock::system()};
      input.marks = marks;
      CoverStats stats;
      EXPECT_TRUE(album_pass(input, stats));
      return stats;
    };
    const auto swept = pass(lib.db(), lib.store(), ImagesPhaseInput::Marks::sweep);
    auto by_groups = db::open(copy);
    ASSERT_TRUE(by_groups) << by_groups.error().text();
    const auto grouped = pass(*by_groups, lib.dir() / "by-groups-images", ImagesPhaseInput::Marks::by_group);
    EXPECT_EQ(swept.albums, grouped.albums);
    EXPECT_EQ(swept.links, grouped.links);

    // The marks are compared as due, kept or marked, since the two passes write different times.
    const char* dumps[] = {
        "SELECT relative_path || ' ' || CASE WHEN image_scan_at IS NULL THEN 'due' WHEN image_scan_at = "
        "'2026-06-01T00:00:00Z' THEN 'kept' ELSE 'marked' END FROM media_files ORDER BY 1",
        "SELECT l.album_id || ' ' || i.sha256 || ' ' || l.role || ' ' || l.source || ' ' || l.priority FROM "
        "album_images l JOIN images i ON i.id = l.image_id ORDER BY 1",
    };
    for (const char* sql : dumps) {
      auto rows = by_groups->pool().read([&](db::Connection& conn) { return conn.fetch_all<std::string>(sql); });
      ASSERT_TRUE(rows);
      EXPECT_EQ(lib.texts(sql), *rows) << sql;
    }
    // These two checks do not depend on the comparison, so both ways being wrong alike would still
    // be noticed.
    EXPECT_EQ(lib.count("SELECT COUNT(*) FROM album_images"), 1);
    EXPECT_EQ(lib.texts("SELECT relative_path FROM media_files WHERE image_scan_at IS NULL AND relative_path "
                        "LIKE 'Loose/%'"),
              std::vector<std::string>{"Loose/01.flac"});
  }
}

// The marks come last: a sweep that fails leaves the links written and the
// files due, and the next quick pass takes their albums again.
TEST_F(CoverPhase, AFailedSweepLeavesTheFilesDueForTheNextQuickPass) {
  cover_pictures::write_file(root / "A/cover.jpg", cover_pictures::jpeg(20, 20, 1, 2, 3));
  album_with("A", {"A/01.flac", "A/02.flac"});
  album_with("B", {"B/01.flac"});
  // The sweep is stopped at album B's file, yet the count below is zero for A's files as well:
  // marks made before the failure are undone with it. The single link is A's, written before the
  // sweep began.
  lib.exec(
      "CREATE TRIGGER fail_mark BEFORE UPDATE OF image_scan_at ON media_files WHEN NEW.relative_path = "
      "'B/01.flac' BEGIN SELECT RAISE(ABORT, 'disk gone'); END");
  ImagesPhaseInput input{lib.db().pool(), lib.db().writer(), lib.store(), {}, status, true, clock};
  input.marks = ImagesPhaseInput::Marks::sweep;
  CoverStats stats;
  EXPECT_FALSE(album_pass(input, stats));
  EXPECT_EQ(lib.count("SELECT COUNT(*) FROM album_images"), 1);
  EXPECT_EQ(lib.count("SELECT COUNT(*) FROM media_files WHERE image_scan_at IS NOT NULL"), 0);

  lib.exec("DROP TRIGGER fail_mark");
  input.full = false;
  CoverStats again;
  ASSERT_TRUE(album_pass(input, again));
  EXPECT_EQ(again.albums, 2u);
  EXPECT_EQ(lib.count("SELECT COUNT(*) FROM album_images"), 1);
  EXPECT_EQ(lib.count("SELECT COUNT(*) FROM media_files WHERE image_scan_at IS NULL"), 0);
  // The sweep has now marked the files, so the same quick input finds nothing left to take.
  CoverStats none;
  ASSERT_TRUE(album_pass(input, none));
  EXPECT_EQ(none.albums, 0u);
}

// The sweep walks the file rows by rowid ranges, in storage order: through
// the due index it would take them in id order, a page each.
TEST_F(CoverPhase, TheSweepWalksTheFileRowsInStorageOrder) {
  album_with("A", {"A/01.flac", "A/02.flac"});
  const fs::path log_file = lib.dir() / "sweep.log";
  shared_types::log::Options options;
  // The statements are logged at debug level by db::connection; with the plain "warn" filter there
  // would be no SQL to collect.
  options.default_filter = "warn,db::connection=debug";
  options.file = log_file;
  ASSERT_FALSE(shared_types::log::init(options));
  std::vector<std::string> sweeps;
  {
    shared_types::log::Recorder recorder;
    ImagesPhaseInput input{lib.db().pool(), lib.db().writer(), lib.store(), {}, status, true, clock};
    input.marks = ImagesPhaseInput::Marks::sweep;
    CoverStats stats;
    EXPECT_TRUE(album_pass(input, stats));
    for (const auto& r : recorder.find("db::connection", "запрос"))
      for (const auto& f : r.fields)
        if (f.name == "sql" && f.value.rfind("UPDATE media_files", 0) == 0) sweeps.push_back(f.value);
  }
  // The log settings are global to the process, so they are put back before the next ASSERT, which
  // would leave the function on failure and keep the debug filter for later tests.
  shared_types::log::init({});
  // Two files with low rowids need a single range, so one statement is expected, and that one is
  // explained below.
  ASSERT_EQ(sweeps.size(), 1u);
  EXPECT_EQ(lib.count("SELECT COUNT(*) FROM media_files WHERE image_scan_at IS NULL"), 0);
  auto explained = lib.db().writer().call(
      [&](db::Connection& c) -> tl::expected<std::vector<std::string>, db::DbError> {
        // EXPLAIN QUERY PLAN prepares the captured statement without running it, so its parameters
        // can stay unbound and no row changes.
        auto st = c.prepare("EXPLAIN QUERY PLAN " + sweeps.front());
        if (!st) return shared_types::forward_error(st);
        std::vector<std::string> details;
        for (;;) {
          auto more = (*st)->step();
          if (!more) return shared_types::forward_error(more);
          if (!*more) return details;
          std::string detail;
          // Column 3, counted from zero, holds the readable text of a plan step; the ones before
          // it are numbers.
          if (auto r = db::Row(**st).read_at(3, detail); !r) return shared_types::forward_error(r);
          details.push_back(std::move(detail));
        }
      });
  ASSERT_TRUE(explained) << explained.error().text();
  const std::vector<std::string>& plan = *explained;
  ASSERT_FALSE(plan.empty());
  // rfind with position 0 matches only at the start of the string. The step must be a search
  // bounded by rowid on both sides, which shows that the due index is not used to reach the rows.
  EXPECT_EQ(plan.front().rfind("SEARCH media_files USING INTEGER PRIMARY KEY (rowid>? AND rowid<?)", 0), 0u)
      << plan.front();
  // A SCAN in any step, subqueries included, would mean that a whole table or index is read for
  // every range.
  for (const auto& step : plan) EXPECT_EQ(step.rfind("SCAN", 0), std::string::npos) << step;
}

}  // namespace
}  // namespace scanner::covers
