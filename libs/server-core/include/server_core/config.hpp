#pragma once

// Start-up configuration of corvantique-server, read once from the
// environment before anything is logged or opened.

#include <tl/expected.hpp>

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace server_core::config {

// An IP address (v4 or v6) with a port; host names are never accepted.
struct SocketAddress {
  bool v6 = false;
  std::array<std::uint8_t, 16> bytes{};  // v4 uses the first four
  std::uint16_t port = 0;

  // "127.0.0.1:22050" or "[::1]:22050".
  static std::optional<SocketAddress> parse(std::string_view text);
  std::string ip_text() const;
  std::string to_string() const;
  // First octet 127, or exactly ::1 (a v4-mapped 127.x address is not).
  bool is_loopback() const;
  // 0.0.0.0 or ::.
  bool is_unspecified() const;
  SocketAddress with_port(std::uint16_t p) const {
    SocketAddress a = *this;
    a.port = p;
    return a;
  }
  bool operator==(const SocketAddress&) const = default;
};

struct Config {
  SocketAddress bind = *SocketAddress::parse("127.0.0.1:22050");
  std::filesystem::path data_dir = "data";
  std::int64_t session_ttl_secs = 2592000;
  std::uint64_t max_body_bytes = 65536;
  std::uint64_t transcode_cache_bytes = 1073741824;
  std::optional<std::string> scanner;
  bool discovery = true;
  // Scheme and host of the metadata web service; its own when unset.
  std::optional<std::string> metadata_url;

  // Reads CORVANTIQUE_BIND, _DATA_DIR, _SESSION_TTL_DAYS,
  // _TRANSCODE_CACHE_MB, _SCANNER, _DISCOVERY and _METADATA_URL in that order and stops at
  // the first malformed one. Unset or non-UTF-8 values take their default.
  static tl::expected<Config, struct ConfigError> from_env();
  // The same over any variable lookup (tests).
  static tl::expected<Config, struct ConfigError> from_lookup(
      const std::function<std::optional<std::string>(std::string_view)>& get);
};

struct ConfigError {
  enum class Kind { Address, Number, Range };
  Kind kind = Kind::Address;
  std::string variable;  // Number, Range
  std::string value;     // Number: the raw text; Range: the explanation
  std::string form;      // "<variable>: <the form it expects>"

  // "CORVANTIQUE_BIND: ...", "X: ожидалось целое число, получено v", "X: message".
  std::string text() const;
  // Address(AddrParseError(Socket)), Number { variable: "..", value: ".." },
  // Range { variable: "..", message: ".." }: what the start-up failure prints.
  std::string debug() const;
  // The debug form and, after ": ", the variable with the form it expects.
  std::string report() const;
};

// Rust-like debug quoting of a text: double quotes, escapes for the quote,
// backslash and control characters.
std::string debug_quote(std::string_view text);

}  // namespace server_core::config
