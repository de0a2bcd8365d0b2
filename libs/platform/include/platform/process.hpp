#pragma once

// Child processes: started from an argument vector (never through a shell),
// standard input from the null device, output to pipes, the null device, the
// parent's streams or a log file opened for appending. A child gets the three
// standard streams and no other handle of ours, and it does not outlive this
// process, by SIGKILL included (Linux: the parent-death signal; Windows: a
// Job Object that kills on close). Killing a child ends what it started too
// (its process group; its job).

#include <tl/expected.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/error.hpp"
#include "platform/handle.hpp"

namespace platform::process {

using ProcessId = std::uint32_t;

// Where one of the child's output streams goes.
struct Sink {
  enum class Kind { Pipe, Null, Inherit, AppendFile };
  Kind kind = Kind::Pipe;
  std::filesystem::path file;  // AppendFile only; created when missing

  static Sink pipe() { return {}; }
  static Sink null() { return {Kind::Null, {}}; }
  static Sink inherit() { return {Kind::Inherit, {}}; }
  static Sink append_to(std::filesystem::path file) { return {Kind::AppendFile, std::move(file)}; }
};

struct Options {
  // Set (or replaced) in the child's environment; the rest is the parent's.
  std::vector<std::pair<std::string, std::string>> env;
  std::optional<std::filesystem::path> working_dir;
  Sink out = Sink::pipe();
  Sink err = Sink::pipe();
};

// Owns a started child. Destroying one that has not been waited for kills it
// and reaps it. kill and terminate may come from another thread while one
// reads the pipes, but not once wait has begun.
class Child {
 public:
  Child() = default;
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  ProcessId id() const noexcept { return id_; }

  // The parent's ends of the pipes (empty for a stream that is not a pipe).
  Handle take_stdout() noexcept { return std::move(out_); }
  Handle take_stderr() noexcept { return std::move(err_); }

  // The exit status once the child has ended, none while it runs. A child
  // ended by a signal reports 128 plus the signal number; one killed here
  // reports 137 on every system.
  tl::expected<std::optional<int>, Error> try_wait();
  // Blocks until the child has ended.
  tl::expected<int, Error> wait();

  // Ends the child and what it started, at once. Errors are ignored.
  void kill() noexcept;
  // Asks the child and what it started to end (POSIX SIGTERM to the group).
  // Windows has no such request for a process without our console: there it
  // is kill.
  void terminate() noexcept;

 private:
  friend tl::expected<Child, Error> spawn(const std::filesystem::path&, const std::vector<std::string>&,
                                          const Options&);
  void release() noexcept;

  ProcessId id_ = 0;
  bool reaped_ = true;
  int status_ = 0;  // valid once reaped
  Handle out_;
  Handle err_;
  Handle process_;  // Windows: the process; POSIX: unused
  Handle job_;      // Windows: the job that kills on close
};

// Starts `program` with `args` (not counting the program itself). A program
// without a folder part is looked up on the search path; not_found when it is
// nowhere.
tl::expected<Child, Error> spawn(const std::filesystem::path& program, const std::vector<std::string>& args,
                                 const Options& options = {});

ProcessId current_process_id() noexcept;
// Whether a process of that id exists (it may be another program that got
// the id since).
bool process_exists(ProcessId id) noexcept;

}  // namespace platform::process
