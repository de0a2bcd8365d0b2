// Image links in display order, the first image per owner, and the
// deletion of unreferenced images.

#include <gtest/gtest.h>

#include <algorithm>

#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "db/images.hpp"
#include "query_db.hpp"

namespace db::test {
namespace {

using images::ImageOwnerKind;

// Each test gets its own fixture, so its own QueryDb holding one artist and one album. image() and
// link() write rows by plain SQL, which leaves role, source, priority and rank in the test's
// hands, and order() reads them back through the query under test.
class ImagesTest : public ::testing::Test {
 protected:
  // Declared before ar and al on purpose: members initialise in declaration order, both ids come
  // from inserts through q, and al needs ar's id as well.
  QueryDb q;
  std::string ar = q.add_artist("A");
  std::string al = q.add_album(ar, "B");

  // The hash is derived from the id, "i1" giving "sha-i1", so a test can tell from the hash alone
  // which image a row was joined to.
  std::string image(std::string_view id) {
    q.exec("INSERT INTO images (id, sha256, format, bytes, created_at, updated_at) VALUES (?, ?, 'jpeg', 10, 't', 't')",
           id, "sha-" + std::string(id));
    return std::string(id);
  }
  // Table and column names are joined into the SQL because a placeholder can bind only a value.
  // The link's id is made of owner and image, so linking the same pair twice repeats the id. An
  // absent rank is the unranked state that the ordering cases start from.
  void link(std::string_view table, std::string_view owner_column, std::string_view owner, std::string_view image_id,
            std::string_view role, std::string_view source, int priority = 0,
            std::optional<std::int64_t> rank = std::nullopt) {
    q.exec("INSERT INTO " + std::string(table) + " (id, " + std::string(owner_column) +
               ", image_id, role, source, priority, created_at, manual_rank) VALUES (?, ?, ?, ?, ?, ?, 't', ?)",
           "l_" + std::string(owner) + std::string(image_id), owner, image_id, role, source, priority, rank);
  }
  // A failed query is recorded as a test failure and yields an empty list, so the result is not
  // dereferenced and the caller's own comparison still runs.
  std::vector<std::string> order(ImageOwnerKind kind, std::string_view owner) {
    auto r = images::list_for_owner(q.pool(), kind, owner);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().text());
    std::vector<std::string> ids;
    if (r)
      for (auto& row : *r) ids.push_back(row.image_id);
    return ids;
  }
};

TEST_F(ImagesTest, DisplayOrder) {
  struct Case {
    const char* name;
    ImageOwnerKind kind;
    // (image, role, source, priority, manual rank) in insertion order
    std::vector<std::tuple<std::string, std::string, std::string, int, std::optional<std::int64_t>>> links;
    std::vector<std::string> expected;
  };
  // Every case lists its links in the reverse of the expected order, so rows returned as inserted
  // would fail. In all but the last, the expected order also runs against the image ids, so the
  // final tie-break by id cannot pass for the key being tested.
  const Case cases[] = {
      {"a ranked back cover before an unranked front",
       ImageOwnerKind::album,
       {{"i1", "cover", "tag", 0, std::nullopt}, {"i2", "back", "tag", 0, 1}},
       {"i2", "i1"}},
      {"lower rank first",
       ImageOwnerKind::album,
       {{"i1", "cover", "tag", 0, 5}, {"i2", "back", "tag", 0, 2}},
       {"i2", "i1"}},
      {"album: cover before main",
       ImageOwnerKind::album,
       {{"i1", "main", "tag", 0, std::nullopt}, {"i2", "cover", "tag", 0, std::nullopt}},
       {"i2", "i1"}},
      {"artist: main before cover",
       ImageOwnerKind::artist,
       {{"i1", "cover", "tag", 0, std::nullopt}, {"i2", "main", "tag", 0, std::nullopt}},
       {"i2", "i1"}},
      {"upload, then tag, then sidecar",
       ImageOwnerKind::album,
       {{"i1", "cover", "sidecar", 0, std::nullopt},
        {"i2", "cover", "tag", 0, std::nullopt},
        {"i3", "cover", "upload", 0, std::nullopt}},
       {"i3", "i2", "i1"}},
      {"then priority",
       ImageOwnerKind::album,
       {{"i1", "cover", "tag", 2, std::nullopt}, {"i2", "cover", "tag", 1, std::nullopt}},
       {"i2", "i1"}},
      {"then image id",
       ImageOwnerKind::album,
       {{"i2", "cover", "tag", 0, std::nullopt}, {"i1", "cover", "tag", 0, std::nullopt}},
       {"i1", "i2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one database and reuse the ids i1 to i3, so each starts by emptying the
    // tables. Links go before images, so none is left pointing at a deleted image.
    q.exec("DELETE FROM album_images");
    q.exec("DELETE FROM artist_images");
    q.exec("DELETE FROM images");
    const bool album = c.kind == ImageOwnerKind::album;
    for (const auto& [id, role, source, priority, rank] : c.links) {
      image(id);
      link(album ? "album_images" : "artist_images", album ? "album_id" : "artist_id", album ? al : ar, id, role,
           source, priority, rank);
    }
    EXPECT_EQ(order(c.kind, album ? al : ar), c.expected);
    // The lists read only each owner's first link: the head of that order.
    auto first = images::list_for_owners(q.pool(), c.kind, {album ? al : ar});
    ASSERT_TRUE(first);
    ASSERT_EQ(first->size(), 1u);
    EXPECT_EQ(first->front().image_id, c.expected.front());
  }
}

TEST_F(ImagesTest, ReadySizeIsTheLargestReadyVariant) {
  image("i1");
  image("i2");
  link("album_images", "album_id", al, "i1", "cover", "tag");
  link("album_images", "album_id", al, "i2", "back", "tag");
  // i1 has 64 and 256 ready and a larger 512 still pending, so its ready size must be 256. i2 has
  // one variant, which failed, so it must report no size at all.
  q.exec(
      "INSERT INTO image_variants (image_id, size, status, updated_at) VALUES ('i1', 64, 'ready', 't'), ('i1', 256, "
      "'ready', 't'), ('i1', 512, 'pending', 't'), ('i2', 64, 'failed', 't')");
  auto rows = images::list_for_owner(q.pool(), ImageOwnerKind::album, al);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 2u);
  // Row 0 is i1 because a cover sorts before a back image when neither is ranked.
  EXPECT_EQ((*rows)[0].ready_size, 256);
  auto sizes = (*rows)[0].ready_sizes;
  // Sorted here so that the comparison does not depend on the order in which the sizes are
  // returned.
  std::sort(sizes.begin(), sizes.end());
  EXPECT_EQ(sizes, (std::vector<std::int64_t>{64, 256}));  // the pending 512 is not ready
  EXPECT_TRUE((*rows)[1].ready_sizes.empty());
  EXPECT_EQ((*rows)[0].owner_id, al);
  EXPECT_EQ((*rows)[0].sha256, "sha-i1");
  // No ready variant means an empty optional, not a size of 0. The width is empty as well, since
  // image() writes none.
  EXPECT_FALSE((*rows)[1].ready_size);
  EXPECT_FALSE((*rows)[1].width);

  // The first link of the lists carries the same image columns.
  auto first = images::list_for_owners(q.pool(), ImageOwnerKind::album, {al});
  ASSERT_TRUE(first);
  ASSERT_EQ(first->size(), 1u);
  const auto& head = first->front();
  EXPECT_EQ(head.image_id, "i1");
  EXPECT_EQ(head.ready_size, 256);
  EXPECT_EQ(head.role, "cover");
  EXPECT_EQ(head.source, "tag");
  EXPECT_EQ(head.sha256, "sha-i1");
}

TEST_F(ImagesTest, OneImagePerOwnerAcrossChunks) {
  image("i1");
  image("i2");
  std::vector<std::string> albums;
  // 401 owners, with pictures at the two ends only: index 0 is the fixture's album, index 400 the
  // last one added, and the 399 between them have no link.
  for (int i = 0; i < 401; ++i) albums.push_back(i == 0 ? al : q.add_album(ar, "x"));
  // The back image is linked first and the cover second, so answering i2 for this album shows that
  // display order decides, not insertion.
  link("album_images", "album_id", al, "i1", "back", "tag");
  link("album_images", "album_id", al, "i2", "cover", "tag");
  link("album_images", "album_id", albums[400], "i1", "cover", "tag");

  auto rows = images::list_for_owners(q.pool(), ImageOwnerKind::album, albums);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0].owner_id, al);
  EXPECT_EQ((*rows)[0].image_id, "i2");
  EXPECT_EQ((*rows)[1].owner_id, albums[400]);

  // An owner given twice, even in two chunks, answers once.
  albums[400] = al;
  rows = images::list_for_owners(q.pool(), ImageOwnerKind::album, albums);
  ASSERT_TRUE(rows);
  EXPECT_EQ(rows->size(), 1u);
  EXPECT_TRUE(images::list_for_owners(q.pool(), ImageOwnerKind::album, {})->empty());
}

// Lists are bound at a few fixed lengths, filled up with their last id: an
// owner with pictures answers once whatever the list's length and wherever
// it stands in it.
TEST_F(ImagesTest, ListsOfAnyLengthAnswerEachOwnerWithPicturesOnce) {
  image("i1");
  std::vector<std::string> albums{al};
  for (int i = 1; i < 40; ++i) albums.push_back(q.add_album(ar, "x"));
  // Albums at even indexes get the picture, 20 of the 40. A list of the first 5 therefore expects
  // three owners: 0, 2 and 4.
  for (std::size_t i = 0; i < albums.size(); i += 2) link("album_images", "album_id", albums[i], "i1", "cover", "tag");
  // For the odd lengths the last id has a picture, so a repeat of that id in the bound list would
  // show up as a second row. For the even lengths the last id has none.
  for (std::size_t n : {1, 2, 5, 6, 9, 17, 33, 40}) {
    const std::vector<std::string> ids(albums.begin(), albums.begin() + static_cast<std::ptrdiff_t>(n));
    std::set<std::string> want;
    for (std::size_t i = 0; i < n; i += 2) want.insert(albums[i]);
    auto rows = images::list_for_owners(q.pool(), ImageOwnerKind::album, ids);
    ASSERT_TRUE(rows) << n;
    std::set<std::string> got;
    for (const auto& r : *rows) got.insert(r.owner_id);
    // The sizes are compared besides the sets because a set would swallow an owner that was
    // returned twice.
    EXPECT_EQ(rows->size(), want.size()) << n;
    EXPECT_EQ(got, want) << n;
  }
}

TEST_F(ImagesTest, GroupLinksKeepsTheFirstRowOfEachOwner) {
  // "c" counts as answered before the call, so its row is dropped. Of a's two rows the first
  // stays, and b is new: two rows are kept, and the set grows from one owner to three.
  std::unordered_set<std::string> seen{"c"};
  std::vector<images::OwnedImageRow> rows(4);
  rows[0].owner_id = "a";
  rows[0].image_id = "1";
  rows[1].owner_id = "a";
  rows[1].image_id = "2";
  rows[2].owner_id = "b";
  rows[3].owner_id = "c";
  auto kept = images::group_links_by_owner(rows, seen);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].image_id, "1");
  EXPECT_EQ(kept[1].owner_id, "b");
  EXPECT_EQ(seen.size(), 3u);
}

TEST_F(ImagesTest, DeleteUnreferencedReportsOnlyTheRowsItDeleted) {
  image("linked");
  image("free");
  link("track_images", "track_id", q.add_track(al, ar, "t"), "linked", "track", "tag");
  q.exec("INSERT INTO image_variants (image_id, size, status, updated_at) VALUES ('free', 64, 'ready', 't')");
  auto deleted = q.write([](Connection& c) {
    // Of the four ids, "linked" is held by a track, "nothing" has no row and "free" is given
    // twice, so exactly one deletion may be reported.
    return images::delete_unreferenced(c, {"linked", "nothing", "free", "free"});
  });
  ASSERT_TRUE(deleted);
  ASSERT_EQ(deleted->size(), 1u);
  EXPECT_EQ((*deleted)[0].id, "free");
  EXPECT_EQ((*deleted)[0].sha256, "sha-free");
  EXPECT_EQ((*deleted)[0].format, "jpeg");
  EXPECT_EQ(q.count("images"), 1);
  // The variant of "free" must go with its image, though the call names only image ids.
  EXPECT_EQ(q.count("image_variants"), 0);
}

}  // namespace
}  // namespace db::test
