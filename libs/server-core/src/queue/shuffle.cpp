/*
 * Keeps a random play order per zone in memory, so that "next" avoids repeats within a pass and
 * "prev" retraces it. Each step first fits the pass to the current queue, then moves along it or
 * draws an unheard item. One mutex guards the passes and the generator.
 */
#include "server_core/queue/shuffle.hpp"

#include <unordered_set>
#include <utility>

namespace server_core::library::queue {

ShufflePasses::ShufflePasses() : random_(std::random_device{}()) {}

void ShufflePasses::forget(std::string_view zone_id) {
  std::lock_guard lock(mutex_);
  if (auto found = passes_.find(zone_id); found != passes_.end()) passes_.erase(found);
}

std::optional<std::string> ShufflePasses::step(std::string_view zone_id, const std::vector<std::string>& ids,
                                               const std::optional<std::string>& current, bool forward, bool wrap) {
  std::lock_guard lock(mutex_);
  auto found = passes_.find(zone_id);
  if (found == passes_.end()) found = passes_.emplace(std::string(zone_id), Pass{}).first;
  Pass& p = found->second;
  const std::unordered_set<std::string_view> present(ids.begin(), ids.end());

  // Removed items leave the pass; the zone stands at the last one kept
  // up to where it stood.
  std::vector<std::string> kept;
  // With a, b, c, d played and the zone at c, removing c leaves a, b, d and the zone at b.
  std::ptrdiff_t at = -1;
  for (std::size_t i = 0; i < p.played.size(); ++i) {
    if (!present.count(p.played[i])) continue;
    kept.push_back(std::move(p.played[i]));
    if (static_cast<std::ptrdiff_t>(i) <= p.at) at = static_cast<std::ptrdiff_t>(kept.size()) - 1;
  }
  p.played = std::move(kept);
  p.at = at;
  std::erase_if(p.heard, [&](const std::string& id) { return !present.count(id); });

  auto enter = [&](const std::string& id) {
    // Cuts off whatever lay ahead, as a new choice starts a new future; heard keeps the cut items.
    p.played.resize(static_cast<std::size_t>(p.at + 1));
    p.played.push_back(id);
    p.at = static_cast<std::ptrdiff_t>(p.played.size()) - 1;
    p.heard.insert(id);
  };
  if (current && present.count(*current) && (p.at < 0 || p.played[static_cast<std::size_t>(p.at)] != *current))
    enter(*current);

  if (!forward) {
    if (p.at <= 0) return std::nullopt;
    return p.played[static_cast<std::size_t>(--p.at)];
  }
  if (p.at + 1 < static_cast<std::ptrdiff_t>(p.played.size())) return p.played[static_cast<std::size_t>(++p.at)];
  std::vector<const std::string*> open;
  for (const auto& id : ids)
    if (!p.heard.count(id)) open.push_back(&id);
  // Everything has been heard. A wrap starts over without the current item, unless it is the only
  // one.
  if (open.empty()) {
    if (!wrap || ids.empty()) return std::nullopt;
    p.heard.clear();
    for (const auto& id : ids)
      if (ids.size() == 1 || id != current) open.push_back(&id);
  }
  std::uniform_int_distribution<std::size_t> pick(0, open.size() - 1);
  const std::string chosen = *open[pick(random_)];
  enter(chosen);
  return chosen;
}

}  // namespace server_core::library::queue
