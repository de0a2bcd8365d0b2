/*
 * Feeds a seekable byte reader from ranged HTTP requests made on a detached thread. open probes
 * the address, fills a PullShared and starts run_reader, which sleeps until PullReader::read
 * raises demand, fetches one window and appends the pieces to the chunks. Both sides work on the
 * same PullState under its mutex and wake each other through changed. The generation number ties a
 * request to the reserve it was made for, so results arriving after the reserve was dropped are
 * ignored.
 */
#include "pull/pull.hpp"

#include <chrono>
#include <limits>
#include <thread>

#include "platform/thread.hpp"

#include "pull/error_body.hpp"
#include "session/session.hpp"
#include "shared_types/text.hpp"

namespace endpoint_daemon::pull {
namespace {

using Lock = std::unique_lock<std::mutex>;

// The total after the last '/' of a Content-Range: "*" gives absent.
enum class Total { unknown, number, bad };
// "bytes 0-0/1234" gives 1234, and text without a slash is parsed whole. out is written only when
// the result is number.
Total parse_total(const std::string& content_range, std::uint64_t& out) {
  const std::size_t slash = content_range.rfind('/');
  std::string_view t = shared_types::text::trim(
      slash == std::string::npos ? std::string_view(content_range) : std::string_view(content_range).substr(slash + 1));
  if (t == "*") return Total::unknown;
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  if (t.empty()) return Total::bad;
  std::uint64_t v = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return Total::bad;
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying that v * 10 + d still fits in 64 bits, so an oversized total is bad
    // instead of wrapping to a small one.
    if (v > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return Total::bad;
    v = v * 10 + d;
  }
  out = v;
  return Total::number;
}

// First byte not yet fetched. The chunks are contiguous, so the reserve covers start up to, but
// not including, this position.
std::uint64_t fetch_position(const PullState& s) { return s.start + s.buffered; }

// Stores the failure for read() to hand out, unless the reserve was dropped since the request
// began: an error from the old position says nothing about the new one.
void fail(PullShared& shared, std::uint64_t generation, std::string text) {
  {
    Lock lock(shared.mutex);
    if (shared.state.generation == generation) shared.state.error = std::move(text);
  }
  shared.changed.notify_all();
  // Slept without the lock, so readers are not held up; it spaces out requests when the server
  // keeps failing at once.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

// Body of the reader thread. It holds the lock only to pick a range or store results, not across
// the request, so read() and seek() stay usable during a slow transfer.
void run_reader(std::shared_ptr<PullShared> shared) {
  platform::thread::set_name("pull-reader");
  for (;;) {
    std::uint64_t first = 0;
    std::uint64_t length = 0;
    std::uint64_t generation = 0;
    {
      Lock lock(shared->mutex);
      PullState& s = shared->state;
      // A fetch needs a raised demand, bytes left before a known total, and a position that has
      // reached the end of the reserve. That last condition prevents fetching ahead.
      shared->changed.wait(lock, [&] {
        return s.stopped || (s.demand && (!s.total || fetch_position(s) < *s.total) && fetch_position(s) <= s.position);
      });
      if (s.stopped) return;
      // Consumed here, so one demand starts one request; a read still short of data raises it
      // again.
      s.demand = false;
      first = fetch_position(s);
      length = s.window;
      // With a total of 1500000 and first at 1048576, the last range is 451424 bytes. The wait
      // condition ensures first is below the total, so the subtraction cannot wrap.
      if (s.total) length = std::min(length, *s.total - first);
      generation = s.generation;
      // Tells read() which bytes are on their way, so that it waits for them and does not drop the
      // reserve.
      s.in_flight_end = first + length;
    }
    // Copied anew for each request, so a replaced address takes effect from the next range on.
    const std::string url = shared->url->get();
    // Range ends are inclusive: first 0 and length 1048576 give "bytes=0-1048575".
    const std::string range = "bytes=" + std::to_string(first) + "-" + std::to_string(first + length - 1);
    HttpOutcome outcome = http_get(shared->client, url, range, [&](std::span<const std::uint8_t> piece) {
      Lock lock(shared->mutex);
      PullState& s = shared->state;
      // Returning false abandons the transfer. Appending a piece of an older generation would put
      // bytes at the wrong offset, as the reserve now begins elsewhere.
      if (s.stopped || s.generation != generation) return false;
      s.chunks.emplace_back(piece.begin(), piece.end());
      s.buffered += piece.size();
      // Released before notifying, so the woken reader does not block at once on the mutex.
      lock.unlock();
      shared->changed.notify_all();
      return true;
    });
    if (outcome.kind == HttpOutcome::Kind::answered && outcome.status == 206) {
      std::uint64_t total = 0;
      if (outcome.content_range && parse_total(*outcome.content_range, total) == Total::number) {
        {
          Lock lock(shared->mutex);
          shared->state.total = total;
        }
        shared->changed.notify_all();
      }
      // Pieces that arrived before the break stay in the reserve, and the next request continues
      // after them.
      if (outcome.body_failed) fail(*shared, generation, no_response_failure(url, outcome.error));
      continue;
    }
    if (outcome.kind == HttpOutcome::Kind::answered) {
      fail(*shared, generation,
           "daemon.status|" + session::without_query(url) + " HTTP " + std::to_string(outcome.status));
      continue;
    }
    // 416 says that the range starts at or past the end, so first is taken as the total and the
    // thread finishes.
    if (outcome.kind == HttpOutcome::Kind::refused && outcome.status == 416) {
      {
        Lock lock(shared->mutex);
        shared->state.total = first;
        shared->state.thread_ended = true;
      }
      shared->changed.notify_all();
      return;
    }
    fail(*shared, generation, request_failure(url, outcome));
  }
}

}  // namespace

std::shared_ptr<StreamUrl> StreamUrl::make(std::string text) { return std::make_shared<StreamUrl>(std::move(text)); }

std::string StreamUrl::get() const {
  std::shared_lock lock(mutex_);
  return text_;
}

void StreamUrl::replace(std::string text) {
  std::unique_lock lock(mutex_);
  text_ = std::move(text);
}

std::string request_failure(const std::string& url, const HttpOutcome& outcome) {
  if (outcome.kind == HttpOutcome::Kind::refused)
    return status_failure(url, static_cast<int>(outcome.status), outcome.body);
  return no_response_failure(url, outcome.error);
}

PullReader::~PullReader() {
  {
    Lock lock(shared_->mutex);
    // Set under the mutex, so the thread cannot test its wait condition, miss the change and then
    // sleep through the notification.
    shared_->state.stopped = true;
  }
  shared_->changed.notify_all();
}

bool PullReader::length_known() const {
  Lock lock(shared_->mutex);
  return shared_->state.total.has_value();
}

// Serves bytes from the reserve, or asks for more and waits. It blocks until there is a byte, the
// end or a stored failure.
tl::expected<std::size_t, std::string> PullReader::read(std::span<std::uint8_t> buffer) {
  if (buffer.empty()) return 0;
  Lock lock(shared_->mutex);
  PullState& s = shared_->state;
  for (;;) {
    if (s.total && s.position >= *s.total) return 0;
    if (s.position >= s.start && s.position < s.start + s.buffered) {
      // Drops whole chunks that lie behind the position, but only while at least keep bytes remain
      // afterwards. This bounds memory and leaves room to seek back.
      while (!s.chunks.empty() && s.start + s.chunks.front().size() <= s.position &&
             s.buffered - s.chunks.front().size() >= s.keep) {
        s.start += s.chunks.front().size();
        s.buffered -= s.chunks.front().size();
        s.chunks.pop_front();
      }
      // The chunk holding the position.
      std::uint64_t chunk_start = s.start;
      std::size_t index = 0;
      while (chunk_start + s.chunks[index].size() <= s.position) chunk_start += s.chunks[index++].size();
      const auto& chunk = s.chunks[index];
      const std::size_t at = static_cast<std::size_t>(s.position - chunk_start);
      // At most the rest of one chunk is copied, so a short read is normal and does not mean the
      // end.
      const std::size_t n = std::min(chunk.size() - at, buffer.size());
      std::copy_n(chunk.begin() + static_cast<std::ptrdiff_t>(at), n, buffer.begin());
      s.position += n;
      // Cancels a demand raised while waiting; otherwise the thread could fetch the next window
      // before a later read asks for it.
      s.demand = false;
      return n;
    }
    // Looked at only after the reserve had nothing for the position, so bytes fetched before a
    // failure are delivered first. Clearing it lets the next read try again.
    if (s.error) {
      std::string e = std::move(*s.error);
      s.error.reset();
      return tl::unexpected(std::move(e));
    }
    // Outside the reserve and beyond what the request in flight brings: the
    // reserve goes and the fetch starts again from the position.
    const bool coming = s.position >= s.start && s.position < s.in_flight_end;
    // A position exactly at start + buffered is not outside: the reserve is merely used up, and
    // the next range joins on to it.
    if (!coming && (s.position < s.start || s.position > s.start + s.buffered)) {
      s.start = s.position;
      s.chunks.clear();
      s.buffered = 0;
      s.in_flight_end = 0;
      // Makes a request still in flight stop at its next piece and keeps its late failure from
      // being stored.
      ++s.generation;
      s.error.reset();
    }
    // Nobody fetches any more (the server ended the stream): the reserve
    // is all there is.
    if (s.thread_ended) return 0;
    s.demand = true;
    shared_->changed.notify_all();
    // The time limit makes the loop recheck the state and raise demand again, even if no
    // notification comes.
    shared_->changed.wait_for(lock, std::chrono::milliseconds(100));
  }
}

// Computes the target under the lock and changes only the position; read() decides later whether
// the reserve still serves it. Positions past the end are accepted.
tl::expected<std::uint64_t, std::string> PullReader::seek(SeekFrom from, std::int64_t offset) {
  std::uint64_t target = 0;
  {
    Lock lock(shared_->mutex);
    PullState& s = shared_->state;
    std::int64_t sum = 0;
    switch (from) {
      case SeekFrom::start:
        if (offset < 0) return tl::unexpected(std::string("daemon.seek_before_start"));
        target = static_cast<std::uint64_t>(offset);
        break;
      case SeekFrom::end:
        if (!s.total) return tl::unexpected(std::string("daemon.seek_unknown_end"));
        // The total must fit a signed 64-bit value before the offset is added. With a total of
        // 1000, offset -100 gives 900 and offset -1001 is refused.
        if (*s.total > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ||
            __builtin_add_overflow(static_cast<std::int64_t>(*s.total), offset, &sum) || sum < 0) {
          return tl::unexpected(std::string("daemon.seek_before_start"));
        }
        target = static_cast<std::uint64_t>(sum);
        break;
      case SeekFrom::current:
        if (__builtin_add_overflow(static_cast<std::int64_t>(s.position), offset, &sum)) {
          return tl::unexpected(std::string("daemon.seek_overflow"));
        }
        if (sum < 0) return tl::unexpected(std::string("daemon.seek_before_start"));
        target = static_cast<std::uint64_t>(sum);
        break;
    }
    s.position = target;
  }
  return target;
}

// Makes the probe on the calling thread, so a bad address or a server without range support is
// reported before a reader exists.
tl::expected<std::unique_ptr<PullReader>, std::string> open(const HttpClient& client, std::shared_ptr<StreamUrl> url) {
  const std::string address = url->get();
  std::size_t got = 0;
  const HttpOutcome probe = http_get(client, address, "bytes=0-0", [&](std::span<const std::uint8_t> piece) {
    got += piece.size();
    return false;  // one byte is enough; the rest is not read
  });
  if (probe.kind != HttpOutcome::Kind::answered) return tl::unexpected(request_failure(address, probe));
  if (probe.status != 206) {
    return tl::unexpected("daemon.status|" + session::without_query(address) + " HTTP " + std::to_string(probe.status));
  }
  std::uint64_t total = 0;
  // A missing header counts as bad, while "*" is accepted and leaves the total absent until a
  // later answer gives a number.
  const Total kind = probe.content_range ? parse_total(*probe.content_range, total) : Total::bad;
  if (kind == Total::bad) return tl::unexpected("daemon.no_content_range|" + session::without_query(address));
  if (probe.body_failed) return tl::unexpected(no_response_failure(address, probe.error));

  auto shared = std::make_shared<PullShared>();
  shared->client = client;
  shared->url = std::move(url);
  if (kind == Total::number) shared->state.total = total;
  try {
    // Detached: ~PullReader only asks the thread to stop. The reader is
    // dropped by the prefetch decode thread, or by the control thread when a
    // load fails to prepare, and a join there would wait out a request in
    // flight, which sees the stop only at its next piece or at the connect
    // and no-byte limits. The thread shares only `shared`, so it may end
    // later; the process ends with _Exit, not by waiting for it.
    std::thread(run_reader, shared).detach();
  } catch (const std::system_error& e) {
    return tl::unexpected(std::string("daemon.reader_not_started|") + e.what());
  }
  return std::make_unique<PullReader>(std::move(shared));
}

}  // namespace endpoint_daemon::pull
