#pragma once

// The endpoint's lasting identity and this run's secret.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace endpoint_daemon::identity {

// Draws 32-bit numbers; throws std::runtime_error when the system source
// fails (the caller stops the process with status 101).
using Random32 = std::function<std::uint32_t()>;
std::uint32_t system_random32();

// "ep_" and the 64-bit number (first draw high, second low) in lowercase hex
// without leading zeros.
std::string new_endpoint_id(const Random32& random);

// The id stored in dir/endpoint-id when its trimmed text is longer than 3
// bytes and begins "ep_"; otherwise a new one, written back (owner-only)
// with one line feed. A failed write is logged and the new id used anyway.
std::string load_or_make_endpoint_id(const std::filesystem::path& dir, const Random32& random);

// 32 lowercase hex characters from four draws, each as 8 digits.
std::string new_secret(const Random32& random);

}  // namespace endpoint_daemon::identity
