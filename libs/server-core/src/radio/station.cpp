/*
 * Decides whether a station URL may be contacted and, for host names, which addresses the
 * connection may use. check_station_url judges the text alone: scheme, host, internal names and
 * literal addresses. admit_station builds on it, resolves names, refuses the URL if one of the
 * addresses is internal and hands the checked addresses on as a pin. Refusals travel as fixed
 * message texts, which is_rejection recognises later.
 */
#include "server_core/radio/station.hpp"

#include "server_core/radio/directory.hpp"

#include "shared_types/log.hpp"
#include "shared_types/text.hpp"

#include "platform/address.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <optional>

namespace server_core::library::radio {
namespace log = shared_types::log;
namespace {

struct UrlDeleter {
  void operator()(CURLU* u) const noexcept { curl_url_cleanup(u); }
};

// An empty string stands for both a part that is absent and a failed read. libcurl allocates the
// text, so it is copied and released with curl_free.
std::string take(CURLU* u, CURLUPart part, unsigned flags = 0) {
  char* out = nullptr;
  if (curl_url_get(u, part, &out, flags) != CURLUE_OK || out == nullptr) return {};
  std::string text(out);
  curl_free(out);
  return text;
}

// The scheme a text starts with, when it has one ("alpha *(alnum / + - .) :").
std::optional<std::string> leading_scheme(std::string_view text) {
  if (text.empty() || !std::isalpha(static_cast<unsigned char>(text[0]))) return std::nullopt;
  for (std::size_t i = 1; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == ':') return shared_types::text::ascii_lower(text.substr(0, i));
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
  }
  return std::nullopt;
}

// Compares the first `bits` bits. With 12 bits the mask is 0xfff00000, so 0xac1fffff matches
// 0xac100000 and 0xac200000 does not. Zero bits are handled apart because shifting a 32-bit value
// by 32 is undefined.
bool in_v4(std::uint32_t a, std::uint32_t net, int bits) noexcept {
  const std::uint32_t mask = bits == 0 ? 0 : ~std::uint32_t{0} << (32 - bits);
  return (a & mask) == (net & mask);
}

// Reads four bytes with the most significant first, so 7f 00 00 01 becomes 0x7f000001. The caller
// must leave at least four bytes from `at`.
template <std::size_t N>
std::uint32_t v4_at(const std::array<std::uint8_t, N>& a, std::size_t at) noexcept {
  return std::uint32_t{a[at]} << 24 | std::uint32_t{a[at + 1]} << 16 | std::uint32_t{a[at + 2]} << 8 | a[at + 3];
}

// The list must not be longer than the 16 bytes of the address, as the index is not checked.
bool prefix_is(const std::array<std::uint8_t, 16>& a, std::initializer_list<std::uint8_t> bytes) noexcept {
  std::size_t i = 0;
  for (auto b : bytes)
    if (a[i++] != b) return false;
  return true;
}

ApiError rejected(std::string_view message) { return ApiError("radio.url_rejected", message); }

// Logs the host at error level, then gives the same kind of refusal as the other URL checks, so
// the host appears in the log but not in the message.
ApiError internal_host(std::string_view host) {
  log::error(kLogTarget, "radio: станция указывает на внутренний адрес — отказ", {{"host", host}});
  return rejected(kInternal);
}

}  // namespace

// Tells a URL refused by these rules from other failures by its exact text. kUnresolved is not in
// the set, so a failed lookup does not count as a rejection. A new refusal text must be added here
// too.
bool is_rejection(std::string_view message) noexcept {
  return message == kNotUrl || message == kNotWeb || message == kNoHost || message == kInternal;
}

// Takes the address as a number with its first byte on top, as v4_at builds it.
bool is_internal_ipv4(std::uint32_t a) noexcept {
  static constexpr struct {
    std::uint32_t net;
    int bits;
  } kRanges[] = {
      {0x00000000, 8},  {0x0a000000, 8},  {0x64400000, 10}, {0x7f000000, 8}, {0xa9fe0000, 16}, {0xac100000, 12},
      {0xc0000000, 24}, {0xc0a80000, 16}, {0xc6120000, 15}, {0xe0000000, 4}, {0xf0000000, 4},
  };
  for (const auto& r : kRanges)
    if (in_v4(a, r.net, r.bits)) return true;
  return false;  // 255.255.255.255 lies in 240/4
}

// The embedded IPv4 forms come first and their verdict is final. ::1 needs no rule of its own: its
// last four bytes read as 0x00000001, which falls in the first IPv4 range.
bool is_internal_ipv6(const std::array<std::uint8_t, 16>& a) noexcept {
  // IPv4 carried inside IPv6 is judged as that IPv4: mapped ::ffff:0:0/96,
  // compatible ::/96 (which holds :: and ::1), NAT64 64:ff9b::/96, 6to4 2002::/16.
  if (prefix_is(a, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff}) || prefix_is(a, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}) ||
      prefix_is(a, {0x00, 0x64, 0xff, 0x9b, 0, 0, 0, 0, 0, 0, 0, 0}))
    return is_internal_ipv4(v4_at(a, 12));
  // Here the IPv4 address follows the two prefix bytes directly, hence offset 2 and not 12.
  if (prefix_is(a, {0x20, 0x02})) return is_internal_ipv4(v4_at(a, 2));
  if ((a[0] & 0xfe) == 0xfc) return true;                  // fc00::/7
  if (a[0] == 0xfe && (a[1] & 0xc0) == 0x80) return true;  // fe80::/10
  if (a[0] == 0xfe && (a[1] & 0xc0) == 0xc0) return true;  // fec0::/10
  return a[0] == 0xff;                                     // ff00::/8
}

// The suffixes begin with a dot, so "printer.local" matches but "mylocal" does not.
bool is_internal_name(std::string_view host) noexcept {
  if (shared_types::text::equal_ascii_nocase(host, "localhost")) return true;
  for (std::string_view suffix : {".localhost", ".internal", ".local", ".home.arpa"})
    if (host.size() >= suffix.size() &&
        shared_types::text::equal_ascii_nocase(host.substr(host.size() - suffix.size()), suffix))
      return true;
  return false;
}

// Without a '%' the search gives npos and the whole text is kept. IPv4 is tried before IPv6.
bool is_internal_address(std::string_view text) noexcept {
  const std::string s(text.substr(0, text.find('%')));  // a zone id does not change the address
  if (const auto v4 = platform::net::parse_ipv4(s)) return is_internal_ipv4(v4_at(*v4, 0));
  if (const auto v6 = platform::net::parse_ipv6(s)) return is_internal_ipv6(*v6);
  return false;
}

bool any_internal(const std::vector<std::string>& addresses) noexcept {
  for (const auto& a : addresses)
    if (is_internal_address(a)) return true;
  return false;
}

// Works on the text alone, without a lookup. The order of the checks decides which refusal is
// reported: a foreign scheme wins over a missing host, and both come before the test for internal
// targets.
tl::expected<StationUrl, ApiError> check_station_url(std::string_view text) {
  // Surrounding spaces and control characters are not part of a URL.
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
  // curl_url_set needs a terminated string, which a string_view does not promise.
  const std::string input(text);
  // The flag lets libcurl parse schemes it does not support, so that these reach the scheme test
  // below and get the clearer message. A handle that could not be allocated is treated as a parse
  // failure.
  const CURLUcode rc = u ? curl_url_set(u.get(), CURLUPART_URL, input.c_str(), CURLU_NON_SUPPORT_SCHEME)
                         : CURLUE_OUT_OF_MEMORY;
  if (rc != CURLUE_OK) {
    // A scheme other than http(s) is the clearer reason when there is one.
    if (auto scheme = leading_scheme(input); scheme && *scheme != "http" && *scheme != "https")
      return tl::unexpected(rejected(kNotWeb));
    if (rc == CURLUE_NO_HOST) return tl::unexpected(rejected(kNoHost));
    log::warn(kLogTarget, "radio: адрес станции не разобран", {{"error", curl_url_strerror(rc)}});
    return tl::unexpected(rejected(kNotUrl));
  }
  const std::string scheme = shared_types::text::ascii_lower(take(u.get(), CURLUPART_SCHEME));
  if (scheme != "http" && scheme != "https") return tl::unexpected(rejected(kNotWeb));
  // libcurl returns an IPv6 host in brackets. They are removed so that the address parsers see the
  // bare address and admit_station can use the host as it is.
  std::string host = take(u.get(), CURLUPART_HOST);
  if (host.empty()) return tl::unexpected(rejected(kNoHost));
  while (!host.empty() && host.front() == '[') host.erase(0, 1);
  while (!host.empty() && host.back() == ']') host.pop_back();
  host = shared_types::text::ascii_lower(host);
  StationUrl out;
  out.url = take(u.get(), CURLUPART_URL);
  // The flag fills in the scheme's default port when the URL names none; admit_station needs a
  // port for both the lookup and the pin.
  out.port = take(u.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  out.literal = platform::net::parse_ipv4(host) || platform::net::parse_ipv6(host);
  if (is_internal_name(host) || (out.literal && is_internal_address(host))) return tl::unexpected(internal_host(host));
  out.host = std::move(host);
  return out;
}

// A literal address was already judged by check_station_url and needs no lookup, so it is admitted
// without a pin. A name is admitted only together with the addresses that were checked here.
tl::expected<outbound::Admission, outbound::Refusal> admit_station(std::string_view url) {
  auto checked = check_station_url(url);
  if (!checked) return tl::unexpected(outbound::Refusal{checked.error().message});
  if (checked->literal) return outbound::Admission{};
  // Unresolvable is a failed connection, never a second lookup by libcurl.
  auto resolved = platform::net::resolve_tcp(checked->host, checked->port);
  if (!resolved)
    return tl::unexpected(outbound::Refusal{shared_types::text::concat({kUnresolved, ": ", resolved.error().message})});
  const std::vector<std::string>& addresses = *resolved;
  if (addresses.empty()) return tl::unexpected(outbound::Refusal{std::string(kUnresolved)});
  // One internal address among several is enough to refuse the name; the others are not used on
  // their own.
  if (any_internal(addresses)) return tl::unexpected(outbound::Refusal{internal_host(checked->host).message});
  // Builds the HOST:PORT:ADDRESS form that libcurl's CURLOPT_RESOLVE takes, with commas between
  // addresses. IPv6 addresses go in brackets because their colons would blur with the separators:
  // an IPv4 address A and an IPv6 address B on port 8000 give "host:8000:A,[B]".
  std::string pin = checked->host + ":" + checked->port + ":";
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    if (i > 0) pin += ',';
    pin += addresses[i].find(':') == std::string::npos ? addresses[i] : "[" + addresses[i] + "]";
  }
  return outbound::Admission{{pin}};
}

}  // namespace server_core::library::radio
