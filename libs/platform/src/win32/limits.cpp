#include "platform/limits.hpp"

namespace platform::limits {

// Handles and sockets have no per-process limit worth raising on Windows
// (the C runtime's 512 stdio streams are not used for either).
std::optional<std::uint64_t> descriptor_limit() noexcept { return std::nullopt; }

std::optional<std::uint64_t> raise_descriptor_limit() noexcept { return std::nullopt; }

}  // namespace platform::limits
