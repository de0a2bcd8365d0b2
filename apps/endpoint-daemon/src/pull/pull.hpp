#pragma once

// The stream pull: a probe request, then one "pull-reader" thread that
// fetches ranges of at most 1 MiB only when the reader has used up what was
// fetched, into a reserve of chunks that PullReader reads and seeks like a
// file. The reserve keeps up to 64 MiB already read, so a decoder that
// looks at the end and comes back, or seeks back, asks for nothing again;
// a seek only moves the position, and the reserve is dropped when a read
// falls outside it and outside the request in flight. Failure texts are
// coded ("daemon.status|...") and give the address without its query.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "pull/http.hpp"

namespace endpoint_daemon::pull {

// The address the pull requests, shared with the session, which replaces it
// on renew_stream; a request in flight keeps the text it copied.
class StreamUrl {
 public:
  static std::shared_ptr<StreamUrl> make(std::string text);
  explicit StreamUrl(std::string text) : text_(std::move(text)) {}
  std::string get() const;
  void replace(std::string text);

 private:
  mutable std::shared_mutex mutex_;
  std::string text_;
};

struct PullState {
  std::optional<std::uint64_t> total;  // absent while the server says "*"
  std::deque<std::vector<std::uint8_t>> chunks;
  std::uint64_t start = 0;
  std::uint64_t buffered = 0;
  std::uint64_t position = 0;
  std::uint64_t generation = 0;
  bool demand = false;
  bool stopped = false;
  bool thread_ended = false;  // the server ended the stream with 416
  std::optional<std::string> error;
  std::uint64_t window = 1048576;
  std::uint64_t in_flight_end = 0;  // end of the range being fetched, this generation
  std::uint64_t keep = 64u << 20;   // bytes of the reserve kept behind the position
};

struct PullShared {
  HttpClient client;
  std::shared_ptr<StreamUrl> url;
  std::mutex mutex;
  std::condition_variable changed;
  PullState state;
};

enum class SeekFrom : std::uint8_t { start, end, current };

class PullReader {
 public:
  explicit PullReader(std::shared_ptr<PullShared> shared) : shared_(std::move(shared)) {}
  PullReader(const PullReader&) = delete;
  PullReader& operator=(const PullReader&) = delete;
  ~PullReader();

  // Bytes read (0 at the end of the stream), or a stored fetch failure,
  // handed out once, when the reserve is used up.
  tl::expected<std::size_t, std::string> read(std::span<std::uint8_t> buffer);
  // The new position, or "daemon.seek_unknown_end", "daemon.seek_before_start",
  // "daemon.seek_overflow". A seek fetches nothing by itself.
  tl::expected<std::uint64_t, std::string> seek(SeekFrom from, std::int64_t offset);

  bool length_known() const;
  const std::shared_ptr<PullShared>& shared() const { return shared_; }

 private:
  std::shared_ptr<PullShared> shared_;
};

// Probes the address (Range: bytes=0-0 must answer 206 with a
// Content-Range) and starts the thread. Blocks for the probe.
tl::expected<std::unique_ptr<PullReader>, std::string> open(const HttpClient& client, std::shared_ptr<StreamUrl> url);

// The failure text of a refused request or a transport failure.
std::string request_failure(const std::string& url, const HttpOutcome& outcome);

}  // namespace endpoint_daemon::pull
