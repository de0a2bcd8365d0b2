/*
 * Checks the logger's filter, its file output, how fields are written and how scopes add fields to
 * events. The tests share the logger of the process: each init replaces the settings that later
 * calls go by. init returns something that tests false on success, hence the ASSERT_FALSE around
 * it. Events are looked at through a Recorder, which has to exist before they are logged.
 */
#include "shared_types/log.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/path_text.hpp"

namespace lg = shared_types::log;

namespace {

// The process's own environment, which spdlog reads.
void set_env(const char* name, const char* value) {
#ifdef _WIN32
  ::_putenv_s(name, value ? value : "");
#else
  // A null value removes the variable; on Windows the empty string above does the same.
  if (value)
    ::setenv(name, value, 1);
  else
    ::unsetenv(name);
#endif
}

}  // namespace

TEST(Log, FilterByTargetPrefix) {
  // A level left in the environment would override the filter under test.
  set_env("SPDLOG_LEVEL", nullptr);
  ASSERT_FALSE(
      lg::init({.default_filter = "info,db=warn,db::writer=debug,server_core::x=off", .file = {}, .color = false}));
  struct Case {
    const char* target;
    lg::Level level;
    bool enabled;
  };
  // The longest matching prefix decides: db::writer is at debug although db is at warn. A prefix
  // matches whole "::" parts only, so "dbx" falls back to the bare info. With off not even an
  // error passes.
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

// The two filters are merged. The environment's bare warn replaces info, while db=error stays
// because the environment does not name db; otherwise the last check would find warn enabled.
TEST(Log, EnvironmentOverridesDefault) {
  set_env("SPDLOG_LEVEL", "warn,scanner=trace");
  ASSERT_FALSE(lg::init({.default_filter = "info,db=error", .file = {}, .color = false}));
  // The filter is fixed at init, so removing the variable does not change the answers below.
  set_env("SPDLOG_LEVEL", nullptr);
  EXPECT_FALSE(lg::enabled("server_core", lg::Level::info));
  EXPECT_TRUE(lg::enabled("scanner::probe", lg::Level::trace));
  EXPECT_TRUE(lg::enabled("db::writer", lg::Level::error));
  EXPECT_FALSE(lg::enabled("db::writer", lg::Level::warn));
}

TEST(Log, FileSinkAndRecorder) {
  // A name outside any one code page, in a folder not there yet.
  const auto folder = std::filesystem::temp_directory_path() / ("log_test_" + std::to_string(::getpid()));
  // Clears what an earlier run with the same process id may have left.
  std::filesystem::remove_all(folder);
  const auto path = folder / platform::path_from_utf8("журнал 音楽 \xF0\x9F\x8E\xB5.log");
  ASSERT_FALSE(lg::init({.default_filter = "debug", .file = path, .color = true}));
  {
    lg::Recorder rec;
    lg::warn("db::writer", "долгая мутация", {{"elapsed_ms", 51}, {"job", "x"}});
    // Below the debug filter, so it must not reach the recorder.
    lg::trace("db::writer", "не видно");
    auto found = rec.find("db::writer", "долгая мутация");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].fields.at(0).value, "51");
    EXPECT_TRUE(rec.find("db::writer", "не видно").empty());
  }
  // Read and closed before the file goes (Windows removes no open file).
  const std::string text = [&] {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }();
  EXPECT_NE(text.find("db::writer: долгая мутация elapsed_ms=51 job=\"x\""), std::string::npos) << text;
  // Color was asked for, yet the file must hold no escape codes.
  EXPECT_EQ(text.find('\x1b'), std::string::npos);
  // Setting up again without a file lets go of the log file, so it has to come before the folder
  // is removed.
  lg::init({.default_filter = "info", .file = {}, .color = false});
  std::filesystem::remove_all(folder);
}

TEST(Log, TextFieldsAreQuotedSoNoValuePosesAsAnotherField) {
  using shared_types::log::Field;
  struct Case {
    Field field;
    std::string text;
  };
  // Text is quoted, with quotes, backslashes and control characters escaped; numbers and booleans
  // stay bare. The newline case shows why: the forged status stays inside the quotes and on the
  // same line. The expected texts are raw strings, so their backslashes are really in the output.
  const Case cases[] = {
      {Field("agent", "x status=500"), R"( agent="x status=500")"},
      {Field("agent", "say \"hi\" \\ bye"), R"( agent="say \"hi\" \\ bye")"},
      {Field("path", "/a\nstatus=200 forged"), R"( path="/a\nstatus=200 forged")"},
      {Field("raw", std::string("\x01\x7f\t\r", 4)), R"( raw="\x01\x7f\t\r")"},
      {Field("name", ""), R"( name="")"},
      {Field("status", 404), " status=404"},
      {Field("ok", true), " ok=true"},
      {Field("ratio", 0.5), " ratio=0.5"},
  };
  for (const auto& c : cases) EXPECT_EQ(shared_types::log::format_fields({c.field}), c.text) << c.text;
}

TEST(Log, ScopeFieldsReachEveryEventOfTheThreadWhileItLives) {
  shared_types::log::Recorder rec;
  {
    shared_types::log::Scope outer(lg::Fields{{"request_id", "req_1"}});
    shared_types::log::warn("x::y", "inside", {{"detail", "d"}});
    // An event that names the field itself keeps its own value.
    shared_types::log::warn("x::y", "own", {{"request_id", "mine"}});
    // Joined while the scope still lives, so the missing field shows that a scope is bound to its
    // thread, not that it had ended.
    std::thread([] { shared_types::log::warn("x::y", "other thread"); }).join();
  }
  shared_types::log::warn("x::y", "after");
  auto value = [&](const char* message) -> std::string {
    auto found = rec.find("x::y", message);
    // Keeps a lost or doubled event apart from one that lacks the field, which gives an empty
    // string.
    if (found.size() != 1) return "missing";
    for (const auto& f : found[0].fields)
      if (f.name == "request_id") return f.value;
    return "";
  };
  EXPECT_EQ(value("inside"), "req_1");
  EXPECT_EQ(value("own"), "mine");
  EXPECT_EQ(value("other thread"), "");
  EXPECT_EQ(value("after"), "");
}
