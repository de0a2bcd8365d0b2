/*
 * Names the calling thread, sets its scheduling, and runs work on a thread with a chosen stack
 * size, waiting for it to end.
 */
#include "platform/thread.hpp"

#include <pthread.h>
#include <sched.h>

#include <string>

#include "errors.hpp"

namespace platform::thread {

void set_name(std::string_view name) noexcept {
  // Linux allows 16 bytes with the closing null, so longer names are cut to 15.
  char text[16] = {};
  name.copy(text, sizeof text - 1);
  (void)::pthread_setname_np(::pthread_self(), text);
}

tl::expected<void, Error> set_priority(Priority priority) {
  sched_param param{};
  int policy = SCHED_OTHER;
  if (priority == Priority::time_critical) {
    policy = SCHED_FIFO;
    // Even the lowest real-time priority runs ahead of ordinary threads.
    param.sched_priority = ::sched_get_priority_min(SCHED_FIFO);
  }
  // These calls return the error code itself and do not set errno.
  if (const int rc = ::pthread_setschedparam(::pthread_self(), policy, &param); rc != 0)
    return tl::unexpected(posix::error_from(rc));
  return {};
}

namespace {

void* run_work(void* data) {
  (*static_cast<const std::function<void()>*>(data))();
  return nullptr;
}

}  // namespace

tl::expected<void, Error> run_with_stack(std::size_t stack_bytes, const std::function<void()>& work) {
  pthread_attr_t attr;
  if (const int rc = ::pthread_attr_init(&attr); rc != 0) return tl::unexpected(posix::error_from(rc));
  int rc = ::pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t thread{};
  // Only a pointer to work is passed; the join below keeps the caller's object alive until the
  // thread is done.
  if (rc == 0) rc = ::pthread_create(&thread, &attr, &run_work, const_cast<std::function<void()>*>(&work));
  ::pthread_attr_destroy(&attr);
  if (rc != 0) return tl::unexpected(posix::error_from(rc));
  ::pthread_join(thread, nullptr);
  return {};
}

}  // namespace platform::thread
