// Search documents across scans: whatever order the batches and the album
// artist vote ran in, the stored documents end up as the plain source texts
// of the catalogue, and the full-text index matches them.

#include <gtest/gtest.h>

#include <map>

#include "scan_fixture.hpp"
#include "scanner/pipeline/phases.hpp"
#include "shared_types/name.hpp"
#include "shared_types/expected.hpp"

namespace {

using namespace pipeline_test;

std::string search_fold(std::string_view text) { return shared_types::name::fold_for_search(text); }

std::string index_bytes(Library& lib) {
  return lib.text(
      "SELECT group_concat(id || ':' || hex(block), ',') FROM (SELECT * FROM library_fts_data ORDER BY id)");
}

using Docs = std::map<std::string, std::string>;  // "kind id" -> fold

// The documents the catalogue's rows call for, built from the rows alone: no
// pending vote, no earlier text.
constexpr const char* kSourceTexts[] = {
    "SELECT 'artist ' || a.id || char(31) || coalesce(a.name, '') FROM artists a",
    "SELECT 'album ' || al.id || char(31) || trim( coalesce(al.title, '') || ' ' || coalesce(aa.name, '') || ' ' || "
    "coalesce(al.genre, '') || ' ' || coalesce(al.label, '') ) FROM albums al LEFT JOIN artists aa ON aa.id = "
    "al.artist_id",
    "SELECT 'track ' || t.id || char(31) || trim( coalesce(t.title, '') || ' ' || coalesce(tr.name, '') || ' ' || "
    "coalesce(al.title, '') || ' ' || coalesce(aa.name, '') || ' ' || coalesce(al.genre, '') || ' ' || "
    "coalesce(t.work, '') || ' ' || coalesce(t.movement, '') || ' ' || coalesce((SELECT group_concat(DISTINCT "
    "x.name) FROM track_credits c JOIN artists x ON x.id = c.artist_id WHERE c.track_id = t.id), '') ) FROM tracks t "
    "LEFT JOIN albums al ON al.id = t.album_id LEFT JOIN artists tr ON tr.id = t.artist_id LEFT JOIN artists aa ON "
    "aa.id = al.artist_id",
};

Docs split(const std::vector<std::string>& rows, bool folded) {
  Docs out;
  for (const std::string& row : rows) {
    const auto sep = row.find('\x1f');
    const std::string text = row.substr(sep + 1);
    out[row.substr(0, sep)] = folded ? search_fold(text) : text;
  }
  return out;
}

Docs expected_docs(Library& lib) {
  Docs out;
  for (const char* sql : kSourceTexts) out.merge(split(lib.texts(sql), true));
  return out;
}

Docs stored_docs(Library& lib) {
  return split(lib.texts("SELECT kind || ' ' || entity_id || char(31) || fold FROM search_docs"), false);
}

std::string album_doc(Library& lib, const std::string& title) {
  return lib.text(
      "SELECT d.fold FROM search_docs d JOIN albums al ON al.id = d.entity_id WHERE d.kind = 'album' AND "
      "al.title = '" +
      title + "'");
}

void expect_index_matches(Library& lib) {
  auto r = lib.database().writer().call(
      [](db::Connection& c) { return c.execute("INSERT INTO library_fts (library_fts) VALUES ('integrity-check')"); });
  EXPECT_TRUE(r) << r.error().text();
}

std::vector<std::string> changed_between(const Docs& before, const Docs& after) {
  std::vector<std::string> keys;
  for (const auto& [key, fold] : after) {
    auto hit = before.find(key);
    if (hit == before.end() || hit->second != fold) keys.push_back(key.substr(0, key.find(' ')));
  }
  return keys;
}

using Tags = std::vector<std::pair<std::string, std::string>>;

Tags compilation(const std::string& artist, const std::string& title) {
  Tags tags = {{"album", "Mixed Bag"}, {"compilation", "1"}, {"title", title}};
  if (!artist.empty()) tags.emplace_back("artist", artist);
  return tags;
}

// Albums without an album artist tag get theirs from the vote after the walk,
// compilations the various-artists row as they are made. Selective scans stop
// before that vote, as a run killed between its walk and its cleaning does;
// the next whole scan votes and settles the documents.
TEST(SearchDocs, EveryDocumentEndsAsItsSourceTextWhateverTheVoteWaitedFor) {
  Library lib;
  const fs::path root = lib.root();
  write_audio(root / "Solo/01.flac", 0.2, {{"title", "Morning"}, {"artist", "Nina Solo"}, {"album", "Solo Album"}});
  write_audio(root / "Solo/02.flac", 0.2, {{"title", "Evening"}, {"artist", "Nina Solo"}, {"album", "Solo Album"}});
  write_audio(root / "Tagged/01.flac", 0.2,
              {{"title", "Anthem"},
               {"artist", "Singer"},
               {"album_artist", "The Band"},
               {"album", "Tagged Album"},
               {"composer", "Writer One"},
               {"genre", "Rock"}});
  // One compilation in two folders: the first folder's tracks are by Xavier,
  // the second's mostly by Yolanda; it is nobody's but the various artists'.
  write_audio(root / "Comp/part1/01.flac", 0.2, compilation("Xavier", "Uno"));
  write_audio(root / "Comp/part1/02.flac", 0.2, compilation("Xavier", "Dos"));
  write_audio(root / "Comp/part2/03.flac", 0.2, compilation("Yolanda", "Tres"));
  write_audio(root / "Comp/part2/04.flac", 0.2, compilation("Yolanda", "Cuatro"));
  write_audio(root / "Comp/part2/05.flac", 0.2, compilation("Yolanda", "Cinco"));
  write_audio(root / "Comp/part2/06.flac", 0.2, compilation("", "Seis"));
  const std::string path_id = lib.add_path(root.string());

  for (const char* target : {"Solo", "Tagged", "Comp/part1"}) {
    auto summary = lib.run(lib.add_job("selective", path_id, std::string(target)));
    ASSERT_TRUE(summary) << summary.error().text();
  }
  // Before any vote every entity has its document and names the artist its
  // album will get from the tracks stored so far.
  const Docs early = stored_docs(lib);
  EXPECT_EQ(early.size(), static_cast<std::size_t>(lib.count("SELECT (SELECT count(*) FROM artists) + (SELECT "
                                                             "count(*) FROM albums) + (SELECT count(*) FROM tracks)")));
  EXPECT_EQ(lib.count("SELECT count(*) FROM albums WHERE artist_id IS NOT NULL"), 2);
  EXPECT_EQ(album_doc(lib, "Solo Album"), search_fold("Solo Album Nina Solo"));
  EXPECT_EQ(album_doc(lib, "Mixed Bag"), search_fold("Mixed Bag"));

  auto part2 = lib.run(lib.add_job("selective", path_id, std::string("Comp/part2")));
  ASSERT_TRUE(part2) << part2.error().text();
  EXPECT_EQ(album_doc(lib, "Mixed Bag"), search_fold("Mixed Bag"));
  const Docs walked = stored_docs(lib);
  const std::string index_before = index_bytes(lib);

  auto quick = lib.run(lib.add_job("quick", path_id));
  ASSERT_TRUE(quick) << quick.error().text();
  EXPECT_EQ(lib.count("SELECT count(*) FROM albums WHERE artist_id IS NULL"), 0);
  EXPECT_EQ(stored_docs(lib), expected_docs(lib));
  expect_index_matches(lib);
  // Every document already held its final text: the vote rewrote none.
  EXPECT_EQ(changed_between(walked, stored_docs(lib)), std::vector<std::string>{});
  EXPECT_TRUE(index_bytes(lib) == index_before);

  struct Step {
    const char* name;
    fs::path file;
    Tags tags;
    const char* mode;
  };
  const Step steps[] = {
      {"a track leaves for an album of its own",
       root / "Solo/02.flac",
       {{"title", "Evening"}, {"artist", "Other Person"}, {"album", "Solo Album"}},
       "full"},
      {"a new file joins the voted compilation", root / "Comp/part1/07.flac", compilation("Zed", "Siete"), "quick"},
      {"a new album of one artist",
       root / "New/01.flac",
       {{"title", "Fresh"}, {"artist", "Newcomer"}, {"album", "New"}},
       "quick"},
      {"nothing changed", {}, {}, "full"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    if (!step.file.empty()) write_audio(step.file, 0.3, step.tags);
    auto summary = lib.run(lib.add_job(step.mode, path_id));
    ASSERT_TRUE(summary) << summary.error().text();
    EXPECT_EQ(stored_docs(lib), expected_docs(lib));
    expect_index_matches(lib);
  }
  EXPECT_EQ(album_doc(lib, "Mixed Bag"), search_fold("Mixed Bag"));
}

// A first scan writes each document once: with the vote's artist already in
// the walk's documents, the cleaning leaves the full-text index as it was.
TEST(SearchDocs, AFirstScanLeavesTheIndexAloneWhenTheVoteAgreesWithTheWalk) {
  Library lib;
  const fs::path root = lib.root();
  write_audio(root / "A/01.flac", 0.2, {{"title", "One"}, {"artist", "Alpha"}, {"album", "First"}});
  write_audio(root / "A/02.flac", 0.2, {{"title", "Two"}, {"artist", "Alpha"}, {"album", "First"}});
  write_audio(root / "B/01.flac", 0.2, compilation("Beta", "Three"));
  write_audio(root / "B/02.flac", 0.2, compilation("Beta", "Four"));
  write_audio(root / "B/03.flac", 0.2, compilation("Gamma", "Five"));
  const std::string path_id = lib.add_path(root.string());
  auto walked = lib.run(lib.add_job("selective", path_id, std::string("A")));
  ASSERT_TRUE(walked) << walked.error().text();
  walked = lib.run(lib.add_job("selective", path_id, std::string("B")));
  ASSERT_TRUE(walked) << walked.error().text();
  const Docs before = stored_docs(lib);
  const std::string index = index_bytes(lib);

  auto quick = lib.run(lib.add_job("quick", path_id));
  ASSERT_TRUE(quick) << quick.error().text();
  EXPECT_EQ(lib.count("SELECT count(*) FROM albums WHERE artist_id IS NULL"), 0);
  EXPECT_EQ(stored_docs(lib), before);
  EXPECT_EQ(stored_docs(lib), expected_docs(lib));
  EXPECT_TRUE(index_bytes(lib) == index) << "the cleaning rewrote index entries";
  EXPECT_EQ(album_doc(lib, "Mixed Bag"), search_fold("Mixed Bag"));
}

// One first scan whose batches see an album's artist change: the first
// batch's tracks are by Xavier, a later batch's mostly by Yolanda. The vote
// agrees with the last documents written but not with the first ones, which
// must still be rewritten.
TEST(SearchDocs, AFirstScanRewritesWhatAnEarlierBatchWroteWhenTheArtistChangedSince) {
  Library lib;
  const fs::path root = lib.root();
  write_audio(root / "Comp/a/01.flac", 0.2, compilation("Xavier", "Uno"));
  write_audio(root / "Comp/a/02.flac", 0.2, compilation("Xavier", "Dos"));
  // Enough files between the two folders to close the first batch.
  for (std::size_t i = 0; i < scanner::pipeline::kBatchLimit; ++i)
    write_silent_wav(root / "Comp/b" / ("filler " + std::to_string(i) + ".wav"));
  write_audio(root / "Comp/c/03.flac", 0.2, compilation("Yolanda", "Tres"));
  write_audio(root / "Comp/c/04.flac", 0.2, compilation("Yolanda", "Cuatro"));
  write_audio(root / "Comp/c/05.flac", 0.2, compilation("Yolanda", "Cinco"));
  const std::string path_id = lib.add_path(root.string());
  auto first = lib.run(lib.add_job("full", path_id));
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_EQ(album_doc(lib, "Mixed Bag"), search_fold("Mixed Bag"));
  EXPECT_EQ(stored_docs(lib), expected_docs(lib));
  expect_index_matches(lib);
}

// The vote's refresh reaches every voted album, past the first group of 400:
// here the documents are made stale and the albums unvoted behind the scan's
// back, as a run that lost its vote would leave them.
TEST(SearchDocs, TheVoteRefreshesTheDocumentsOfEveryVotedAlbum) {
  Library lib;
  constexpr int kAlbums = 401;
  for (int i = 0; i < kAlbums; ++i)
    write_silent_wav(lib.root() / "Artist" / ("Album " + std::to_string(i)) / "01 Song.wav");
  const std::string path_id = lib.add_path(lib.root().string());
  auto first = lib.run(lib.add_job("full", path_id));
  ASSERT_TRUE(first) << first.error().text();
  ASSERT_EQ(lib.count("SELECT count(*) FROM albums"), kAlbums);
  auto spoiled = lib.database().writer().call([](db::Connection& c) -> tl::expected<void, db::DbError> {
    for (const char* sql : {"UPDATE albums SET artist_id = NULL", "UPDATE search_docs SET fold = 'stale'"})
      if (auto r = c.execute(sql); !r) return shared_types::forward_error(r);
    return {};
  });
  ASSERT_TRUE(spoiled) << spoiled.error().text();

  auto quick = lib.run(lib.add_job("quick", path_id));
  ASSERT_TRUE(quick) << quick.error().text();
  EXPECT_EQ(lib.count("SELECT count(*) FROM albums WHERE artist_id IS NULL"), 0);
  EXPECT_EQ(lib.count("SELECT count(*) FROM search_docs WHERE kind IN ('album', 'track') AND fold = 'stale'"), 0);
  // Artists were not voted on: their documents are none of the vote's business.
  EXPECT_EQ(lib.count("SELECT count(*) FROM search_docs WHERE kind = 'artist' AND fold = 'stale'"),
            lib.count("SELECT count(*) FROM artists"));
  Docs expected = expected_docs(lib);
  for (auto& [key, fold] : expected)
    if (key.rfind("artist ", 0) == 0) fold = "stale";
  EXPECT_EQ(stored_docs(lib), expected);
  expect_index_matches(lib);
}

}  // namespace
