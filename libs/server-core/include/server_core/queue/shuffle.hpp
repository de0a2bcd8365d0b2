#pragma once

// The shuffle pass of each zone: the items played since shuffle went on, in
// the order they played, and where the zone stands among them. The stored
// queue order is never touched, so shuffle off simply continues in that
// order from the current item. Kept in memory only: the stored player state
// holds the flag, and a server restart begins a new pass.
//
//   auto target = passes.step(zone, ids, current, /*forward=*/true, /*wrap=*/repeat_all);
//
// Rules: forward first retraces the items already played after the current
// one (after some steps back), then picks at random among the items not yet
// played in this pass; when none is left, wrap begins a new pass (not with
// the item just played, when there is another), else the queue has ended.
// Backward walks the played items back; before the first there is none.
// Items that left the queue drop out of the pass; a current item that the
// pass did not choose (played by hand, enqueued "now") joins it where the
// zone stands. Safe to call from any thread; the writer calls it inside its
// jobs, so the pass and the stored state change together.

#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace server_core::library::queue {

class ShufflePasses {
 public:
  ShufflePasses();
  ShufflePasses(const ShufflePasses&) = delete;
  ShufflePasses& operator=(const ShufflePasses&) = delete;

  // The item to move to, or none (nothing left without wrap, or backward
  // from the first item played). ids: the zone's items in queue order.
  std::optional<std::string> step(std::string_view zone_id, const std::vector<std::string>& ids,
                                  const std::optional<std::string>& current, bool forward, bool wrap);
  // Ends the zone's pass (shuffle turned off, or on anew).
  void forget(std::string_view zone_id);

 private:
  struct Pass {
    std::vector<std::string> played;  // in playing order; repeats across passes
    std::ptrdiff_t at = -1;           // index of the current item in played
    std::set<std::string> heard;      // played in this pass
  };

  std::mutex mutex_;
  std::map<std::string, Pass, std::less<>> passes_;
  std::mt19937_64 random_;
};

}  // namespace server_core::library::queue
