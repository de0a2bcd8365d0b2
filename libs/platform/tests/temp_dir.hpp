#pragma once

#include <filesystem>
#include <string>

#include <unistd.h>

// A fresh, empty folder of this test process for `name`.
inline std::filesystem::path platform_test_dir(const std::string& name) {
  auto dir = std::filesystem::temp_directory_path() / ("platform-" + std::to_string(::getpid()) + "-" + name);
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}
