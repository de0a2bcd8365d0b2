/*
 * Runs the functions that record pictures in the database against a library built by
 * covers_fixture, then reads the tables back as text and compares whole rows. Each test goes
 * through the fixture: write() stands for an album scan and job() passes a call to the database
 * writer, while uploads, ordering and variant results call their functions directly. The tests
 * share no state, since gtest builds a new fixture for each one. Within a test the order of steps
 * matters, because later writes are judged by which rows of earlier ones they keep, change or
 * drop.
 */
#include <gtest/gtest.h>

#include "covers_fixture.hpp"
#include "scanner/covers/records.hpp"

namespace scanner::covers {
namespace {

const std::string kNow = "2026-05-01T10:00:00Z";

// Gives a 64-character key of one repeated letter, so rows sorted by sha256 come out in letter
// order. Letters such as 't' or 'u' are not hex digits: these keys work as database values, but
// the store's path functions return no path for such text.
std::string key(char c) { return std::string(64, c); }

// The role picks the owner. The track id matters for role track, and a picture with role cover
// goes to the album even when it names a track.
CollectedCover cover(char k, ImageRole role, ImageSource source = ImageSource::tag, std::int64_t priority = 0,
                     std::optional<std::string> track = std::nullopt) {
  return {key(k), std::move(track), "jpeg", 100, priority, source, role};
}

class CoverRecords : public testing::Test {
 protected:
  // Members are built in the order they are declared, and each uses earlier ones: the album needs
  // the artist, the tracks need the album and the path. Moving one above what it uses would read
  // an unbuilt member.
  covers_fixture::Library lib;
  std::string artist = lib.add_artist("Album Artist");
  std::string album = lib.add_album("A", artist);
  std::string lp = lib.add_path(lib.dir() / "music");
  covers_fixture::Member one = lib.add_track(album, lp, "A/01.flac");
  covers_fixture::Member two = lib.add_track(album, lp, "A/02.flac");

  template <class F>
  auto job(F f) {
    // The lambda holds f by reference, so f must live until the call has handed back its result.
    // That result is passed on unchanged, and the tests check it for failure themselves.
    return lib.db().writer().call([&](db::Connection& c) { return f(c); });
  }
  // Scans the album with exactly these pictures, so a scanned link absent from the list is
  // dropped. An ASSERT here ends only this helper; the calling test goes on after a failed write.
  void write(std::vector<CollectedCover> covers, std::optional<std::string> artist_id) {
    auto r = job([&](db::Connection& c) {
      // The first media file is listed twice on purpose: a repeated id must neither fail the write
      // nor disturb the scan marks.
      return write_album_covers(
          c, {album, artist_id, covers, {one.media_file_id, two.media_file_id, one.media_file_id}, kNow});
    });
    ASSERT_TRUE(r.has_value()) << r.error().text();
  }
  // The at(0) throws when no picture has this key, so a test stops there instead of going on with
  // an empty id.
  std::string image_id(char k) { return lib.texts("SELECT id FROM images WHERE sha256 = '" + key(k) + "'").at(0); }
  // One text per link, sorted by picture key, so expected lists follow letter order and not the
  // order of insertion.
  std::vector<std::string> links(const std::string& table) {
    return lib.texts("SELECT i.sha256 || ' ' || l.role || ' ' || l.source || ' ' || l.priority FROM " + table +
                     " l JOIN images i ON i.id = l.image_id ORDER BY i.sha256");
  }
  std::string link_text(char k, const char* role, const char* source, int priority) {
    return key(k) + " " + role + " " + source + " " + std::to_string(priority);
  }
};

TEST_F(CoverRecords, AlbumWriteLinksEachPictureToItsOwner) {
  // One picture for each way of finding an owner: cover and back go to the album, main to the
  // artist, track to the track it names. Picture d has role track but names none.
  write({cover('a', ImageRole::cover, ImageSource::tag, 0, one.track_id),
         cover('b', ImageRole::track, ImageSource::tag, 1, two.track_id), cover('c', ImageRole::main),
         cover('d', ImageRole::track), cover('e', ImageRole::back, ImageSource::sidecar, 0)},
        artist);
  EXPECT_EQ(links("album_images"),
            (std::vector<std::string>{link_text('a', "cover", "tag", 0), link_text('e', "back", "sidecar", 0)}));
  EXPECT_EQ(links("track_images"), std::vector<std::string>{link_text('b', "track", "tag", 1)});
  EXPECT_EQ(links("artist_images"), std::vector<std::string>{link_text('c', "main", "tag", 0)});
  // The track picture without a track: stored, pending, linked to nobody.
  EXPECT_EQ(lib.count("SELECT COUNT(*) FROM images"), 5);
  // Each stored picture gets three variant rows, for sizes 64, 256 and 512, so 5 pictures give 5 *
  // 3 = 15, the unlinked one included.
  EXPECT_EQ(lib.count("SELECT COUNT(*) FROM image_variants WHERE status = 'pending'"), 15);
  // A collected cover carries a byte count but no dimensions, so width stays NULL until something
  // measures the picture.
  EXPECT_EQ(lib.count("SELECT COUNT(*) FROM images WHERE width IS NULL AND bytes = 100"), 5);
  EXPECT_EQ(lib.texts("SELECT image_scan_at FROM media_files ORDER BY relative_path"),
            (std::vector<std::string>{kNow, kNow}));
}

TEST_F(CoverRecords, AlbumWriteAgainReplacesScannedLinksOnly) {
  write({cover('a', ImageRole::cover), cover('c', ImageRole::main),
         cover('t', ImageRole::track, ImageSource::tag, 0, one.track_id)},
        artist);
  const std::string a = image_id('a');
  // Two of the three variants leave the pending state here, so a later reset to pending would be
  // visible.
  lib.exec("UPDATE image_variants SET status = 'ready' WHERE image_id = '" + a + "' AND size = 64");
  lib.exec("UPDATE image_variants SET status = 'failed' WHERE image_id = '" + a + "' AND size = 256");
  auto uploaded = job([&](db::Connection& c) {
    return store_upload(c, {OwnerKind::album, ImageRole::back, album, key('u'), "png", 10, 10, 5, "#000000", {}, kNow});
  });
  ASSERT_TRUE(uploaded.has_value());

  // An empty list is a real result and not a skipped scan: it clears the scanned album and track
  // links, while the upload stays.
  write({}, artist);  // the album lost its pictures
  // The priority 10 goes with the role back; in the other tests an upload as cover gets 0 and one
  // as booklet gets 30.
  EXPECT_EQ(links("album_images"), std::vector<std::string>{link_text('u', "back", "upload", 10)});
  EXPECT_TRUE(links("track_images").empty());
  EXPECT_EQ(links("artist_images").size(), 1u);  // artist links are never removed here
  // Losing its last link removes neither the picture nor its variants. Sorted by size, 64 is still
  // ready, 256 still failed and 512 still pending, so finished work is not thrown away.
  EXPECT_EQ(lib.texts("SELECT status FROM image_variants WHERE image_id = '" + a + "' ORDER BY size"),
            (std::vector<std::string>{"ready", "failed", "pending"}));

  write({cover('a', ImageRole::back, ImageSource::sidecar, 7), cover('a', ImageRole::cover, ImageSource::tag, 3),
         cover('u', ImageRole::cover)},
        std::nullopt);
  // Same picture twice: one link, the later one's fields; the upload link stays as it was.
  EXPECT_EQ(links("album_images"),
            (std::vector<std::string>{link_text('a', "cover", "tag", 3), link_text('u', "back", "upload", 10)}));
  // The image row outlived its links, so finding the same key again reuses its id rather than
  // adding a row.
  EXPECT_EQ(image_id('a'), a);
}

// A rescan finds the same pictures: their links stay the rows they were, so
// the order the user pinned survives; only a picture no longer found goes.
TEST_F(CoverRecords, AlbumWriteAgainKeepsLinksOfPicturesFoundAgain) {
  // Reads the fields that differ if a link is deleted and inserted again instead of updated.
  // COALESCE is needed because joining text with NULL makes the whole row NULL.
  const auto identity = [&](const std::string& table) {
    return lib.texts(
        "SELECT i.sha256 || ' ' || l.id || ' ' || l.created_at || ' ' || COALESCE(l.manual_rank, 'NULL') "
        "FROM " +
        table + " l JOIN images i ON i.id = l.image_id ORDER BY i.sha256");
  };
  write({cover('a', ImageRole::cover), cover('b', ImageRole::back, ImageSource::sidecar),
         cover('c', ImageRole::booklet), cover('t', ImageRole::track, ImageSource::tag, 0, one.track_id),
         cover('s', ImageRole::track, ImageSource::tag, 1, two.track_id)},
        artist);
  auto pinned = job([&](db::Connection& c) {
    return set_order(c, OwnerKind::album, album, {image_id('b'), image_id('a')});
  });
  ASSERT_TRUE(pinned.has_value());
  // Every write in this test uses the same kNow, so a recreated link would carry the same
  // created_at. Moving the old links to another date makes recreation show.
  lib.exec("UPDATE album_images SET created_at = '2020-01-01T00:00:00Z'");
  lib.exec("UPDATE track_images SET created_at = '2020-01-01T00:00:00Z'");
  const auto albums_before = identity("album_images");
  const auto tracks_before = identity("track_images");

  // Found again: a, b (now a tag picture with another priority), t; c and s are gone.
  write({cover('b', ImageRole::back, ImageSource::tag, 4), cover('a', ImageRole::cover),
         cover('t', ImageRole::track, ImageSource::tag, 0, one.track_id)},
        artist);
  // The saved rows are sorted a, b, c, so entries 0 and 1 are a and b.
  EXPECT_EQ(identity("album_images"), (std::vector<std::string>{albums_before[0], albums_before[1]}));
  // The saved track rows are sorted s, t, so entry 1 is t, the one found again.
  EXPECT_EQ(identity("track_images"), std::vector<std::string>{tracks_before[1]});
  // Keeping the row does not freeze it: b went from sidecar with priority 0 to tag with priority 4
  // under the same id.
  EXPECT_EQ(links("album_images"),
            (std::vector<std::string>{link_text('a', "cover", "tag", 0), link_text('b', "back", "tag", 4)}));
}

TEST_F(CoverRecords, UpsertKeepsIdentityColourAndKnownSize) {
  auto first = job([&](db::Connection& c) { return upsert_image(c, key('a'), "png", 10, 20, 50, kNow); });
  ASSERT_TRUE(first.has_value());
  lib.exec("UPDATE images SET dominant_color = '#123456'");
  // The second call knows no width or height. A missing size must not erase the 10 by 20 already
  // stored, while format, bytes and updated_at follow the newer call.
  auto second = job([&](db::Connection& c) {
    return upsert_image(c, key('a'), "jpeg", std::nullopt, std::nullopt, 60, "2026-06-01T00:00:00Z");
  });
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(*second, *first);
  EXPECT_EQ(lib.texts("SELECT format || ' ' || width || ' ' || height || ' ' || bytes || ' ' || dominant_color || "
                      "' ' || created_at || ' ' || updated_at FROM images"),
            std::vector<std::string>{"jpeg 10 20 60 #123456 " + kNow + " 2026-06-01T00:00:00Z"});
}

TEST_F(CoverRecords, UploadsReplaceTheirRoleAndRemoveWhatNothingLinks) {
  auto upload = [&](char k, ImageRole role) {
    auto r = job([&](db::Connection& c) {
      return store_upload(c, {OwnerKind::album,
                              role,
                              album,
                              key(k),
                              "jpeg",
                              1,
                              1,
                              3,
                              std::nullopt,
                              {{64, 1, 1, 30}, {256, 1, 1, 31}},
                              kNow});
    });
    EXPECT_TRUE(r.has_value());
    // A failed upload is recorded as a test failure above and then gives an empty result, so
    // value_or avoids reading a value that is not there.
    return r.value_or(StoredUpload{});
  };
  const auto first = upload('a', ImageRole::cover);
  EXPECT_TRUE(first.removed.empty());
  EXPECT_EQ(lib.count("SELECT COUNT(*) FROM image_variants WHERE status = 'ready'"), 2);

  const auto again = upload('a', ImageRole::cover);  // same bytes, same role: the picture stays
  EXPECT_EQ(again.image_id, first.image_id);
  EXPECT_TRUE(again.removed.empty());

  // Another picture in the same role pushes out the first. Nothing else links a, so its row goes
  // and it is reported with key and format, which is what remove_cover_files takes to delete the
  // files.
  const auto replaced = upload('b', ImageRole::cover);
  EXPECT_EQ(replaced.removed, (std::vector<RemovedImage>{{key('a'), "jpeg"}}));
  EXPECT_EQ(lib.count("SELECT COUNT(*) FROM images"), 1);

  // A picture still linked by another owner is not removed with the upload link.
  write({cover('b', ImageRole::track, ImageSource::tag, 0, one.track_id)}, std::nullopt);
  // Both the album upload and a track now link b. Dropping the upload link must leave the picture
  // and report nothing, or the track would lose its file.
  auto gone = job([&](db::Connection& c) { return remove_role_uploads(c, OwnerKind::album, album, ImageRole::cover); });
  ASSERT_TRUE(gone.has_value());
  EXPECT_TRUE(gone->empty());
  EXPECT_TRUE(links("album_images").empty());
  EXPECT_EQ(lib.count("SELECT COUNT(*) FROM images"), 1);
}

TEST_F(CoverRecords, UploadTakesOverAScanLinkKeepingItsIdentity) {
  write({cover('a', ImageRole::back, ImageSource::sidecar, 0)}, std::nullopt);
  lib.exec("UPDATE album_images SET manual_rank = 4");
  const auto link_id = lib.texts("SELECT id FROM album_images").at(0);
  ASSERT_TRUE(job([&](db::Connection& c) {
    // The album already links this picture by a scan, so the upload changes that link: back
    // becomes booklet, sidecar becomes upload, priority 0 becomes 30, with id and rank 4 kept.
    return store_upload(c, {OwnerKind::album, ImageRole::booklet, album, key('a'), "jpeg", {}, {}, 3, {}, {}, kNow});
  }));
  EXPECT_EQ(links("album_images"), std::vector<std::string>{link_text('a', "booklet", "upload", 30)});
  EXPECT_EQ(lib.texts("SELECT id || ' ' || manual_rank FROM album_images"), std::vector<std::string>{link_id + " 4"});

  // A scan-only link is not an upload: removing it as one does nothing.
  write({cover('s', ImageRole::cover)}, std::nullopt);
  auto none = job([&](db::Connection& c) { return remove_upload(c, OwnerKind::album, album, image_id('s')); });
  ASSERT_TRUE(none.has_value());
  // Two levels: the outer result says the job worked, the inner one whether a picture was removed.
  EXPECT_FALSE(none->has_value());
  auto removed = job([&](db::Connection& c) { return remove_upload(c, OwnerKind::album, album, image_id('a')); });
  ASSERT_TRUE(removed.has_value());
  EXPECT_EQ(**removed, (RemovedImage{key('a'), "jpeg"}));
}

TEST_F(CoverRecords, UploadOfAnUploadInAnotherRoleMovesItToTheAskedRole) {
  auto upload = [&](ImageRole role) {
    return job([&](db::Connection& c) {
      return store_upload(c, {OwnerKind::album, role, album, key('m'), "jpeg", 1, 1, 3, {}, {}, kNow});
    });
  };
  ASSERT_TRUE(upload(ImageRole::back));
  lib.exec("UPDATE album_images SET manual_rank = 2");
  const auto link_id = lib.texts("SELECT id FROM album_images").at(0);
  auto moved = upload(ImageRole::cover);
  ASSERT_TRUE(moved.has_value());
  // The picture is still linked, under its new role, so nothing may be reported for deletion.
  EXPECT_TRUE(moved->removed.empty());
  EXPECT_EQ(links("album_images"), std::vector<std::string>{link_text('m', "cover", "upload", 0)});
  EXPECT_EQ(lib.texts("SELECT id || ' ' || manual_rank FROM album_images"), std::vector<std::string>{link_id + " 2"});
}

TEST_F(CoverRecords, OrderPinsListedPicturesOnly) {
  write({cover('a', ImageRole::cover), cover('b', ImageRole::back), cover('c', ImageRole::booklet)}, std::nullopt);
  auto ranks = [&] {
    return lib.texts(
        "SELECT i.sha256 || '=' || COALESCE(l.manual_rank, 'NULL') FROM album_images l JOIN images i "
        "ON i.id = l.image_id ORDER BY i.sha256");
  };
  ASSERT_TRUE(job([&](db::Connection& c) {
    // The rank is the place in the list: b gets 0 and a gets 1. An id that names no linked picture
    // is passed over without failing the job, and c, not listed, stays unpinned.
    return set_order(c, OwnerKind::album, album, {image_id('b'), image_id('a'), "im_unknown"});
  }));
  EXPECT_EQ(ranks(), (std::vector<std::string>{key('a') + "=1", key('b') + "=0", key('c') + "=NULL"}));
  ASSERT_TRUE(job([&](db::Connection& c) {
    // A new order replaces the old one, so b loses its rank. For a repeated id the later place
    // wins: a stands at 0 and 1 and ends with 1.
    return set_order(c, OwnerKind::album, album, {image_id('a'), image_id('a')});
  }));
  EXPECT_EQ(ranks(), (std::vector<std::string>{key('a') + "=1", key('b') + "=NULL", key('c') + "=NULL"}));
  ASSERT_TRUE(job([&](db::Connection& c) { return reset_order(c, OwnerKind::album, album); }));
  EXPECT_EQ(lib.count("SELECT COUNT(*) FROM album_images WHERE manual_rank IS NOT NULL"), 0);
}

TEST_F(CoverRecords, VariantResults) {
  write({cover('a', ImageRole::cover)}, std::nullopt);
  const std::string a = image_id('a');
  ASSERT_TRUE(job([&](db::Connection& c) {
    return record_built_variants(c, a, {{64, 64, 32, 900}, {512, 512, 256, 9000}}, 1000, 500, "#0a0b0c");
  }));
  // Size 512 was built just before and now fails: its status changes and the text is stored, but
  // width 512 and bytes 9000 stay. Size 256 was never built, so its fields stay NULL and show as
  // '-'.
  ASSERT_TRUE(job([&](db::Connection& c) { return record_failed_variants(c, a, {256, 512}, "не вышло"); }));
  EXPECT_EQ(lib.texts("SELECT size || ' ' || status || ' ' || COALESCE(width, '-') || ' ' || COALESCE(bytes, '-') "
                      "|| ' ' || COALESCE(failure, '-') FROM image_variants ORDER BY size"),
            (std::vector<std::string>{"64 ready 64 900 -", "256 failed - - не вышло", "512 failed 512 9000 не вышло"}));
  EXPECT_EQ(lib.texts("SELECT width || 'x' || height || ' ' || dominant_color FROM images"),
            std::vector<std::string>{"1000x500 #0a0b0c"});
}

TEST_F(CoverRecords, ManyFilesAreMarkedInBatches) {
  std::vector<std::string> ids;
  for (int i = 0; i < 401; ++i)
    ids.push_back(lib.add_track(album, lp, "B/" + std::to_string(i) + ".flac").media_file_id);
  ASSERT_TRUE(job([&](db::Connection& c) { return mark_media_images_scanned(c, kNow, ids); }));
  // The two fixture tracks are not in the list and must stay unmarked, so the count is exactly
  // 401.
  EXPECT_EQ(lib.count("SELECT COUNT(*) FROM media_files WHERE image_scan_at = '" + kNow + "'"), 401);
  ASSERT_TRUE(job([&](db::Connection& c) { return mark_media_images_scanned(c, "x", {}); }));
}

// A job that fails half-way leaves nothing of itself: the album keeps its
// old links and its files stay unmarked, so the next scan visits it again.
TEST_F(CoverRecords, FailedAlbumWriteLeavesNothingBehind) {
  write({cover('a', ImageRole::cover)}, std::nullopt);
  // The first write marked the files, so the marks are cleared to let the last check see whether
  // the failed job set one.
  lib.exec("UPDATE media_files SET image_scan_at = NULL");
  auto r = job([&](db::Connection& c) {
    // The track id names no track, so the link cannot be stored. Had the job gone through, the
    // scanned link of a would be gone, as a is not in the list.
    return write_album_covers(c, {album,
                                  std::nullopt,
                                  {cover('b', ImageRole::track, ImageSource::tag, 0, "tr_missing")},
                                  {one.media_file_id},
                                  kNow});
  });
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(links("album_images"), std::vector<std::string>{link_text('a', "cover", "tag", 0)});
  // Only a is left: the row for b was undone with the rest of the job.
  EXPECT_EQ(lib.count("SELECT COUNT(*) FROM images"), 1);
  EXPECT_EQ(lib.count("SELECT COUNT(*) FROM media_files WHERE image_scan_at IS NOT NULL"), 0);
}

}  // namespace
}  // namespace scanner::covers
