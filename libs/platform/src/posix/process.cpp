#include "platform/process.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "errors.hpp"
#include "platform/environment.hpp"
#include "platform/program.hpp"

extern char** environ;

namespace platform::process {
namespace {

using posix::error_from;
using posix::last_error;

int decode_status(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return status;
}

// Both ends close on exec: a pipe end leaked into a child started at the same
// moment by another thread would keep our reader from ever seeing the end.
struct Pipe {
  Handle read;
  Handle write;
};

tl::expected<Pipe, Error> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return tl::unexpected(last_error());
  return Pipe{Handle(fds[0]), Handle(fds[1])};
}

// The handle the child gets as one of its standard streams, opened here
// close-on-exec (the child's dup2 clears that on its copy); an empty one
// keeps the parent's own stream.
tl::expected<Handle, Error> open_sink(const Sink& sink, Handle& parent_end) {
  switch (sink.kind) {
    case Sink::Kind::Pipe: {
      auto pipe = make_pipe();
      if (!pipe) return tl::unexpected(pipe.error());
      parent_end = std::move(pipe->read);
      return std::move(pipe->write);
    }
    case Sink::Kind::Null: {
      Handle h(::open("/dev/null", O_WRONLY | O_CLOEXEC));
      if (!h.valid()) return tl::unexpected(last_error());
      return h;
    }
    case Sink::Kind::Inherit: return Handle();
    case Sink::Kind::AppendFile: {
      Handle h(::open(sink.file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
      if (!h.valid()) return tl::unexpected(last_error());
      return h;
    }
  }
  return tl::unexpected(error_from(EINVAL));
}

// The program's file: as given when it names a folder, else the first
// executable of that name on the search path (ENOENT when none is).
tl::expected<std::string, int> resolve_program(const std::string& program) {
  if (program.empty()) return tl::unexpected(ENOENT);
  if (program.find('/') != std::string::npos) return program;
  const auto path = environment::get("PATH");
  int failure = ENOENT;
  for (const auto& dir : program::search_folders(path && !path->empty() ? *path : "/usr/local/bin:/usr/bin:/bin")) {
    const std::string candidate = (dir / program).string();
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
      failure = EACCES;
    }
  }
  return tl::unexpected(failure);
}

// What the child does between the clone and the exec, prepared by the
// parent: the child shares the parent's memory and may only make system
// calls (no allocation, no locks).
struct ChildPlan {
  const char* path = nullptr;
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  const char* working_dir = nullptr;
  int in = -1;
  int out = -1;
  int err = -1;
  int report = -1;  // the errno of a failed step goes here, then the child exits
  pid_t parent = -1;
};

[[noreturn]] void child_fails(const ChildPlan& plan, int code) {
  const int e = code;
  (void)!::write(plan.report, &e, sizeof e);
  ::_exit(127);
}

int child_main(void* arg) {
  const ChildPlan& plan = *static_cast<const ChildPlan*>(arg);
  // Its own process group, so that killing it ends what it starts itself.
  if (::setpgid(0, 0) != 0) child_fails(plan, errno);
  // Dies with the parent, even by SIGKILL. The parent may have died before
  // the request was made: then no signal would ever come.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) child_fails(plan, errno);
  if (::getppid() != plan.parent) ::_exit(127);
  if (::dup2(plan.in, STDIN_FILENO) < 0) child_fails(plan, errno);
  if (plan.out >= 0 && ::dup2(plan.out, STDOUT_FILENO) < 0) child_fails(plan, errno);
  if (plan.err >= 0 && ::dup2(plan.err, STDERR_FILENO) < 0) child_fails(plan, errno);
  if (plan.working_dir && ::chdir(plan.working_dir) != 0) child_fails(plan, errno);
  // Only the three standard streams go on: whatever else the process holds
  // was maybe opened by a library without close-on-exec. The report pipe
  // closes at the exec.
  const unsigned report = static_cast<unsigned>(plan.report);
  if (report > 3) ::syscall(SYS_close_range, 3u, report - 1, 0u);
  ::syscall(SYS_close_range, report + 1, ~0u, 0u);
  // The parent may ignore or catch signals (SIGPIPE most of all); the child
  // starts with the defaults and nothing blocked.
  for (int sig = 1; sig < NSIG; ++sig)
    if (sig != SIGKILL && sig != SIGSTOP) ::signal(sig, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execve(plan.path, plan.argv, plan.envp);
  child_fails(plan, errno);
}

// Children are started by one thread that lives as long as the process: a
// child's death signal fires when the thread that started it ends, and the
// threads that ask (handler pools, build threads) come and go.
class Starter {
 public:
  static Starter& get() {
    // Never destroyed: exit must not join it. A forked child has no copy of
    // its thread and makes its own (the old one is dropped, locks and all).
    static std::once_flag registered;
    std::call_once(registered, [] {
      ::pthread_atfork([] { making().lock(); }, [] { making().unlock(); },
                       [] {
                         current() = nullptr;
                         making().unlock();
                       });
    });
    std::lock_guard lock(making());
    if (!current()) current() = new Starter();
    return *current();
  }
  void run(const std::function<void()>& job) {
    std::unique_lock lock(mutex_);
    if (std::this_thread::get_id() == id_) {
      job();
      return;
    }
    const std::uint64_t mine = ++posted_;
    queue_.push_back(&job);
    wake_.notify_all();
    done_cv_.wait(lock, [&] { return done_ >= mine; });
  }

 private:
  Starter() {
    std::thread t([this] {
      std::unique_lock lock(mutex_);
      id_ = std::this_thread::get_id();
      for (;;) {
        wake_.wait(lock, [&] { return !queue_.empty(); });
        const auto* job = queue_.front();
        queue_.pop_front();
        lock.unlock();
        (*job)();
        lock.lock();
        ++done_;
        done_cv_.notify_all();
      }
    });
    t.detach();  // lives as long as the process, see above
  }
  static Starter*& current() {
    static Starter* s = nullptr;
    return s;
  }
  static std::mutex& making() {
    static auto* m = new std::mutex();
    return *m;
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_cv_;
  std::deque<const std::function<void()>*> queue_;
  std::uint64_t posted_ = 0;
  std::uint64_t done_ = 0;
  std::thread::id id_;
};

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

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (auto& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

void reap(pid_t pid, int& status) {
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

void Child::release() noexcept {
  out_.reset();
  err_.reset();
  if (!reaped_) {
    kill();
    int status = 0;
    reap(static_cast<pid_t>(id_), status);
    reaped_ = true;
  }
}

tl::expected<std::optional<int>, Error> Child::try_wait() {
  if (id_ == 0) return tl::unexpected(error_from(ECHILD));
  if (reaped_) return std::optional<int>{status_};
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(static_cast<pid_t>(id_), &status, WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r < 0) return tl::unexpected(last_error());
  if (r == 0) return std::optional<int>{};
  reaped_ = true;
  status_ = decode_status(status);
  return std::optional<int>{status_};
}

tl::expected<int, Error> Child::wait() {
  if (id_ == 0) return tl::unexpected(error_from(ECHILD));
  if (reaped_) return status_;
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(static_cast<pid_t>(id_), &status, 0);
  } while (r < 0 && errno == EINTR);
  if (r < 0) return tl::unexpected(last_error());
  reaped_ = true;
  status_ = decode_status(status);
  return status_;
}

void Child::kill() noexcept {
  if (id_ != 0 && !reaped_) ::kill(-static_cast<pid_t>(id_), SIGKILL);
}

void Child::terminate() noexcept {
  if (id_ != 0 && !reaped_) ::kill(-static_cast<pid_t>(id_), SIGTERM);
}

tl::expected<Child, Error> spawn(const std::filesystem::path& program, const std::vector<std::string>& args,
                                 const Options& options) {
  auto path = resolve_program(program.string());
  if (!path) return tl::unexpected(error_from(path.error()));
  Handle out_parent;
  Handle err_parent;
  Handle in(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (!in.valid()) return tl::unexpected(last_error());
  auto out = open_sink(options.out, out_parent);
  if (!out) return tl::unexpected(out.error());
  auto err = open_sink(options.err, err_parent);
  if (!err) return tl::unexpected(err.error());
  auto report = make_pipe();
  if (!report) return tl::unexpected(report.error());

  std::vector<std::string> argv_text;
  argv_text.reserve(args.size() + 1);
  argv_text.push_back(program.string());
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  auto argv = pointers(argv_text);
  auto env_text = child_environment(options);
  auto envp = pointers(env_text);
  const std::string dir = options.working_dir ? options.working_dir->string() : std::string();

  ChildPlan plan;
  plan.path = path->c_str();
  plan.argv = argv.data();
  plan.envp = envp.data();
  plan.working_dir = options.working_dir ? dir.c_str() : nullptr;
  plan.in = in.native();
  plan.out = out->native();
  plan.err = err->native();
  plan.report = report->write.native();
  plan.parent = ::getpid();

  pid_t pid = -1;
  int start_error = 0;
  Starter::get().run([&] {
    // The child runs on its own small stack while this thread waits
    // (CLONE_VFORK); no signal handler of ours may run in it meanwhile.
    constexpr std::size_t kStack = 64 * 1024;
    std::vector<char> stack(kStack);
    sigset_t all;
    sigset_t old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    pid = ::clone(child_main, stack.data() + stack.size(), CLONE_VM | CLONE_VFORK | SIGCHLD, &plan);
    if (pid < 0) start_error = errno;
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
  });
  if (pid < 0) return tl::unexpected(error_from(start_error));
  report->write.reset();
  int child_error = 0;
  ssize_t n;
  do {
    n = ::read(report->read.native(), &child_error, sizeof child_error);
  } while (n < 0 && errno == EINTR);
  if (n == static_cast<ssize_t>(sizeof child_error)) {
    int status = 0;
    reap(pid, status);
    return tl::unexpected(error_from(child_error));
  }

  Child child;
  child.id_ = static_cast<ProcessId>(pid);
  child.reaped_ = false;
  child.out_ = std::move(out_parent);
  child.err_ = std::move(err_parent);
  return child;
}

ProcessId current_process_id() noexcept { return static_cast<ProcessId>(::getpid()); }

bool process_exists(ProcessId id) noexcept {
  return id != 0 && (::kill(static_cast<pid_t>(id), 0) == 0 || errno == EPERM);
}

}  // namespace platform::process
