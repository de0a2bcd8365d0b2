#include "corvantique_client_lib/server/parse_host_port.hpp"

#include "shared_types/text.hpp"

#include <algorithm>

namespace corvantique_client_lib::server {
namespace {

bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

// At least one digit after an optional single "+", value at most 65535;
// leading zeros are fine.
std::optional<std::uint16_t> parse_port(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || !std::all_of(text.begin(), text.end(), is_digit)) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : text) {
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    if (value > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

bool is_loopback_host(std::string_view host) {
  if (host == "localhost") return true;
  constexpr std::string_view kPrefix = "127.";
  if (host.size() <= kPrefix.size() || host.substr(0, kPrefix.size()) != kPrefix) return false;
  const auto rest = host.substr(kPrefix.size());
  return std::all_of(rest.begin(), rest.end(), [](char c) { return is_digit(c) || c == '.'; });
}

}  // namespace

std::optional<LocalAddress> parse_host_port(std::string_view url) {
  url = shared_types::text::trim(url);
  constexpr std::string_view kScheme = "http://";
  if (url.size() < kScheme.size() || url.substr(0, kScheme.size()) != kScheme) return std::nullopt;
  url.remove_prefix(kScheme.size());
  const auto authority = url.substr(0, url.find_first_of("/?#"));

  std::string_view host = authority;
  std::uint16_t port = kDefaultPort;
  if (const auto colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    const auto parsed = parse_port(authority.substr(colon + 1));
    if (!parsed) return std::nullopt;
    port = *parsed;
  }
  if (host.empty()) return std::nullopt;

  std::string lower(host);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
  if (!is_loopback_host(lower)) return std::nullopt;
  return LocalAddress{std::move(lower), port};
}

}  // namespace corvantique_client_lib::server
