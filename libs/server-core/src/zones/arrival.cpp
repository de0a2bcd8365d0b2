/*
 * Remembers the last audio format reported for each endpoint, in a map under one mutex, until it
 * reaches the age kFresh.
 */
#include "server_core/zones/arrival.hpp"

namespace server_core::library::zones {

bool EndpointArrival::stale(const Entry& e, std::chrono::steady_clock::time_point now) const {
  // Callers read the clock before they take the lock, so another thread may have stored a later
  // time; such an entry is fresh.
  if (now <= e.at) return false;
  return std::chrono::duration_cast<std::chrono::seconds>(now - e.at) >= kFresh;
}

bool EndpointArrival::report(std::string_view endpoint_id, const std::optional<dto::AudioFormat>& format) {
  const auto now = clock_();
  std::lock_guard lock(mutex_);
  std::erase_if(entries_, [&](const auto& kv) { return stale(kv.second, now); });
  std::string key(endpoint_id);
  // Stale entries are already swept, so withdrawing a lapsed format returns false, and reporting
  // it again counts as a change.
  if (!format) return entries_.erase(key) > 0;
  auto found = entries_.find(key);
  const bool changed = found == entries_.end() || !(found->second.format == *format);
  entries_[key] = Entry{*format, now};
  return changed;
}

std::optional<dto::AudioFormat> EndpointArrival::recent(std::string_view endpoint_id) {
  const auto now = clock_();
  std::lock_guard lock(mutex_);
  auto found = entries_.find(std::string(endpoint_id));
  if (found == entries_.end()) return std::nullopt;
  if (stale(found->second, now)) {
    entries_.erase(found);
    return std::nullopt;
  }
  return found->second.format;
}

}  // namespace server_core::library::zones
