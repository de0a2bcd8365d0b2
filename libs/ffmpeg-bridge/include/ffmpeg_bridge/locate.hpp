#pragma once

// Finding the ffmpeg and ffprobe programs.

#include <filesystem>
#include <string>
#include <string_view>

namespace ffmpeg_bridge {

// A program and the environment variable that may name its path; travels
// with every run and fills the error messages.
struct ProgramLabel {
  std::string_view program;
  std::string_view variable;
};

inline constexpr ProgramLabel kFfmpeg{"ffmpeg", "CORVANTIQUE_FFMPEG"};
inline constexpr ProgramLabel kFfprobe{"ffprobe", "CORVANTIQUE_FFPROBE"};

// First match wins: the label's variable when set and not empty (taken as it
// stands), the program in a folder "ffmpeg" beside the running executable
// when that is a regular file, else the bare name for the search path. Never
// fails: a path that does not exist shows up as NotFound when the run starts.
std::string locate(const ProgramLabel& label);

// The same rules with the variable's value (null when unset) and the
// executable's folder given.
std::string locate(const ProgramLabel& label, const char* variable_value, const std::filesystem::path& exe_dir);

// The folder of the running executable; empty when it cannot be read.
std::filesystem::path executable_dir();

}  // namespace ffmpeg_bridge
