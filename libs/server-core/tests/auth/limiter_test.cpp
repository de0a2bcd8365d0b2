// Attempt windows per address and route, on a clock the test moves.

#include "server_core/auth/limiter.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace std::chrono_literals;
using server_core::auth::limiter::enforce_rate_limit;
using server_core::auth::limiter::RateAction;
using server_core::auth::limiter::RateLimiter;

namespace {

// A clock that moves only when a test changes now. The function it hands out holds a pointer to
// this object and reads now on each call, so the clock must outlive the limiter; the tests declare
// it first for that reason.
struct FakeClock {
  std::chrono::steady_clock::time_point now{std::chrono::hours(1000)};
  RateLimiter::Clock clock() {
    return [this] { return now; };
  }
};

// Makes one attempt and returns "ok" or the code and message of the refusal. An "ok" uses up one
// attempt of the window, so calls to this helper count towards the limit.
std::string refusal(RateLimiter& l, RateAction a, std::optional<std::string> address) {
  auto r = enforce_rate_limit(l, a, address);
  if (r) return "ok";
  EXPECT_FALSE(r.error().details);
  // The wait of the message, again as Retry-After.
  const auto& m = r.error().message;
  // Takes the first run of digits up to the next space: "try again in 59 seconds" gives "59",
  // which the header must repeat exactly.
  const auto digits = m.find_first_of("0123456789");
  const std::string secs = digits == std::string::npos ? "" : m.substr(digits, m.find(' ', digits) - digits);
  EXPECT_EQ(r.error().header, std::make_optional(std::make_pair(std::string("Retry-After"), secs))) << m;
  return r.error().code.text() + " " + r.error().message;
}

}  // namespace

// Within one window of 60 s an address gets 10 logins, 5 setups and 3 factory resets.
TEST(RateLimiter, LimitsPerActionInAFixedWindow) {
  FakeClock t;
  RateLimiter l(t.clock());
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(l.try_acquire(RateAction::login, "10.0.0.1")) << i;
  EXPECT_FALSE(l.try_acquire(RateAction::login, "10.0.0.1"));
  // Other actions and other addresses keep their own counts.
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(l.try_acquire(RateAction::setup, "10.0.0.1")) << i;
  EXPECT_FALSE(l.try_acquire(RateAction::setup, "10.0.0.1"));
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(l.try_acquire(RateAction::factory_reset, "10.0.0.1")) << i;
  EXPECT_FALSE(l.try_acquire(RateAction::factory_reset, "10.0.0.1"));
  EXPECT_TRUE(l.try_acquire(RateAction::login, "10.0.0.2"));
  EXPECT_TRUE(l.try_acquire(RateAction::login, "::ffff:10.0.0.1"));

  // Refusals do not move the window: it ends 60 s after the first attempt.
  t.now += 59s;
  // Refused at 59 s and at 59.999 s, admitted at exactly 60 s.
  EXPECT_FALSE(l.try_acquire(RateAction::login, "10.0.0.1"));
  t.now += 999ms;
  EXPECT_FALSE(l.try_acquire(RateAction::login, "10.0.0.1"));
  t.now += 1ms;
  // This attempt opens a new window and is its first, so nine more fit before the eleventh is
  // refused.
  EXPECT_TRUE(l.try_acquire(RateAction::login, "10.0.0.1"));
  for (int i = 0; i < 9; ++i) EXPECT_TRUE(l.try_acquire(RateAction::login, "10.0.0.1")) << i;
  EXPECT_FALSE(l.try_acquire(RateAction::login, "10.0.0.1"));
}

// The message rounds the remaining time down but never below one second: 59.7 s reads as 59, while
// 0.7 s and 0.4 s would both give 0 and are raised to 1.
TEST(RateLimiter, WaitIsTheWholeSecondsLeftAtLeastOne) {
  FakeClock t;
  RateLimiter l(t.clock());
  for (int i = 0; i < 10; ++i) ASSERT_EQ(refusal(l, RateAction::login, "10.0.0.1"), "ok");
  const std::string pre = "auth.rate_limited Too many attempts from this address; try again in ";
  t.now += 300ms;  // 59.7 s left
  EXPECT_EQ(refusal(l, RateAction::login, "10.0.0.1"), pre + "59 seconds");
  t.now += 59s;  // 0.7 s left
  EXPECT_EQ(refusal(l, RateAction::login, "10.0.0.1"), pre + "1 seconds");
  t.now += 300ms;  // 0.4 s left
  EXPECT_EQ(refusal(l, RateAction::login, "10.0.0.1"), pre + "1 seconds");
  // retry_after itself is not rounded, and for an address without attempts it answers with the
  // full window.
  EXPECT_EQ(l.retry_after(RateAction::login, "10.0.0.1"), 400ms);
  EXPECT_EQ(l.retry_after(RateAction::login, "10.0.0.9"), 60s);
}

TEST(RateLimiter, UnknownAddressesShareOneKey) {
  FakeClock t;
  RateLimiter l(t.clock());
  for (int i = 0; i < 3; ++i) EXPECT_EQ(refusal(l, RateAction::factory_reset, std::nullopt), "ok");
  EXPECT_NE(refusal(l, RateAction::factory_reset, std::nullopt), "ok");
  // A missing address is counted under the text "-", so that literal text meets the window the
  // three calls above have filled.
  EXPECT_NE(refusal(l, RateAction::factory_reset, std::string("-")), "ok");
}

TEST(RateLimiter, StaleWindowsArePrunedOnlyPastTheThreshold) {
  FakeClock t;
  RateLimiter l(t.clock());
  // The keys need only be distinct, not real addresses; each opens a window of its own.
  for (int i = 0; i < 1025; ++i) l.try_acquire(RateAction::login, "10.1." + std::to_string(i));
  t.now += 30s;
  l.try_acquire(RateAction::login, "10.2.0.0");
  EXPECT_EQ(l.size(), 1026u);  // over the threshold, but nothing is 60 s old yet
  t.now += 30s;
  // The first 1025 entries are now 60 s old and are dropped during this attempt.
  l.try_acquire(RateAction::login, "10.2.0.1");
  EXPECT_EQ(l.size(), 2u);  // the 30-second-old entry and the new one
  for (int i = 0; i < 10; ++i) l.try_acquire(RateAction::login, "10.3." + std::to_string(i));
  // All twelve entries are now stale, one at 90 s and eleven at 60 s, but so few do not start the
  // pruning. The next attempt just adds the thirteenth.
  t.now += 60s;
  l.try_acquire(RateAction::login, "10.4.0.0");
  EXPECT_EQ(l.size(), 13u);  // below the threshold stale entries stay
}
