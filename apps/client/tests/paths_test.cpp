/*
 * Checks where the client keeps its data and what happens when that folder is opened. The
 * environment variable comes first, then a folder beside the program, then the user's data folder,
 * and otherwise resolution fails. Hosts are built from a given program folder and environment, and
 * runners record or refuse requests, so explorer is not started here.
 */
#include "corvantique_client_lib/paths/commands.hpp"
#include "corvantique_client_lib/paths/data_dir.hpp"

#include "fixture_gen/temp_dir.hpp"
#include "support/fake_server.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace {

namespace fs = std::filesystem;
using namespace corvantique_client_lib;

struct DirCase {
  const char* name;
  std::map<std::string, std::string> env;
  // When false, the host's program path lookup returns an error, which rules out the folder beside
  // the program.
  bool program_known;
  std::string expected;  // "" = resolution fails
};

TEST(DataDir, ResolutionRules) {
  const fs::path bin = "/opt/corvantique";
  const DirCase cases[] = {
      {"variable wins", {{"CORVANTIQUE_DATA_DIR", "/srv/music-data"}}, true, "/srv/music-data"},
      {"relative stays relative", {{"CORVANTIQUE_DATA_DIR", "rel/data"}}, true, "rel/data"},
      {"empty means beside the program", {{"CORVANTIQUE_DATA_DIR", ""}}, true, "/opt/corvantique/data"},
      {"unset means beside the program", {}, true, "/opt/corvantique/data"},
      {"no program path: user data folder",
       {{"XDG_DATA_HOME", "/home/u/.data"}},
       false,
       "/home/u/.data/com.corvantique.client"},
      {"no program path: home", {{"HOME", "/home/u"}}, false, "/home/u/.local/share/com.corvantique.client"},
      {"nothing known", {}, false, ""},
  };
  for (const auto& c : cases) {
    lib::Host host = client_test::host_in(bin, c.env);
    // Overrides only the path lookup; the environment given to host_in stays in force, so the
    // fallbacks can still read it.
    if (!c.program_known)
      host.program_path = []() -> tl::expected<fs::path, std::string> { return tl::unexpected(std::string("gone")); };
    auto resolved = paths::resolved_data_dir(host);
    auto shown = paths::shell_data_dir(host);
    // With nothing to go on, all three functions must fail rather than return an empty path.
    if (c.expected.empty()) {
      EXPECT_FALSE(resolved) << c.name;
      EXPECT_FALSE(shown) << c.name;
      EXPECT_FALSE(paths::data_dir(host)) << c.name;
    } else {
      // ASSERT leaves the whole test at the first failure, so resolved is not dereferenced without
      // a value.
      ASSERT_TRUE(resolved) << c.name;
      EXPECT_EQ(resolved->string(), c.expected) << c.name;
      EXPECT_EQ(*shown, c.expected) << c.name;
      // The supervisor's rule gives the same folder whenever it gives one.
      if (auto dir = paths::data_dir(host)) {
        EXPECT_EQ(dir->string(), c.expected) << c.name;
      }
    }
  }
}

TEST(DataDir, ShownEvenBeforeItExistsAndMadeWhenOpened) {
  fixture_gen::TempDir dir("client-paths");
  const fs::path data = dir / "first" / "run";
  // Neither "first" nor "run" exists yet, so opening has to create the missing parent as well.
  auto host = client_test::host_in(dir / "bin", {{"CORVANTIQUE_DATA_DIR", data.string()}});
  lib::RecordingRunner runner;
  EXPECT_EQ(*paths::shell_data_dir(host), data.string());
  // This must come before open_data_dir, which creates the folder; it shows that asking for the
  // path has no effect on disk.
  EXPECT_FALSE(fs::exists(data));

  ASSERT_TRUE(paths::open_data_dir(host, runner).has_value());
  EXPECT_TRUE(fs::is_directory(data));
  const auto asked = runner.requests();
  // Stops the test before asked[0] is read if nothing was recorded.
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].program, "C:\\Windows\\explorer.exe");
  EXPECT_EQ(asked[0].args, std::vector<std::string>{data.string()});
  // Opening the folder must not block until the explorer process ends.
  EXPECT_FALSE(asked[0].wait);
}

// Refuses every request with a fixed message, standing for a program that cannot be started.
class FailingRunner final : public lib::ProgramRunner {
 public:
  tl::expected<std::optional<unsigned>, std::string> run(const lib::ProgramRequest&) override {
    return tl::unexpected(std::string("The system cannot find the file specified."));
  }
};

TEST(DataDir, OpenFailures) {
  fixture_gen::TempDir dir("client-paths");
  // The temporary stream closes at the end of this statement, leaving a regular file where the
  // next path needs a folder, so creating "file/data" must fail.
  std::ofstream(dir / "file") << "x";
  lib::RecordingRunner runner;
  auto blocked = client_test::host_in(dir / "bin", {{"CORVANTIQUE_DATA_DIR", (dir / "file" / "data").string()}});
  auto failed = paths::open_data_dir(blocked, runner);
  ASSERT_FALSE(failed);
  // rfind with position 0 tests for a prefix: the message must start with the path and ": ", while
  // the text after it stays open.
  EXPECT_EQ(failed.error().rfind((dir / "file" / "data").string() + ": ", 0), 0u) << failed.error();
  // A folder that could not be made must end the call before any program is requested.
  EXPECT_TRUE(runner.requests().empty());

  FailingRunner broken;
  // This folder can be created, so the only failure left is the runner's, whose text must be
  // passed on after "explorer.exe: ".
  auto fine = client_test::host_in(dir / "bin", {{"CORVANTIQUE_DATA_DIR", (dir / "d").string()}});
  auto not_started = paths::open_data_dir(fine, broken);
  ASSERT_FALSE(not_started);
  EXPECT_EQ(not_started.error(), "explorer.exe: The system cannot find the file specified.");
}

}  // namespace
