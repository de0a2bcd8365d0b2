#pragma once

// The sox track maker as a test step: a file sox cannot write fails the test.

#include "support/sox_file.hpp"

#include <gtest/gtest.h>

namespace server_test {

inline void make_track(const std::filesystem::path& file, const std::string& artist, const std::string& album,
                       const std::string& title, int number, const std::vector<std::string>& extra = {}) {
  ASSERT_TRUE(write_sox_track(file, artist, album, title, number, extra)) << file;
}

}  // namespace server_test
