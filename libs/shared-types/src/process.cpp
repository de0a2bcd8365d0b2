/*
 * Starts child processes with posix_spawnp, hands back their output pipes and collects their exit
 * statuses. spawn prepares file actions, arguments and environment, then moves the pipes' read
 * ends into a Child, which owns them together with the process. Once waitpid has collected the
 * process, reaped_ is set, and from then on the status comes from the stored copy and no signal is
 * sent. Destroying a Child that was not reaped kills its process group. read_to_end closes the
 * descriptor it gets, so hand it one from take_stdout or take_stderr, which give up ownership.
 */
#include "shared_types/process.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace shared_types::process {
namespace {

ProcessError error_from(int code) { return ProcessError{code, std::strerror(code)}; }

// Resetting fd to -1 makes a second call harmless, so Pipe and release can close without knowing
// what was already closed or handed on.
void close_fd(int& fd) noexcept {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// A normal exit keeps its own code. Death by a signal becomes 128 plus the signal number, as
// shells report it: SIGKILL, number 9, reads as 137.
int decode_status(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return status;
}

// posix_spawn's C objects, destroyed on every path out.
struct SpawnParts {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnParts() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnParts() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnParts(const SpawnParts&) = delete;
  SpawnParts& operator=(const SpawnParts&) = delete;
};

// Both ends close on exec: a pipe end leaked into a child started at the same
// moment by another thread would keep our reader from ever seeing the end.
struct Pipe {
  int read = -1;
  int write = -1;
  ~Pipe() {
    close_fd(read);
    close_fd(write);
  }
};

// Returns 0 or an errno value, the convention of the posix_spawn calls, so spawn can chain the
// steps through one rc. Pipe descriptors go into the caller's Pipe at once and are closed there if
// a later step fails.
int plan_sink(const Sink& sink, int target, Pipe& pipe, posix_spawn_file_actions_t& actions) {
  switch (sink.kind) {
    case Sink::Kind::Pipe: {
      int fds[2];
      if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
      pipe.read = fds[0];
      pipe.write = fds[1];
      // The duplicate on target does not carry the close-on-exec flag, so the child keeps that one
      // while both original ends close.
      return posix_spawn_file_actions_adddup2(&actions, pipe.write, target);
    }
    case Sink::Kind::Null:
      return posix_spawn_file_actions_addopen(&actions, target, "/dev/null", O_WRONLY, 0);
    case Sink::Kind::Inherit:
      return 0;
    case Sink::Kind::AppendFile:
      return posix_spawn_file_actions_addopen(&actions, target, sink.file.c_str(),
                                              O_WRONLY | O_CREAT | O_APPEND, 0644);
  }
  return EINVAL;
}

// Inherited entries whose name is in options.env are left out before the overrides are appended;
// otherwise the child would get two entries for one name, and which of them counts would depend on
// how it looks them up.
std::vector<std::string> child_environment(const Options& options) {
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view entry(*e);
    const auto name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& [key, value] : options.env) replaced = replaced || key == name;
    if (!replaced) env.emplace_back(entry);
  }
  for (const auto& [key, value] : options.env) env.push_back(key + "=" + value);
  return env;
}

// The result borrows the strings' buffers, so texts must stay alive and unchanged while the array
// is in use. The null at the end is what terminates argv and envp.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (auto& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

bool ProcessError::not_found() const noexcept { return code == ENOENT; }

Child::Child(Child&& other) noexcept
    : pid_(other.pid_), reaped_(other.reaped_), status_(other.status_), out_(other.out_), err_(other.err_) {
  // The source is left as already reaped and without descriptors, so its destructor neither kills
  // the process nor closes what now belongs here.
  other.pid_ = -1;
  other.reaped_ = true;
  other.out_ = other.err_ = -1;
}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    // The process held so far is killed and reaped before its pid is overwritten; afterwards
    // nothing could reach it any more.
    release();
    pid_ = other.pid_;
    reaped_ = other.reaped_;
    status_ = other.status_;
    out_ = other.out_;
    err_ = other.err_;
    other.pid_ = -1;
    other.reaped_ = true;
    other.out_ = other.err_ = -1;
  }
  return *this;
}

Child::~Child() { release(); }

void Child::release() noexcept {
  close_fd(out_);
  close_fd(err_);
  if (!reaped_) {
    // The kill has to come before waitpid, which would otherwise block until the child ended by
    // itself, and before reaped_ is set, since kill does nothing after that.
    kill();
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
  }
}

int Child::take_stdout() noexcept { return std::exchange(out_, -1); }
int Child::take_stderr() noexcept { return std::exchange(err_, -1); }

// An empty optional means the child is still running; an error means that waitpid failed or that
// there is no process, as in a moved-from Child.
tl::expected<std::optional<int>, ProcessError> Child::try_wait() {
  if (pid_ < 0) return tl::unexpected(error_from(ECHILD));
  if (reaped_) return std::optional<int>{status_};
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &status, WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r < 0) return tl::unexpected(error_from(errno));
  if (r == 0) return std::optional<int>{};
  reaped_ = true;
  status_ = decode_status(status);
  return std::optional<int>{status_};
}

// Blocks until the child ends. A child that fills a pipe nobody reads will not get that far, so
// drain its output first.
tl::expected<int, ProcessError> Child::wait() {
  if (pid_ < 0) return tl::unexpected(error_from(ECHILD));
  if (reaped_) return status_;
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &status, 0);
  } while (r < 0 && errno == EINTR);
  if (r < 0) return tl::unexpected(error_from(errno));
  reaped_ = true;
  status_ = decode_status(status);
  return status_;
}

void Child::kill() noexcept {
  // A negative pid addresses the whole process group, which spawn created, so descendants that
  // stayed in it are hit as well. After reaping, the system may give the number to another
  // process, hence the check.
  if (pid_ > 0 && !reaped_) ::kill(-pid_, SIGKILL);
}

void Child::terminate() noexcept {
  if (pid_ > 0 && !reaped_) ::kill(-pid_, SIGTERM);
}

tl::expected<Child, ProcessError> spawn(const std::string& program, const std::vector<std::string>& args,
                                        const Options& options) {
  SpawnParts parts;
  Pipe out;
  Pipe err;
  int rc = posix_spawn_file_actions_addopen(&parts.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (rc == 0) rc = plan_sink(options.out, STDOUT_FILENO, out, parts.actions);
  if (rc == 0) rc = plan_sink(options.err, STDERR_FILENO, err, parts.actions);
  if (rc == 0 && options.working_dir)
    rc = posix_spawn_file_actions_addchdir_np(&parts.actions, options.working_dir->c_str());
  if (rc != 0) return tl::unexpected(error_from(rc));

  // The parent may block or ignore signals (SIGPIPE most of all); the child
  // starts with the defaults and nothing blocked.
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  // The handling of SIGKILL and SIGSTOP cannot be changed, so they are taken out of the set to be
  // reset.
  sigdelset(&all, SIGKILL);
  sigdelset(&all, SIGSTOP);
  posix_spawnattr_setsigmask(&parts.attr, &none);
  posix_spawnattr_setsigdefault(&parts.attr, &all);
  // Group 0 makes the child the leader of a new group numbered like its pid, which kill and
  // terminate rely on. The attributes take effect only through the flags set on the next line.
  posix_spawnattr_setpgroup(&parts.attr, 0);
  posix_spawnattr_setflags(&parts.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

  std::vector<std::string> argv_text;
  argv_text.reserve(args.size() + 1);
  argv_text.push_back(program);
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  auto argv = pointers(argv_text);
  auto env_text = child_environment(options);
  auto envp = pointers(env_text);

  pid_t pid = -1;
  rc = posix_spawnp(&pid, program.c_str(), &parts.actions, &parts.attr, argv.data(), envp.data());
  if (rc != 0) return tl::unexpected(error_from(rc));

  Child child;
  child.pid_ = pid;
  child.reaped_ = false;
  // Taking the read ends leaves the write ends for Pipe's destructor to close on return. If the
  // parent kept one open, a reader would wait for an end that does not come.
  child.out_ = std::exchange(out.read, -1);
  child.err_ = std::exchange(err.read, -1);
  return child;
}

// Returns what was read up to the end of the stream or the first error other than EINTR. A
// negative fd gives an empty text.
std::string read_to_end(int fd) {
  std::string text;
  if (fd < 0) return text;
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      text.append(buffer, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  ::close(fd);
  return text;
}

}  // namespace shared_types::process
