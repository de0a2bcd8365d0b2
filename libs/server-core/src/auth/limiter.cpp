/*
 * Counts attempts per action and client address in fixed windows and refuses those above the
 * action's limit. enforce_rate_limit asks try_acquire for a place and, when refused, asks
 * retry_after how long to wait and packs that into the error. Both take the same mutex, but
 * separately, so a window may change between the two calls.
 */
#include "server_core/auth/limiter.hpp"

#include "shared_types/log.hpp"

#include <fmt/core.h>
#include <openssl/rand.h>

#include <algorithm>

namespace server_core::auth::limiter {
namespace {

std::size_t random_seed() {
  std::size_t seed = 0;
  // If RAND_bytes fails, the clock serves instead: the seed affects only how keys spread over the
  // buckets, not which attempts are let through.
  if (RAND_bytes(reinterpret_cast<unsigned char*>(&seed), sizeof seed) != 1)
    seed = static_cast<std::size_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  return seed;
}

}  // namespace

std::uint32_t limit_of(RateAction action) noexcept {
  switch (action) {
    case RateAction::login: return 10;
    case RateAction::setup: return 5;
    case RateAction::factory_reset: return 3;
  }
  return 0;
}

std::size_t RateLimiter::KeyHash::operator()(const Key& k) const noexcept {
  std::size_t h = std::hash<std::string>{}(k.address) ^ seed;
  h ^= static_cast<std::size_t>(k.action) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
  return h;
}

RateLimiter::RateLimiter(Clock clock)
    : clock_(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); })),
      windows_(16, KeyHash{random_seed()}) {}

void RateLimiter::prune_attempts(std::chrono::steady_clock::time_point now) {
  for (auto it = windows_.begin(); it != windows_.end();) {
    if (now - it->second.start >= kWindow)
      it = windows_.erase(it);
    else
      ++it;
  }
}

bool RateLimiter::try_acquire(RateAction action, std::string_view address) {
  const std::uint32_t limit = limit_of(action);
  const auto now = clock_();
  std::lock_guard lock(mutex_);
  // Pruning walks the whole map, so it is done only once the map has grown past kPruneAbove.
  if (windows_.size() > kPruneAbove) prune_attempts(now);
  auto [it, inserted] = windows_.try_emplace(Key{action, std::string(address)}, AttemptWindow{now, 1});
  // The new window already counts this attempt as 1. For login, with its limit of 10, attempts 2
  // to 10 raise the count and the 11th is refused.
  if (inserted) return true;
  AttemptWindow& w = it->second;
  if (std::chrono::duration_cast<std::chrono::seconds>(now - w.start) >= kWindow) {
    w = AttemptWindow{now, 1};
    return true;
  }
  // A refusal changes neither count nor start, so further tries do not lengthen the wait.
  if (w.count >= limit) return false;
  ++w.count;
  return true;
}

std::chrono::nanoseconds RateLimiter::retry_after(RateAction action, std::string_view address) const {
  const auto now = clock_();
  std::lock_guard lock(mutex_);
  auto it = windows_.find(Key{action, std::string(address)});
  // Possible even right after a refusal, if another thread has pruned the window in between.
  if (it == windows_.end()) return kWindow;
  const auto elapsed = now - it->second.start;
  if (elapsed > kWindow) return kWindow;
  const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(kWindow - elapsed);
  return left.count() == 0 ? std::chrono::nanoseconds(kWindow) : left;
}

std::size_t RateLimiter::size() const {
  std::lock_guard lock(mutex_);
  return windows_.size();
}

tl::expected<void, ApiError> enforce_rate_limit(RateLimiter& limiter, RateAction action,
                                                const std::optional<std::string>& address) {
  // Requests without a known address share the one key "-", and so one window per action.
  const std::string key = address ? *address : std::string("-");
  if (limiter.try_acquire(action, key)) return {};
  // The cast drops fractions: 0.4 s left becomes 0, which is raised to 1 so that the client is
  // never told to wait 0 seconds.
  const auto secs = std::max<std::int64_t>(
      1, std::chrono::duration_cast<std::chrono::seconds>(limiter.retry_after(action, key)).count());
  shared_types::log::warn("server_core::auth::service", "обращений к ручке чаще, чем позволяет предел",
                          {{"address", key}, {"wait", secs}});
  return tl::unexpected(
      ApiError("auth.rate_limited", fmt::format("Too many attempts from this address; try again in {} seconds", secs))
          .with_retry_after(secs));
}

}  // namespace server_core::auth::limiter
