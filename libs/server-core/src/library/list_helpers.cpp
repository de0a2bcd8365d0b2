/*
 * Two separate helpers for library lists: one builds endpoint views keyed by endpoint id, the
 * other walks folder and album pairs and yields album ids not met before.
 */
#include "server_core/library/list_helpers.hpp"

#include "server_core/state.hpp"

namespace server_core::library {

namespace zones {

std::optional<dto::AudioFormat> recent_arrival(const state::AppState& state, std::string_view endpoint_id) {
  return state.arrivals->recent(endpoint_id);
}

EndpointViewMap endpoint_view_map(const std::vector<db::zones::EndpointRow>& rows, const DsdMap& dsd,
                                  const state::AppState& state) {
  EndpointViewMap map;
  if (!rows.empty()) map.reserve(rows.size());
  for (const auto& row : rows) map.insert_or_assign(row.id, endpoint_view(row, dsd, recent_arrival(state, row.id)));
  return map;
}

}  // namespace zones

namespace folders {

// The position moves on before the test, so a skipped album is not looked at again. Ids already in
// the set on entry are skipped too, which lets one set span several lists.
std::optional<std::string> UnseenIds::next() {
  while (at_ < pairs_->size()) {
    const std::string& album = (*pairs_)[at_++].second;
    if (seen_->insert(album).second) return album;
  }
  return std::nullopt;
}

std::vector<std::string> UnseenIds::collect() {
  std::vector<std::string> ids;
  while (auto id = next()) ids.push_back(std::move(*id));
  return ids;
}

// The result refers to both arguments and does its work only when next() or collect() is called,
// so both must outlive it.
UnseenIds filter_unseen_ids(const std::vector<FolderAlbumPair>& pairs, std::unordered_set<std::string>& seen) noexcept {
  return UnseenIds(pairs, seen);
}

}  // namespace folders

}  // namespace server_core::library
