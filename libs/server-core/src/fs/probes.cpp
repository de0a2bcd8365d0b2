/*
 * Remembers whether a path opens as a directory, so that a request need not wait for the file
 * system. cached_probe reads a fresh answer; where there is none, ensure_probe starts probe_root
 * through the spawn option, and probe_root stores the result and publishes an event. Results and
 * the set of running probes share one lock, which is held neither during a probe nor while
 * publishing.
 */
#include "server_core/fs/picker.hpp"
#include "server_core/state.hpp"

#include "platform/file.hpp"
#include "platform/path_text.hpp"

#include <exception>
#include <mutex>
#include <thread>
#include <utility>

namespace server_core::fs {
namespace {

bool is_directory(const std::string& path) {
  const auto info = platform::info_of(platform::path_from_utf8(path));
  return info && info->kind == platform::FileKind::directory;
}

}  // namespace

FsProbeCache::FsProbeCache() : FsProbeCache(Options{}) {}

FsProbeCache::FsProbeCache(Options options) : options_(std::move(options)) {
  if (!options_.clock) options_.clock = [] { return std::chrono::steady_clock::now(); };
  // Detached: a probe of a dead network share may hang for minutes, and the
  // cache lands its result through shared state, never waiting for it.
  if (!options_.spawn) options_.spawn = [](std::function<void()> work) { std::thread(std::move(work)).detach(); };
  if (!options_.probe) options_.probe = is_directory;
  if (!options_.host_roots) options_.host_roots = host_drive_roots;
}

bool FsProbeCache::fresh(const Result& r, std::chrono::steady_clock::time_point now) const {
  // The age is cut to whole seconds first: 4.9 s counts as 4.
  return std::chrono::duration_cast<std::chrono::seconds>(now - r.checked_at) < kFresh;
}

std::optional<bool> cached_probe(const FsProbeCache& cache, const std::string& path) {
  const auto now = cache.options_.clock();
  std::shared_lock lock(cache.lock_);
  auto it = cache.results_.find(path);
  // No value means unknown or expired; false means probed and not open.
  if (it == cache.results_.end() || !cache.fresh(it->second, now)) return std::nullopt;
  return it->second.open;
}

void ensure_probe(const state::AppState& state, const std::string& path) {
  const auto& cache = state.fs_probes;
  if (cached_probe(*cache, path)) return;
  {
    std::unique_lock lock(cache->lock_);
    // pending_ allows one running probe per path. The lock ends with this block, since a spawn
    // that runs its work at once would take it again in probe_root.
    if (!cache->pending_.insert(path).second) return;
  }
  // The probe owns what it needs: it may outlive the request that started it.
  try {
    cache->options_.spawn([cache, events = state.events, path] { probe_root(cache, events, path); });
  } catch (const std::exception&) {
    // No thread to run it: a later request tries again.
    std::unique_lock lock(cache->lock_);
    cache->pending_.erase(path);
  }
}

void probe_root(const std::shared_ptr<FsProbeCache>& cache, const library::events::EventBus& events,
                const std::string& path) {
  bool open = false;
  try {
    open = cache->options_.probe(path);
  } catch (...) {
    open = false;
  }
  // Read after the probe, so the answer of a slow probe does not start out old.
  const auto now = cache->options_.clock();
  bool news = true;
  {
    std::unique_lock lock(cache->lock_);
    cache->pending_.erase(path);
    auto [it, inserted] = cache->results_.try_emplace(path);
    // A caller that found no result just before one probe landed may start a second; its equal
    // answer is not published again. A first result, or one replacing an expired result, is news
    // even if the answer is the same.
    if (!inserted && cache->fresh(it->second, now) && it->second.open == open) news = false;
    it->second = {open, now};
  }
  if (!news) return;
  auto payload = dto::JsonValue::object();
  payload.set("path", dto::JsonValue(path));
  payload.set("open", dto::JsonValue(open));
  events.publish("fs.updated", std::move(payload));
}

}  // namespace server_core::fs
