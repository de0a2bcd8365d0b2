/*
 * Checks how a server URL is split into host and port, and which URLs are refused as not pointing
 * at this PC. Each row of the table runs as its own parameterized test. The parsed result is
 * compared as a whole optional, so a row fixes both the decision and the exact host text and port.
 */
#include "corvantique_client_lib/server/parse_host_port.hpp"

#include <gtest/gtest.h>

namespace {

using corvantique_client_lib::server::LocalAddress;
using corvantique_client_lib::server::parse_host_port;

struct Case {
  const char* url;
  // nullopt means the URL must be refused; there is no separate error to compare.
  std::optional<LocalAddress> expected;
};

class ParseHostPort : public testing::TestWithParam<Case> {};

TEST_P(ParseHostPort, DecidesWhetherTheAddressIsThisPc) {
  const Case& c = GetParam();
  // The URL is streamed into the failure message because the test name carries only an index.
  EXPECT_EQ(parse_host_port(c.url), c.expected) << c.url;
}

const Case kCases[] = {
    // local
    {"http://127.0.0.1:22050", LocalAddress{"127.0.0.1", 22050}},
    {"  http://LOCALHOST/  ", LocalAddress{"localhost", 22050}},
    {"\u00a0http://localhost:8080\u2003", LocalAddress{"localhost", 8080}},
    {"http://localhost:+8080", LocalAddress{"localhost", 8080}},
    {"http://localhost:008080", LocalAddress{"localhost", 8080}},
    {"http://127.0.0.1:0", LocalAddress{"127.0.0.1", 0}},
    {"http://127.0.0.1:65535", LocalAddress{"127.0.0.1", 65535}},
    {"http://127.1", LocalAddress{"127.1", 22050}},
    {"http://127.0.0.2:9000/api/v1?x=1#y", LocalAddress{"127.0.0.2", 9000}},
    {"http://localhost?x", LocalAddress{"localhost", 22050}},
    {"http://localhost#frag", LocalAddress{"localhost", 22050}},
    {"http://127...:1", LocalAddress{"127...", 1}},
    // not local
    {"https://localhost:22050", std::nullopt},
    {"HTTP://localhost", std::nullopt},
    {"http:/", std::nullopt},
    {"", std::nullopt},
    {"localhost:22050", std::nullopt},
    {"http://localhost:65536", std::nullopt},
    {"http://localhost:99999999999", std::nullopt},
    {"http://localhost:", std::nullopt},
    {"http://localhost:+", std::nullopt},
    {"http://localhost:-", std::nullopt},
    {"http://localhost:-1", std::nullopt},
    {"http://localhost:80a", std::nullopt},
    {"http://localhost:++80", std::nullopt},
    {"http://[::1]:22050", std::nullopt},
    {"http://[::1]", std::nullopt},
    {"http://0.0.0.0:22050", std::nullopt},
    {"http://192.168.1.20:22050", std::nullopt},
    {"http://127.:22050", std::nullopt},
    {"http://127.", std::nullopt},
    {"http://127.0.0.1a", std::nullopt},
    {"http://user@localhost:22050", std::nullopt},
    {"http://localhost.:22050", std::nullopt},
    {"http://:22050", std::nullopt},
    {"http://", std::nullopt},
    {"http://localhost.example.com", std::nullopt},
    {"http://128.0.0.1", std::nullopt},
};

// Indexes count from zero, so inserting a row renumbers the later tests.
INSTANTIATE_TEST_SUITE_P(Addresses, ParseHostPort, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) { return "case" + std::to_string(info.index); });

}  // namespace
