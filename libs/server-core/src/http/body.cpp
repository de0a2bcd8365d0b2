/*
 * Provides cancellation and the two kinds of body source that are not held in memory. A
 * CancelSource and its tokens share one CancelState; cancel() fires it once and runs the
 * registered callbacks on the calling thread, outside the lock. FileRange shares an open file
 * handle with a start and a length, and Producer wraps a function that gives the next chunk,
 * either by returning it or through a sink.
 */
#include "server_core/http/body.hpp"

#include "platform/file.hpp"

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace server_core::http {
namespace detail {

// The mutex guards all fields. fired goes from false to true once, and fired_cv announces both
// that and the end of each callback.
struct CancelState {
  std::mutex mutex;
  std::condition_variable fired_cv;
  bool fired = false;
  // Starts at 1 because 0 in running means that no callback is running.
  std::uint64_t next_id = 1;
  std::vector<std::pair<std::uint64_t, std::function<void()>>> callbacks;
  // The callback running now and the thread running it, so that a guard
  // destroyed elsewhere waits for it, and one destroyed inside it does not.
  std::uint64_t running = 0;
  std::thread::id runner;
};

struct FileHandle {
  platform::Handle file;
};

}  // namespace detail

CancelToken::CancelToken() = default;

bool CancelToken::cancelled() const noexcept {
  if (!state_) return false;
  std::lock_guard lock(state_->mutex);
  return state_->fired;
}

bool CancelToken::wait_for(std::chrono::milliseconds timeout) const {
  // A token without a source cannot fire, so this sleeps the whole timeout.
  if (!state_) {
    std::this_thread::sleep_for(timeout);
    return false;
  }
  std::unique_lock lock(state_->mutex);
  // The predicate is needed because the same variable is also notified after each callback.
  return state_->fired_cv.wait_for(lock, timeout, [&] { return state_->fired; });
}

CancelToken::Callback CancelToken::on_cancel(std::function<void()> f) const {
  Callback cb;
  if (!state_) return cb;
  {
    std::lock_guard lock(state_->mutex);
    // Tested under the lock that cancel() takes to set it, so a callback is either queued in time
    // or run below; none is lost. In the latter case it runs before on_cancel returns, and the
    // guard comes back empty.
    if (!state_->fired) {
      cb.state_ = state_;
      cb.id_ = state_->next_id++;
      state_->callbacks.emplace_back(cb.id_, std::move(f));
      return cb;
    }
  }
  f();
  return cb;
}

CancelToken::Callback::~Callback() {
  if (!state_) return;
  std::unique_lock lock(state_->mutex);
  std::erase_if(state_->callbacks, [&](const auto& c) { return c.first == id_; });
  // Once this returns, the callback is not running on another thread, so what it refers to may be
  // destroyed. Waiting inside the callback itself would never end, hence the thread check.
  if (state_->runner != std::this_thread::get_id()) state_->fired_cv.wait(lock, [&] { return state_->running != id_; });
}

CancelToken::Callback::Callback(Callback&& o) noexcept : state_(std::move(o.state_)), id_(o.id_) { o.id_ = 0; }

CancelToken::Callback& CancelToken::Callback::operator=(Callback&& o) noexcept {
  if (this != &o) {
    // The old registration moves into a local, whose destructor removes it and waits for it at the
    // end of this block.
    Callback dropped(std::move(*this));
    state_ = std::move(o.state_);
    id_ = o.id_;
    o.id_ = 0;
  }
  return *this;
}

CancelSource::CancelSource() : state_(std::make_shared<detail::CancelState>()) {}

void CancelSource::cancel() noexcept {
  auto& s = *state_;
  std::unique_lock lock(s.mutex);
  // A second call returns at once, even if the first is still running callbacks.
  if (s.fired) return;
  s.fired = true;
  s.fired_cv.notify_all();
  s.runner = std::this_thread::get_id();
  while (!s.callbacks.empty()) {
    // Taken out of the list before unlocking, because guards destroyed meanwhile erase from the
    // same vector. Callbacks may themselves use the token, which would deadlock under the lock.
    auto [id, f] = std::move(s.callbacks.front());
    s.callbacks.erase(s.callbacks.begin());
    s.running = id;
    lock.unlock();
    try {
      f();
    } catch (...) {
      // A callback that throws must not stop the others from running.
    }
    lock.lock();
    s.running = 0;
    s.fired_cv.notify_all();
  }
  s.runner = std::thread::id();
}

tl::expected<FileRange, std::string> FileRange::open(const std::filesystem::path& path, std::uint64_t start,
                                                     std::uint64_t length) {
  auto file = platform::open_file(path, platform::OpenMode::read);
  if (!file) return tl::unexpected(file.error().message);
  auto info = platform::info_of(*file);
  if (!info) return tl::unexpected(info.error().message);
  // The kind is read from the open handle, not the path, so the file tested is the one that will
  // be sent.
  if (info->kind != platform::FileKind::file) return tl::unexpected(std::string("not a regular file"));
  return adopt(std::move(*file), start, length);
}

FileRange FileRange::adopt(platform::Handle file, std::uint64_t start, std::uint64_t length) {
  FileRange r;
  // Copies of the range share this handle, and the file closes with the last of them.
  r.file_ = std::make_shared<detail::FileHandle>(detail::FileHandle{std::move(file)});
  r.start_ = start;
  r.length_ = length;
  return r;
}

const platform::Handle& FileRange::handle() const noexcept {
  // A range without a file still has to return a reference, so it gets this empty handle.
  static const platform::Handle none;
  return file_ ? file_->file : none;
}

Producer Producer::blocking(std::function<Chunk(const CancelToken&)> next) {
  Producer p;
  p.blocking_ = std::move(next);
  return p;
}

Producer Producer::async(std::function<void(const CancelToken&, ChunkSink)> next) {
  Producer p;
  p.async_ = std::move(next);
  return p;
}

}  // namespace server_core::http
