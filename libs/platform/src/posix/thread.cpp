#include "platform/thread.hpp"

#include <pthread.h>
#include <sched.h>

#include <string>

#include "errors.hpp"

namespace platform::thread {

void set_name(std::string_view name) noexcept {
  char text[16] = {};
  name.copy(text, sizeof text - 1);
  (void)::pthread_setname_np(::pthread_self(), text);
}

tl::expected<void, Error> set_priority(Priority priority) {
  sched_param param{};
  int policy = SCHED_OTHER;
  if (priority == Priority::time_critical) {
    policy = SCHED_FIFO;
    param.sched_priority = ::sched_get_priority_min(SCHED_FIFO);
  }
  if (const int rc = ::pthread_setschedparam(::pthread_self(), policy, &param); rc != 0)
    return tl::unexpected(posix::error_from(rc));
  return {};
}

}  // namespace platform::thread
