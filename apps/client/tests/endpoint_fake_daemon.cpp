/*
 * Serves the endpoint protocol from a thread inside the test process. The launcher writes the
 * rendezvous file on the controller's thread, while the serving thread accepts a connection,
 * decodes frames, records each controller message and sends what the script returns for it. The
 * two threads share the received messages and the unpublished file under one mutex, and the
 * counters as atomics. Waits are cut into short polls so that the destructor can stop the thread
 * soon.
 */
#include "endpoint_fake_daemon.hpp"

#include <arpa/inet.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>

#include "protocol/endpoint/rendezvous.hpp"

namespace client_test {
namespace {

namespace fs = std::filesystem;
namespace pe = protocol::endpoint;
namespace ce = corvantique_client_lib::endpoint;

// The handle the controller gets for its daemon. It reports running for as long as it exists, so
// after a lost connection the controller attaches again instead of launching. Ending it does
// nothing, because the thread belongs to FakeDaemon.
class ThreadDaemon final : public ce::Daemon {
 public:
  explicit ThreadDaemon(platform::process::ProcessId pid) : pid_(pid) {}
  platform::process::ProcessId pid() const override { return pid_; }
  bool running() override { return true; }
  void end() override {}

 private:
  platform::process::ProcessId pid_;
};

void write_file(const fs::path& file, const std::string& body) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << body;
}

// A send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a peer that hung up
// into an error return, where SIGPIPE would kill the test process.
void send_all(int fd, const std::vector<std::uint8_t>& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

// Waits until the peer's system has acknowledged every byte sent, giving up
// when the stand-in is asked to stop.
bool wait_acknowledged(int fd, const std::atomic<bool>& stop) {
  while (!stop.load()) {
    int unacknowledged = 0;
    if (::ioctl(fd, SIOCOUTQ, &unacknowledged) != 0) return false;
    if (unacknowledged == 0) return true;
    // The poll doubles as the 1 ms pause between two looks at the queue.
    pollfd p{fd, POLLRDHUP, 0};
    if (::poll(&p, 1, 1) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR))) return false;
  }
  return false;
}

// Waits for readable data, giving up when the stand-in is asked to stop.
bool wait_readable(int fd, const std::atomic<bool>& stop) {
  while (!stop.load()) {
    // A hangup or an error also makes poll return above zero, so the accept or recv that follows
    // must handle failure.
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 20) > 0) return true;
  }
  return false;
}

}  // namespace

FakeDaemon::FakeDaemon(Publish publish, Script script) : publish_(publish), script_(std::move(script)) {
  listener_ = loopback_listener(port_);
  server_ = std::thread([this] { serve(); });
}

// The thread is joined before the listener is closed, so it never polls a closed descriptor.
FakeDaemon::~FakeDaemon() {
  stop_ = true;
  server_.join();
  ::close(listener_);
}

std::vector<pe::FromController> FakeDaemon::received() {
  std::lock_guard guard(mutex_);
  return received_;
}

// The returned function keeps a pointer to this object, which must therefore outlive the
// controller that holds it.
ce::Launcher FakeDaemon::launcher() {
  return [this](const fs::path& dir) -> tl::expected<std::unique_ptr<ce::Daemon>, std::string> {
    ++starts_;
    dir_ = dir;
    const pid_t pid = ::getpid();
    // The thread runs in the test process, so the right pid is the test's own. For other_pid, a
    // test with pid 500 publishes 501 while the handle still reports 500.
    const std::uint32_t named = publish_ == Publish::other_pid ? static_cast<std::uint32_t>(pid) + 1 : pid;
    const std::string body = pe::rendezvous_json({port_, kSecret, "ep_fake", named});
    const fs::path file = dir / "endpoint.json";
    std::lock_guard guard(mutex_);
    unpublished_.reset();
    switch (publish_) {
      case Publish::whole:
      case Publish::other_pid: write_file(file, body); break;
      case Publish::half_then_whole:
        write_file(file, body.substr(0, body.size() / 2));
        unpublished_.emplace(file, body);
        break;
      case Publish::late: unpublished_.emplace(file, body); break;
      case Publish::never: break;
    }
    return std::make_unique<ThreadDaemon>(static_cast<platform::process::ProcessId>(pid));
  };
}

void FakeDaemon::controller_paused() {
  std::lock_guard guard(mutex_);
  if (!unpublished_) return;
  write_file(unpublished_->first, unpublished_->second);
  unpublished_.reset();
}

void FakeDaemon::serve() {
  while (wait_readable(listener_, stop_)) {
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    ++connections_;
    // A fresh decoder for each connection keeps half a frame of a lost connection from being
    // joined to the next one's bytes.
    pe::FrameDecoder decoder;
    bool open = true;
    while (open && wait_readable(fd, stop_)) {
      std::uint8_t buffer[8192];
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      auto frames = decoder.push(std::span<const std::uint8_t>(buffer, static_cast<std::size_t>(n)));
      if (!frames) break;
      for (auto& f : *frames) {
        const auto* m = f.controller();
        if (m == nullptr) continue;
        {
          // The lock covers only the append, so the script runs without it.
          std::lock_guard guard(mutex_);
          received_.push_back(*m);
        }
        if (const auto* auth = std::get_if<pe::Auth>(m); auth && auth->secret != kSecret) {
          open = false;
          break;
        }
        for (const auto& w : script_(*m)) {
          // A stall ends early when the controller gives up and hangs up.
          auto until = std::chrono::steady_clock::now() + w.pause_before;
          // Sleeping in 5 ms steps lets a pause of 60 s end soon after the controller hangs up,
          // which frees this thread to accept its next connection.
          while (open && !stop_.load() && std::chrono::steady_clock::now() < until) {
            pollfd p{fd, POLLRDHUP, 0};
            if (::poll(&p, 1, 5) > 0 && (p.revents & (POLLRDHUP | POLLHUP))) open = false;
          }
          if (!open) break;
          std::vector<std::uint8_t> bytes;
          for (const auto& frame : w.frames) {
            auto wire = pe::Frame(frame).to_wire();
            bytes.insert(bytes.end(), wire.begin(), wire.end());
          }
          bytes.insert(bytes.end(), w.raw.begin(), w.raw.end());
          send_all(fd, bytes);
          // A write with no bytes counts too, since nothing is left to acknowledge.
          if (wait_acknowledged(fd, stop_)) ++writes_delivered_;
          if (w.close) open = false;
        }
        if (!open) break;
      }
    }
    ::close(fd);
  }
}

int loopback_listener(std::uint16_t& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  // The port stays zero from the initialisation above, which asks the system for a free one.
  // getsockname then tells which it was, in network byte order.
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  (void)::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  (void)::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  (void)::listen(fd, 8);
  return fd;
}

pe::Hello hello(std::uint32_t version) {
  pe::Hello h;
  h.endpoint_id = "ep_fake";
  h.name = "Desk";
  h.proto_version = version;
  h.capabilities = {"dsp"};
  h.clock_tick_hz = 44100;
  pe::OutputInfo out;
  out.name = "default";
  out.description = "Default output";
  h.outputs = {out};
  return h;
}

pe::Heartbeat heartbeat(pe::TransportState state) {
  pe::Heartbeat hb;
  hb.state = state;
  // At 44100 Hz these samples are 441000 / 44100 = 10 s, a position of 10000 ms.
  hb.position_samples = 441000;
  hb.actual_format = pe::AudioFormat{};
  hb.actual_format->rate = 44100;
  hb.bit_perfect.value = true;
  return hb;
}

pe::Event error_event(std::string detail) { return pe::Event{pe::EventKind::error, std::move(detail)}; }

}  // namespace client_test
