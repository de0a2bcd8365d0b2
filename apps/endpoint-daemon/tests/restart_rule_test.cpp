// The audio thread's restart rule, with times the test chooses.

#include <gtest/gtest.h>

#include "net/restart_rule.hpp"

namespace {

using endpoint_daemon::net::RestartRule;
using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(EndpointRestartRule, ThirdQuickPanicEndsTheProcess) {
  struct Panic {
    milliseconds after_start;  // how long the loop ran before this panic
    bool allowed;
  };
  struct Row {
    const char* name;
    std::vector<Panic> panics;
  };
  const Row rows[] = {
      {"first at any time, then 5 s and 9 s", {{seconds(3600), true}, {seconds(5), true}, {seconds(9), false}}},
      {"three quick ones from the start", {{seconds(0), true}, {seconds(0), true}, {seconds(0), false}}},
      {"a long run between starts afresh",
       {{seconds(1), true}, {seconds(1), true}, {seconds(10), true}, {seconds(9), true}, {seconds(1), false}}},
      {"just under the limit counts on", {{seconds(1), true}, {milliseconds(9999), true}, {milliseconds(9999), false}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RestartRule rule;
    RestartRule::Clock::time_point started{};
    for (const Panic& p : row.panics) {
      const auto now = started + p.after_start;
      EXPECT_EQ(rule.allow(started, now), p.allowed);
      started = now;  // rebuilt and run again at once
    }
  }
}

}  // namespace
