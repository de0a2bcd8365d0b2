/*
 * Runs one child process from start to finish under a pool slot and returns its output or a typed
 * error. The order is fixed: wait for a slot, spawn, start a reader thread per pipe, then poll
 * until the child exits, its time is up or the pool closes. The last three failures in that loop
 * kill the child and wait for it before returning, and a non-zero exit code becomes an error that
 * quotes the last line of stderr.
 */
#include "ffmpeg_bridge/runner.hpp"

#include <memory>
#include <system_error>
#include <thread>

#include "platform/handle.hpp"
#include "platform/process.hpp"
#include "shared_types/text.hpp"
#include "text.hpp"
#include "platform/path_text.hpp"

namespace ffmpeg_bridge {
namespace {

namespace process = platform::process;

constexpr std::chrono::milliseconds kPollInterval{10};
constexpr std::size_t kTailChars = 400;

// One pipe drained on a thread of its own. The text is shared so that a
// reader left behind after a kill still writes into live memory.
class PipeReader {
 public:
  // The pipe closes with the thread, or here when no thread can be made.
  void start(platform::Handle pipe) {
    text_ = std::make_shared<std::string>();
    thread_ = std::thread(
        [pipe = std::move(pipe), text = text_]() mutable { *text = platform::read_all(pipe).value_or(std::string()); });
  }
  std::string join() {
    if (thread_.joinable()) thread_.join();
    return text_ ? std::move(*text_) : std::string();
  }
  // Detached rather than joined, since the thread may still be blocked on its pipe, and destroying
  // a joinable std::thread ends the program.
  void abandon() {
    if (thread_.joinable()) thread_.detach();
  }
  ~PipeReader() { abandon(); }

 private:
  std::shared_ptr<std::string> text_;
  std::thread thread_;
};

std::string program_name(const FfmpegJob& job) { return std::string(job.label.program); }

}  // namespace

std::string error_tail(std::string_view err) {
  // Broken bytes are replaced first, because trim and last_chars need valid UTF-8.
  const auto text = shared_types::text::lossy_utf8(err);
  std::string_view rest = text;
  while (!rest.empty()) {
    const auto newline = rest.rfind('\n');
    const auto line = newline == std::string_view::npos ? rest : rest.substr(newline + 1);
    const auto trimmed = text::trim(line);  // also drops the "\r" of "\r\n"
    if (!trimmed.empty()) return std::string(text::last_chars(trimmed, kTailChars));
    if (newline == std::string_view::npos) break;
    rest = rest.substr(0, newline);
  }
  return {};
}

// Kills nothing itself: each run on this pool sees the closed flag at its next poll and ends its
// own child.
void end_runs() noexcept { process_pool().close(); }

tl::expected<ProcessOutput, FfmpegError> run_process(const FfmpegJob& job) {
  return run_process(job, process_pool(), steady_clock());
}

tl::expected<ProcessOutput, FfmpegError> run_process(const FfmpegJob& job, ProcessPool& pool, Clock& clock) {
  const auto slot_wait = job.slot_wait.value_or(job.time_limit);
  if (!pool.acquire(clock, clock.now() + slot_wait)) {
    // acquire returns false both for a closed pool and for a passed deadline; closed() tells the
    // two apart.
    if (pool.closed()) return tl::unexpected(FfmpegError::stopped(program_name(job)));
    return tl::unexpected(FfmpegError::pool_timeout(slot_wait));
  }
  SlotGuard slot(pool);

  auto child = process::spawn(platform::path_from_utf8(job.program_path), job.args);
  if (!child) {
    if (child.error().not_found())
      return tl::unexpected(FfmpegError::not_found(program_name(job), std::string(job.label.variable)));
    return tl::unexpected(FfmpegError::spawn_failed(program_name(job), child.error().message));
  }
  // Counted from the spawn, so time spent waiting for a slot is not taken from the run: 4 s of
  // waiting and a 10 s limit end at 14 s.
  const auto deadline = clock.now() + job.time_limit;

  // Both pipes need a reader before the polling starts: a child blocks once a pipe is full and
  // would then never exit.
  PipeReader out;
  PipeReader err;
  auto out_pipe = child->take_stdout();
  auto err_pipe = child->take_stderr();
  try {
    out.start(std::move(out_pipe));
  } catch (const std::system_error& e) {
    return tl::unexpected(FfmpegError::spawn_failed(program_name(job), e.what()));  // the child dies with it
  }
  try {
    err.start(std::move(err_pipe));
  } catch (const std::system_error& e) {
    child->kill();
    (void)child->wait();
    return tl::unexpected(FfmpegError::spawn_failed(program_name(job), e.what()));
  }

  int code = 0;
  for (;;) {
    auto status = child->try_wait();
    if (!status) {
      child->kill();
      (void)child->wait();
      return tl::unexpected(FfmpegError::spawn_failed(program_name(job), status.error().message));
    }
    // An exit is looked at before the deadline, so a child found finished at the last poll still
    // counts as finished.
    if (*status) {
      code = **status;
      break;
    }
    if (clock.now() >= deadline) {
      child->kill();
      (void)child->wait();
      return tl::unexpected(FfmpegError::timed_out(program_name(job), job.time_limit));
    }
    if (pool.closed()) {
      child->kill();
      (void)child->wait();
      return tl::unexpected(FfmpegError::stopped(program_name(job)));
    }
    clock.sleep_for(kPollInterval);
  }

  ProcessOutput output{out.join(), err.join()};
  if (code != 0) return tl::unexpected(FfmpegError::exit_status(program_name(job), code, error_tail(output.err)));
  return output;
}

}  // namespace ffmpeg_bridge
