#pragma once

// The formats endpoints last reported arriving at their outputs, in memory
// only. An entry is fresh while fewer than 15 whole seconds have passed
// since its report; the clock is injectable so tests need not wait.

#include "server_core/dto/outputs.hpp"

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace server_core::library::zones {

class EndpointArrival {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  static constexpr std::chrono::seconds kFresh{15};

  explicit EndpointArrival(Clock clock = [] { return std::chrono::steady_clock::now(); }) : clock_(std::move(clock)) {}

  // Prunes stale entries, then records (or with no format removes) this
  // endpoint's report. True when the visible state changed: an entry added
  // or removed, or replaced by a different format.
  bool report(std::string_view endpoint_id, const std::optional<dto::AudioFormat>& format);

  // The fresh format, or nothing; a stale entry found here is removed.
  std::optional<dto::AudioFormat> recent(std::string_view endpoint_id);

 private:
  struct Entry {
    dto::AudioFormat format;
    std::chrono::steady_clock::time_point at;
  };
  bool stale(const Entry& e, std::chrono::steady_clock::time_point now) const;

  Clock clock_;
  std::mutex mutex_;
  std::unordered_map<std::string, Entry> entries_;
};

}  // namespace server_core::library::zones
