/*
 * Builds a configuration from an in-memory table of variables and checks the values or the error
 * texts that come out. The lookup handed to Config::from_lookup answers from a map, so the tests
 * neither read nor change the process environment. Accepted and refused values sit in tables that
 * pass through that same helper, and a variable left out of the map counts as unset. Socket
 * addresses are also parsed directly, to test how they are classified.
 */
#include "server_core/config.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <map>

using server_core::config::Config;
using server_core::config::ConfigError;

namespace {

// The lambda owns a copy of the map, so it does not depend on the caller's temporary. A name that
// is missing gives nullopt, while one set to "" gives an empty string; the two lead to different
// results for several variables.
auto from(std::map<std::string, std::string> env) {
  return Config::from_lookup([env](std::string_view name) -> std::optional<std::string> {
    auto it = env.find(std::string(name));
    if (it == env.end()) return std::nullopt;
    return it->second;
  });
}

}  // namespace

// The sizes and times are in base units: 2592000 s is 30 days, 65536 bytes is 64 KiB and
// 1073741824 bytes is 1024 MiB.
TEST(Config, DefaultsWithNothingSet) {
  auto c = from({});
  ASSERT_TRUE(c);
  EXPECT_EQ(c->bind.to_string(), "127.0.0.1:22050");
  EXPECT_EQ(c->data_dir, "data");
  EXPECT_EQ(c->session_ttl_secs, 2592000);
  EXPECT_EQ(c->max_body_bytes, 65536u);
  EXPECT_EQ(c->transcode_cache_bytes, 1073741824u);
  EXPECT_FALSE(c->scanner);
  EXPECT_TRUE(c->discovery);
}

TEST(Config, AcceptedValues) {
  struct Case {
    const char* var;
    const char* value;
    // The fields under test differ in type, so each row brings its own check instead of an
    // expected value.
    std::function<void(const Config&)> check;
  };
  // Days become seconds (7 * 86400 = 604800) and megabytes become bytes (2 * 1048576 = 2097152); a
  // cache size too large for 64 bits stops at the maximum instead of wrapping. The discovery
  // switch is trimmed, no-break space included, and read without regard to case, and a blank one
  // leaves it on. A blank scanner counts as none, but any other keeps its spaces. An empty data
  // folder stays empty and does not fall back to "data".
  const Case cases[] = {
      {"CORVANTIQUE_SESSION_TTL_DAYS", "365", [](const Config& c) { EXPECT_EQ(c.session_ttl_secs, 31536000); }},
      {"CORVANTIQUE_SESSION_TTL_DAYS", "1", [](const Config& c) { EXPECT_EQ(c.session_ttl_secs, 86400); }},
      {"CORVANTIQUE_SESSION_TTL_DAYS", "+7", [](const Config& c) { EXPECT_EQ(c.session_ttl_secs, 604800); }},
      {"CORVANTIQUE_TRANSCODE_CACHE_MB", "0", [](const Config& c) { EXPECT_EQ(c.transcode_cache_bytes, 0u); }},
      {"CORVANTIQUE_TRANSCODE_CACHE_MB", "+2", [](const Config& c) { EXPECT_EQ(c.transcode_cache_bytes, 2097152u); }},
      {"CORVANTIQUE_TRANSCODE_CACHE_MB", "18446744073709551615",
       [](const Config& c) { EXPECT_EQ(c.transcode_cache_bytes, std::numeric_limits<std::uint64_t>::max()); }},
      {"CORVANTIQUE_DISCOVERY", "  OFF ", [](const Config& c) { EXPECT_FALSE(c.discovery); }},
      {"CORVANTIQUE_DISCOVERY", "False", [](const Config& c) { EXPECT_FALSE(c.discovery); }},
      {"CORVANTIQUE_DISCOVERY", "0", [](const Config& c) { EXPECT_FALSE(c.discovery); }},
      {"CORVANTIQUE_DISCOVERY", "\xC2\xA0no\t", [](const Config& c) { EXPECT_FALSE(c.discovery); }},
      {"CORVANTIQUE_DISCOVERY", " ON ", [](const Config& c) { EXPECT_TRUE(c.discovery); }},
      {"CORVANTIQUE_DISCOVERY", "", [](const Config& c) { EXPECT_TRUE(c.discovery); }},
      {"CORVANTIQUE_DISCOVERY", "   ", [](const Config& c) { EXPECT_TRUE(c.discovery); }},
      {"CORVANTIQUE_SCANNER", "   ", [](const Config& c) { EXPECT_FALSE(c.scanner); }},
      {"CORVANTIQUE_SCANNER", " auto ", [](const Config& c) { EXPECT_EQ(c.scanner, " auto "); }},
      {"CORVANTIQUE_BIND", "[::1]:8080", [](const Config& c) { EXPECT_EQ(c.bind.to_string(), "[::1]:8080"); }},
      {"CORVANTIQUE_BIND", "0.0.0.0:22050", [](const Config& c) { EXPECT_TRUE(c.bind.is_unspecified()); }},
      {"CORVANTIQUE_DATA_DIR", "", [](const Config& c) { EXPECT_EQ(c.data_dir, ""); }},
      // Not UTF-8: as if unset.
      {"CORVANTIQUE_BIND", "\xFF", [](const Config& c) { EXPECT_EQ(c.bind.to_string(), "127.0.0.1:22050"); }},
      {"CORVANTIQUE_SESSION_TTL_DAYS", "\xC3", [](const Config& c) { EXPECT_EQ(c.session_ttl_secs, 2592000); }},
  };
  for (const auto& c : cases) {
    // One variable is set per row, so the others take their defaults and cannot cause the failure.
    auto r = from({{c.var, c.value}});
    ASSERT_TRUE(r) << c.var << "=" << c.value << ": " << r.error().text();
    c.check(*r);
  }
}

TEST(Config, RefusedValuesWithTheirTexts) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string text;
    // Left empty where the debug form is not compared.
    std::string debug;
  };
  const std::string ttl = "CORVANTIQUE_SESSION_TTL_DAYS";
  // The start of the range message; each case appends the lifetime in seconds, not the days that
  // were set.
  const std::string range_msg = "сессия должна жить от 1 минуты до года, получено ";
  // The range is checked after conversion: 366 days is 31622400 s, just over a year, and -1 gives
  // -86400. A product too big for 64 bits is held at 9223372036854775807, so it is refused as out
  // of range and does not wrap into an accepted value. Numbers are not trimmed, unlike the
  // discovery switch, so " 7" is no number. The cache size is unsigned: -1 and
  // 18446744073709551616, one past the maximum, fail as numbers. In the debug form quotes and
  // backslashes are escaped.
  const Case cases[] = {
      {{{"CORVANTIQUE_BIND", "localhost:22050"}},
       "CORVANTIQUE_BIND: invalid socket address syntax",
       "Address(AddrParseError(Socket))"},
      {{{"CORVANTIQUE_BIND", ""}},
       "CORVANTIQUE_BIND: invalid socket address syntax",
       "Address(AddrParseError(Socket))"},
      {{{"CORVANTIQUE_BIND", " 127.0.0.1:1"}},
       "CORVANTIQUE_BIND: invalid socket address syntax",
       "Address(AddrParseError(Socket))"},
      {{{"CORVANTIQUE_BIND", "127.0.0.1:65536"}},
       "CORVANTIQUE_BIND: invalid socket address syntax",
       "Address(AddrParseError(Socket))"},
      {{{"CORVANTIQUE_BIND", "::1:80"}},
       "CORVANTIQUE_BIND: invalid socket address syntax",
       "Address(AddrParseError(Socket))"},
      {{{ttl, "366"}},
       ttl + ": " + range_msg + "31622400 с",
       "Range { variable: \"CORVANTIQUE_SESSION_TTL_DAYS\", message: \"" + range_msg + "31622400 с\" }"},
      {{{ttl, "0"}}, ttl + ": " + range_msg + "0 с", ""},
      {{{ttl, "-1"}}, ttl + ": " + range_msg + "-86400 с", ""},
      {{{ttl, "999999999999999999"}}, ttl + ": " + range_msg + "9223372036854775807 с", ""},
      {{{ttl, " 7"}},
       ttl + ": ожидалось целое число, получено  7",
       "Number { variable: \"CORVANTIQUE_SESSION_TTL_DAYS\", value: \" 7\" }"},
      {{{ttl, "7d"}}, ttl + ": ожидалось целое число, получено 7d", ""},
      // A switch spelt neither way stops the start instead of passing for on.
      {{{"CORVANTIQUE_DISCOVERY", "nein"}},
       "CORVANTIQUE_DISCOVERY: получено nein",
       "Range { variable: \"CORVANTIQUE_DISCOVERY\", message: \"получено nein\" }"},
      {{{ttl, ""}}, ttl + ": ожидалось целое число, получено ", ""},
      {{{"CORVANTIQUE_TRANSCODE_CACHE_MB", "-1"}},
       "CORVANTIQUE_TRANSCODE_CACHE_MB: ожидалось целое число, получено -1",
       "Number { variable: \"CORVANTIQUE_TRANSCODE_CACHE_MB\", value: \"-1\" }"},
      {{{"CORVANTIQUE_TRANSCODE_CACHE_MB", "18446744073709551616"}},
       "CORVANTIQUE_TRANSCODE_CACHE_MB: ожидалось целое число, получено 18446744073709551616",
       ""},
      // The first failure wins: the bind is read before the lifetime.
      {{{"CORVANTIQUE_BIND", "nope"}, {ttl, "0"}}, "CORVANTIQUE_BIND: invalid socket address syntax", ""},
      {{{ttl, "x\"\\"}},
       ttl + ": ожидалось целое число, получено x\"\\",
       "Number { variable: \"CORVANTIQUE_SESSION_TTL_DAYS\", value: \"x\\\"\\\\\" }"},
  };
  for (const auto& c : cases) {
    auto r = from(c.env);
    // The expected text names the case, since a value wrongly accepted has no error to print.
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().text(), c.text);
    if (!c.debug.empty()) {
      EXPECT_EQ(r.error().debug(), c.debug);
    }
  }
}

TEST(Config, LoopbackAndUnspecified) {
  using server_core::config::SocketAddress;
  struct Case {
    const char* text;
    bool loopback;
    bool unspecified;
  };
  const Case cases[] = {
      {"127.0.0.1:1", true, false},           {"127.9.9.9:1", true, false}, {"[::1]:1", true, false},
      {"[::ffff:127.0.0.1]:1", false, false}, {"0.0.0.0:1", false, true},   {"[::]:1", false, true},
      {"192.168.1.20:8080", false, false},
  };
  for (const auto& c : cases) {
    // The text needs a port, and an IPv6 address needs brackets to keep its colons apart from the
    // port's.
    auto a = SocketAddress::parse(c.text);
    ASSERT_TRUE(a) << c.text;
    EXPECT_EQ(a->is_loopback(), c.loopback) << c.text;
    EXPECT_EQ(a->is_unspecified(), c.unspecified) << c.text;
  }
}
