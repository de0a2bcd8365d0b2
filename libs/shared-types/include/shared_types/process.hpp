#pragma once

// Child processes: started from an argument vector (never through a shell),
// standard input from the null device, output to pipes, the null device, the
// parent's streams or a log file opened for appending. Each child leads its
// own process group, so that killing it also ends whatever it started itself
// (a wrapper script's children would otherwise keep the pipes open). A child
// gets the three standard streams and no other descriptor of ours (the
// listener, client sockets), and it is killed when this process ends, by
// SIGKILL included, so that it can neither hold our port nor outlive us.

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>
#include <tl/expected.hpp>

namespace shared_types::process {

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

// A failed start or wait: the errno and the system's text for it.
struct ProcessError {
  int code = 0;
  std::string message;
  // The program file does not exist (or is not on the search path).
  bool not_found() const noexcept;
};

// Owns a started child. Destroying a child that has not been waited for kills
// its process group and reaps it, so no process outlives its owner.
class Child {
 public:
  Child() = default;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  ~Child();

  pid_t pid() const noexcept { return pid_; }

  // The parent's read ends of the pipes (-1 for a stream that is not a pipe).
  // The caller takes ownership and closes them.
  int take_stdout() noexcept;
  int take_stderr() noexcept;

  // The exit status once the child has ended, nothing while it runs. A child
  // ended by a signal reports 128 plus the signal number.
  tl::expected<std::optional<int>, ProcessError> try_wait();
  // Blocks until the child has ended.
  tl::expected<int, ProcessError> wait();

  // SIGKILL / SIGTERM to the child's process group; errors are ignored.
  void kill() noexcept;
  void terminate() noexcept;

 private:
  friend tl::expected<Child, ProcessError> spawn(const std::string&, const std::vector<std::string>&, const Options&);
  void release() noexcept;

  pid_t pid_ = -1;
  bool reaped_ = true;
  int status_ = 0;  // valid once reaped
  int out_ = -1;
  int err_ = -1;
};

// Starts `program` with `args` (not counting the program itself). A program
// without a "/" is looked up on the search path.
tl::expected<Child, ProcessError> spawn(const std::string& program, const std::vector<std::string>& args,
                                        const Options& options = {});

// Reads a descriptor to its end and closes it; a read error ends the text
// early. Meant for a reader thread per pipe, so that neither pipe fills up
// while the other is being drained.
std::string read_to_end(int fd);

}  // namespace shared_types::process
