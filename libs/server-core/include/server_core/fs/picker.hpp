#pragma once

// The server-side folder picker: the roots a choice starts from (the host's
// file system roots and the network roots users added), one directory's
// subdirectories, and the stored list of network roots.
//
// On a host without drive letters the drive roots are "/" (kind root), the
// home directory and the mount points of mounted file systems (kind volume).
// Whether a root opens is found by background probes whose results are kept
// for 60 seconds and announced as fs.updated {path, open}; the roots answer
// never waits on a probe.

#include "server_core/dto/fs.hpp"
#include "server_core/error.hpp"
#include "server_core/events/bus.hpp"

#include "platform/volumes.hpp"

#include <tl/expected.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace db {
class Db;
}

namespace server_core::state {
struct AppState;
}

namespace server_core::fs {

inline constexpr std::string_view kNetworkRootsKey = "fs.network_roots";
inline constexpr std::size_t kListingCap = 500;

// Which separators a path text uses: backslash and slash with drive letters
// (Windows), or slash alone (this host).
enum class PathStyle : std::uint8_t { windows, posix };

// The form every returned or stored path takes: trailing separators gone,
// except that a root keeps its own ("D:\Music\" -> "D:\Music", "d:/" ->
// "d:\", "/srv/" -> "/srv", "/" stays).
std::string display_form(std::string_view text, PathStyle style = PathStyle::posix);

// The probe results of this process, behind one read-write lock held only
// around the maps, never across a file-system call. At most one probe per
// path runs at a time.
class FsProbeCache {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  // Runs a probe's work without waiting for it (a detached thread by default).
  using Spawn = std::function<void(std::function<void()>)>;
  // Whether the path (links followed) names a directory.
  using Probe = std::function<bool(const std::string&)>;
  // The host's file system roots, in the order the answer lists them.
  using HostRoots = std::function<std::vector<dto::FsRootEntry>()>;
  static constexpr std::chrono::seconds kFresh{60};

  struct Options {
    Clock clock;
    Spawn spawn;
    Probe probe;
    HostRoots host_roots;
  };

  FsProbeCache();
  explicit FsProbeCache(Options options);

  std::vector<dto::FsRootEntry> host_roots() const { return options_.host_roots(); }

 private:
  friend std::optional<bool> cached_probe(const FsProbeCache& cache, const std::string& path);
  friend void ensure_probe(const state::AppState& state, const std::string& path);
  friend void probe_root(const std::shared_ptr<FsProbeCache>& cache, const library::events::EventBus& events,
                         const std::string& path);

  struct Result {
    bool open = false;
    std::chrono::steady_clock::time_point checked_at;
  };
  bool fresh(const Result& r, std::chrono::steady_clock::time_point now) const;

  Options options_;
  mutable std::shared_mutex lock_;
  std::unordered_map<std::string, Result> results_;
  std::unordered_set<std::string> pending_;
};

// `open` of a fresh result (younger than 60 whole seconds), or nothing.
std::optional<bool> cached_probe(const FsProbeCache& cache, const std::string& path);

// Starts probe_root for the path on its own unless a fresh result exists or
// a probe of it is already running; never waits for it.
void ensure_probe(const state::AppState& state, const std::string& path);

// Probes the path outside the lock, stores (open, now) and publishes
// fs.updated {open, path} unless it replaced a fresh result with the same
// answer. A probe that fails is the answer false.
void probe_root(const std::shared_ptr<FsProbeCache>& cache, const library::events::EventBus& events,
                const std::string& path);

// The host's roots from the system's volumes and a home directory: "/"
// first, then the home directory, then the volumes in their order (by path),
// each once in display form. Labels are null.
std::vector<dto::FsRootEntry> drive_roots(const std::vector<platform::volumes::Volume>& volumes,
                                          const std::optional<std::string>& home);
// drive_roots over the system's volume list and the user's home directory.
std::vector<dto::FsRootEntry> host_drive_roots();

// The stored network roots; a missing row is the empty list, an unreadable
// value logs "нечитаемый список сетевых корней" and reads as empty.
tl::expected<std::vector<std::string>, ApiError> load_network_roots(const db::Db& database);

// Adds (display form of the trimmed text; nothing written when an equal
// entry exists) or removes (every equal entry; always written) one entry in
// a single writer job, so concurrent changes are never lost. Answers
// whether the list changed.
enum class RootChange : std::uint8_t { add, remove };
tl::expected<bool, ApiError> change_network_roots(const db::Db& database, RootChange change, const std::string& path);

// Host roots whose fresh probe says open (with accessible true), then the
// network roots not already listed, with accessible when a fresh result
// exists. Starts the probes it lacks and never waits for them.
tl::expected<std::vector<dto::FsRootEntry>, ApiError> allowed_roots(const state::AppState& state);

// The trimmed path checked for the listing: not empty, no NUL, no ".."
// component, names a directory (links followed); then made canonical.
tl::expected<std::string, ApiError> check_directory_path(std::string_view text);

// The first `keep` subdirectories of a checked directory in natural order
// of their names, hidden and system names left out; entries that cannot be
// read are skipped. truncated: there were more. Reads the folder once and
// holds only `keep` entries however many it has.
struct DirectoryRead {
  std::vector<dto::FsEntry> entries;
  bool truncated = false;
};
tl::expected<DirectoryRead, ApiError> read_directory(const std::string& path, std::size_t keep);

// check_directory_path, read_directory, then at most 500 entries, the
// display path and its parent.
tl::expected<dto::FsDirectory, ApiError> list_directory(std::string_view text);
// The same after the check: `checked` is check_directory_path's answer.
tl::expected<dto::FsDirectory, ApiError> list_checked_directory(const std::string& checked);

}  // namespace server_core::fs
