#include "scanner/folders/split_walker.hpp"

#include <algorithm>
#include <utility>

namespace scanner::folders {

namespace {
constexpr std::size_t kChunk = 64;
// Each folder of the start is opened by its whole path, which the system
// limits (4,096 bytes here); below it the walker opens folder by folder.
// A start this long is walked on one thread, as the walker walks it.
constexpr std::size_t kSplitPathLimit = 2048;
}  // namespace

SplitWalker::SplitWalker(WalkSettings settings, std::size_t threads, std::size_t ahead,
                         std::function<void(WalkEntry&)> prepare)
    : settings_(std::move(settings)), ahead_(std::max<std::size_t>(ahead, 1)), prepare_(std::move(prepare)) {
  if (settings_.start.native().size() > kSplitPathLimit) {
    whole_.emplace(settings_);
    return;
  }
  // The start's level alone, read whole: a folder's subtree can be started
  // only once its entry is known, and the caller takes the level in order.
  WalkSettings top = settings_;
  top.max_depth = std::min<std::size_t>(settings_.max_depth, 1);
  top.min_depth = std::min<std::size_t>(settings_.min_depth, 1);
  Walker level(std::move(top));
  const bool descends = settings_.max_depth > 1;
  while (auto step = level.next()) {
    std::shared_ptr<Subtree> below;
    // A link is listed, never entered; a folder that cannot be opened is
    // reported by its own walk, right after its entry, as the walker does.
    if (descends && step->has_value() && (*step)->depth == 1 && (*step)->type == EntryType::Directory) {
      below = std::make_shared<Subtree>();
      below->start = std::filesystem::path((*step)->path);
      subtrees_.push_back(below);
    }
    // Folders above the least depth are only entered.
    if (step->has_value() && (*step)->depth < settings_.min_depth) step.reset();
    if (step && step->has_value() && prepare_) prepare_(**step);
    top_.emplace_back(std::move(step), std::move(below));
  }
  const std::size_t n = std::min(std::max<std::size_t>(threads, 1), subtrees_.size());
  window_ = std::max<std::size_t>(n, 1);
  for (std::size_t i = 0; i < n; ++i) threads_.emplace_back([this] { work(); });
}

SplitWalker::~SplitWalker() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  taken_.notify_all();
  for (auto& t : threads_) t.join();
}

void SplitWalker::work() {
  for (;;) {
    std::shared_ptr<Subtree> tree;
    {
      std::unique_lock lock(mutex_);
      // Subtrees are taken in walk order, and each is walked to its end
      // before the next: the one the caller waits for always has a thread,
      // as it lies inside the window.
      taken_.wait(lock,
                  [&] { return stopping_ || next_subtree_ == subtrees_.size() || next_subtree_ < entered_ + window_; });
      if (stopping_ || next_subtree_ == subtrees_.size()) return;
      tree = subtrees_[next_subtree_++];
    }
    try {
      WalkSettings below = settings_;
      below.start = tree->start;
      below.min_depth = std::max<std::size_t>(settings_.min_depth, 2) - 1;
      below.max_depth = settings_.max_depth - 1;
      Walker walker(std::move(below));
      // Handed over a few dozen at a time: a lock and a wake-up a step made
      // the threads wait on each other more than they listed.
      std::vector<WalkStep> chunk;
      const auto hand_over = [&] {
        std::unique_lock lock(mutex_);
        taken_.wait(lock, [&] { return stopping_ || tree->steps.size() < ahead_; });
        if (stopping_) return false;
        const bool was_empty = tree->steps.empty();
        for (auto& step : chunk) tree->steps.push_back(std::move(step));
        chunk.clear();
        lock.unlock();
        if (was_empty) filled_.notify_all();
        return true;
      };
      while (auto step = walker.next()) {
        if (step->has_value()) {
          ++(*step)->depth;
          if (prepare_) prepare_(**step);
        }
        chunk.push_back(std::move(*step));
        if (chunk.size() >= kChunk && !hand_over()) return;
      }
      if (!chunk.empty() && !hand_over()) return;
    } catch (...) {
      std::lock_guard lock(mutex_);
      tree->thrown = std::current_exception();
    }
    {
      std::lock_guard lock(mutex_);
      tree->done = true;
    }
    filled_.notify_all();
  }
}

std::optional<WalkStep> SplitWalker::next() {
  if (whole_) {
    auto step = whole_->next();
    if (step && step->has_value() && prepare_) prepare_(**step);
    return step;
  }
  for (;;) {
    if (!taking_.empty()) {
      WalkStep step = std::move(taking_.front());
      taking_.pop_front();
      return step;
    }
    if (current_) {
      std::unique_lock lock(mutex_);
      filled_.wait(lock, [&] { return !current_->steps.empty() || current_->done; });
      if (!current_->steps.empty()) {
        taking_.swap(current_->steps);
        lock.unlock();
        taken_.notify_all();
        continue;
      }
      const std::exception_ptr thrown = current_->thrown;
      current_.reset();
      if (thrown) std::rethrow_exception(thrown);
    }
    if (top_.empty()) return std::nullopt;
    auto [step, below] = std::move(top_.front());
    top_.pop_front();
    current_ = std::move(below);
    if (current_) {
      {
        std::lock_guard lock(mutex_);
        ++entered_;
      }
      taken_.notify_all();
    }
    if (step) return std::move(*step);
  }
}

}  // namespace scanner::folders
