// A full rescan clears the lyrics of the tracks that lost them and only
// those, and keeps the rest, whatever else the library holds.

#include <gtest/gtest.h>

#include <fstream>

#include "fixture_gen/legacy_text.hpp"
#include "fixture_gen/temp_dir.hpp"
#include "scan_fixture.hpp"
#include "scanner/lyrics/phase.hpp"
#include "shared_types/log.hpp"

namespace {

using namespace pipeline_test;

// An LRC file saved in Windows-1251 reads as the text it was.
TEST(LyricsSidecar, LegacyCodePageKeepsItsLetters) {
  fixture_gen::TempDir root("lyrics-legacy");
  const std::string text =
      "[ar:Кино]\n[ti:Звезда по имени Солнце]\n[00:12.00]Белый снег, серый лёд\n"
      "[00:16.50]На растрескавшейся земле\n";
  std::ofstream(root / "song.lrc", std::ios::binary) << fixture_gen::legacy_text::windows_1251(text);
  const auto sidecar = scanner::lyrics::read_sidecar(root.path(), "song.flac");
  EXPECT_EQ(sidecar.text, text);
}

TEST(LyricsRescan, ClearsOnlyTheTracksThatLostTheirLyrics) {
  Library lib;
  for (int i = 0; i < 12; ++i) write_silent_wav(lib.root() / "Album" / ("track " + std::to_string(i) + ".wav"));
  const std::vector<int> with_sidecar = {1, 4, 7, 10};
  for (int i : with_sidecar)
    write_text(lib.root() / "Album" / ("track " + std::to_string(i) + ".lrc"), "[00:00.10]words " + std::to_string(i));
  const std::string path = lib.add_path(lib.root().string());
  const std::string stored =
      "SELECT m.relative_path || ':' || l.text FROM lyrics l JOIN track_streams s ON s.track_id = l.track_id JOIN "
      "media_files m ON m.id = s.media_file_id ORDER BY m.relative_path";
  ASSERT_TRUE(lib.run(lib.add_job("full", path)));
  ASSERT_EQ(lib.texts(stored).size(), 4u);

  struct Step {
    const char* name;
    std::vector<int> remove;  // sidecars deleted before the rescan
    std::vector<std::string> left;
  };
  const std::vector<Step> steps = {
      {"nothing changed",
       {},
       {"Album/track 1.wav:[00:00.10]words 1", "Album/track 10.wav:[00:00.10]words 10",
        "Album/track 4.wav:[00:00.10]words 4", "Album/track 7.wav:[00:00.10]words 7"}},
      {"one sidecar gone",
       {4},
       {"Album/track 1.wav:[00:00.10]words 1", "Album/track 10.wav:[00:00.10]words 10",
        "Album/track 7.wav:[00:00.10]words 7"}},
      {"all sidecars gone", {1, 7, 10}, {}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    for (int i : step.remove) fs::remove(lib.root() / "Album" / ("track " + std::to_string(i) + ".lrc"));
    ASSERT_TRUE(lib.run(lib.add_job("full", path)));
    EXPECT_EQ(lib.texts(stored), step.left);
    EXPECT_EQ(lib.count("SELECT count(*) FROM lyrics"), static_cast<std::int64_t>(step.left.size()));
  }
}

// A full scan takes its lyrics from the covers' reads of the files; with a
// disabled second library path the covers do not reach every track, and the
// lyrics step reads every track and file itself. Both must store the same
// rows and count the same. The library holds the cases that a shortcut gets
// wrong: a track with two files (the one it prefers sorts last), a CUE image
// of two tracks beside one sidecar, a file at the root, an oversized sidecar
// (one scan error) and a track whose file went missing (its lyrics stay).
TEST(LyricsRescan, TakenFromTheCoverReadsAsFoundReadingEveryTrack) {
  Library lib;
  const fs::path r = lib.root();
  const std::vector<std::pair<std::string, std::string>> one = {
      {"album", "Two"}, {"artist", "X"}, {"title", "One"}, {"track", "1"}};
  auto with_lyrics = [](std::vector<std::pair<std::string, std::string>> tags, const char* text) {
    tags.emplace_back("lyrics", text);
    return tags;
  };
  write_audio(r / "Two/a.flac", 0.1, with_lyrics(one, "A words"));
  write_audio(r / "Two/b.flac", 0.1, with_lyrics(one, "B words"), {"-ar", "96000"});  // the preferred copy
  write_text(r / "Two/a.lrc", "[00:01.00]A side");
  write_text(r / "Two/b.lrc", "B side");
  write_audio(r / "Cue/image.flac", 10.0, {});
  write_text(r / "Cue/image.cue",
             "TITLE \"Sheet\"\nFILE \"image.flac\" WAVE\n  TRACK 01 AUDIO\n    TITLE \"One\"\n    INDEX 01 00:00:00\n"
             "  TRACK 02 AUDIO\n    TITLE \"Two\"\n    INDEX 01 00:05:00\n");
  write_text(r / "Cue/image.lrc", "Cue words");
  write_audio(r / "01.flac", 0.1, {{"title", "Root"}});
  write_text(r / "01.lrc", "[00:02.00]Root side");
  write_audio(r / "Big/x.flac", 0.1, {{"title", "Big"}, {"lyrics", "X words"}});
  write_text(r / "Big/x.lrc", std::string(4 * 1024 * 1024 + 1, 'x'));
  write_audio(r / "Gone/g.flac", 0.1, {{"title", "Gone"}});
  write_text(r / "Gone/g.lrc", "Gone side");
  const std::string path = lib.add_path(r.string());

  struct Scan {
    std::vector<std::string> rows;
    std::vector<std::string> counts;  // of the line "тексты собраны"
    std::int64_t too_large = 0;
    bool read_every_track = false;
  };
  shared_types::log::Options options;
  options.default_filter = "warn,scanner::pipeline=info,db::connection=debug";
  fixture_gen::TempDir logs("lyrics");
  options.file = logs / "scan.log";
  ASSERT_FALSE(shared_types::log::init(options));
  auto scan = [&] {
    Scan out;
    shared_types::log::Recorder recorder;
    const std::string job = lib.add_job("full", path);
    auto summary = lib.run(job);
    EXPECT_TRUE(summary) << (summary ? "" : summary.error().text());
    for (const auto& rec : recorder.find("scanner::pipeline", "тексты собраны"))
      for (const auto& f : rec.fields) out.counts.push_back(f.name + "=" + f.value);
    for (const auto& rec : recorder.find("db::connection", "запрос"))
      for (const auto& f : rec.fields)
        if (f.name == "sql" && f.value.find("FROM tracks t NOT INDEXED JOIN track_streams ts") != std::string::npos)
          out.read_every_track = true;
    out.rows = lib.texts(
        "SELECT m.relative_path || ' ' || coalesce(s.start_offset_ms, '-') || '|' || l.source || ' ' || l.synced || "
        "' ' || l.text || '|' || (l.media_file_id IS m.id) FROM lyrics l JOIN track_streams s ON s.track_id = "
        "l.track_id JOIN media_files m ON m.id = s.media_file_id WHERE s.preferred = 1 OR m.missing = 1 ORDER BY 1");
    out.too_large = lib.count("SELECT count(*) FROM scan_errors WHERE kind = 'lrc_too_large' AND scan_job_id = '" +
                              job + "'");
    return out;
  };
  const Scan first = scan();
  ASSERT_EQ(
      lib.count("SELECT count(*) FROM (SELECT track_id FROM track_streams GROUP BY track_id HAVING count(*) = 2)"), 1);
  fs::remove(r / "Gone/g.flac");
  const Scan gathered = scan();
  lib.add_path((r.parent_path() / "elsewhere").string(), false);
  const Scan alone = scan();
  shared_types::log::init({});

  const std::vector<std::string> want = {
      "01.flac -|sidecar 1 [00:02.00]Root side|0", "Big/x.flac -|embedded 0 X words|1",
      "Cue/image.flac 0|sidecar 0 Cue words|0",    "Cue/image.flac 5000|sidecar 0 Cue words|0",
      "Gone/g.flac -|sidecar 0 Gone side|0",       "Two/b.flac -|sidecar 0 B side|0",
  };
  EXPECT_EQ(first.rows, want);
  EXPECT_EQ(gathered.rows, want);
  EXPECT_EQ(alone.rows, want);
  EXPECT_FALSE(gathered.read_every_track);
  EXPECT_TRUE(alone.read_every_track);
  EXPECT_EQ(alone.counts, gathered.counts);
  EXPECT_EQ(gathered.counts,
            (std::vector<std::string>{"tracks=5", "embedded=2", "sidecar=4", "stored=5", "cleared=0"}));
  EXPECT_EQ(first.too_large, 1);
  EXPECT_EQ(gathered.too_large, 1);
  EXPECT_EQ(alone.too_large, 1);
}

}  // namespace
