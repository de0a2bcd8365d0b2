/*
 * Bounds how many child processes run at once: a run takes a slot with acquire, hands it back with
 * release, and close turns away both waiting and later callers. The count and the closed flag
 * share one mutex, and freed_ wakes the waiters after a change to either. The process-wide pool
 * takes its limit from an environment variable.
 */
#include "ffmpeg_bridge/pool.hpp"

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/environment.hpp"

namespace ffmpeg_bridge {
namespace {

constexpr std::size_t kDefaultLimit = 4;
constexpr std::size_t kMaxLimit = 16;

std::string_view trim_ascii(std::string_view s) {
  constexpr std::string_view space = " \t\n\r\f\v";
  const auto first = s.find_first_not_of(space);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(space) - first + 1);
}

}  // namespace

std::size_t parse_job_limit(const char* text) {
  if (text == nullptr) return kDefaultLimit;
  auto s = trim_ascii(text);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // The whole text has to be one number: "2x" stops early and 18446744073709551616 overflows, so
  // both give 4, while "17" parses and is clamped to 16.
  if (s.empty() || ec != std::errc{} || end != s.data() + s.size() || value == 0) return kDefaultLimit;
  return value > kMaxLimit ? kMaxLimit : static_cast<std::size_t>(value);
}

std::size_t ProcessPool::in_use() const {
  std::lock_guard lock(mutex_);
  return in_use_;
}

bool ProcessPool::acquire(Clock& clock, Instant deadline) {
  std::unique_lock lock(mutex_);
  // Checked again after each wake-up, since release wakes all waiters for one slot. The clock is
  // read only when the pool is full, so a free slot is granted even at a deadline already reached.
  while (in_use_ >= limit_ && !closed_) {
    if (clock.now() >= deadline) return false;
    clock.wait_until(freed_, lock, deadline);
  }
  if (closed_) return false;
  ++in_use_;
  return true;
}

void ProcessPool::close() noexcept {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  freed_.notify_all();
}

bool ProcessPool::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

void ProcessPool::release() noexcept {
  {
    std::lock_guard lock(mutex_);
    if (in_use_ > 0) --in_use_;
  }
  freed_.notify_all();
}

ProcessPool& process_pool() {
  // Built once, on first use; later changes to the variable have no effect.
  static ProcessPool pool([] {
    const auto limit = platform::environment::get("CORVANTIQUE_FFMPEG_JOBS");
    return parse_job_limit(limit ? limit->c_str() : nullptr);
  }());
  return pool;
}

}  // namespace ffmpeg_bridge
