/*
 * Gives the endpoint tests a client that speaks the frame protocol over a socket and a real daemon
 * process to speak it to. start_daemon launches the program and polls for the endpoint.json it
 * writes; authenticate then connects to the port found there, sends the secret and waits for the
 * hello. Received bytes pass through decoder_ into ready_, from which next() hands frames out in
 * arrival order.
 */
#include "controller.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace endpoint_test {

namespace {

// Tests and benches list only stand-in devices, in this process and in the
// daemons it starts: the system's audio layers are never woken (one of them
// keeps a machine-wide lock that a killed process leaves held).
const bool kStandInsOnly = ::setenv("CORVANTIQUE_STANDIN_OUTPUTS", "", 0) == 0;

}  // namespace

using namespace protocol::endpoint;

TestController::TestController(std::uint16_t port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) close();
}

TestController TestController::adopt(int fd) {
  TestController c;
  c.fd_ = fd;
  return c;
}

// Leaves -1 behind so that the moved-from object does not close the socket. The decoder and the
// queue move along, or frames that arrived together with the hello would be lost when authenticate
// returns its controller.
TestController::TestController(TestController&& o) noexcept
    : fd_(std::exchange(o.fd_, -1)), closed_(o.closed_), decoder_(std::move(o.decoder_)), ready_(std::move(o.ready_)) {}

TestController::~TestController() { close(); }

// Can be called repeatedly. It does not set closed_, which records only that the peer's side
// ended.
void TestController::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool TestController::send_bytes(const std::string& bytes) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    // The kernel may take only part of the bytes, so the loop goes on from where it stopped.
    const ssize_t n = ::send(fd_, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
    if (n <= 0) return false;
    at += static_cast<std::size_t>(n);
  }
  return true;
}

bool TestController::send(const Frame& frame) {
  const auto wire = frame.to_wire();
  return send_bytes(std::string(wire.begin(), wire.end()));
}

std::optional<Frame> TestController::next(std::chrono::milliseconds within) {
  const auto deadline = std::chrono::steady_clock::now() + within;
  while (ready_.empty()) {
    if (closed_ || fd_ < 0) return std::nullopt;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                            std::chrono::steady_clock::now());
    // The cast cuts fractions, so less than a millisecond left counts as expired. Frames already
    // in ready_ are returned even with a zero deadline.
    if (left.count() <= 0) return std::nullopt;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buf[8192];
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) {
      closed_ = true;
      return std::nullopt;
    }
    auto frames = decoder_.push(std::string_view(buf, static_cast<std::size_t>(n)));
    // A stream that cannot be decoded leaves closed_ false, so closes_silently does not mistake it
    // for a close.
    if (!frames) return std::nullopt;
    for (auto& f : *frames) ready_.push_back(std::move(f));
  }
  Frame f = std::move(ready_.front());
  ready_.erase(ready_.begin());
  return f;
}

// next() has to run first, because it is what sets closed_. A frame that does arrive is consumed.
bool TestController::closes_silently(std::chrono::milliseconds within) { return !next(within) && closed_; }

std::optional<Daemon> start_with_standins(const std::filesystem::path& dir, const std::string& outputs_json) {
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // daemon reads it.
  std::ofstream(dir / "outputs.json") << outputs_json;
  return start_daemon(dir / "endpoint", std::chrono::seconds(30),
                      {{"CORVANTIQUE_STANDIN_OUTPUTS", (dir / "outputs.json").string()}});
}

std::optional<Daemon> start_daemon(const std::filesystem::path& data_dir, std::chrono::milliseconds within,
                                   std::vector<std::pair<std::string, std::string>> env) {
  const std::filesystem::path program = std::filesystem::path(CORVANTIQUE_TEST_BIN_DIR) / "corvantique-endpoint";
  const auto json_path = data_dir / "endpoint.json";
  // A file left by an earlier run would otherwise be taken at once, with an old port and secret.
  std::filesystem::remove(json_path);
  platform::process::Options options;
  options.out = platform::process::Sink::null();
  options.env = std::move(env);
  Daemon d;
  // The log lies beside the data directory: dir/endpoint gives dir/endpoint.log.
  d.log = data_dir.parent_path() / (data_dir.filename().string() + ".log");
  options.err = platform::process::Sink::append_to(d.log);
  auto child = platform::process::spawn(program.string(), {"--data-dir", data_dir.string()}, options);
  if (!child) return std::nullopt;
  d.child = std::move(*child);
  const auto deadline = std::chrono::steady_clock::now() + within;
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream in(json_path, std::ios::binary);
    if (in) {
      std::ostringstream text;
      text << in.rdbuf();
      // A file caught half-written fails to parse and is read again 20 ms later.
      if (auto r = parse_rendezvous(text.str())) {
        d.rendezvous = *r;
        return d;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return std::nullopt;
}

std::optional<TestController> authenticate(const Daemon& daemon) {
  TestController c(daemon.rendezvous.port);
  if (!c.send(protocol::endpoint::Auth{daemon.rendezvous.secret})) return std::nullopt;
  const auto hello = c.next();
  if (!hello || !hello->endpoint() || !std::holds_alternative<protocol::endpoint::Hello>(*hello->endpoint())) {
    return std::nullopt;
  }
  return c;
}

}  // namespace endpoint_test
