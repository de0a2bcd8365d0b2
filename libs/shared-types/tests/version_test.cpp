#include "shared_types/version.hpp"

#include <gtest/gtest.h>

namespace st = shared_types;

TEST(VersionFlag, Matching) {
  struct Case { std::vector<std::string> args; bool matches; };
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

TEST(VersionFlag, Line) {
  EXPECT_EQ(st::version_line("corvantique-server"), "corvantique-server 0.2.1+9df6602");
}

TEST(VersionFlag, ProcessArgsStartWithProgram) {
  auto args = st::process_args();
  ASSERT_FALSE(args.empty());
  EXPECT_NE(args[0].find("shared_types_tests"), std::string::npos);
}
