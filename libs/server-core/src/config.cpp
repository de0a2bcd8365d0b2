/*
 * Builds the server configuration from environment variables and describes what is wrong when a
 * value cannot be used. Each variable is looked up in turn; one that is unset leaves the Config
 * default alone, and the first bad one ends the load with a ConfigError. Some variables are only
 * checked here and read elsewhere later, so that a typo stops the start. The strict number,
 * address and white-space parsers at the top serve this load, and ConfigError turns its stored
 * parts into a short text or a fuller report.
 */
#include "server_core/config.hpp"

#include "shared_types/log.hpp"

#include "shared_types/text.hpp"

#include "platform/address.hpp"
#include "platform/environment.hpp"
#include "platform/path_text.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <limits>

namespace server_core::config {
namespace {

constexpr std::string_view kAddressDescription = "invalid socket address syntax";

// Length of a Unicode white-space character at the start (or end) of s, or 0.
std::size_t space_len_front(std::string_view s) {
  if (s.empty()) return 0;
  auto c = static_cast<unsigned char>(s[0]);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  static constexpr std::string_view multi[] = {
      "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83",
      "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A",
      "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
  for (auto m : multi)
    if (s.substr(0, m.size()) == m) return m.size();
  return 0;
}

// Tries tails of one to three bytes, the longest form in the table above. The match must span the
// whole tail: for a tail of a space and 'x', the front length is 1, not 2, so nothing is trimmed.
std::size_t space_len_back(std::string_view s) {
  for (std::size_t n = 1; n <= 3 && n <= s.size(); ++n) {
    auto tail = s.substr(s.size() - n);
    if (space_len_front(tail) == n) return n;
  }
  return 0;
}

std::string_view trim_unicode(std::string_view s) {
  while (std::size_t n = space_len_front(s)) s.remove_prefix(n);
  while (std::size_t n = space_len_back(s)) s.remove_suffix(n);
  return s;
}

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

std::optional<std::int64_t> parse_i64(std::string_view s) {
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (!all_digits(s)) return std::nullopt;
  // Accumulate negatively so that the minimum value parses too.
  std::int64_t v = 0;
  for (char c : s) {
    int d = c - '0';
    // Tests before multiplying, since signed overflow is undefined. With v at -922337203685477580,
    // a digit 8 still fits and gives exactly the minimum, while a 9 is refused.
    if (v < (std::numeric_limits<std::int64_t>::min() + d) / 10) return std::nullopt;
    v = v * 10 - d;
  }
  if (!neg) {
    // The minimum has no positive counterpart, so 9223372036854775808 without a minus sign is out
    // of range.
    if (v == std::numeric_limits<std::int64_t>::min()) return std::nullopt;
    v = -v;
  }
  return v;
}

std::optional<std::uint64_t> parse_u64(std::string_view s) {
  // A leading plus is allowed, but a minus fails the digit check, so "-1" is an error and does not
  // wrap to a huge value.
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (!all_digits(s)) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Rearranged so that the test itself cannot overflow. The largest value ends in 5; the same
    // leading digits followed by a 6 are refused.
    if (v > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

std::optional<std::uint16_t> parse_port(std::string_view s) {
  // Five digits at most keep the sum below 100000, so it cannot overflow before the range test.
  // "00080" reads as 80, while "000080" is refused for its length. Port 0 is accepted.
  if (!all_digits(s) || s.size() > 5) return std::nullopt;
  unsigned v = 0;
  for (char c : s) v = v * 10 + static_cast<unsigned>(c - '0');
  if (v > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(v);
}

// "<variable>: <expected>", the second half of a report.
std::string form_of(std::string_view variable, std::string_view expected) {
  return std::string(variable) + ": " + std::string(expected);
}

// Keeps the raw input as the value, whereas range_error stores a finished message in the same
// field; text() and debug() word the two kinds accordingly.
tl::unexpected<ConfigError> number_error(std::string_view variable, std::string_view raw, std::string_view expected) {
  return tl::unexpected(
      ConfigError{ConfigError::Kind::Number, std::string(variable), std::string(raw), form_of(variable, expected)});
}

tl::unexpected<ConfigError> range_error(std::string_view variable, std::string message, std::string_view expected) {
  return tl::unexpected(
      ConfigError{ConfigError::Kind::Range, std::string(variable), std::move(message), form_of(variable, expected)});
}

constexpr std::string_view kTtlForm = "ожидалось целое число дней от 1 до 365";
constexpr std::string_view kCacheForm = "ожидалось целое число МиБ, 0 или больше";
constexpr std::string_view kJobsForm = "ожидалось целое число сборок больше нуля";
constexpr std::string_view kSwitchForm = "ожидалось 1, yes, on, true или 0, no, off, false";
constexpr std::string_view kFilterForm =
    "ожидался уровень (trace, debug, info, warn, error, off) или цель=уровень, через запятую";
constexpr std::string_view kScannerForm = "ожидался путь к программе сканера, in-process или auto";

}  // namespace

// Accepts "IPv4:port" or "[IPv6]:port" and returns nullopt for everything else; the address
// parsers get literal text and no name is looked up here. For "[::1]:8080" the bracket closes at
// index 4, so the host is "::1" and the port starts at index 6.
std::optional<SocketAddress> SocketAddress::parse(std::string_view text) {
  SocketAddress a;
  std::string host;
  std::string_view port;
  if (!text.empty() && text[0] == '[') {
    auto close = text.find(']');
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') return std::nullopt;
    host = std::string(text.substr(1, close - 1));
    port = text.substr(close + 2);
    a.v6 = true;
    const auto v6 = platform::net::parse_ipv6(host);
    if (!v6) return std::nullopt;
    a.bytes = *v6;
  } else {
    auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    host = std::string(text.substr(0, colon));
    port = text.substr(colon + 1);
    const auto v4 = platform::net::parse_ipv4(host);
    if (!v4) return std::nullopt;
    // An IPv4 address fills only the first four bytes. Code that reads bytes must therefore look
    // at v6 first, as the methods below do.
    std::copy(v4->begin(), v4->end(), a.bytes.begin());
  }
  auto p = parse_port(port);
  if (!p) return std::nullopt;
  a.port = *p;
  return a;
}

std::string SocketAddress::ip_text() const {
  if (v6) return platform::net::text_of(bytes);
  platform::net::Ipv4 v4{};
  std::copy_n(bytes.begin(), v4.size(), v4.begin());
  return platform::net::text_of(v4);
}

std::string SocketAddress::to_string() const {
  return v6 ? fmt::format("[{}]:{}", ip_text(), port) : fmt::format("{}:{}", ip_text(), port);
}

bool SocketAddress::is_loopback() const {
  // The whole 127.x.x.x block counts for IPv4, but for IPv6 only ::1, fifteen zero bytes and a
  // final 1.
  if (!v6) return bytes[0] == 127;
  for (int i = 0; i < 15; ++i)
    if (bytes[static_cast<std::size_t>(i)] != 0) return false;
  return bytes[15] == 1;
}

bool SocketAddress::is_unspecified() const {
  const std::size_t n = v6 ? 16 : 4;
  for (std::size_t i = 0; i < n; ++i)
    if (bytes[i] != 0) return false;
  return true;
}

tl::expected<Config, ConfigError> Config::from_env() {
  return from_lookup([](std::string_view name) { return platform::environment::get(name); });
}

tl::expected<Config, ConfigError> Config::from_lookup(
    const std::function<std::optional<std::string>(std::string_view)>& get_raw) {
  // A value that is not valid UTF-8 is treated as if the variable were unset, so the default
  // applies and no error is raised.
  auto get = [&](std::string_view name) -> std::optional<std::string> {
    auto v = get_raw(name);
    if (v && !shared_types::text::is_valid_utf8(*v)) return std::nullopt;
    return v;
  };
  Config c;

  // The error for this variable leaves the value empty, so the text that was rejected does not
  // appear in the report.
  if (auto v = get("CORVANTIQUE_BIND")) {
    auto a = SocketAddress::parse(*v);
    if (!a)
      return tl::unexpected(ConfigError{
          ConfigError::Kind::Address, "CORVANTIQUE_BIND", "",
          form_of("CORVANTIQUE_BIND", "ожидался адрес IPv4:порт или [IPv6]:порт, например 127.0.0.1:22050")});
    c.bind = *a;
  }

  if (auto v = get("CORVANTIQUE_DATA_DIR")) c.data_dir = platform::path_from_utf8(*v);

  if (auto v = get("CORVANTIQUE_SESSION_TTL_DAYS")) {
    constexpr std::string_view name = "CORVANTIQUE_SESSION_TTL_DAYS";
    auto days = parse_i64(*v);
    if (!days) return number_error(name, *v, kTtlForm);
    std::int64_t secs = 0;
    // The product is checked because the number of days can be any 64-bit value. 7 days give
    // 604800 s; 365 give 31536000, the upper limit itself, and 366 are refused. As input is in
    // whole days, the lower limit turns away zero and negative values.
    bool overflow = __builtin_mul_overflow(*days, std::int64_t{86400}, &secs);
    if (overflow || secs < 60 || secs > 31536000) {
      // An overflowing product is shown saturated at the 64-bit bound.
      if (overflow)
        secs = *days < 0 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
      std::string shown = std::to_string(secs);
      return range_error(name, fmt::format("сессия должна жить от 1 минуты до года, получено {} с", shown), kTtlForm);
    }
    c.session_ttl_secs = secs;
  }

  if (auto v = get("CORVANTIQUE_TRANSCODE_CACHE_MB")) {
    auto mb = parse_u64(*v);
    if (!mb) return number_error("CORVANTIQUE_TRANSCODE_CACHE_MB", *v, kCacheForm);
    std::uint64_t bytes = 0;
    // Too large a size is clamped to the maximum instead of being refused, unlike the session
    // lifetime. In the normal case 512 becomes 536870912 bytes.
    if (__builtin_mul_overflow(*mb, std::uint64_t{1048576}, &bytes)) bytes = std::numeric_limits<std::uint64_t>::max();
    c.transcode_cache_bytes = bytes;
  }

  if (auto v = get("CORVANTIQUE_SCANNER")) {
    // A blank value counts as unset and keeps the default.
    if (!trim_unicode(*v).empty()) {
      // A program that is not there would fail every scan later, unexplained.
      std::error_code ec;
      const auto word = trim_unicode(*v);
      // The two keywords are not paths and skip the file check. The overload with an error code
      // turns a file system failure into "no such program" instead of an exception.
      if (word != "in-process" && word != "auto" && !std::filesystem::is_regular_file(*v, ec))
        return range_error("CORVANTIQUE_SCANNER", "нет такой программы: " + *v, kScannerForm);
      c.scanner = *v;
    }
  }

  // Read by the ffmpeg layer itself; checked here so that a typo stops the
  // start instead of passing for the default.
  if (auto v = get("CORVANTIQUE_FFMPEG_JOBS")) {
    const std::string t(trim_unicode(*v));
    auto jobs = parse_u64(t);
    // Blank passes as unset; 0 and anything that is not a number stop the start. The parsed value
    // is then dropped, as it is only needed for the check.
    if (!t.empty() && (!jobs || *jobs == 0)) return number_error("CORVANTIQUE_FFMPEG_JOBS", *v, kJobsForm);
  }

  if (auto v = get("CORVANTIQUE_DISCOVERY")) {
    std::string t(trim_unicode(*v));
    for (auto& ch : t)
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    // Only the "off" words assign anything. Blank and the "on" words leave the default in place,
    // and any other word is an error, so "OFF" works while "disabled" stops the start.
    if (t == "0" || t == "no" || t == "off" || t == "false") {
      c.discovery = false;
    } else if (!t.empty() && t != "1" && t != "yes" && t != "on" && t != "true") {
      return range_error("CORVANTIQUE_DISCOVERY", "получено " + *v, kSwitchForm);
    }
  }

  // Read by the logging set-up, which comes after the configuration.
  if (auto v = get("SPDLOG_LEVEL")) {
    if (auto bad = shared_types::log::unreadable_filter_item(*v))
      return range_error("SPDLOG_LEVEL", "не разобрано: " + *bad, kFilterForm);
  }

  // Read only when set: points the metadata lookups at another host (a
  // local stand-in in tests).
  if (auto v = get("CORVANTIQUE_METADATA_URL")) {
    std::string url(trim_unicode(*v));
    while (!url.empty() && url.back() == '/') url.pop_back();
    if (!url.empty()) {
      if (url.rfind("http://", 0) != 0 && url.rfind("https://", 0) != 0)
        return tl::unexpected(
            ConfigError{ConfigError::Kind::Range, "CORVANTIQUE_METADATA_URL", "ожидался адрес http:// или https://"});
      c.metadata_url = std::move(url);
    }
  }
  return c;
}

// The short, readable wording. For an address it uses fixed text and ignores the stored fields;
// the empty result at the end is reached only if kind holds none of the listed values.
std::string ConfigError::text() const {
  switch (kind) {
    case Kind::Address: return fmt::format("CORVANTIQUE_BIND: {}", kAddressDescription);
    case Kind::Number: return fmt::format("{}: ожидалось целое число, получено {}", variable, value);
    case Kind::Range: return fmt::format("{}: {}", variable, value);
  }
  return {};
}

std::string ConfigError::report() const { return form.empty() ? debug() : debug() + ": " + form; }

std::string ConfigError::debug() const {
  switch (kind) {
    case Kind::Address: return "Address(AddrParseError(Socket))";
    case Kind::Number:
      // Doubled braces are fmt's escape for a single literal brace.
      return fmt::format("Number {{ variable: {}, value: {} }}", debug_quote(variable), debug_quote(value));
    case Kind::Range:
      return fmt::format("Range {{ variable: {}, message: {} }}", debug_quote(variable), debug_quote(value));
  }
  return {};
}

// Wraps the text in quotes and escapes control characters so that a stray line break or tab in a
// variable is visible in the report. Bytes from 0x80 up pass unchanged, which keeps UTF-8 text
// readable.
std::string debug_quote(std::string_view text) {
  std::string out = "\"";
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case 0: out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7F)
          out += fmt::format("\\u{{{:x}}}", c);
        else
          out += ch;
    }
  }
  out += '"';
  return out;
}

}  // namespace server_core::config
