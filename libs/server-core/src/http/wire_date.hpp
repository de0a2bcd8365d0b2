#pragma once

// The Date header's text (IMF-fixdate, "Thu, 17 Dec 2026 01:37:50 GMT"),
// formatted at most once a second per thread. The per-thread text is a plain
// array: a thread_local that owns memory breaks in a MinGW build, which frees
// thread storage before it runs thread_local destructors.

#include "shared_types/time.hpp"

#include <algorithm>
#include <cstdio>
#include <string_view>

namespace server_core::http {

inline std::string_view wire_date() {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  thread_local std::int64_t cached = -1;
  thread_local char text[40];
  thread_local std::size_t length = 0;
  const std::int64_t now = shared_types::unix_now();
  if (now != cached) {
    const std::int64_t days = now / 86400;
    const std::int64_t second = now % 86400;
    const auto date = shared_types::time::civil_from_days(days);
    const int written = std::snprintf(text, sizeof text, "%s, %02u %s %04lld %02d:%02d:%02d GMT", kDays[(days + 4) % 7],
                                      date.day, kMonths[date.month - 1], static_cast<long long>(date.year),
                                      static_cast<int>(second / 3600), static_cast<int>(second % 3600 / 60),
                                      static_cast<int>(second % 60));
    length = written > 0 ? std::min(static_cast<std::size_t>(written), sizeof text - 1) : 0;
    cached = now;
  }
  return {text, length};
}

}  // namespace server_core::http
