#pragma once

// A short tagged FLAC file made by sox, for scans in tests and benches.

#include "platform/process.hpp"

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace server_test {

// 0.2 s of a sine tone with ARTIST, ALBUM, TITLE (each left out when empty)
// and, unless number is 0, TRACKNUMBER; `extra` holds further NAME=value
// tags. The folders on the way are made. True when sox wrote the file.
inline bool write_sox_track(const std::filesystem::path& file, const std::string& artist, const std::string& album,
                            const std::string& title, int number, const std::vector<std::string>& extra = {}) {
  std::filesystem::create_directories(file.parent_path());
  std::vector<std::string> args = {"-n", "-r", "44100", "-c", "2", "-b", "16", "--comment", ""};
  for (const auto& [name, value] :
       {std::pair{"ARTIST=", &artist}, std::pair{"ALBUM=", &album}, std::pair{"TITLE=", &title}})
    if (!value->empty()) args.insert(args.end(), {"--add-comment", name + *value});
  if (number > 0) args.insert(args.end(), {"--add-comment", "TRACKNUMBER=" + std::to_string(number)});
  for (const auto& tag : extra) args.insert(args.end(), {"--add-comment", tag});
  args.insert(args.end(), {file.string(), "synth", "0.2", "sine", std::to_string(300 + number * 40)});
  auto child = platform::process::spawn(
      "/usr/bin/sox", args,
      {.env = {}, .working_dir = {}, .out = platform::process::Sink::null(), .err = platform::process::Sink::null()});
  if (!child) return false;
  auto status = child->wait();
  return status && *status == 0;
}

}  // namespace server_test
