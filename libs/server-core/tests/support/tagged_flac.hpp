#pragma once

// Short tagged FLAC files made by sox, for scans in tests.

#include <filesystem>
#include <string>

namespace server_test {

// 0.2 s of a sine tone with ARTIST, ALBUM, TITLE and TRACKNUMBER; the
// folders on the way are made. False when sox did not write it.
bool make_flac(const std::filesystem::path& file, const std::string& artist, const std::string& album,
               const std::string& title, int number);

}  // namespace server_test
