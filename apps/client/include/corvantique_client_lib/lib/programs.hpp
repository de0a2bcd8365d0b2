#pragma once

// The outside programs the client asks for: the file manager and the
// power-off program. On Windows they are started by absolute path from the
// Windows folder, never looked up on the search path; on any other system a
// recording stand-in takes their place, so that nothing powers the machine
// off or opens a desktop program.

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <tl/expected.hpp>

namespace corvantique_client_lib::lib {

struct ProgramRequest {
  std::string program;            // absolute path
  std::vector<std::string> args;  // not counting the program
  bool wait = false;              // wait for the end and report the exit code

  // The command line as it would be typed, each argument quoted when it
  // holds a space.
  std::string command_line() const;
  bool operator==(const ProgramRequest&) const = default;
};

class ProgramRunner {
 public:
  virtual ~ProgramRunner() = default;
  // Starts the program. With `wait` answers its exit code once it ended,
  // else nothing once it started; fails with the system's text when it
  // cannot be started.
  virtual tl::expected<std::optional<unsigned>, std::string> run(const ProgramRequest& request) = 0;
};

// Records every request (and logs its command line) and starts nothing;
// each answers as a program that started and ended with code 0.
class RecordingRunner final : public ProgramRunner {
 public:
  tl::expected<std::optional<unsigned>, std::string> run(const ProgramRequest& request) override;
  std::vector<ProgramRequest> requests() const;

 private:
  mutable std::mutex mutex_;
  std::vector<ProgramRequest> requests_;
};

// "<SystemRoot>\<relative>", SystemRoot from the environment, else C:\Windows.
std::string windows_program(const std::string& relative);

}  // namespace corvantique_client_lib::lib
