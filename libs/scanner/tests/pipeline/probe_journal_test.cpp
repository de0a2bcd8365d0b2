// What a run leaves in its journal must read back as exactly the file it was
// probing: a stale or cut note would skip a good file for good, or miss the
// file that took the run down.

#include "scanner/pipeline/probe_journal.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "fixture_gen/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using scanner::pipeline::ProbeJournal;

struct Step {
  std::size_t slot;
  std::string path;  // empty: clear the slot; "!": a fault marks this thread's note
};

struct Case {
  const char* name;
  std::vector<Step> steps;
  std::vector<std::string> noted;      // read back as ending a run
  std::vector<std::string> not_noted;  // read back as probed cleanly
};

TEST(ProbeJournal, WhatARunLeftReadsBackAsTheFilesItWasProbing) {
  const std::vector<Case> cases = {
      {"a note left open by a fault", {{0, "/m/a/long name.flac"}, {0, "!"}}, {"/m/a/long name.flac"}, {}},
      {"a note left open by a kill", {{0, "/m/a/long name.flac"}}, {}, {"/m/a/long name.flac"}},
      {"a cleared note", {{0, "/m/a/one.flac"}, {0, ""}}, {}, {"/m/a/one.flac"}},
      {"a cleared note, then a fault", {{0, "/m/a/one.flac"}, {0, ""}, {0, "!"}}, {}, {"/m/a/one.flac"}},
      {"a shorter path after a longer one",
       {{0, "/m/a/a much longer name.flac"}, {0, ""}, {0, "/m/b.wav"}, {0, "!"}},
       {"/m/b.wav"},
       {"/m/a/a much longer name.flac", "/m/b.wavuch longer name.flac"}},
      {"a longer path after a shorter one",
       {{1, "/m/b.wav"}, {1, ""}, {1, "/m/c/longer.wav"}, {1, "!"}},
       {"/m/c/longer.wav"},
       {"/m/b.wav"}},
      // Only the note of the thread that faulted names the cause.
      {"slots apart", {{0, "/m/x.flac"}, {3, "/m/y.flac"}, {0, ""}, {3, "!"}}, {"/m/y.flac"}, {"/m/x.flac"}},
      {"a slot beyond those kept open",
       {{40, "/m/far/file.flac"}, {40, ""}, {40, "/m/z.dsf"}, {40, "!"}},
       {"/m/z.dsf"},
       {"/m/far/file.flac"}},
  };
  for (const auto& c : cases) {
    fixture_gen::TempDir dir("probe-journal");
    const fs::path folder = dir / "probing";
    {
      auto journal = ProbeJournal::open(folder);
      for (const auto& s : c.steps) {
        if (s.path.empty())
          journal->clear(s.slot);
        else if (s.path == "!")
          ProbeJournal::mark_crash_of_this_thread();
        else
          journal->note(s.slot, s.path);
      }
    }
    // The notes of this process count as left behind once their journal is
    // gone, as those of a dead process do.
    auto next = ProbeJournal::open(folder);
    for (const auto& p : c.noted) EXPECT_TRUE(next->ended_a_run(p)) << c.name << ": " << p;
    for (const auto& p : c.not_noted) EXPECT_FALSE(next->ended_a_run(p)) << c.name << ": " << p;
    EXPECT_TRUE(fs::is_empty(folder)) << c.name << ": notes taken over stay behind";
  }
}

// A note of an older run holds the bare path: nothing says that the file
// took that run down, so it is read again.
TEST(ProbeJournal, ANoteWithoutItsCauseIsNoCrash) {
  fixture_gen::TempDir dir("probe-journal");
  const fs::path folder = dir / "probing";
  fs::create_directories(folder);
  std::ofstream(folder / "probing-2147483646-0", std::ios::binary) << "/m/old.flac";
  std::ofstream(folder / "probing-2147483646-1", std::ios::binary) << "";
  auto journal = ProbeJournal::open(folder);
  EXPECT_FALSE(journal->ended_a_run("/m/old.flac"));
  EXPECT_FALSE(journal->ended_a_run("m/old.flac"));
  EXPECT_FALSE(journal->ended_a_run(""));
  EXPECT_TRUE(fs::is_empty(folder));
}

}  // namespace
