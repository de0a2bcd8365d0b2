#pragma once

// A walk whose folders below the start are listed by several threads ahead
// of the caller: a rescan's walk is a stat a file, and one thread lists
// 10,000 files in some 28 ms, more than half of a quick rescan of them.
//
//   SplitWalker walk(settings, 4);
//   while (auto step = walk.next()) ...
//
// It yields exactly the steps of Walker(settings), in the same order: the
// start's own entries are read first, and each folder among them is walked
// by a Walker of its own, whose steps follow the folder's entry.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "scanner/folders/walker.hpp"

namespace scanner::folders {

class SplitWalker {
 public:
  // `threads` walk the start's folders (at least 1); each holds about
  // `ahead` steps the caller has not taken yet at most, and its own
  // Walker's handles. No thread starts a folder more than `threads` folders
  // past the one the caller takes from: a tree of many small folders is not
  // listed whole ahead of a slow caller.
  // `prepare`, when given, runs on each entry on the thread that listed it,
  // so that the caller's own work on every entry is shared out too.
  SplitWalker(WalkSettings settings, std::size_t threads, std::size_t ahead = 1024,
              std::function<void(WalkEntry&)> prepare = nullptr);
  SplitWalker(const SplitWalker&) = delete;
  SplitWalker& operator=(const SplitWalker&) = delete;
  // Stops the threads and waits for them.
  ~SplitWalker();

  // The next step, as Walker::next. An exception a listing thread met is
  // thrown here, where its steps would have come.
  std::optional<WalkStep> next();

 private:
  // The walk below one folder of the start, filled by one thread.
  struct Subtree {
    std::filesystem::path start;
    std::deque<WalkStep> steps;
    bool done = false;
    std::exception_ptr thrown;
  };
  void work();

  WalkSettings settings_;
  std::size_t ahead_;
  std::function<void(WalkEntry&)> prepare_;
  std::optional<Walker> whole_;  // the walk on this thread alone, for a long start path
  // The start's own steps, each with the subtree that follows it, if any.
  // A step below the least depth is absent.
  std::deque<std::pair<std::optional<WalkStep>, std::shared_ptr<Subtree>>> top_;
  std::shared_ptr<Subtree> current_;  // the subtree being taken from
  std::deque<WalkStep> taking_;       // its steps taken over, in order

  std::mutex mutex_;
  std::condition_variable filled_;                  // a subtree got a step or ended
  std::condition_variable taken_;                   // the caller took steps, or the walk stops
  std::vector<std::shared_ptr<Subtree>> subtrees_;  // in walk order; guarded by mutex_
  std::size_t next_subtree_ = 0;                    // the first no thread took yet; guarded by mutex_
  std::size_t entered_ = 0;                         // subtrees the caller began taking; guarded by mutex_
  std::size_t window_ = 1;                          // how far past the caller's subtree threads may start
  bool stopping_ = false;                           // guarded by mutex_
  std::vector<std::thread> threads_;
};

}  // namespace scanner::folders
