/*
 * Checks that forward_error hands a failure on from one expected to another with a different value
 * type. The helpers cover an error that converts on the way and one that can only be moved.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "shared_types/expected.hpp"

namespace {

struct Wider {
  std::string text;
  // Being implicit, this lets a std::string error become a Wider.
  Wider(std::string t) : text(std::move(t)) {}  // NOLINT: converting on purpose
};

tl::expected<int, std::string> parse(bool ok) {
  if (!ok) return tl::unexpected(std::string("bad digit"));
  return 7;
}

// Another value type, and an error type the failure converts into.
tl::expected<std::string, Wider> describe(bool ok) {
  auto n = parse(ok);
  if (!n) return shared_types::forward_error(n);
  return std::to_string(*n);
}

tl::expected<void, std::unique_ptr<int>> fail_with(int code) { return tl::unexpected(std::make_unique<int>(code)); }

// The source is a named variable here, so the unique_ptr has to be moved out of it; a copy would
// not compile.
tl::expected<int, std::unique_ptr<int>> relay_move_only(int code) {
  auto r = fail_with(code);
  if (!r) return shared_types::forward_error(r);
  return 0;
}

}  // namespace

TEST(ForwardError, CarriesTheFailureUnchangedIntoAnotherResult) {
  auto failed = describe(false);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text, "bad digit");

  auto passed = describe(true);
  ASSERT_TRUE(passed);
  EXPECT_EQ(*passed, "7");
}

TEST(ForwardError, MovesErrorsThatCannotBeCopied) {
  auto r = relay_move_only(42);
  ASSERT_FALSE(r);
  ASSERT_NE(r.error(), nullptr);
  EXPECT_EQ(*r.error(), 42);

  // The same with a temporary as the source, and with double in place of void.
  auto from_temporary = []() -> tl::expected<double, std::unique_ptr<int>> {
    return shared_types::forward_error(fail_with(5));
  }();
  ASSERT_FALSE(from_temporary);
  EXPECT_EQ(*from_temporary.error(), 5);
}
