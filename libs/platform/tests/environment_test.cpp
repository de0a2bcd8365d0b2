#include "platform/environment.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "temp_dir.hpp"

// A value set by the system's own call comes back as the same UTF-8, on
// Windows too, where the C library's getenv gives the ANSI code page.
TEST(PlatformEnvironment, ValuesComeBackAsTheSameUTF8) {
  struct Row {
    const char* name;
    std::optional<std::string> value;
  };
  const Row rows[] = {
      {"PLATFORM_TEST_ASCII", "C:\\data\\corvantique"},
      {"PLATFORM_TEST_CYRILLIC", "/музыка/Сплин/Альбом"},
      {"PLATFORM_TEST_JAPANESE", "音楽フォルダ"},
      {"PLATFORM_TEST_EMOJI", "\xF0\x9F\x8E\xB5 past the BMP"},
      {"PLATFORM_TEST_EMPTY", ""},
      {"PLATFORM_TEST_ИМЯ", "значение"},
      {"PLATFORM_TEST_UNSET", std::nullopt},
      // Longer than a first guess at the buffer.
      {"PLATFORM_TEST_LONG", std::string(5000, 'x') + "ё"},
  };
  for (const Row& row : rows) set_test_variable(row.name, row.value);
  for (const Row& row : rows) EXPECT_EQ(platform::environment::get(row.name), row.value) << row.name;
  // Removed again, it is gone.
  set_test_variable("PLATFORM_TEST_CYRILLIC", std::nullopt);
  EXPECT_EQ(platform::environment::get("PLATFORM_TEST_CYRILLIC"), std::nullopt);
  for (const Row& row : rows) set_test_variable(row.name, std::nullopt);
}
