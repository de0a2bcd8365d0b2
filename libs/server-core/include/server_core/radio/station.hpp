#pragma once

// Whether a station address may be contacted: an http or https URL whose
// host is neither a local name nor an address inside the host or its
// networks. Names are resolved here and the connection is pinned to the
// addresses that passed, so that what was checked is what is reached.

#include "server_core/error.hpp"
#include "server_core/outbound.hpp"

#include <tl/expected.hpp>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace server_core::library::radio {

struct StationUrl {
  std::string url;       // as the parser wrote it back (the IPv4 form normalised)
  std::string host;      // lower case, without brackets
  std::string port;      // explicit or the scheme's
  bool literal = false;  // an IPv4 or IPv6 address rather than a name
};

// The four refusals, each 400 radio.url_rejected.
inline constexpr std::string_view kNotUrl = "Адрес станции непригоден";
inline constexpr std::string_view kNotWeb = "Станция отдаёт не http(s)";
inline constexpr std::string_view kNoHost = "У адреса станции нет хоста";
inline constexpr std::string_view kInternal = "Внутренний адрес станции запрещён";

// Parse, scheme, host, and the name and address rules for the host as
// written. Logs the parse failure (WARN) and an internal host (ERROR).
tl::expected<StationUrl, ApiError> check_station_url(std::string_view text);

// A name that resolves to nothing: a failed connection, not a rejected address.
inline constexpr std::string_view kUnresolved = "имя станции не разрешилось";
bool is_rejection(std::string_view message) noexcept;

// Only global unicast passes.
bool is_internal_ipv4(std::uint32_t address) noexcept;
bool is_internal_ipv6(const std::array<std::uint8_t, 16>& address) noexcept;
bool is_internal_name(std::string_view host) noexcept;
// An address in text form (IPv4 dotted or IPv6 without brackets); text
// that is neither is not an address and gives false.
bool is_internal_address(std::string_view text) noexcept;

// The rule for resolved names: refused when any address is internal.
bool any_internal(const std::vector<std::string>& addresses) noexcept;

// check_station_url, then for a name its resolution: the admission pins
// the host to its addresses. A refusal's message is one of the four texts.
tl::expected<outbound::Admission, outbound::Refusal> admit_station(std::string_view url);

}  // namespace server_core::library::radio
