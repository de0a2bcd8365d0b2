/*
 * Builds small album trees in a temporary folder, runs the collector over them and checks the
 * covers returned, the failure count and the files in the store. Most tests share the CoverCollect
 * fixture: member writes a FLAC and adds its row, file writes a sidecar, and collect passes rows,
 * root and store to collect_album_covers. The order of member calls matters, since the first row
 * to bring a picture keeps it. The tests without that fixture pin the sidecar name table, the
 * picture role weights and the measure of tag bytes ahead of the audio.
 */
#include <gtest/gtest.h>

#include "cover_pipeline/key.hpp"
#include "covers_fixture.hpp"
#include "fixture_gen/temp_dir.hpp"
#include "pictures.hpp"
#include "scanner/covers/collect.hpp"
#include "scanner/covers/read_gate.hpp"
#include "scanner/covers/store.hpp"
#include "shared_types/log.hpp"
#include "tag_fixtures.hpp"

namespace scanner::covers {
namespace {

namespace fs = std::filesystem;
using cover_pictures::Bytes;

// An album folder tree under a root, its member rows, and the store.
class CoverCollect : public testing::Test {
 protected:
  // Must stay the first member: root and store are built from it, and members are initialised in
  // declaration order.
  fixture_gen::TempDir dir{"collect"};
  fs::path root = dir / "music";
  fs::path store = dir / "images";
  std::vector<AlbumMemberRow> members;
  std::uint64_t failed = 0;

  void member(const std::string& relative, std::vector<std::pair<int, Bytes>> pictures = {}) {
    covers_fixture::flac(root / relative, pictures);
    // Ids are numbered from the row count before the push, so the first call gives mf0 and tr0.
    // Tests that expect "tr0" rely on this.
    members.push_back({"mf" + std::to_string(members.size()), "lp", relative, "tr" + std::to_string(members.size())});
  }
  void file(const std::string& relative, const Bytes& bytes) { cover_pictures::write_file(root / relative, bytes); }
  // The one known root is "lp"; a row with any other path id has nowhere to resolve to.
  std::vector<CollectedCover> collect() { return collect_album_covers(members, {{"lp", root}}, store, failed); }
  bool stored(const Bytes& bytes, std::string_view format) {
    // An original is found by the SHA-256 of its bytes and its format, not by the name it had in
    // the album.
    return fs::exists(*original_path(store, cover_pipeline::sha256_hex(bytes), format));
  }
};

TEST(CoverNames, SidecarTable) {
  // The whole stem must match, whatever its case, and the last extension must be a known image
  // type: "my cover.jpg" fails on the stem, "cover.jpg.bak" on the extension and ".jpg" for having
  // no stem.
  const std::pair<const char*, bool> names[] = {
      {"cover.jpg", true}, {"Cover.JPG", true},      {"front.jpeg", true},   {"folder.png", true},
      {"album.gif", true}, {"back.webp", true},      {"booklet.bmp", true},  {"leaflet.jpeg", true},
      {"DISC.PNG", true},  {"disk.jpg", true},       {"medium.png", true},   {"cover.tiff", false},
      {"cd.jpg", false},   {"cover", false},         {"booklet.pdf", false}, {"my cover.jpg", false},
      {".jpg", false},     {"cover.jpg.bak", false},
  };
  for (const auto& [name, expected] : names) EXPECT_EQ(is_cover_file_name(name), expected) << name;
}

TEST(CoverNames, TagPictureRolesAndPriorities) {
  struct Case {
    std::uint8_t type;
    ImageRole role;
    std::int64_t weight;
  };
  // Types 9, 15, 20 and even the out-of-range 200 end as covers with weight 40, behind the other
  // cover types in the table, so an unusual type still yields a picture but does not outrank a
  // front cover.
  const Case cases[] = {{3, ImageRole::cover, 0},   {0, ImageRole::cover, 5},    {4, ImageRole::back, 10},
                        {6, ImageRole::medium, 20}, {5, ImageRole::booklet, 30}, {1, ImageRole::track, 0},
                        {2, ImageRole::track, 0},   {7, ImageRole::main, 0},     {8, ImageRole::main, 0},
                        {10, ImageRole::main, 0},   {9, ImageRole::cover, 40},   {15, ImageRole::cover, 40},
                        {20, ImageRole::cover, 40}, {200, ImageRole::cover, 40}};
  for (const auto& c : cases) {
    EXPECT_EQ(tag_picture_role(c.type), std::make_pair(c.role, c.weight)) << int(c.type);
  }
  std::vector<tags::Picture> pictures{{"image/jpeg", 3, "", {1}}, {"image/jpeg", 4, "", {2}}};
  const auto candidates = tag_picture_candidates(pictures, std::string("t1"), 0);
  ASSERT_EQ(candidates.size(), 2u);
  // Priority is the role's weight plus the place in the list: 0 + 0 for the front picture, 10 + 1
  // for the back one.
  EXPECT_EQ(candidates[0].priority, 0);
  EXPECT_EQ(candidates[1].priority, 11);  // second in the list, back cover
  EXPECT_EQ(candidates[1].track_id, "t1");
}

TEST_F(CoverCollect, SidecarsByNameAndRole) {
  member("A/01.flac");
  const Bytes front = cover_pictures::jpeg(20, 20, 1, 2, 3);
  const Bytes back = cover_pictures::png({.width = 4, .height = 4});
  file("A/Cover.JPG", front);
  file("A/back.png", back);
  // Turned away by its name before its content matters, so it counts neither as a cover nor as a
  // failure.
  file("A/booklet.pdf", Bytes{'%', 'P', 'D', 'F'});
  const auto covers = collect();
  ASSERT_EQ(covers.size(), 2u);
  // Sidecars come in byte order of their names, where upper case precedes lower: "Cover.JPG" is
  // ahead of "back.png", while a lower case "cover.jpg" would follow it.
  EXPECT_EQ(covers[0].role, ImageRole::cover);
  EXPECT_EQ(covers[0].source, ImageSource::sidecar);
  EXPECT_EQ(covers[0].format, "jpeg");
  EXPECT_FALSE(covers[0].track_id.has_value());
  EXPECT_EQ(covers[1].role, ImageRole::back);
  EXPECT_EQ(covers[1].format, "png");
  EXPECT_EQ(covers[1].bytes, back.size());
  EXPECT_EQ(failed, 0u);
  EXPECT_TRUE(stored(front, "jpeg"));
  EXPECT_TRUE(stored(back, "png"));
}

TEST_F(CoverCollect, DuplicatesByContentFirstFoundWins) {
  const Bytes front = cover_pictures::jpeg(16, 16, 9, 9, 9);
  // Three tag pictures and two sidecars hold the same bytes, so five finds fold into one cover,
  // and it keeps the source, track and priority of the first.
  member("A/01.flac", {{3, front}});
  member("A/02.flac", {{3, front}});
  member("A/03.flac", {{3, front}});
  file("A/cover.jpg", front);   // same bytes as the tag picture
  file("A/folder.jpg", front);  // and again
  const auto covers = collect();
  ASSERT_EQ(covers.size(), 1u);
  EXPECT_EQ(covers[0].source, ImageSource::tag);  // tags of a file come before its folder
  EXPECT_EQ(covers[0].track_id, "tr0");
  EXPECT_EQ(covers[0].priority, 0);
  EXPECT_EQ(covers[0].sha256, cover_pipeline::sha256_hex(front));
}

TEST_F(CoverCollect, SidecarTwinsKeepTheFirstName) {
  member("A/01.flac");
  const Bytes front = cover_pictures::jpeg(10, 10);
  file("A/folder.jpg", front);
  file("A/cover.jpg", front);
  // The colour has to differ from front: equal bytes would be folded into the same cover and leave
  // one result instead of two.
  file("A/back.jpg", cover_pictures::jpeg(10, 10, 0, 0, 0));
  const auto covers = collect();
  ASSERT_EQ(covers.size(), 2u);
  EXPECT_EQ(covers[0].role, ImageRole::back);   // "back.jpg" sorts first
  EXPECT_EQ(covers[1].role, ImageRole::cover);  // from cover.jpg; folder.jpg is its twin
}

// CD1 serves two members but gives its cover once, and each disc folder adds its own sidecar to
// the same album.
TEST_F(CoverCollect, FoldersListedOncePerAlbum) {
  member("A/CD1/01.flac");
  member("A/CD1/02.flac");
  member("A/CD2/01.flac");
  file("A/CD1/cover.jpg", cover_pictures::jpeg(10, 10, 1, 1, 1));
  file("A/CD2/disc.png", cover_pictures::png({.width = 3, .height = 3}));
  const auto covers = collect();
  ASSERT_EQ(covers.size(), 2u);
  EXPECT_EQ(covers[0].role, ImageRole::cover);
  EXPECT_EQ(covers[1].role, ImageRole::medium);
}

// Oversized, unrecognised and broken pictures are counted, never fatal; a
// picture that only fails to decode is still stored (decoding is later).
TEST_F(CoverCollect, BadPicturesAreCountedNotFatal) {
  Bytes huge = cover_pictures::jpeg(8, 8);
  // The ceiling is inclusive: a picture of exactly kPictureCeiling bytes is kept, one byte more is
  // refused. Zeros appended after the JPEG leave its signature in front, so size is the one thing
  // that differs.
  huge.resize(kPictureCeiling + 1, 0);
  Bytes exactly = cover_pictures::jpeg(8, 8, 5, 5, 5);
  exactly.resize(kPictureCeiling, 0);
  const Bytes gif = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0};
  const Bytes text = {'h', 'e', 'l', 'l', 'o'};
  Bytes truncated = cover_pictures::jpeg(64, 64, 7, 7, 7);
  // The first half still starts with the JPEG signature, which is enough for the format to be
  // recognised.
  truncated.resize(truncated.size() / 2);

  member("A/01.flac", {{3, text}, {4, truncated}});
  file("A/cover.jpg", exactly);
  file("A/back.jpg", huge);
  file("A/booklet.gif", gif);

  // Has to exist before collect runs, or the warning looked up below would not be recorded.
  shared_types::log::Recorder recorder;
  const auto covers = collect();
  ASSERT_EQ(covers.size(), 3u);  // the truncated JPEG, the GIF, the 16 MiB sidecar
  // This is the truncated picture from the tag, type 4, not back.jpg: tag pictures come first,
  // then booklet.gif and cover.jpg in name order.
  EXPECT_EQ(covers[0].role, ImageRole::back);
  EXPECT_EQ(covers[1].format, "gif");
  EXPECT_EQ(covers[2].bytes, kPictureCeiling);
  // The oversized back.jpg does not add to this count; it shows up in the log record checked next.
  // An oversized picture in a tag does count, as OversizedTagPictureIsRefusedWithItsSize shows.
  EXPECT_EQ(failed, 1u);  // the text in the tag
  EXPECT_EQ(recorder.find("scanner::covers", "sidecar больше потолка — пропущен").size(), 1u);
  EXPECT_TRUE(stored(gif, "gif"));
}

// A CUE image is one file listed once per track: it is read once, so its
// pictures count once (a bad one is one failure, not one per track) and the
// first track keeps them.
TEST_F(CoverCollect, AFileOfManyTracksIsReadOnce) {
  const Bytes front = cover_pictures::jpeg(32, 32, 9, 8, 7);
  const Bytes text = {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'};
  member("A/image.flac", {{3, front}, {4, text}});
  // Adds 39 rows with the same file id and path as the first, 40 in all. Reading the file once per
  // row would report 40 failures for the text picture instead of one.
  for (int track = 1; track < 40; ++track)
    members.push_back({"mf0", "lp", "A/image.flac", "tr" + std::to_string(track)});
  const auto covers = collect();
  ASSERT_EQ(covers.size(), 1u);
  EXPECT_EQ(covers[0].track_id, "tr0");
  EXPECT_EQ(covers[0].role, ImageRole::cover);
  EXPECT_EQ(failed, 1u);
}

TEST_F(CoverCollect, OversizedTagPictureIsRefusedWithItsSize) {
  if (!tag_fixtures::have("ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
  covers_fixture::mp3(root / "A/01.mp3");
  Bytes huge = cover_pictures::jpeg(8, 8);
  // 20,000,000 bytes is above the 16 MiB ceiling of 16,777,216, and the same number must appear in
  // the first field of the warning.
  huge.resize(20'000'000, 0);
  tag_fixtures::prepend(root / "A/01.mp3", tag_fixtures::id3v2({tag_fixtures::apic("image/jpeg", 3, huge)}));
  // The row is added by hand because member would write a FLAC at this path.
  members.push_back({"mf", "lp", "A/01.mp3", "tr"});
  shared_types::log::Recorder recorder;
  EXPECT_TRUE(collect().empty());
  EXPECT_EQ(failed, 1u);
  const auto warned = recorder.find("scanner::covers", "картинка больше потолка — пропущена");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].fields.at(0).value, "20000000");
  // The store folder is created on the first write, so with the sole picture refused it does not
  // exist at all.
  EXPECT_FALSE(fs::exists(store));
}

TEST_F(CoverCollect, OnlyThePrimaryTagGivesPictures) {
  if (!tag_fixtures::have("ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
  // The two pictures differ in colour and so in hash, which lets the final check tell which tag
  // the cover came from.
  const Bytes id3_picture = cover_pictures::jpeg(8, 8, 1, 0, 0);
  const Bytes ape_picture = cover_pictures::jpeg(8, 8, 0, 1, 0);
  const auto file_path = root / "01.mp3";
  covers_fixture::mp3(file_path);
  tag_fixtures::prepend(file_path, tag_fixtures::id3v2({tag_fixtures::apic("image/jpeg", 3, id3_picture)}));
  std::string ape_value = "cover.jpg";
  // A binary APE cover item holds a file name, a zero byte and then the image. The zero is pushed
  // separately because a string literal assigned here would end at it.
  ape_value.push_back('\0');
  ape_value.append(ape_picture.begin(), ape_picture.end());
  tag_fixtures::append(file_path,
                       tag_fixtures::ape_tag({{"Cover Art (Front)", ape_value, tag_fixtures::ApeItem::Type::Binary}}));
  members.push_back({"mf", "lp", "01.mp3", "tr"});
  const auto covers = collect();
  ASSERT_EQ(covers.size(), 1u);
  EXPECT_EQ(covers[0].sha256, cover_pipeline::sha256_hex(id3_picture));
}

TEST_F(CoverCollect, UnreachableRowsAndPathsAreSkipped) {
  member("A/01.flac", {{3, cover_pictures::jpeg(8, 8)}});
  // A different size from the tag picture keeps the two from being folded together, so the first
  // row alone accounts for both expected covers.
  file("A/cover.jpg", cover_pictures::jpeg(9, 9));
  members.push_back({"mf9", "other-path", "A/01.flac", "tr9"});   // no root: nothing at all
  members.push_back({"mf8", "lp", "../outside/01.flac", "tr8"});  // does not resolve
  members.push_back({"mf7", "lp", "B/missing.flac", "tr7"});      // unreadable file, unlistable folder
  const auto covers = collect();
  EXPECT_EQ(covers.size(), 2u);
  // A row that cannot be resolved or a file that cannot be opened is passed over; the count covers
  // pictures that were found and refused.
  EXPECT_EQ(failed, 0u);
}

TEST_F(CoverCollect, StoredOriginalIsNotWrittenAgain) {
  member("A/01.flac");
  const Bytes front = cover_pictures::jpeg(12, 12);
  file("A/cover.jpg", front);
  ASSERT_EQ(collect().size(), 1u);
  const auto path = *original_path(store, cover_pipeline::sha256_hex(front), "jpeg");
  const auto first = fs::last_write_time(path);
  // Moves the time back an hour so that a second write would be visible. Two writes in quick
  // succession could otherwise carry the same timestamp and hide it.
  fs::last_write_time(path, first - std::chrono::hours(1));
  ASSERT_EQ(collect().size(), 1u);
  EXPECT_EQ(fs::last_write_time(path), first - std::chrono::hours(1));
}

// What decides that a file is read alone: the tag bytes ahead of its audio.
TEST(CoverReadGate, LeadingTagBytes) {
  fixture_gen::TempDir dir{"gate"};
  const Bytes big = [] {
    Bytes b = cover_pictures::jpeg(16, 16);
    b.resize(2 * 1024 * 1024, 0);
    return b;
  }();
  covers_fixture::flac(dir / "plain.flac");
  covers_fixture::flac(dir / "big.flac", {{3, big}});
  // The last four bytes are an ID3v2 size with seven bits in each: 0x40 in the second place is 64
  // * 16384 = 1,048,576.
  Bytes id3 = {'I', 'D', '3', 3, 0, 0, 0x00, 0x40, 0x00, 0x00};  // a body of 1 MiB
  // Ten bytes of header, the body, then 100 bytes past the tag, so a result taken from the file's
  // length would not match the exact value expected at the end.
  id3.resize(10 + 1024 * 1024 + 100, 0);
  cover_pictures::write_file(dir / "tagged.mp3", id3);
  cover_pictures::write_file(dir / "fLaC-only.flac", Bytes{'f', 'L', 'a', 'C'});
  cover_pictures::write_file(dir / "other.wav", Bytes{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'});
  const std::pair<const char*, bool> cases[] = {{"plain.flac", false}, {"big.flac", true},
                                                {"tagged.mp3", true},  {"fLaC-only.flac", false},
                                                {"other.wav", false},  {"missing.flac", false}};
  for (const auto& [name, large] : cases) {
    // Files without a leading tag, cut off after the marker or missing altogether must come out
    // below the threshold, not as an error.
    EXPECT_EQ(leading_tag_bytes(dir / name) >= kLargeTagBytes, large) << name;
    // The tag reader tells the same through the file it opened, before it
    // parses; a file it cannot open never gets that far.
    std::optional<std::uint64_t> told;
    (void)opening::open_tagged_checked(dir / name, true,
                                       [&](const opening::ReadAt& read_at) { told = leading_tag_bytes(read_at); });
    if (fs::exists(dir / name)) {
      EXPECT_EQ(told, leading_tag_bytes(dir / name)) << name;
    } else {
      // The callback never ran, so the optional is still empty; a measured length of zero would
      // have set it.
      EXPECT_FALSE(told) << name;
    }
  }
  // Greater, not equal: the other metadata and the block headers ahead of the audio count along
  // with the picture.
  EXPECT_GT(leading_tag_bytes(dir / "big.flac"), big.size());
  EXPECT_EQ(leading_tag_bytes(dir / "tagged.mp3"), 10u + 1024 * 1024);
}

}  // namespace
}  // namespace scanner::covers
