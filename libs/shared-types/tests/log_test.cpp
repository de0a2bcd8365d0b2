#include "shared_types/log.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace lg = shared_types::log;

TEST(Log, FilterByTargetPrefix) {
  ::unsetenv("SPDLOG_LEVEL");
  ASSERT_FALSE(lg::init({.default_filter = "info,db=warn,db::writer=debug,server_core::x=off", .file = {}, .color = false}));
  struct Case { const char* target; lg::Level level; bool enabled; };
  const Case cases[] = {
      {"server_core::state", lg::Level::info, true},
      {"server_core::state", lg::Level::debug, false},
      {"db", lg::Level::info, false},
      {"db::pool", lg::Level::warn, true},
      {"db::pool", lg::Level::info, false},
      {"db::writer", lg::Level::debug, true},
      {"db::writer::inner", lg::Level::debug, true},
      {"dbx", lg::Level::info, true},
      {"server_core::x", lg::Level::error, false},
  };
  for (const auto& c : cases) EXPECT_EQ(lg::enabled(c.target, c.level), c.enabled) << c.target;
}

TEST(Log, EnvironmentOverridesDefault) {
  ::setenv("SPDLOG_LEVEL", "warn,scanner=trace", 1);
  ASSERT_FALSE(lg::init({.default_filter = "info,db=error", .file = {}, .color = false}));
  ::unsetenv("SPDLOG_LEVEL");
  EXPECT_FALSE(lg::enabled("server_core", lg::Level::info));
  EXPECT_TRUE(lg::enabled("scanner::probe", lg::Level::trace));
  EXPECT_TRUE(lg::enabled("db::writer", lg::Level::error));
  EXPECT_FALSE(lg::enabled("db::writer", lg::Level::warn));
}

TEST(Log, FileSinkAndRecorder) {
  auto path = std::filesystem::temp_directory_path() / ("log_test_" + std::to_string(::getpid()) + ".log");
  std::filesystem::remove(path);
  ASSERT_FALSE(lg::init({.default_filter = "debug", .file = path, .color = true}));
  {
    lg::Recorder rec;
    lg::warn("db::writer", "долгая мутация", {{"elapsed_ms", 51}, {"job", "x"}});
    lg::trace("db::writer", "не видно");
    auto found = rec.find("db::writer", "долгая мутация");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].fields.at(0).value, "51");
    EXPECT_TRUE(rec.find("db::writer", "не видно").empty());
  }
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string text = ss.str();
  EXPECT_NE(text.find("db::writer: долгая мутация elapsed_ms=51 job=x"), std::string::npos) << text;
  EXPECT_EQ(text.find('\x1b'), std::string::npos);
  lg::init({.default_filter = "info", .file = {}, .color = false});
  std::filesystem::remove(path);
}
