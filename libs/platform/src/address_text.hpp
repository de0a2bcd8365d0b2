#pragma once

// What both sides' resolvers share: a socket address as text.

#include <string>
#include <vector>

struct sockaddr;

namespace platform::net {

// Adds the text of an IPv4 or IPv6 socket address to `out` unless it is
// there already; other families are left out.
void add_address_text(const sockaddr* address, std::vector<std::string>& out);

}  // namespace platform::net
