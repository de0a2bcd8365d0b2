// Response bodies over the wire: file ranges, producers with back-pressure,
// failures that abort the connection, HEAD, the request's cancellation
// token, bounded shutdown and the answers to requests that do not parse.

#include "server_core/http/router.hpp"
#include "server_core/http/server.hpp"
#include "shared_types/log.hpp"
#include "support/in_process.hpp"
#include "support/server_process.hpp"

#include <gtest/gtest.h>

#include <ctime>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

namespace http = server_core::http;

namespace {

using namespace std::chrono_literals;

using Served = server_test::InProcessServer;

// A client on one keep-alive connection that reads exactly what it asks for.
struct Client {
  int fd = -1;
  std::string pending;  // read past what was asked for

  explicit Client(std::uint16_t port) : fd(server_test::connect_loopback(port)) {}
  ~Client() {
    if (fd >= 0) ::close(fd);
  }
  // MSG_NOSIGNAL turns a write to a connection the server already closed into an error return.
  // Without it SIGPIPE would end the whole test process. A request that could not be sent shows up
  // later as an empty head() or read().
  void send(const std::string& bytes) const { ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
  // Sends no Connection header, so under HTTP/1.1 the connection stays open and the same Client
  // can ask again.
  void get(const std::string& target, const std::string& method = "GET") const {
    send(method + " " + target + " HTTP/1.1\r\nHost: x\r\n\r\n");
  }
  // Up to n more bytes; fewer when the server closes first.
  std::string read(std::size_t n) {
    // Bytes that head() took along with the head come first, since they precede anything still in
    // the socket.
    std::string out = pending.substr(0, std::min(n, pending.size()));
    pending.erase(0, out.size());
    char buf[65536];
    while (out.size() < n) {
      // The request to recv is capped at what is still missing, so bytes of a following answer
      // stay in the socket and pending is not refilled here.
      ssize_t got = ::recv(fd, buf, std::min(sizeof buf, n - out.size()), 0);
      if (got <= 0) break;
      out.append(buf, static_cast<std::size_t>(got));
    }
    return out;
  }
  // Discards up to n bytes; returns how many came.
  std::uint64_t skip(std::uint64_t n) {
    std::uint64_t done = std::min<std::uint64_t>(n, pending.size());
    pending.erase(0, done);
    // Static, so a megabyte does not land on the stack. Its pages count towards resident_bytes()
    // once touched, which the 32 MiB allowance in the memory test easily covers.
    static thread_local char buf[1 << 20];
    while (done < n) {
      ssize_t got = ::recv(fd, buf, std::min<std::uint64_t>(sizeof buf, n - done), 0);
      if (got <= 0) break;
      done += static_cast<std::uint64_t>(got);
    }
    return done;
  }
  // The head up to the blank line ("" when the connection closed first).
  std::string head() {
    char buf[4096];
    for (;;) {
      // Looks in pending before reading, because an earlier recv may already have brought this
      // head. If one recv brings "...\r\n\r\nabc", the part through the blank line is returned and
      // "abc" waits in pending for read(), skip() or chunk().
      auto end = pending.find("\r\n\r\n");
      if (end != std::string::npos) {
        // The four bytes of the blank line stay in the result, so the last header also ends in
        // "\r\n", which header_of() relies on to cut its value.
        std::string h = pending.substr(0, end + 4);
        pending.erase(0, end + 4);
        return h;
      }
      ssize_t got = ::recv(fd, buf, sizeof buf, 0);
      if (got <= 0) return "";
      pending.append(buf, static_cast<std::size_t>(got));
    }
  }
  // Everything until the server closes.
  std::string rest() {
    std::string out = std::move(pending);
    // A moved-from string has an unspecified value. Clearing it keeps a later call from finding
    // old bytes again.
    pending.clear();
    char buf[65536];
    for (;;) {
      ssize_t got = ::recv(fd, buf, sizeof buf, 0);
      if (got <= 0) break;
      out.append(buf, static_cast<std::size_t>(got));
    }
    return out;
  }
  // One chunk of a chunked body: its data, "" for the last chunk, nothing
  // when the connection ended inside the framing.
  std::optional<std::string> chunk() {
    // Reads the size line byte by byte up to "\r\n". For "3\r\none\r\n" the line is "3\r\n", stoul
    // stops at the "\r" and gives 3, then "one" and the closing "\r\n" are read. The last chunk
    // "0\r\n\r\n" takes the same path with size 0 and yields "".
    std::string line;
    for (;;) {
      auto c = read(1);
      if (c.empty()) return std::nullopt;
      line += c;
      if (line.size() >= 2 && line.compare(line.size() - 2, 2, "\r\n") == 0) break;
    }
    std::size_t size = std::stoul(line, nullptr, 16);
    std::string data = read(size);
    // The closing "\r\n" has to be consumed even after good data, or the next call would take it
    // for a size line.
    if (data.size() != size || read(2) != "\r\n") return std::nullopt;
    return data;
  }
  // True when the server closed the connection (within a few seconds).
  bool closed_by_server() {
    if (!pending.empty()) return false;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 5000) <= 0) return false;
    char b;
    return ::recv(fd, &b, 1, 0) == 0;
  }
};

// The name must be given in lower case, since it is searched for in a lower-cased copy of the
// head. The value is cut from the original, which has the same offsets, so its case survives.
std::optional<std::string> header_of(const std::string& head, const std::string& name) {
  std::string lower_head = head;
  for (auto& c : lower_head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The leading "\r\n" ties the match to the start of a line, so a name that is the tail of a
  // longer header name does not match, nor does the status line.
  auto at = lower_head.find("\r\n" + name + ": ");
  if (at == std::string::npos) return std::nullopt;
  // Skips two bytes of "\r\n", the name and two bytes of ": ". For "date" the value starts at at +
  // 8.
  auto from = at + 4 + name.size();
  return head.substr(from, head.find("\r\n", from) - from);
}

// The second field of statm is the resident set in pages, hence the page size factor. It covers
// the whole process, so the in-process server and the client are measured together.
std::uint64_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::uint64_t size = 0, resident = 0;
  statm >> size >> resident;
  return resident * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

// Query "start=S&length=L" of a file route.
std::pair<std::uint64_t, std::uint64_t> range_of(const http::Request& r) {
  // Both values stay 0 when the query is empty or does not fit the pattern. "start=3&length=1"
  // gives {3, 1}.
  std::uint64_t s = 0, l = 0;
  std::sscanf(r.query.c_str(), "start=%lu&length=%lu", &s, &l);
  return {s, l};
}

// Chunks the test hands out one by one; the producer waits for them.
struct Feed {
  // Guards ready and waiting, which are touched by the test's thread in push() and by whichever
  // thread pulls the producer.
  std::mutex m;
  std::deque<http::Chunk> ready;
  // Set when a pull found ready empty. The next push() goes straight to it, so a parked sink and
  // queued chunks do not exist side by side.
  http::ChunkSink waiting;
  int pulls = 0;
  std::atomic<bool> cancelled{false};

  void push(http::Chunk c) {
    // Taken out under the lock but called after it is released. The sink may lead to the next
    // pull, which locks m again, and a std::mutex locked twice by one thread deadlocks.
    http::ChunkSink sink;
    {
      std::lock_guard l(m);
      if (waiting) {
        sink = std::move(waiting);
        // Marks the sink as used, so a push that comes before the next pull queues its chunk and
        // does not call the same sink twice.
        waiting = nullptr;
      } else {
        ready.push_back(std::move(c));
        return;
      }
    }
    sink(std::move(c));
  }
  // The closure holds a shared pointer to the Feed, so the Feed outlives the test's own pointer
  // for as long as the producer exists.
  http::Producer producer(const std::shared_ptr<Feed>& self) {
    return http::Producer::async([self](const http::CancelToken& token, http::ChunkSink sink) {
      std::unique_lock l(self->m);
      ++self->pulls;
      if (token.cancelled()) self->cancelled = true;
      if (!self->ready.empty()) {
        auto c = std::move(self->ready.front());
        self->ready.pop_front();
        // Released before the sink runs, for the same reason as in push().
        l.unlock();
        sink(std::move(c));
        return;
      }
      // Returning without calling the sink leaves the pull unanswered. The body waits here without
      // data until push() delivers.
      self->waiting = std::move(sink);
    });
  }
};

}  // namespace

// Serves a 1 GiB file whole and in ranges over one connection, checks marker bytes at the edges
// and in the middle, and compares the process's resident memory with what it was before the first
// request.
TEST(HttpBody, SparseGibibyteFileWholeAndByRangesWithFlatMemory) {
  server_test::TempDir dir;
  const auto path = dir.path() / "big.bin";
  // 2^30 bytes. The "middle" marker starts two bytes before 2^29, so two of its letters lie before
  // the halfway point and four after it.
  const std::uint64_t size = 1ull << 30;
  // Markers at known places; the rest is a hole.
  const std::vector<std::pair<std::uint64_t, std::string>> marks = {
      {0, "head"}, {(1ull << 29) - 2, "middle"}, {size - 4, "tail"}};
  {
    int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    // Extending by ftruncate writes no data, so on a file system with sparse files the gibibyte
    // costs almost no disk space. Holes read back as zero bytes.
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    for (const auto& [at, text] : marks) ::pwrite(fd, text.data(), text.size(), static_cast<off_t>(at));
    ::close(fd);
  }
  Served s;
  s.router->add("GET", "/file", [&](http::Request& r) {
    auto [start, length] = range_of(r);
    // With no query range_of() returns {0, 0}, so the length is raised to the whole file. The same
    // test picks 200 over 206 below.
    if (r.query.empty()) length = size;
    auto f = http::FileRange::open(path, start, length);
    if (!f) return http::Response::text(404, f.error());
    return http::Response::file(r.query.empty() ? 200 : 206, std::move(*f));
  });
  s.start();
  Client c(s.port);
  // Taken after the server has started and the client has connected, so their fixed cost does not
  // count as growth.
  const auto before = resident_bytes();

  c.get("/file");
  auto head = c.head();
  ASSERT_EQ(head.rfind("HTTP/1.1 200", 0), 0u) << head;
  EXPECT_EQ(header_of(head, "content-length"), std::to_string(size));
  EXPECT_EQ(c.read(4), "head");
  // Four bytes of "head" are already read and four of "tail" are left for the next check, hence
  // size - 8. A count that is off by one would show in the tail.
  EXPECT_EQ(c.skip(size - 8), size - 8);
  EXPECT_EQ(c.read(4), "tail");
  const auto after_whole = resident_bytes();

  struct Case {
    std::uint64_t start, length;
    std::string expect;  // the range's bytes, holes as '\0'
  };
  // The second range starts at 2^29 - 4, two bytes before the marker, and its 10 bytes are two
  // zeros, "middle" and two zeros. The explicit lengths of 10 and 6 are needed because a C string
  // would end at the first '\0'.
  const Case cases[] = {
      {0, 2, "he"},
      {(1ull << 29) - 4, 10, std::string("\0\0middle\0\0", 10)},
      {size - 6, 6, std::string("\0\0tail", 6)},
      {3, 1, "d"},
  };
  // These requests reuse the connection, so an answer with too many or too few bytes would also
  // spoil the next head.
  for (const auto& k : cases) {
    c.get("/file?start=" + std::to_string(k.start) + "&length=" + std::to_string(k.length));
    auto h = c.head();
    EXPECT_EQ(h.rfind("HTTP/1.1 206", 0), 0u) << h;
    EXPECT_EQ(header_of(h, "content-length"), std::to_string(k.length));
    EXPECT_EQ(c.read(k.length), k.expect) << k.start;
  }
  // A 256 MiB range in the middle, discarded as it comes.
  c.get("/file?start=" + std::to_string(1ull << 28) + "&length=" + std::to_string(1ull << 28));
  // The head has to be taken off first, or skip() would count its bytes as body.
  c.head();
  EXPECT_EQ(c.skip(1ull << 28), 1ull << 28);
  const auto after_ranges = resident_bytes();
  // The whole file went through; memory did not follow it.
  EXPECT_LT(after_whole, before + (32u << 20)) << before << " " << after_whole;
  // 32 MiB is an eighth of this last range and a thirty-second of the file, so holding either of
  // them in memory would go past the bound.
  EXPECT_LT(after_ranges, before + (32u << 20)) << before << " " << after_ranges;
}

// A body that cannot be completed must not look complete. For a sized body that shows as fewer
// bytes than content-length, for a chunked one as a missing last chunk, and in both cases the
// connection ends.
TEST(HttpBody, BodyThatEndsShortAbortsTheConnection) {
  server_test::TempDir dir;
  const auto path = dir.path() / "shrinks.bin";
  Served s;
  // The file is 4 MiB when opened and 1 MiB by the time it is sent.
  s.router->add("GET", "/shrinking-file", [&](http::Request&) {
    { std::ofstream(path, std::ios::binary) << std::string(4u << 20, 'x'); }
    auto f = http::FileRange::open(path, 0, 4u << 20);
    // Cut after open() has accepted the 4 MiB range, so the head promises 4 MiB while only 1 MiB
    // can be read.
    std::filesystem::resize_file(path, 1u << 20);
    return http::Response::file(200, std::move(*f));
  });
  // Producers that fail after some data, with and without a length.
  auto failing = [](bool with_length) {
    return [with_length](http::Request&) {
      // Shared between the calls of one producer and created per request, so the count starts at 0
      // for each answer. Calls 1 and 2 give 1000 bytes each, call 3 fails, which is where the
      // limit of 2000 comes from.
      auto n = std::make_shared<int>(0);
      auto r = http::Response::stream(200, http::Producer::blocking([n](const http::CancelToken&) {
                                        return ++*n <= 2 ? http::Chunk::data(std::string(1000, 'y'))
                                                         : http::Chunk::failed("upstream broke");
                                      }));
      // More than the 2000 bytes that will come, so the failure falls inside the promised length.
      // Without this header the same body goes out chunked.
      if (with_length) r.headers.set("content-length", "5000");
      return r;
    };
  };
  s.router->add("GET", "/failing-sized", failing(true));
  s.router->add("GET", "/failing-chunked", failing(false));
  // Ends cleanly but short of its content-length.
  s.router->add("GET", "/short-producer", [](http::Request&) {
    auto n = std::make_shared<int>(0);
    auto r = http::Response::stream(200, http::Producer::blocking([n](const http::CancelToken&) {
                                      return ++*n == 1 ? http::Chunk::data("abc") : http::Chunk::end();
                                    }));
    r.headers.set("content-length", "10");
    return r;
  });
  s.router->add("GET", "/next", [](http::Request&) { return http::Response::text(200, "next"); });
  s.start();

  struct Case {
    std::string target;
    bool chunked;
    std::size_t at_most;  // body bytes the client may see
  };
  const Case cases[] = {
      {"/shrinking-file", false, 1u << 20},
      {"/failing-sized", false, 2000},
      {"/failing-chunked", true, 2000},
      {"/short-producer", false, 3},
  };
  shared_types::log::Recorder rec;
  for (const auto& k : cases) {
    // A new connection per case, since the server is expected to end it.
    Client c(s.port);
    // Two requests pipelined: the second must never be answered.
    c.send("GET " + k.target + " HTTP/1.1\r\nHost: x\r\n\r\nGET /next HTTP/1.1\r\nHost: x\r\n\r\n");
    auto head = c.head();
    ASSERT_EQ(head.rfind("HTTP/1.1 200", 0), 0u) << k.target;
    // Returns once the connection has ended, so getting past this line already shows that the
    // server did not keep it for the second request.
    std::string body = c.rest();
    EXPECT_EQ(body.find("HTTP/1.1"), std::string::npos) << k.target;
    if (k.chunked) {
      EXPECT_EQ(body.find("\r\n0\r\n\r\n"), std::string::npos) << k.target;  // no last chunk
    } else {
      // An upper bound and not an exact size, because an aborted connection may lose bytes that
      // were already sent. The chunked case has no such check, as its body still contains the
      // framing.
      EXPECT_LE(body.size(), k.at_most) << k.target;
      EXPECT_LT(body.size(), std::stoul(*header_of(head, "content-length"))) << k.target;
    }
  }
  EXPECT_FALSE(rec.find("server_core::http", "файл кончился раньше обещанного диапазона").empty());
  EXPECT_FALSE(rec.find("server_core::http", "тело ответа оборвалось").empty());
}

TEST(HttpBody, HeadGetsTheHeadOfEveryBodyKindAndNoBody) {
  server_test::TempDir dir;
  const auto path = dir.path() / "f.bin";
  { std::ofstream(path, std::ios::binary) << std::string(5000, 'f'); }
  Served s;
  // Registers one handler for both methods, so a HEAD is held against the very response a GET
  // would give.
  auto both = [&](const std::string& p, http::Handler h) {
    s.router->add("GET", p, h);
    s.router->add("HEAD", p, h);
  };
  both("/memory", [](http::Request&) { return http::Response::text(200, std::string(700, 'm')); });
  both("/file", [&](http::Request&) { return http::Response::file(200, *http::FileRange::open(path, 0, 5000)); });
  both("/sized", [](http::Request&) {
    auto r = http::Response::stream(200, http::Producer::blocking([](const http::CancelToken&) {
                                      return http::Chunk::data("never pulled for HEAD");
                                    }));
    r.headers.set("content-length", "321");
    return r;
  });
  both("/chunked", [](http::Request&) {
    // This producer has no end. Pulling it for a HEAD would put chunks on the wire after the head.
    return http::Response::stream(200, http::Producer::blocking([](const http::CancelToken&) {
                                    return http::Chunk::data("never pulled for HEAD");
                                  }));
  });
  s.start();
  struct Case {
    std::string target;
    std::optional<std::string> length;
  };
  const Case cases[] = {{"/memory", "700"}, {"/file", "5000"}, {"/sized", "321"}, {"/chunked", std::nullopt}};
  // One connection for all cases: stray body bytes after one HEAD would stand at the front of the
  // next head and fail its status line check.
  Client c(s.port);
  for (const auto& k : cases) {
    c.get(k.target, "HEAD");
    auto head = c.head();
    EXPECT_EQ(head.rfind("HTTP/1.1 200", 0), 0u) << k.target;
    EXPECT_EQ(header_of(head, "content-length"), k.length) << k.target;
    EXPECT_EQ(header_of(head, "transfer-encoding"), std::nullopt) << k.target;
    EXPECT_TRUE(header_of(head, "date")) << k.target;
  }
  // Nothing was sent after the heads: the same connection answers a GET next.
  c.get("/memory");
  auto head = c.head();
  EXPECT_EQ(head.rfind("HTTP/1.1 200", 0), 0u) << head;
  EXPECT_EQ(c.read(700), std::string(700, 'm'));
}

// The test's thread decides when data exists: the producer parks its sink in the Feed, and push()
// releases one chunk at a time.
TEST(HttpBody, ProducerChunksGoOutAsTheyComeAndTheConnectionStaysUsable) {
  Served s;
  auto feed = std::make_shared<Feed>();
  s.router->add("GET", "/live", [&](http::Request&) { return http::Response::stream(200, feed->producer(feed)); });
  s.router->add("GET", "/after", [](http::Request&) { return http::Response::text(200, "after"); });
  s.start();
  Client c(s.port);
  c.get("/live");
  // The head goes out before any data exists.
  auto head = c.head();
  EXPECT_EQ(header_of(head, "transfer-encoding"), "chunked");
  for (std::string piece : {"one", "two", "three"}) {
    feed->push(http::Chunk::data(piece));
    EXPECT_EQ(c.chunk(), piece);  // arrives while the producer waits for the next
  }
  feed->push(http::Chunk::end());
  // Reading the last chunk here leaves the connection at the start of the next answer, so the
  // following head() does not begin with leftover framing.
  EXPECT_EQ(c.chunk(), "");
  c.get("/after");
  c.head();
  EXPECT_EQ(c.read(5), "after");
}

TEST(HttpBody, ClientThatStopsReadingHoldsTheProducerBackAndOneThatLeavesStopsIt) {
  Served s;
  std::atomic<int> pulls{0};
  // Producers alive: each one owns a Live.
  static std::atomic<int> live{0};
  struct Live {
    Live() { ++live; }
    ~Live() { --live; }
  };
  s.router->add("GET", "/endless", [&](http::Request&) {
    // The handler's own pointer goes away when it returns, so the producer's copy decides when
    // Live is destroyed and the count falls.
    auto mine = std::make_shared<Live>();
    return http::Response::stream(200, http::Producer::blocking([&, mine](const http::CancelToken&) {
                                    ++pulls;
                                    return http::Chunk::data(std::string(65536, 'e'));
                                  }));
  });
  s.start();
  {
    Client c(s.port);
    c.get("/endless");
    c.head();
    c.skip(1u << 20);
    // Stop reading: pulls must come to rest once the socket buffers are full.
    int last = -1;
    // Ends once a whole 300 ms pass brought no new pull. Starting last at -1 makes sure that at
    // least one pass is made.
    while (pulls != last) {
      last = pulls;
      std::this_thread::sleep_for(300ms);
    }
    // A pull yields 64 KiB, so 1024 of them would be 64 MiB.
    EXPECT_LT(pulls.load(), 1024) << "64 MiB went into memory for a client that reads nothing";
    // 16 MiB is 256 chunks, meant to empty the buffers far enough that the producer is asked
    // again.
    c.skip(16u << 20);  // reading again lets it go on
    EXPECT_GT(pulls.load(), last);
  }
  // The client went away: the body ends and the producer is released.
  for (int i = 0; i < 3000 && live > 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(live.load(), 0);
}

TEST(HttpBody, CancellationTokenFiresWhenTheClientGoesAway) {
  Served s;
  std::promise<bool> handler_saw;
  auto released = std::make_shared<std::promise<void>>();
  auto feed = std::make_shared<Feed>();
  s.router->add("GET", "/waits", [&](http::Request& r) {
    // True when the token fires within the 20 s, false when the time runs out. The wait for the
    // future below is longer, so a token that stays silent is reported as false and not as a
    // timeout.
    handler_saw.set_value(r.cancel.wait_for(20s));
    return http::Response::text(200, "late");
  });
  s.router->add("GET", "/never", [&](http::Request&) {
    // Holds the test's promise: destroyed when the layer drops the producer.
    struct Guard {
      std::shared_ptr<std::promise<void>> p;
      ~Guard() {
        if (p) p->set_value();
      }
    };
    // One Guard, shared and not copied: its destructor fulfils the promise, and a second set_value
    // would throw.
    auto g = std::make_shared<Guard>();
    g->p = released;
    // Ignores its sink, so the body stays open without data. After the handler returns, this
    // capture alone keeps the Guard alive.
    return http::Response::stream(200, http::Producer::async([g](const http::CancelToken&, http::ChunkSink) {}));
  });
  s.start();
  {
    Client c(s.port);
    c.get("/waits");
  }
  auto saw = handler_saw.get_future();
  ASSERT_EQ(saw.wait_for(30s), std::future_status::ready);
  EXPECT_TRUE(saw.get());
  {
    Client c(s.port);
    c.get("/never");
    // Waiting for the head makes sure the stream has begun before the client leaves.
    c.head();
  }
  EXPECT_EQ(released->get_future().wait_for(30s), std::future_status::ready);
}

// Two connections meet stop(): one stream that should end right away, and one handler that does
// not return until the test lets it. The times of both are compared with the drain deadline.
TEST(HttpBody, ShutdownStopsStreamsAndLeavesAStuckHandlerBehind) {
  Served s;
  std::mutex m;
  std::condition_variable cv;
  bool entered = false, release = false;
  s.router->add("GET", "/stuck", [&](http::Request&) {
    std::unique_lock l(m);
    entered = true;
    cv.notify_all();
    cv.wait(l, [&] { return release; });  // ignores its token on purpose
    return http::Response::text(200, "done");
  });
  s.router->add("GET", "/stream", [](http::Request&) {
    return http::Response::stream(200, http::Producer::blocking([](const http::CancelToken& t) {
                                    // Paces the ticks at 5 ms.
                                    t.wait_for(5ms);
                                    return http::Chunk::data("tick");
                                  }));
  });
  // Long enough that a stream cut at once is told from one cut at the
  // deadline on a loaded machine.
  const auto drain = 5s;
  s.start(drain);
  Client streaming(s.port);
  streaming.get("/stream");
  streaming.head();
  // One chunk received proves that the stream is running before stop() is called.
  ASSERT_TRUE(streaming.chunk());
  Client stuck(s.port);
  stuck.get("/stuck");
  {
    std::unique_lock l(m);
    // Without this wait stop() could come before the handler has started, and there would be
    // nothing to abandon.
    cv.wait(l, [&] { return entered; });
  }
  shared_types::log::Recorder rec;
  const auto stop_at = std::chrono::steady_clock::now();
  s.server->stop();
  // The stream is cut when shutdown begins, not at the deadline.
  std::string rest = streaming.rest();
  const auto stream_cut = std::chrono::steady_clock::now() - stop_at;
  s.runner.join();
  const auto returned = s.returned - stop_at;
  EXPECT_LT(stream_cut, drain);
  // The server has to give the stuck handler the full deadline, so run returning sooner would be
  // wrong too.
  EXPECT_GE(returned, drain);
  EXPECT_LT(returned, drain + 15s);  // a margin for a loaded machine
  EXPECT_EQ(s.server->abandoned(), 1u);
  EXPECT_EQ(rec.find("server_core::http", "обработчик не закончил к сроку остановки — оставлен").size(), 1u);
  EXPECT_EQ(stuck.rest(), "");  // cut at the deadline without an answer
  {
    std::lock_guard l(m);
    // Set under the lock so that the handler cannot miss the change between testing release and
    // going to sleep.
    release = true;
  }
  cv.notify_all();
  // It finishes although the server is no longer serving; then the server goes.
  for (int i = 0; i < 3000 && s.server->abandoned() > 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(s.server->abandoned(), 0u);
  s.server.reset();
}

TEST(HttpBody, UnparsableRequestsAreAnsweredAndLogged) {
  Served s;
  s.router->add("GET", "/ok", [](http::Request&) { return http::Response::text(200, "ok"); });
  s.start();
  struct Case {
    std::string request;
    std::string status;
  };
  // The first request is well formed but has a 17 KiB header. The others break the syntax: a
  // header line without a colon, an "@" in the method, a version without a minor number.
  const Case cases[] = {
      {"GET /ok HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(17 * 1024, 'a') + "\r\n\r\n", "431"},
      {"GET /ok HTTP/1.1\r\n" + std::string(300, 'h') + "\r\n\r\n", "400"},
      {"G@T /ok HTTP/1.1\r\nHost: x\r\n\r\n", "400"},
      {"GET /ok HTTP/9\r\n\r\n", "400"},
  };
  for (const auto& k : cases) {
    // A new recorder per case, so that exactly one matching record can be demanded.
    shared_types::log::Recorder rec;
    Client c(s.port);
    c.send(k.request);
    auto head = c.head();
    // Twelve characters are "HTTP/1.1 " and the three digits of the status.
    EXPECT_EQ(head.substr(0, 12), "HTTP/1.1 " + k.status) << head;
    auto id = header_of(head, "x-request-id");
    ASSERT_TRUE(id) << head;
    EXPECT_TRUE(header_of(head, "date"));
    auto logged = rec.find("server_core::http", "запрос не разобран — соединение закрывается");
    ASSERT_EQ(logged.size(), 1u) << k.status;
    bool has_id = false;
    // The id sent to the client must be the one in the log, so that a report from a client can be
    // matched to its record.
    for (const auto& f : logged[0].fields) has_id = has_id || (f.name == "request_id" && f.value == *id);
    EXPECT_TRUE(has_id);
  }
  // A well-formed request gets a Date in IMF-fixdate form, of now.
  Client c(s.port);
  // The two clock readings bracket the moment of sending. The date itself is made later, when the
  // answer is, so a second boundary may fall anywhere around them.
  const std::time_t before = std::time(nullptr);
  c.get("/ok");
  const std::time_t after = std::time(nullptr);
  auto date = header_of(c.head(), "date");
  ASSERT_TRUE(date);
  // Twenty-five characters up to the seconds, then " GMT".
  EXPECT_EQ(date->size(), 29u) << *date;
  EXPECT_EQ(date->substr(25), " GMT");
  bool now = false;
  for (std::time_t t = before; t <= after; ++t) {
    char text[40];
    std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", std::gmtime(&t));
    now = now || *date == text;
  }
  EXPECT_TRUE(now) << *date;
}

TEST(HttpBody, WebSocketHandshakeRecognition) {
  auto req = [](std::string method, std::vector<std::pair<std::string, std::string>> hs, unsigned version = 11) {
    http::Request r;
    r.method = std::move(method);
    r.version = version;
    for (auto& [k, v] : hs) r.headers.append(k, v);
    return r;
  };
  // The values are deliberately awkward: Upgrade is one token in a list, and "WebSocket" has
  // capitals. The check must accept both.
  const std::vector<std::pair<std::string, std::string>> good = {{"Connection", "keep-alive, Upgrade"},
                                                                 {"Upgrade", "WebSocket"},
                                                                 {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="},
                                                                 {"Sec-WebSocket-Version", "13"}};
  // Works on a copy, so good stays intact for the other cases. The comparison is exact, so the
  // name has to be spelled as in good.
  auto without = [&](const std::string& name) {
    auto h = good;
    std::erase_if(h, [&](const auto& p) { return p.first == name; });
    return h;
  };
  auto with = [&](const std::string& name, const std::string& value) {
    // The old header goes first, otherwise the request would carry two of that name and still
    // contain the good value.
    auto h = without(name);
    h.emplace_back(name, value);
    return h;
  };
  struct Case {
    http::Request request;
    bool upgrade;
  };
  // Each refused case differs from the accepted first one in a single point, so a failure names
  // the condition that was missed.
  const Case cases[] = {
      {req("GET", good), true},
      {req("POST", good), false},
      {req("GET", without("Connection")), false},
      {req("GET", with("Connection", "keep-alive")), false},
      {req("GET", with("Upgrade", "h2c")), false},
      {req("GET", without("Sec-WebSocket-Key")), false},
      {req("GET", with("Sec-WebSocket-Version", "8")), false},
      {req("GET", good, 10), false},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(http::is_websocket_upgrade(cases[i].request), cases[i].upgrade) << i;
}
