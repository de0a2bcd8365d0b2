#include "shared_types/version.hpp"

#include <gtest/gtest.h>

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
    for (const auto& a : c.args) joined += "[" + a + "]";
    EXPECT_EQ(st::has_version_flag(c.args), c.matches) << joined;
  }
}

TEST(VersionFlag, Line) { EXPECT_EQ(st::version_line("corvantique-server"), "corvantique-server 0.2.1+9df6602"); }

TEST(VersionFlag, ArgsStartWithProgram) {
  const char* argv[] = {"/opt/bin/shared_types_tests", "--data-dir", "", "-V", nullptr};
  EXPECT_EQ(st::args_of(4, argv), (std::vector<std::string>{"/opt/bin/shared_types_tests", "--data-dir", "", "-V"}));
  EXPECT_TRUE(st::args_of(0, argv).empty());
  EXPECT_TRUE(st::args_of(3, nullptr).empty());
}
