#pragma once

// The system's random source: signing keys, endpoint ids, per-run secrets.

#include <tl/expected.hpp>

#include <cstdint>
#include <span>

#include "platform/error.hpp"

namespace platform::random {

// Fills `out` from the system's source (Linux getrandom, Windows
// BCryptGenRandom); an error only when the source itself fails.
tl::expected<void, Error> fill(std::span<std::uint8_t> out);

// Calls around a fork of this process (POSIX pthread_atfork: before it, then
// in the parent and in the child), so that bytes drawn ahead are never handed
// out by both. Windows has no fork: nothing is registered.
void at_fork(void (*before)(), void (*in_parent)(), void (*in_child)());

}  // namespace platform::random
