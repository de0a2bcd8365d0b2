#pragma once

// endpoint.json: how a controller finds the daemon. One compact object with
// port, secret, endpointId and pid in that order, no final line feed.

#include <cstdint>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace protocol::endpoint {

struct Rendezvous {
  std::uint16_t port = 0;  // on 127.0.0.1
  std::string secret;      // this run's; the controller sends it in auth
  std::string endpoint_id;
  std::uint32_t pid = 0;
  friend bool operator==(const Rendezvous&, const Rendezvous&) = default;
};

std::string rendezvous_json(const Rendezvous& r);

// The strict reader's rules; the failure is the reader's message.
tl::expected<Rendezvous, std::string> parse_rendezvous(std::string_view json);

}  // namespace protocol::endpoint
