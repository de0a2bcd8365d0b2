/*
 * Announces the server on the local network through the Avahi daemon. The listening address is
 * first turned into a plain description, which is then checked, registered with Avahi as a service
 * plus its address records, and committed. On success the poll and client pass to an announcement
 * object, and stopping or destroying it withdraws the records. Until that handover each failure
 * path frees what has been built so far and reports the reason.
 */
#include "server_core/mdns.hpp"

#include "platform/address.hpp"

// Avahi is the interface of Linux's own mDNS responder: the announcement
// itself stays Linux's; a Windows build needs an announcer of its own.
#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/address.h>
#include <avahi-common/domain.h>
#include <avahi-common/error.h>
#include <avahi-common/thread-watch.h>

#include <fmt/core.h>

namespace server_core::main {
namespace {

// Avahi wants the type and host without the trailing ".local.".
constexpr const char* kAvahiType = "_corvantique._tcp";
constexpr const char* kAvahiHost = "corvantique.local";

// Sole owner of the poll and the client. Copying is deleted because two owners would free the same
// pointers twice.
class AvahiAnnouncement final : public Announcement {
 public:
  AvahiAnnouncement(AvahiThreadedPoll* poll, AvahiClient* client) : poll_(poll), client_(client) {}
  ~AvahiAnnouncement() override { stop(); }
  AvahiAnnouncement(const AvahiAnnouncement&) = delete;
  AvahiAnnouncement& operator=(const AvahiAnnouncement&) = delete;

  void stop() override {
    // A null poll_ marks the announcement as stopped, so the destructor does nothing after an
    // explicit stop().
    if (!poll_) return;
    // The order matters: the thread stops first so that it no longer uses the client, and the
    // client is freed before the poll its watches are registered with.
    avahi_threaded_poll_stop(poll_);
    // Freeing the client frees its entry groups, which withdraws them.
    if (client_) avahi_client_free(client_);
    avahi_threaded_poll_free(poll_);
    poll_ = nullptr;
    client_ = nullptr;
  }

 private:
  AvahiThreadedPoll* poll_;
  AvahiClient* client_;
};

// State changes are not acted on; the reported outcome rests on the return codes of the set-up
// calls alone.
void on_client(AvahiClient*, AvahiClientState, void*) {}
void on_group(AvahiEntryGroup*, AvahiEntryGroupState, void*) {}

}  // namespace

std::vector<std::string> interface_addresses_v4() {
  std::vector<std::string> out;
  for (const auto& address : platform::net::interface_addresses_v4()) out.push_back(platform::net::text_of(address));
  return out;
}

ServiceDescription describe_service(const config::SocketAddress& address, std::string_view api_version,
                                    std::string_view version) {
  ServiceDescription d;
  d.port = address.port;
  // The port keeps instances on one host apart: port 8080 gives Corvantique@8080.
  d.instance_name = fmt::format("Corvantique@{}", address.port);
  // mdns_service_info reads these by index 0 to 2, so a change in count or order has to be made
  // there too.
  d.txt = {fmt::format("api={}", api_version), fmt::format("version={}", version), "transport=http"};
  if (address.is_loopback()) return d;
  if (address.is_unspecified())
    d.addresses = interface_addresses_v4();
  else
    d.addresses = {address.ip_text()};
  return d;
}

MdnsOutcome mdns_service_info(const config::SocketAddress& address, std::string_view api_version,
                              std::string_view version) {
  ServiceDescription d = describe_service(address, api_version, version);
  if (d.addresses.empty()) return Skipped{};

  if (!avahi_is_valid_service_name(d.instance_name.c_str()) || !avahi_is_valid_service_type_strict(kAvahiType) ||
      !avahi_is_valid_domain_name(kAvahiHost))
    return Failed{fmt::format("описание сервиса: {}", avahi_strerror(AVAHI_ERR_INVALID_SERVICE_NAME))};
  // Addresses are parsed before the first Avahi object exists, so a bad one can return without
  // freeing anything.
  std::vector<AvahiAddress> addresses;
  for (const auto& a : d.addresses) {
    AvahiAddress parsed{};
    if (!avahi_address_parse(a.c_str(), AVAHI_PROTO_UNSPEC, &parsed))
      return Failed{fmt::format("описание сервиса: {}", avahi_strerror(AVAHI_ERR_INVALID_ADDRESS))};
    addresses.push_back(parsed);
  }

  AvahiThreadedPoll* poll = avahi_threaded_poll_new();
  if (!poll) return Failed{fmt::format("mDNS-демон: {}", avahi_strerror(AVAHI_ERR_NO_MEMORY))};
  int error = 0;
  // Without the NO_FAIL flag, creating the client fails when the daemon is not running, and that
  // ends in Failed instead of waiting for it.
  AvahiClient* client = avahi_client_new(avahi_threaded_poll_get(poll), AvahiClientFlags(0), on_client, nullptr,
                                         &error);
  if (!client) {
    avahi_threaded_poll_free(poll);
    return Failed{fmt::format("mDNS-демон: {}", avahi_strerror(error))};
  }
  // Usable only once the client exists. Freeing the client releases the entry group as well, so
  // the group needs no clean-up of its own.
  auto refuse = [&](int code) -> MdnsOutcome {
    avahi_client_free(client);
    avahi_threaded_poll_free(poll);
    return Failed{fmt::format("анонс сервиса: {}", avahi_strerror(code))};
  };
  AvahiEntryGroup* group = avahi_entry_group_new(client, on_group, nullptr);
  if (!group) return refuse(avahi_client_errno(client));
  // Avahi prepends each string it is given: handing them over last first
  // puts them in the record as api, version, transport.
  int rc = avahi_entry_group_add_service(group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0),
                                         d.instance_name.c_str(), kAvahiType, nullptr, kAvahiHost, d.port,
                                         d.txt[2].c_str(), d.txt[1].c_str(), d.txt[0].c_str(), nullptr);
  if (rc < 0) return refuse(rc);
  for (auto& a : addresses) {
    // The host's own name already owns the reverse record of its address.
    rc = avahi_entry_group_add_address(group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AVAHI_PUBLISH_NO_REVERSE, kAvahiHost,
                                       &a);
    if (rc < 0) return refuse(rc);
  }
  // Entries are only collected in the group until the commit, so a failure above publishes
  // nothing.
  rc = avahi_entry_group_commit(group);
  if (rc < 0) return refuse(rc);
  // Until the thread starts, only this one touches the client, which is why the calls above take
  // no poll lock. Avahi calls added after this point would need it.
  if (avahi_threaded_poll_start(poll) < 0) return refuse(AVAHI_ERR_FAILURE);
  return std::unique_ptr<Announcement>(std::make_unique<AvahiAnnouncement>(poll, client));
}

}  // namespace server_core::main
