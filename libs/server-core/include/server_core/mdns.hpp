#pragma once

// The DNS-SD announcement of the server over multicast DNS, through the
// system's mDNS responder (avahi-daemon).

#include "server_core/config.hpp"

#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace server_core::main {

inline constexpr std::string_view kServiceType = "_corvantique._tcp.local.";
inline constexpr std::string_view kHostName = "corvantique.local.";

// A registered announcement; stop() (or destruction) tells the responder to
// withdraw it without waiting for the confirmation.
class Announcement {
 public:
  virtual ~Announcement() = default;
  virtual void stop() = 0;
};

struct Skipped {};
struct Failed {
  std::string reason;  // "описание сервиса: …", "mDNS-демон: …" or "анонс сервиса: …"
};
using MdnsOutcome = std::variant<std::unique_ptr<Announcement>, Skipped, Failed>;

// What would be announced for a listen address: "Corvantique@<port>" and the
// address list (empty means skipped). A loopback address gives nothing; the
// unspecified address gives the IPv4 addresses of the interfaces that are
// up, except 127.x; any other address itself alone.
struct ServiceDescription {
  std::string instance_name;
  std::uint16_t port = 0;
  std::vector<std::string> addresses;
  std::vector<std::string> txt;  // "api=v1", "version=0.2.1", "transport=http"
};
ServiceDescription describe_service(const config::SocketAddress& address, std::string_view api_version,
                                    std::string_view version);

// The interfaces' IPv4 addresses that are up and not 127.x.
std::vector<std::string> interface_addresses_v4();

// Announces the service for that listen address (its port is the one the
// listener got). Never fails the caller: the outcome says what happened.
MdnsOutcome mdns_service_info(const config::SocketAddress& address, std::string_view api_version,
                              std::string_view version);

}  // namespace server_core::main
