/*
 * Converts between Unix seconds and UTC text such as "1970-01-01T00:00:00Z". format_utc splits the
 * seconds into a day and a second of that day and gets the date from civil_from_days; parse_utc
 * goes the other way through days_from_civil. Both day functions count from 1970-01-01 and undo
 * one another for real calendar dates, so their constants must change together. now_utc and
 * utc_after format the system clock's time.
 */
#include "shared_types/time.hpp"

#include <chrono>
#include <limits>
#include <vector>

namespace shared_types {
namespace {

// Rounds down where "/" rounds toward zero: -1 by 86400 gives -1, not 0. Times before 1970 depend
// on this to get a remainder that is not negative.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Needs v below 100; a larger value would make the first character something other than a digit.
void two_digits(std::string& out, unsigned v) {
  out += static_cast<char>('0' + v / 10);
  out += static_cast<char>('0' + v % 10);
}

// Keeps empty parts, so n separators give n + 1 parts. In "2024--01" the middle part is empty, and
// read_number refuses it.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t end = s.find(sep, start);
    if (end == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, end - start));
    start = end + 1;
  }
}

// Digits with one optional leading "+"; nothing on overflow of `max`.
std::optional<std::uint64_t> read_number(std::string_view s, std::uint64_t max) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    unsigned d = static_cast<unsigned>(c - '0');
    // The same test as v * 10 + d > max, but made before multiplying so that it cannot wrap. With
    // max 25 and v 2, a 5 passes since (25 - 5) / 10 is 2, and a 6 fails since (25 - 6) / 10 is 1.
    if (v > (max - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

}  // namespace

namespace time {

std::int64_t days_from_civil(std::int64_t year, std::uint32_t month, std::uint32_t day) {
  // Years run from March here, which puts the leap day last; January and February therefore belong
  // to the year before.
  const std::int64_t y = year - (month <= 2 ? 1 : 0);
  const std::int64_t era = floor_div(y, 400);
  const std::int64_t yoe = y - era * 400;
  const std::int64_t m = month;
  // The fraction counts the days before a month in the March-based year: March 0, April 31, May
  // 61.
  const std::int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + static_cast<std::int64_t>(day) - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 400 years hold 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01. For
  // 1970-01-01 itself era is 4 and doe 135080, and 584388 + 135080 - 719468 gives 0.
  return era * 146097 + doe - 719468;
}

Civil civil_from_days(std::int64_t days) {
  const std::int64_t z = days + 719468;
  const std::int64_t era = floor_div(z, 146097);
  const std::int64_t doe = z - era * 146097;
  // Takes the leap days out before dividing by 365. The last term matters on the final day of an
  // era: doe 146096 becomes 145999, which gives year 399, where 146000 would give 400.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const auto day = static_cast<std::uint32_t>(doy - (153 * mp + 2) / 5 + 1);
  const auto month = static_cast<std::uint32_t>(mp < 10 ? mp + 3 : mp - 9);
  return {yoe + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

}  // namespace time

// A clock set before 1970 counts as 0.
std::int64_t unix_now() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(now).count();
  return secs < 0 ? 0 : static_cast<std::int64_t>(secs);
}

std::string format_utc(std::int64_t seconds) {
  const std::int64_t days = floor_div(seconds, 86400);
  // Lies between 0 and 86399 for negative input too: -1 second is day -1 with 86399 left, written
  // "1969-12-31T23:59:59Z".
  const std::int64_t sod = seconds - days * 86400;

  const auto [year, month, day] = time::civil_from_days(days);

  std::string out;
  out.reserve(24);
  // The sign is written apart from the digits, so that padding counts digits only: year -5 becomes
  // "-0005".
  std::string y = std::to_string(year < 0 ? -year : year);
  if (year < 0) out += '-';
  if (y.size() < 4) out.append(4 - y.size(), '0');
  out += y;
  out += '-';
  two_digits(out, month);
  out += '-';
  two_digits(out, day);
  out += 'T';
  two_digits(out, static_cast<unsigned>(sod / 3600));
  out += ':';
  two_digits(out, static_cast<unsigned>((sod % 3600) / 60));
  out += ':';
  two_digits(out, static_cast<unsigned>(sod % 60));
  out += 'Z';
  return out;
}

std::string now_utc() { return format_utc(unix_now()); }

std::string utc_after(std::int64_t seconds) { return format_utc(unix_now() + seconds); }

// Needs the "T" and a final "Z", so numeric offsets are refused, and so are fractions of a second.
// Widths are free: "2024-1-2T3:4:5Z" is accepted.
std::optional<std::int64_t> parse_utc(std::string_view text) {
  const std::size_t t = text.find('T');
  if (t == std::string_view::npos) return std::nullopt;
  if (text.empty() || text.back() != 'Z' || t + 1 == text.size()) return std::nullopt;
  const std::string_view date = text.substr(0, t);
  if (t + 1 > text.size() - 1) return std::nullopt;
  const std::string_view clock = text.substr(t + 1, text.size() - 1 - (t + 1));

  const auto d = split(date, '-');
  const auto c = split(clock, ':');
  // A date with a leading minus splits into four parts and fails here, so negative years written
  // by format_utc are not read back.
  if (d.size() != 3 || c.size() != 3) return std::nullopt;

  constexpr auto i64max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  constexpr auto u32max = static_cast<std::uint64_t>(std::numeric_limits<std::uint32_t>::max());
  const auto year = read_number(d[0], i64max);
  const auto month = read_number(d[1], u32max);
  const auto day = read_number(d[2], u32max);
  const auto hour = read_number(c[0], i64max);
  const auto minute = read_number(c[1], i64max);
  const auto second = read_number(c[2], i64max);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  if (*month < 1 || *month > 12 || *day < 1 || *day > 31) return std::nullopt;
  // Second 60 is let through for leap seconds and counts as the first second of the next minute.
  if (*hour > 23 || *minute > 59 || *second > 60) return std::nullopt;
  // Years this far out overflow the seconds count.
  if (*year > 292277000000LL) return std::nullopt;

  const std::int64_t days = time::days_from_civil(static_cast<std::int64_t>(*year), static_cast<std::uint32_t>(*month),
                                                  static_cast<std::uint32_t>(*day));
  return days * 86400 + static_cast<std::int64_t>(*hour * 3600 + *minute * 60 + *second);
}

}  // namespace shared_types
