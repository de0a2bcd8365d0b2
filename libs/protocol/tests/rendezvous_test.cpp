/*
 * Round-trips a Rendezvous through its JSON text, pinning key order and spacing, and checks that
 * damaged or out-of-range text is refused.
 */
#include <gtest/gtest.h>

#include "protocol/endpoint/rendezvous.hpp"

namespace {

using namespace protocol::endpoint;

TEST(ProtocolRendezvous, ExactTextAndBack) {
  const Rendezvous r{54321, "0123456789abcdef0123456789abcdef", "ep_1f", 4242};
  const std::string json = rendezvous_json(r);
  EXPECT_EQ(json, R"({"port":54321,"secret":"0123456789abcdef0123456789abcdef","endpointId":"ep_1f","pid":4242})");
  EXPECT_EQ(parse_rendezvous(json), r);
  // A half-written file does not read.
  EXPECT_FALSE(parse_rendezvous(json.substr(0, json.size() / 2)));
  // 65536 is one past the largest 16-bit port; the other members are well formed.
  EXPECT_FALSE(parse_rendezvous(R"({"port":65536,"secret":"s","endpointId":"e","pid":1})"));
}

}  // namespace
