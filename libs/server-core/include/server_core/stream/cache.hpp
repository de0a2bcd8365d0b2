#pragma once

// The transcode cache: renditions named by a content key over the source
// file's row and the exact target, built once into a temporary file and
// published by rename. WAV and DoP renditions are built whole per request;
// FLAC and Ogg ones through the registry, one build per cache file, read
// while they grow.

#include "server_core/error.hpp"
#include "server_core/stream/axes.hpp"

#include "db/stream.hpp"
#include "dsd/dop.hpp"
#include "ffmpeg_bridge/error.hpp"

#include <tl/expected.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace server_core::library::transcode {

// What to build: a profile, or DoP packing when there is none.
struct TranscodeTarget {
  std::optional<TranscodeProfile> profile;

  static TranscodeTarget dop() { return {}; }
  bool is_dop() const noexcept { return !profile; }
  // "dop", or the codec, ':' and the container ("pcm_s24le:wav").
  std::string text() const;
  std::string_view extension() const noexcept;  // "wav", "flac" or "ogg"
  std::string_view content_type() const noexcept;
  // FLAC and Ogg: through the registry, served while they grow.
  bool grows() const noexcept;
};

struct TranscodeKey {
  // 64 lowercase hex digits of SHA-256 over length-prefixed parts: a tag,
  // the row's file id, updated_at, container, codec, rate, depth, channels,
  // the target text and, for a profile, its rate and bitrate.
  static std::string compute(const db::stream::StreamRow& row, const TranscodeTarget& target);
};

// dir/<key[0..2]>/<key>.<ext>; none unless the key is 64 lowercase hex
// digits and the extension 1 to 8 ASCII letters or digits.
std::optional<std::filesystem::path> cache_file_path(const std::filesystem::path& dir, std::string_view key,
                                                     std::string_view extension);

// <final>.tmp-<pid>-<n>, n from one process-wide counter starting at 0.
std::filesystem::path temp_path(const std::filesystem::path& final_path);

// A file of a size above 0 exists at the path; false on any error.
bool cache_hit(const std::filesystem::path& final_path) noexcept;

// Process-wide, read and reset by the sweep's report.
struct TranscodeStats {
  std::atomic<std::uint64_t> hits{0};
  std::atomic<std::uint64_t> misses{0};
  std::atomic<std::uint64_t> built{0};
  std::atomic<std::uint64_t> evicted{0};
};
TranscodeStats& stats() noexcept;

struct DopWriteError {
  std::filesystem::path path;
  std::string text;
};
using BuildError = std::variant<ffmpeg_bridge::FfmpegError, dsd::DopError, DopWriteError>;

// One build into a temporary path (its directory made first). Blocking.
tl::expected<void, BuildError> build_segment(const std::filesystem::path& source, const std::filesystem::path& temp,
                                             const TranscodeTarget& target);

// The warning line and the API answer of a failed build.
ApiError build_error_to_api(const BuildError& error, std::string_view file, std::string_view key);

using SegmentBuilder = std::function<tl::expected<void, BuildError>(
    const std::filesystem::path& source, const std::filesystem::path& temp, const TranscodeTarget& target)>;

// A WAV or DoP rendition built whole into its final path (a temporary file,
// then rename). Blocking; the temporary file is gone whatever the outcome.
tl::expected<void, ApiError> build_whole_file(const std::filesystem::path& final_path,
                                              const std::filesystem::path& source, const TranscodeTarget& target,
                                              const db::stream::StreamRow& row,
                                              const SegmentBuilder& builder = build_segment);

// Shutdown: every build's ffmpeg is ended (the build then fails and removes
// its temporary file) and later builds are refused. Does not wait.
void stop_builds() noexcept;
// Waits until no build runs any more, at most `limit`; false when some still
// did then.
bool builds_ended(std::chrono::milliseconds limit);

// A registry build in flight, shared by its worker and its readers.
class TranscodeSegment {
 public:
  struct Progress {
    std::uint64_t available = 0;
    bool complete = false;
  };

  TranscodeSegment(std::filesystem::path temp, std::filesystem::path final_path,
                   std::chrono::milliseconds patience = std::chrono::seconds(10))
      : temp_(std::move(temp)), final_(std::move(final_path)), patience_(patience) {}
  TranscodeSegment(const TranscodeSegment&) = delete;
  TranscodeSegment& operator=(const TranscodeSegment&) = delete;

  // Returns once byte `need` exists or the build has ended: the available
  // length and whether it is final. internal.busy "Transcoding has not
  // reached this part of the track yet" after the patience without reaching
  // it, or the build's own error. The patience runs from the moment the
  // build has begun writing: a build queued for an ffmpeg slot is waited
  // for. Polls every 50 ms. Blocking.
  tl::expected<Progress, ApiError> wait_for(std::uint64_t need) const;

  // One look without waiting: what wait_for would return now, or nothing
  // while it would go on waiting.
  std::optional<tl::expected<Progress, ApiError>> peek(std::uint64_t need) const;

  // The same wait without a thread of the caller's: done gets what wait_for
  // would return, once, on the one thread that polls every such wait. A
  // wait whose abandoned() answers true is dropped unanswered. done must
  // not block for long (a file open, a chunk read).
  using Done = std::function<void(tl::expected<Progress, ApiError>)>;
  static void when(std::shared_ptr<const TranscodeSegment> segment, std::uint64_t need, Done done,
                   std::function<bool()> abandoned = {});

  // Exactly length bytes at offset, from the temporary file while the build
  // runs and the final one after (either, should the rename fall between);
  // "stream chunk truncated" when fewer are there. Refreshes the file's
  // modification time, which orders the sweep. Blocking.
  tl::expected<std::string, std::string> read_chunk(std::uint64_t offset, std::uint64_t length) const;

  const std::filesystem::path& temp_path() const noexcept { return temp_; }
  const std::filesystem::path& final_path() const noexcept { return final_; }

  void finish(std::uint64_t size);
  void fail(ApiError error);

 private:
  struct Outcome {
    enum class Kind { pending, complete, failed } kind = Kind::pending;
    std::uint64_t size = 0;
    std::optional<ApiError> error;
  };
  Outcome outcome() const;
  // One look: the answer of a wait for `need`, or nothing to go on waiting.
  // The patience deadline is set at the first look that finds the build
  // writing.
  std::optional<tl::expected<Progress, ApiError>> look(
      std::uint64_t need, std::optional<std::chrono::steady_clock::time_point>& deadline) const;

  std::filesystem::path temp_;
  std::filesystem::path final_;
  std::chrono::milliseconds patience_;
  mutable std::mutex mutex_;
  Outcome outcome_;
};

// One registry per server: at most one build per cache file.
class TranscodeRegistry {
 public:
  struct Ready {};
  using Lookup = std::variant<Ready, std::shared_ptr<TranscodeSegment>>;

  explicit TranscodeRegistry(SegmentBuilder builder = build_segment,
                             std::chrono::milliseconds patience = std::chrono::seconds(10))
      : builder_(std::move(builder)), patience_(patience) {}
  TranscodeRegistry(const TranscodeRegistry&) = delete;
  TranscodeRegistry& operator=(const TranscodeRegistry&) = delete;

  // Ready when the final file is there (a hit); else the build in flight,
  // joined or started on its own thread (a miss). internal.runtime
  // "transcode registry" when no thread starts (the entry is removed again).
  tl::expected<Lookup, ApiError> get_or_start(const std::filesystem::path& final_path,
                                              const std::filesystem::path& source, const TranscodeTarget& target,
                                              const db::stream::StreamRow& row);

  // Builds in flight; for tests and the shutdown log.
  std::size_t in_flight() const;

 private:
  // Shared with the build threads, which may outlive the registry.
  struct Builds {
    std::mutex mutex;
    std::map<std::filesystem::path, std::shared_ptr<TranscodeSegment>> map;
  };

  SegmentBuilder builder_;
  std::chrono::milliseconds patience_;
  std::shared_ptr<Builds> builds_ = std::make_shared<Builds>();
};

}  // namespace server_core::library::transcode
