/*
 * Checks the shutdown request and how its outcome is reported. One runner records the command, the
 * other replays a scripted result, so the machine is not shut down. Any nonzero exit code and a
 * failure to start give different error keys, each followed by details after a "|".
 */
#include "corvantique_client_lib/power/power_off.hpp"

#include <gtest/gtest.h>

namespace {

using namespace corvantique_client_lib;

// Answers as scripted and remembers what it was asked.
class ScriptedRunner final : public lib::ProgramRunner {
 public:
  explicit ScriptedRunner(tl::expected<std::optional<unsigned>, std::string> answer) : answer_(std::move(answer)) {}
  tl::expected<std::optional<unsigned>, std::string> run(const lib::ProgramRequest& r) override {
    // Keeps a copy of each request so that a test can count the attempts afterwards.
    asked.push_back(r);
    return answer_;
  }
  std::vector<lib::ProgramRequest> asked;

 private:
  tl::expected<std::optional<unsigned>, std::string> answer_;
};

TEST(PowerOff, StandInRecordsTheCommandLineAndAnswersNull) {
  lib::RecordingRunner runner;
  ASSERT_TRUE(power::power_off(runner).has_value());
  const auto asked = runner.requests();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].command_line(), "C:\\Windows\\System32\\shutdown.exe /s /t 3");
  // Waiting is needed because the exit code decides between success and failure.
  EXPECT_TRUE(asked[0].wait);
}

TEST(PowerOff, FailuresOfTheShutdownProgram) {
  struct Case {
    // The error side means the program did not start; a value carries its exit code.
    tl::expected<std::optional<unsigned>, std::string> answer;
    std::string expected;  // "" = success
  };
  // The value 4294967295 is the largest 32-bit unsigned number and must be printed as such, not as
  // -1.
  const Case cases[] = {
      {std::optional<unsigned>{0u}, ""},
      {std::optional<unsigned>{5u}, "power.exited|shutdown ExitStatus(ExitStatus(5))"},
      {std::optional<unsigned>{1190u}, "power.exited|shutdown ExitStatus(ExitStatus(1190))"},
      {std::optional<unsigned>{4294967295u}, "power.exited|shutdown ExitStatus(ExitStatus(4294967295))"},
      {tl::unexpected(std::string("Access is denied.")), "power.start_failed|shutdown (Access is denied.)"},
  };
  for (const auto& c : cases) {
    // A new runner per case keeps the request count below at one.
    ScriptedRunner runner(c.answer);
    auto done = power::power_off(runner);
    if (c.expected.empty()) {
      EXPECT_TRUE(done.has_value());
    } else {
      ASSERT_FALSE(done);
      EXPECT_EQ(done.error(), c.expected);
    }
    // Asked once, never again after a failure.
    EXPECT_EQ(runner.asked.size(), 1u);
  }
}

}  // namespace
