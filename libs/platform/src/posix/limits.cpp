/*
 * Reads the soft limit on open descriptors and can raise it to the hard one; nullopt means no
 * limit or a failed query.
 */
#include "platform/limits.hpp"

#include <sys/resource.h>

namespace platform::limits {

std::optional<std::uint64_t> descriptor_limit() noexcept {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
  return static_cast<std::uint64_t>(limit.rlim_cur);
}

std::optional<std::uint64_t> raise_descriptor_limit() noexcept {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    (void)::setrlimit(RLIMIT_NOFILE, &limit);
  }
  // Read afresh, so the result holds even when setrlimit was refused.
  return descriptor_limit();
}

}  // namespace platform::limits
