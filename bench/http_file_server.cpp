// Serves the files of one folder through the server's HTTP layer, with
// single byte ranges, for bench/server_http.sh to measure file bodies
// against nginx on the same files.
//   http_file_server <folder> <port>     (127.0.0.1 only; stops on SIGINT/SIGTERM)

#include "server_core/config.hpp"
#include "server_core/http/server.hpp"

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

namespace http = server_core::http;

namespace {

// "bytes=S-E" or "bytes=S-" only: what the bench sends.
bool parse_range(std::string_view v, std::uint64_t size, std::uint64_t& start, std::uint64_t& end) {
  // Both ends are inclusive. For a file of 1000 bytes "bytes=200-299" gives 200 and 299,
  // "bytes=200-" gives 200 and 999, and "bytes=900-4999" is cut to 900 and 999.
  if (v.rfind("bytes=", 0) != 0) return false;
  v.remove_prefix(6);
  auto dash = v.find('-');
  // A dash in front is the suffix form ("-500", the last 500 bytes), which is not handled here.
  if (dash == std::string_view::npos || dash == 0) return false;
  start = std::stoull(std::string(v.substr(0, dash)));
  end = dash + 1 < v.size() ? std::stoull(std::string(v.substr(dash + 1))) : size - 1;
  if (end >= size) end = size - 1;
  return start <= end;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: http_file_server <folder> <port>\n");
    return 2;
  }
  const std::filesystem::path root = argv[1];
  // The signals are blocked before any other thread is started, because new threads inherit the
  // mask. SIGINT and SIGTERM then stay pending for sigwait instead of killing the process.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  // A client that hangs up in the middle of a body would otherwise end the process with SIGPIPE;
  // ignored, the write fails with an error instead.
  signal(SIGPIPE, SIG_IGN);

  http::Server server(
      [root](http::Request& r) {
        auto name = r.path.substr(1);
        // Only plain names directly in the folder are served; any further slash gets a 404.
        if (name.empty() || name.find('/') != std::string::npos) return http::Response::text(404, "no");
        std::error_code ec;
        auto size = std::filesystem::file_size(root / name, ec);
        if (ec) return http::Response::text(404, "no");
        std::uint64_t start = 0, end = size ? size - 1 : 0;
        bool partial = false;
        if (auto range = r.headers.get("range")) partial = parse_range(*range, size, start, end);
        // FileRange takes a length, so the inclusive end needs the + 1: 200 to 299 is 100 bytes.
        // An empty file has no last byte and is given length 0 explicitly.
        auto f = http::FileRange::open(root / name, start, size ? end - start + 1 : 0);
        if (!f) return http::Response::text(404, f.error());
        auto resp = http::Response::file(partial ? 206 : 200, std::move(*f));
        if (partial) {
          resp.headers.set("content-range",
                           "bytes " + std::to_string(start) + "-" + std::to_string(end) + "/" + std::to_string(size));
        }
        return resp;
      },
      {});
  auto bound = server.bind(*server_core::config::SocketAddress::parse("127.0.0.1:" + std::string(argv[2])));
  if (!bound) {
    std::fprintf(stderr, "%s\n", bound.error().c_str());
    return 1;
  }
  // run() occupies the main thread, so a second one waits for the signal and calls stop() from
  // ordinary code, not from a signal handler. It starts only after bind has succeeded; returning
  // with an unjoined thread would terminate the program.
  std::thread waiter([&] {
    int sig = 0;
    sigwait(&set, &sig);
    server.stop();
  });
  server.run();
  waiter.join();
  return 0;
}
