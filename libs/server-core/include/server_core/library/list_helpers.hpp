#pragma once

// Two steps other list routes take while they assemble their answers from
// rows already read: the endpoint views of the zone list, and the distinct
// representative albums of a list of folders. Neither reads the database
// nor fails.

#include "server_core/dto/outputs.hpp"
#include "server_core/dto/zones.hpp"
#include "server_core/zones/views.hpp"

#include "db/zones.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace server_core::library::zones {

// Keys refer to the ids of the rows the map was built from: the rows must
// outlive it.
using EndpointViewMap = std::unordered_map<std::string_view, dto::EndpointView>;

// The format the endpoint reported less than 15 s ago, or nothing; a stale
// entry found here is dropped.
std::optional<dto::AudioFormat> recent_arrival(const state::AppState& state, std::string_view endpoint_id);

// One view per distinct endpoint id; of repeated ids the later row wins.
// The arrival lookup and the view builder run once for every row.
EndpointViewMap endpoint_view_map(const std::vector<db::zones::EndpointRow>& rows, const DsdMap& dsd,
                                  const state::AppState& state);

}  // namespace server_core::library::zones

namespace server_core::library::folders {

// (folder id, representative album id) of each folder that has one, in
// folder order.
using FolderAlbumPair = std::pair<std::string, std::string>;

// Yields the album ids of the pairs that `seen` does not hold yet, each
// once, in first-seen order; ids compare by their bytes. Both the pairs and
// the set belong to the caller and must outlive the filter.
class UnseenIds {
 public:
  UnseenIds(const std::vector<FolderAlbumPair>& pairs, std::unordered_set<std::string>& seen) noexcept
      : pairs_(&pairs), seen_(&seen) {}

  // The next unseen album id, or nothing once the pairs are used up.
  std::optional<std::string> next();
  // Every remaining unseen id, in yield order.
  std::vector<std::string> collect();

 private:
  const std::vector<FolderAlbumPair>* pairs_;
  std::unordered_set<std::string>* seen_;
  std::size_t at_ = 0;
};

UnseenIds filter_unseen_ids(const std::vector<FolderAlbumPair>& pairs, std::unordered_set<std::string>& seen) noexcept;

}  // namespace server_core::library::folders
