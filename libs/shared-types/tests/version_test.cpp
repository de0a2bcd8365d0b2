/*
 * Checks how an argument list is searched for a version flag, how the version line is put
 * together, and how arguments are sorted into run, help or unknown. The table tests join a row's
 * arguments into the failure message, while the revision test asks git for the current commit and
 * compares it with st::revision(). In both tables the first argument is the program's own name and
 * is not examined, and an empty list is accepted.
 */
#include "shared_types/version.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace st = shared_types;

TEST(VersionFlag, Matching) {
  struct Case {
    std::vector<std::string> args;
    bool matches;
  };
  const Case cases[] = {
      {{"prog", "-V"}, true},
      {{"prog", "--version"}, true},
      {{"prog", "--unknown", "--version"}, true},
      {{"prog", "a", "b", "-V", "c"}, true},
      {{"prog", "-v"}, false},
      {{"prog", "--Version"}, false},
      {{"prog", "-version"}, false},
      {{"prog", "--version=1"}, false},
      {{"prog", " -V"}, false},
      {{"prog", "-V "}, false},
      {{"/opt/x-V"}, false},
      {{"-V"}, false},
      {{"prog"}, false},
      {{}, false},
  };
  for (const auto& c : cases) {
    std::string joined;
    // The brackets keep empty arguments and edge spaces visible: {"prog", " -V"} prints as [prog][
    // -V].
    for (const auto& a : c.args) joined += "[" + a + "]";
    EXPECT_EQ(st::has_version_flag(c.args), c.matches) << joined;
  }
}

TEST(VersionFlag, Line) {
  EXPECT_EQ(st::version_line("corvantique-server"), "corvantique-server 0.2.1+" + std::string(st::revision()));
}

// The revision is the checkout's own commit, not a text kept in the source.
TEST(VersionFlag, RevisionIsTheCommitBuiltFrom) {
#ifdef _WIN32
  GTEST_SKIP() << "asks git for the checkout's commit, and git here is a Linux program that Windows cannot start; "
                  "the revision is made by the same build step on both";
#else
  std::string head;
  // git's error text is dropped, so a directory without a readable commit leaves head empty
  // instead of failing here.
  if (FILE* git = ::popen("git -C '" CORVANTIQUE_SOURCE_DIR "' rev-parse --short=7 HEAD 2>/dev/null", "r")) {
    char buf[64];
    while (std::fgets(buf, sizeof buf, git)) head += buf;
    ::pclose(git);
  }
  while (!head.empty() && (head.back() == '\n' || head.back() == '\r')) head.pop_back();
  // With no commit to compare against, the revision has to be the fallback text.
  if (head.empty()) {
    EXPECT_EQ(st::revision(), "unknown");
    return;
  }
  EXPECT_EQ(st::revision(), head);
#endif
}

// Arguments are judged from left to right and the first one that settles the verdict wins:
// "serve", "--help" is unknown because of "serve". has_version_flag differs, as it looks past
// unknown arguments.
TEST(ProgramArguments, HelpUnknownOrRun) {
  using K = st::ArgumentVerdict::Kind;
  struct Case {
    std::vector<std::string> args;
    // Options that take the next argument as their value. They match whole, so "--data-dir=d"
    // stays unknown even with "--data-dir" listed.
    std::vector<std::string_view> value_options;
    K kind;
    // Empty for run and help, but also for unknown when the offending argument is itself empty, so
    // kind has to be compared too.
    std::string argument;
  };
  const Case cases[] = {
      {{"prog"}, {}, K::run, ""},
      {{}, {}, K::run, ""},
      {{"prog", "--help"}, {}, K::help, ""},
      {{"prog", "-h"}, {}, K::help, ""},
      {{"prog", "--help=1"}, {}, K::unknown, "--help=1"},
      {{"prog", "serve", "--help"}, {}, K::unknown, "serve"},
      {{"prog", ""}, {}, K::unknown, ""},
      {{"prog", "--data-dir", "d"}, {}, K::unknown, "--data-dir"},
      {{"prog", "--data-dir", "d"}, {"--data-dir"}, K::run, ""},
      {{"prog", "--data-dir", "--help"}, {"--data-dir"}, K::run, ""},  // a value, whatever it looks like
      {{"prog", "--data-dir", "d", "-h"}, {"--data-dir"}, K::help, ""},
      {{"prog", "--data-dir", "d", "x"}, {"--data-dir"}, K::unknown, "x"},
      {{"prog", "--data-dir"}, {"--data-dir"}, K::run, ""},  // the missing value is the program's to report
      {{"prog", "--data-dir=d"}, {"--data-dir"}, K::unknown, "--data-dir=d"},
      {{"prog", "--db", "a", "--job", "j"}, {"--db", "--job"}, K::run, ""},
  };
  for (const auto& c : cases) {
    std::string joined;
    for (const auto& a : c.args) joined += "[" + a + "]";
    const auto verdict = st::read_arguments(c.args, c.value_options);
    EXPECT_EQ(verdict.kind, c.kind) << joined;
    EXPECT_EQ(verdict.argument, c.argument) << joined;
  }
}
