#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace shared_types {

// Whole seconds since the Unix epoch from the wall clock; 0 before 1970.
std::int64_t unix_now();

// "YYYY-MM-DDTHH:MM:SSZ" (the year has at least four digits); fixed width for
// the years 1970-9999, so text order is time order.
std::string format_utc(std::int64_t seconds);

// format_utc(unix_now()): every current-time stamp comes from here.
std::string now_utc();

// format_utc(unix_now() + seconds).
std::string utc_after(std::int64_t seconds);

// Reads what format_utc writes (and unpadded or "+"-signed pieces); nothing
// when the text is not such a time. Days past a month's end roll over.
std::optional<std::int64_t> parse_utc(std::string_view text);

namespace time {
// Days from 1970-01-01 to a proleptic Gregorian date; no range check.
std::int64_t days_from_civil(std::int64_t year, std::uint32_t month, std::uint32_t day);

struct Civil {
  std::int64_t year = 1970;
  std::uint32_t month = 1;  // 1-12
  std::uint32_t day = 1;    // 1-31
};
// The proleptic Gregorian date of a day counted from 1970-01-01.
Civil civil_from_days(std::int64_t days);
}  // namespace time

}  // namespace shared_types
