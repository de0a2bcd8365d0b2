#pragma once

// How many files and sockets the process may hold open at once. Debian's
// soft limit of 1,024 is a handful of idle clients away; Windows has no such
// limit on handles and sockets.

#include <cstdint>
#include <optional>

namespace platform::limits {

// The limit in force; none when there is none.
std::optional<std::uint64_t> descriptor_limit() noexcept;
// Raises the limit as far as the system lets this process (POSIX: the soft
// limit to the hard one) and returns the limit then in force.
std::optional<std::uint64_t> raise_descriptor_limit() noexcept;

}  // namespace platform::limits
