#pragma once

// Response bodies that are not a string in memory, and the cancellation
// token of a request. Handlers build them without seeing the wire library.

#include "platform/handle.hpp"

#include <tl/expected.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace server_core::http {

namespace detail {
struct CancelState;
struct FileHandle;
}  // namespace detail

// Fires once, when the client goes away or shutdown begins; never un-fires.
// Copies share one state. A default-constructed token never fires (a request
// built by hand, a test calling a router directly).
class CancelToken {
 public:
  CancelToken();

  bool cancelled() const noexcept;

  // Blocks the calling thread until the token fires or the timeout passes;
  // true when it fired. For blocking producers that wait for more data.
  bool wait_for(std::chrono::milliseconds timeout) const;

  // Runs f once when the token fires: at once on this thread when it already
  // has, else on the thread that fires it (a network thread: f must not
  // block). Destroying the returned guard unregisters f; after the guard's
  // destructor returns, f is not running and will not run.
  class Callback {
   public:
    Callback() = default;
    ~Callback();
    Callback(Callback&&) noexcept;
    Callback& operator=(Callback&&) noexcept;
    Callback(const Callback&) = delete;
    Callback& operator=(const Callback&) = delete;

   private:
    friend class CancelToken;
    std::shared_ptr<detail::CancelState> state_;
    std::uint64_t id_ = 0;
  };
  [[nodiscard]] Callback on_cancel(std::function<void()> f) const;

 private:
  friend class CancelSource;
  explicit CancelToken(std::shared_ptr<detail::CancelState> s) : state_(std::move(s)) {}
  std::shared_ptr<detail::CancelState> state_;
};

// The firing side, kept by the HTTP layer (and by tests).
class CancelSource {
 public:
  CancelSource();
  CancelToken token() const { return CancelToken(state_); }
  // Fires the token; later calls do nothing. Runs the callbacks on this thread.
  void cancel() noexcept;

 private:
  std::shared_ptr<detail::CancelState> state_;
};

// A byte range of an open file. The layer sends it with sendfile where the
// system has it (else, or where the file system refuses, by reads of 262144
// bytes) and
// sets content-length to length(). When the file ends before length() bytes
// were sent (it shrank meanwhile), the connection is aborted: the client sees
// a short body and a closed connection, never a further response on it.
// Copies share the one open file, which closes when the last copy goes.
class FileRange {
 public:
  // Opens path read-only for bytes [start, start + length). Blocking: call
  // it from a handler (blocking pool), never from a network thread. Fails
  // with the system's text when the file cannot be opened or is not a
  // regular file. Nothing is read here; start past the end is not checked.
  static tl::expected<FileRange, std::string> open(const std::filesystem::path& path, std::uint64_t start,
                                                   std::uint64_t length);

  // The same over a file opened by the caller (read-only, a regular file),
  // which the range now owns and closes.
  static FileRange adopt(platform::Handle file, std::uint64_t start, std::uint64_t length);
  static FileRange adopt(platform::NativeHandle file, std::uint64_t start, std::uint64_t length) {
    return adopt(platform::Handle(file), start, length);
  }

  std::uint64_t start() const noexcept { return start_; }
  std::uint64_t length() const noexcept { return length_; }
  // The open file (empty in a default range).
  const platform::Handle& handle() const noexcept;

 private:
  FileRange() = default;
  std::shared_ptr<detail::FileHandle> file_;
  std::uint64_t start_ = 0;
  std::uint64_t length_ = 0;
};

// One answer of a producer.
struct Chunk {
  enum class Kind { data, end, failed };
  Kind kind = Kind::end;
  std::string bytes;  // data: sent as is; an empty data chunk just asks to be pulled again
  std::string error;  // failed: logged by the layer, never sent

  static Chunk data(std::string bytes) { return {Kind::data, std::move(bytes), {}}; }
  static Chunk end() { return {Kind::end, {}, {}}; }
  // Ends the body in failure: the layer aborts the connection, so the client
  // never takes a cut body for a complete one.
  static Chunk failed(std::string error) { return {Kind::failed, {}, std::move(error)}; }
};

// Delivers one chunk; callable from any thread, once per pull (later calls
// are ignored). Copyable.
using ChunkSink = std::function<void(Chunk)>;

// A body pulled chunk by chunk. The layer asks for the next chunk only after
// the socket took the previous one (a client that stops reading holds the
// producer back), and stops asking once a chunk ends the body, the client
// goes away or shutdown begins (the token fires). With a content-length
// header on the response the body must be exactly that long (shorter or
// longer aborts the connection); without one it goes out chunked.
// The producer is destroyed (releasing what it captured) when the body ends
// for any reason; it may outlive its last pull by one pull in flight.
class Producer {
 public:
  // next runs on the layer's body threads, never on a network thread, and
  // may block while it waits for data (a growing file): it should watch the
  // token (wait_for) so that a departed client or shutdown frees the thread.
  static Producer blocking(std::function<Chunk(const CancelToken&)> next);

  // next must not block: it arranges for sink to be called once, now or
  // later from any thread (an upstream socket's completion, a timer). A
  // waiting producer holds no thread. When the token fires first the layer
  // stops waiting and drops a later sink call.
  static Producer async(std::function<void(const CancelToken&, ChunkSink)> next);

  bool is_blocking() const noexcept { return static_cast<bool>(blocking_); }
  const std::function<Chunk(const CancelToken&)>& blocking_next() const { return blocking_; }
  const std::function<void(const CancelToken&, ChunkSink)>& async_next() const { return async_; }

 private:
  Producer() = default;
  std::function<Chunk(const CancelToken&)> blocking_;
  std::function<void(const CancelToken&, ChunkSink)> async_;
};

}  // namespace server_core::http
