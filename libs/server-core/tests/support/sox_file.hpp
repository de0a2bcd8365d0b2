#pragma once

// A short tagged FLAC file made by sox, for scans in tests and benches.

#include "shared_types/process.hpp"

#include <filesystem>
#include <string>

namespace server_test {

// True when sox wrote the file.
inline bool write_sox_track(const std::filesystem::path& file, const std::string& artist, const std::string& album,
                            const std::string& title, int number) {
  std::filesystem::create_directories(file.parent_path());
  auto child = shared_types::process::spawn(
      "/usr/bin/sox",
      {"-n", "-r", "44100", "-c", "2", "-b", "16", "--comment", "", "--add-comment", "ARTIST=" + artist,
       "--add-comment", "ALBUM=" + album, "--add-comment", "TITLE=" + title, "--add-comment",
       "TRACKNUMBER=" + std::to_string(number), file.string(), "synth", "0.2", "sine", std::to_string(300 + number * 40)},
      {.env = {}, .working_dir = {}, .out = shared_types::process::Sink::null(),
       .err = shared_types::process::Sink::null()});
  if (!child) return false;
  auto status = child->wait();
  return status && *status == 0;
}

}  // namespace server_test

