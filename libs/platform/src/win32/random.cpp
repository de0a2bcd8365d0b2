/*
 * Fills buffers from the system's preferred random generator; the fork hook does nothing, as
 * Windows has no fork.
 */
#include "platform/random.hpp"

#include "windows.hpp"

#include <bcrypt.h>

#include <limits>

namespace platform::random {

tl::expected<void, Error> fill(std::span<std::uint8_t> out) {
  std::size_t got = 0;
  while (got < out.size()) {
    // Capped at what a ULONG holds, so a larger span takes several rounds. After a failure, out
    // may be partly filled.
    const auto n = static_cast<ULONG>(std::min<std::size_t>(out.size() - got, std::numeric_limits<ULONG>::max()));
    const NTSTATUS status = ::BCryptGenRandom(nullptr, out.data() + got, n, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (status != 0) return tl::unexpected(Error{ErrorKind::other, static_cast<int>(status), "BCryptGenRandom failed"});
    got += n;
  }
  return {};
}

void at_fork(void (*)(), void (*)(), void (*)()) {}

}  // namespace platform::random
