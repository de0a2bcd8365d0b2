#pragma once

// Attempts at the password routes per client address, in fixed 60-second
// windows that start at a key's first admitted attempt. Kept in memory only.

#include "server_core/error.hpp"

#include <tl/expected.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace server_core::auth::limiter {

enum class RateAction : std::uint8_t { login, setup, factory_reset };

// 10, 5 and 3 attempts per window.
std::uint32_t limit_of(RateAction action) noexcept;

class RateLimiter {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  static constexpr std::chrono::seconds kWindow{60};
  static constexpr std::size_t kPruneAbove = 1024;

  // The steady clock unless a test gives its own.
  explicit RateLimiter(Clock clock = {});

  // Records one attempt: true when admitted, false when the key has used up
  // its window (a refusal is not counted and does not move the window).
  bool try_acquire(RateAction action, std::string_view address);
  // Time left in the key's window; 60 s when there is none (or it is over,
  // or exactly nothing is left).
  std::chrono::nanoseconds retry_after(RateAction action, std::string_view address) const;
  std::size_t size() const;

 private:
  struct Key {
    RateAction action;
    std::string address;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    std::size_t seed;
    std::size_t operator()(const Key& k) const noexcept;
  };
  struct AttemptWindow {
    std::chrono::steady_clock::time_point start;
    std::uint32_t count = 0;
  };

  // Drops every window that began 60 s or more before now; lock held.
  void prune_attempts(std::chrono::steady_clock::time_point now);

  Clock clock_;
  mutable std::mutex mutex_;
  std::unordered_map<Key, AttemptWindow, KeyHash> windows_;
};

// The routes' guard: the address ("-" when unknown) takes one attempt; a
// refusal logs WARN and gives auth.rate_limited "Too many attempts from this
// address; try again in {n} seconds" (n whole seconds left, at least 1).
tl::expected<void, ApiError> enforce_rate_limit(RateLimiter& limiter, RateAction action,
                                                const std::optional<std::string>& address);

}  // namespace server_core::auth::limiter
