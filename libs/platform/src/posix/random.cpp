/*
 * Fills buffers with random bytes from the kernel and registers handlers to run around a fork.
 */
#include "platform/random.hpp"

#include <pthread.h>
#include <sys/random.h>

#include "errors.hpp"

namespace platform::random {

tl::expected<void, Error> fill(std::span<std::uint8_t> out) {
  std::size_t got = 0;
  while (got < out.size()) {
    // May return fewer bytes than asked, hence the loop. With flags 0 it waits until the kernel's
    // generator has been seeded.
    const ssize_t r = ::getrandom(out.data() + got, out.size() - got, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      return tl::unexpected(posix::last_error());
    }
    got += static_cast<std::size_t>(r);
  }
  return {};
}

void at_fork(void (*before)(), void (*in_parent)(), void (*in_child)()) {
  ::pthread_atfork(before, in_parent, in_child);
}

}  // namespace platform::random
