#include "net/control.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <condition_variable>
#include <deque>
#include <future>
#include <list>
#include <mutex>

#include <openssl/crypto.h>

#include "net/restart_rule.hpp"
#include "protocol/endpoint/frame.hpp"
#include "shared_types/log.hpp"

namespace endpoint_daemon::net {
namespace {

namespace log = shared_types::log;
using namespace protocol::endpoint;
constexpr std::string_view kTarget = "endpoint_daemon::net";

std::string_view kind_of(int e) {
  switch (e) {
    case ENOENT: return "NotFound";
    case EACCES:
    case EPERM: return "PermissionDenied";
    case ECONNREFUSED: return "ConnectionRefused";
    case ECONNRESET: return "ConnectionReset";
    case EPIPE: return "BrokenPipe";
    case EEXIST: return "AlreadyExists";
    case EAGAIN: return "WouldBlock";
    case EINVAL: return "InvalidInput";
    case ETIMEDOUT: return "TimedOut";
    case EINTR: return "Interrupted";
    case EADDRINUSE: return "AddrInUse";
    case ENOTDIR: return "NotADirectory";
    case EISDIR: return "IsADirectory";
    case EROFS: return "ReadOnlyFilesystem";
    case ENOSPC: return "StorageFull";
    default: return "Uncategorized";
  }
}

// A send that blocks past the write timeout fails with EAGAIN.
bool write_all(int fd, const std::vector<std::uint8_t>& bytes, int& error) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errno;
      return false;
    }
    at += static_cast<std::size_t>(n);
  }
  return true;
}

// Equal length and equal bytes, without a timing trace of where they differ.
bool secret_matches(const std::string& given, const std::string& secret) {
  return given.size() == secret.size() && CRYPTO_memcmp(given.data(), secret.data(), secret.size()) == 0;
}

timeval as_timeval(std::chrono::milliseconds ms) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(ms.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((ms.count() % 1000) * 1000);
  return tv;
}

void prepare_on_probe_thread(Load fields, ReplyChannel::Sender reply, AudioChannel::Sender audio) {
  pthread_setname_np(pthread_self(), "endpoint-probe");
  auto result = session::prepare_load(fields);
  audio.send(PreparedLoad{std::move(fields), std::move(result), std::move(reply)});
}

class Connection {
 public:
  Connection(int fd, const std::string& secret, AudioChannel::Sender audio, std::shared_ptr<Outbox> outbox,
             const ConnectionOptions& options)
      : fd_(fd), secret_(secret), audio_(std::move(audio)), outbox_(std::move(outbox)), options_(options) {}

  void serve(std::string_view already_read) {
    const timeval rcv = as_timeval(options_.read_timeout);
    const timeval snd = as_timeval(options_.write_timeout);
    if (::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &rcv, sizeof rcv) != 0) return;
    if (::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &snd, sizeof snd) != 0) return;
    const auto started = options_.now();
    if (!already_read.empty() &&
        !consume(reinterpret_cast<const std::uint8_t*>(already_read.data()), already_read.size()))
      return;
    std::vector<std::uint8_t> buffer(8192, 0);
    for (;;) {
      if (authenticated_) {
        for (const auto& m : outbox_->take()) {
          int error = 0;
          if (!write_all(fd_, Frame(m).to_wire(), error)) return;
        }
      } else if (options_.now() - started >= options_.auth_deadline) {
        log::warn(kTarget, "контроллер не представился вовремя — соединение закрыто");
        return;
      }
      const ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), 0);
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK || errno == ETIMEDOUT) continue;
        log::debug(kTarget, "control-канал оборвался", {{"error", io_error_display(errno)}});
        return;
      }
      if (n == 0) return;
      if (!consume(buffer.data(), static_cast<std::size_t>(n))) return;
    }
  }

 private:
  // False: the connection closes.
  bool consume(const std::uint8_t* data, std::size_t size) {
    auto frames = decoder_.push(std::span<const std::uint8_t>(data, size));
    if (!frames) {
      log::warn(kTarget, "битый кадр control-канала — соединение закрыто", {{"error", frames.error().text()}});
      return false;
    }
    for (const Frame& frame : *frames) {
      if (!handle(frame)) return false;
    }
    return true;
  }

  // False: the connection closes.
  bool handle(const Frame& frame) {
    const FromController* message = frame.controller();
    if (!message) return true;  // an endpoint message from the controller is dropped
    const auto* auth = std::get_if<Auth>(message);
    if (auth && secret_matches(auth->secret, secret_)) {
      if (!audio_.send(Attach{outbox_})) return false;
    } else if (!authenticated_) {
      log::warn(kTarget, "команда до Auth — соединение закрыто, ответ не идёт");
      return false;
    }
    auto [reply, answer] = ReplyChannel::make();
    if (const auto* load = std::get_if<Load>(message)) {
      if (!audio_.send(LoadPending{reply})) {
        log::warn(kTarget, "нить звука не приняла загрузку — соединение закрыто");
        return false;
      }
      // The gain goes with the item, so that it holds from its first sample;
      // the headroom goes no further.
      Load fields = *load;
      fields.headroom_db.reset();
      try {
        std::thread(prepare_on_probe_thread, std::move(fields), std::move(reply), audio_).detach();
      } catch (const std::system_error&) {
        log::warn(kTarget, "проба не поднялась — соединение закрыто");
        return false;
      }
    } else if (!audio_.send(Command{std::move(reply), *message})) {
      log::warn(kTarget, "нить звука не приняла команду — соединение закрыто");
      return false;
    }
    std::optional<Reply> messages;
    if (answer.receive(messages) != ReplyChannel::Status::value) {
      log::warn(kTarget, "ответ на команду потерян — соединение закрыто");
      return false;
    }
    // The whole answer goes out before anything of the Outbox, which is
    // drained only between reads: an unsolicited event never stands inside
    // or in place of an answer.
    for (const auto& m : *messages) {
      int error = 0;
      if (!write_all(fd_, Frame(m).to_wire(), error)) {
        log::debug(kTarget, "ответ не ушёл — соединение закрыто", {{"error", io_error_display(error)}});
        return false;
      }
    }
    if (std::holds_alternative<Bye>(*message)) return false;
    authenticated_ = true;
    return true;
  }

  int fd_;
  const std::string& secret_;
  AudioChannel::Sender audio_;
  std::shared_ptr<Outbox> outbox_;
  const ConnectionOptions& options_;
  FrameDecoder decoder_;
  bool authenticated_ = false;
};

// A connection that has not presented the secret yet. It waits here, beside
// the others, and only once its first command is a right Auth does it queue
// for the controller slot: a local process that connects and sends nothing
// never delays the real controller.
struct Greeting {
  int fd = -1;
  std::chrono::steady_clock::time_point since;
  FrameDecoder decoder;
  std::string read;  // every byte so far, handed on whole
};

enum class Verdict { waiting, admitted, refused };

Verdict greet(Greeting& g, const std::string& secret) {
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::recv(g.fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return Verdict::waiting;
      log::debug(kTarget, "control-канал оборвался", {{"error", io_error_display(errno)}});
      return Verdict::refused;
    }
    if (n == 0) return Verdict::refused;
    g.read.append(buffer, static_cast<std::size_t>(n));
    auto frames = g.decoder.push(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(buffer), std::size_t(n)));
    if (!frames) {
      log::warn(kTarget, "битый кадр control-канала — соединение закрыто", {{"error", frames.error().text()}});
      return Verdict::refused;
    }
    for (const Frame& frame : *frames) {
      const FromController* message = frame.controller();
      if (!message) continue;  // an endpoint message from the controller is dropped
      const auto* auth = std::get_if<Auth>(message);
      if (auth && secret_matches(auth->secret, secret)) return Verdict::admitted;
      log::warn(kTarget, "команда до Auth — соединение закрыто, ответ не идёт");
      return Verdict::refused;
    }
  }
}

// Controllers that presented the secret, served one at a time in the order
// they did so.
class ControllerSlot {
 public:
  void push(int fd, std::string read) {
    std::lock_guard lock(mutex_);
    ready_.emplace_back(fd, std::move(read));
    wake_.notify_one();
  }
  void serve_forever(const std::string& secret, const AudioChannel::Sender& audio) {
    for (;;) {
      std::pair<int, std::string> next;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return !ready_.empty(); });
        next = std::move(ready_.front());
        ready_.pop_front();
      }
      serve_controller(next.first, secret, audio, std::make_shared<Outbox>(), {}, next.second);
    }
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::pair<int, std::string>> ready_;  // guarded by mutex_
};

void accept_controllers(int listener, std::string secret, AudioChannel::Sender audio) {
  const ConnectionOptions options;
  auto slot = std::make_shared<ControllerSlot>();
  std::thread([slot, secret, audio] { slot->serve_forever(secret, audio); }).detach();
  std::list<Greeting> greetings;
  for (;;) {
    std::vector<pollfd> watched{{listener, POLLIN, 0}};
    auto wait = std::chrono::milliseconds(-1);
    const auto now = options.now();
    for (const auto& g : greetings) {
      watched.push_back({g.fd, POLLIN, 0});
      const auto left = std::max(std::chrono::milliseconds(0), std::chrono::duration_cast<std::chrono::milliseconds>(
                                                                   g.since + options.auth_deadline - now));
      if (wait.count() < 0 || left < wait) wait = left;
    }
    if (::poll(watched.data(), watched.size(), static_cast<int>(wait.count())) < 0 && errno != EINTR) {
      log::warn(kTarget, "accept не удался — жду следующее подключение", {{"error", io_error_display(errno)}});
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      continue;
    }
    std::size_t at = 1;
    for (auto it = greetings.begin(); it != greetings.end(); ++at) {
      Verdict verdict = Verdict::waiting;
      if (watched[at].revents != 0) verdict = greet(*it, secret);
      if (verdict == Verdict::waiting && options.now() - it->since >= options.auth_deadline) {
        log::warn(kTarget, "контроллер не представился вовремя — соединение закрыто");
        verdict = Verdict::refused;
      }
      if (verdict == Verdict::waiting) {
        ++it;
        continue;
      }
      if (verdict == Verdict::admitted)
        slot->push(it->fd, std::move(it->read));
      else
        ::close(it->fd);
      it = greetings.erase(it);
    }
    if (watched[0].revents & POLLIN) {
      const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EAGAIN || errno == EINTR || errno == ECONNABORTED) continue;
        log::warn(kTarget, "accept не удался — жду следующее подключение", {{"error", io_error_display(errno)}});
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        continue;
      }
      Greeting g;
      g.fd = fd;
      g.since = options.now();
      greetings.push_back(std::move(g));
    }
  }
}

std::unique_ptr<session::Session> new_session(const std::string& id) {
  auto session = std::make_unique<session::Session>(id);
  for (const auto& o : session->outputs()) {
    if (o.api == OutputApi::host) {
      session->set_kinds(session::BackendKind::Shared);
      break;
    }
  }
  return session;
}

}  // namespace

void run_audio_thread(AudioChannel::Receiver& requests, const std::string& endpoint_id) {
  RestartRule rule;
  auto session = new_session(endpoint_id);
  for (;;) {
    const auto started = RestartRule::Clock::now();
    try {
      audio_loop(*session, requests);
      return;
    } catch (...) {
      // The loop's pending answers went with it; their connections close.
    }
    if (!rule.allow(started, RestartRule::Clock::now())) {
      log::error(kTarget, "нить звука паникует подряд — процесс уходит, поднимет супервизор");
      std::_Exit(1);
    }
    log::error(kTarget, "нить звука паниковала — переподнимаю вывод");
    session = new_session(endpoint_id);
  }
}

std::string io_error_text(int e) {
  return "Os { code: " + std::to_string(e) + ", kind: " + std::string(kind_of(e)) + ", message: \"" + std::strerror(e) +
         "\" }";
}

std::string io_error_display(int e) { return std::string(std::strerror(e)) + " (os error " + std::to_string(e) + ")"; }

std::string host_name() {
  std::array<char, 256> name{};
  if (::gethostname(name.data(), name.size() - 1) != 0) return {};
  return std::string(name.data());
}

void serve_controller(int fd, const std::string& secret, AudioChannel::Sender audio, std::shared_ptr<Outbox> outbox,
                      const ConnectionOptions& options, std::string_view already_read) {
  Connection(fd, secret, std::move(audio), std::move(outbox), options).serve(already_read);
  ::close(fd);
}

std::filesystem::path rendezvous_path(const std::filesystem::path& data_dir) { return data_dir / "endpoint.json"; }

tl::expected<void, std::string> write_private_file(const std::filesystem::path& path, std::string_view content) {
  const std::filesystem::path tmp = path.string() + ".tmp";
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return tl::unexpected(io_error_text(errno));
  // An older file of ours may carry wider bits: the mode of a reused .tmp.
  ::fchmod(fd, 0600);
  std::size_t at = 0;
  while (at < content.size()) {
    const ssize_t n = ::write(fd, content.data() + at, content.size() - at);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int e = errno;
      ::close(fd);
      ::unlink(tmp.c_str());
      return tl::unexpected(io_error_text(e));
    }
    at += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0 || ::rename(tmp.c_str(), path.c_str()) != 0) {
    const int e = errno;
    ::unlink(tmp.c_str());
    return tl::unexpected(io_error_text(e));
  }
  return {};
}

tl::expected<StartedControl, std::string> start_control(const std::filesystem::path& data_dir,
                                                        const std::string& endpoint_id, const std::string& secret) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0) return tl::unexpected(io_error_text(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener, SOMAXCONN) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    const int e = errno;
    ::close(listener);
    return tl::unexpected(io_error_text(e));
  }
  StartedControl started;
  started.rendezvous = Rendezvous{ntohs(addr.sin_port), secret, endpoint_id, static_cast<std::uint32_t>(::getpid())};
  started.address = "127.0.0.1:" + std::to_string(started.rendezvous.port);
  if (auto w = write_private_file(rendezvous_path(data_dir), rendezvous_json(started.rendezvous)); !w) {
    ::close(listener);
    return tl::unexpected(w.error());
  }

  auto [audio_sender, audio_receiver] = AudioChannel::make();
  std::promise<void> ready;
  auto ready_signal = ready.get_future();
  try {
    started.audio_thread = std::thread(
        [id = endpoint_id](std::promise<void> signal, AudioChannel::Receiver requests) {
          pthread_setname_np(pthread_self(), "endpoint-audio");
          signal.set_value();
          run_audio_thread(requests, id);
        },
        std::move(ready), std::move(audio_receiver));
  } catch (const std::system_error&) {
    ::close(listener);
    return tl::unexpected(std::string("Custom { kind: Other, error: \"нить звука не поднялась\" }"));
  }
  ready_signal.wait_for(std::chrono::seconds(5));
  // A failure to start the accept thread escapes as a fatal stop.
  started.accept_thread = std::thread(accept_controllers, listener, secret, std::move(audio_sender));
  return started;
}

}  // namespace endpoint_daemon::net
