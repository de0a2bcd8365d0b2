#include "net/control.hpp"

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
#include "platform/file.hpp"
#include "platform/handle.hpp"
#include "platform/process.hpp"
#include "platform/thread.hpp"
#include "protocol/endpoint/frame.hpp"
#include "shared_types/log.hpp"
#include "platform/path_text.hpp"

namespace endpoint_daemon::net {
namespace {

namespace log = shared_types::log;
namespace pnet = platform::net;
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

// The system's code read as errno where the layer has no kind of its own
// for it (on POSIX the code is errno).
std::string_view kind_of(const platform::Error& e) {
  switch (e.kind) {
    case platform::ErrorKind::not_found: return "NotFound";
    case platform::ErrorKind::denied: return "PermissionDenied";
    case platform::ErrorKind::exists: return "AlreadyExists";
    case platform::ErrorKind::not_a_directory: return "NotADirectory";
    default: return kind_of(e.code);
  }
}

// Equal length and equal bytes, without a timing trace of where they differ.
bool secret_matches(const std::string& given, const std::string& secret) {
  return given.size() == secret.size() && CRYPTO_memcmp(given.data(), secret.data(), secret.size()) == 0;
}

void prepare_on_probe_thread(Load fields, ReplyChannel::Sender reply, AudioChannel::Sender audio) {
  platform::thread::set_name("endpoint-probe");
  auto result = session::prepare_load(fields);
  audio.send(PreparedLoad{std::move(fields), std::move(result), std::move(reply)});
}

class Connection {
 public:
  Connection(pnet::Socket& socket, const std::string& secret, AudioChannel::Sender audio,
             std::shared_ptr<Outbox> outbox, const ConnectionOptions& options)
      : socket_(socket), secret_(secret), audio_(std::move(audio)), outbox_(std::move(outbox)), options_(options) {}

  void serve(std::string_view already_read) {
    if (!pnet::set_timeouts(socket_, options_.read_timeout, options_.write_timeout)) return;
    const auto started = options_.now();
    if (!already_read.empty() &&
        !consume(reinterpret_cast<const std::uint8_t*>(already_read.data()), already_read.size()))
      return;
    std::vector<std::uint8_t> buffer(8192, 0);
    for (;;) {
      if (authenticated_) {
        for (const auto& m : outbox_->take()) {
          if (!pnet::send_all(socket_, Frame(m).to_wire())) return;
        }
      } else if (options_.now() - started >= options_.auth_deadline) {
        log::warn(kTarget, "контроллер не представился вовремя — соединение закрыто");
        return;
      }
      const auto n = pnet::receive(socket_, buffer);
      if (!n) {
        // The read timeout: a turn to look at the Outbox and the deadline.
        if (n.error().kind == platform::ErrorKind::timed_out) continue;
        log::debug(kTarget, "control-канал оборвался", {{"error", io_error_display(n.error())}});
        return;
      }
      if (*n == 0) return;
      if (!consume(buffer.data(), *n)) return;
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
        // Detached: the load answers through `reply`, and a probe of a slow
        // stream must not hold the control connection; it owns its copies.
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
      // A send that blocks past the write timeout fails as timed out.
      if (auto sent = pnet::send_all(socket_, Frame(m).to_wire()); !sent) {
        log::debug(kTarget, "ответ не ушёл — соединение закрыто", {{"error", io_error_display(sent.error())}});
        return false;
      }
    }
    if (std::holds_alternative<Bye>(*message)) return false;
    authenticated_ = true;
    return true;
  }

  pnet::Socket& socket_;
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
  pnet::Socket socket;
  std::chrono::steady_clock::time_point since;
  FrameDecoder decoder;
  std::string read;  // every byte so far, handed on whole
};

enum class Verdict { waiting, admitted, refused };

Verdict greet(Greeting& g, const std::string& secret) {
  std::uint8_t buffer[4096];
  const pnet::Socket* const self[] = {&g.socket};
  const auto lost = [](const platform::Error& error) {
    log::debug(kTarget, "control-канал оборвался", {{"error", io_error_display(error)}});
    return Verdict::refused;
  };
  for (;;) {
    // Only what has arrived: a greeting never holds the accept thread.
    const auto readable = pnet::wait_readable(self, std::chrono::milliseconds(0));
    if (!readable) return lost(readable.error());
    if (!(*readable)[0]) return Verdict::waiting;
    const auto n = pnet::receive(g.socket, buffer);
    if (!n) return lost(n.error());
    if (*n == 0) return Verdict::refused;
    g.read.append(reinterpret_cast<const char*>(buffer), *n);
    auto frames = g.decoder.push(std::span<const std::uint8_t>(buffer, *n));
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
  void push(pnet::Socket socket, std::string read) {
    std::lock_guard lock(mutex_);
    ready_.emplace_back(std::move(socket), std::move(read));
    wake_.notify_one();
  }
  void serve_forever(const std::string& secret, const AudioChannel::Sender& audio) {
    for (;;) {
      std::pair<pnet::Socket, std::string> next;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return !ready_.empty(); });
        next = std::move(ready_.front());
        ready_.pop_front();
      }
      serve_controller(std::move(next.first), secret, audio, std::make_shared<Outbox>(), {}, next.second);
    }
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::pair<pnet::Socket, std::string>> ready_;  // guarded by mutex_
};

void accept_controllers(pnet::Socket listener, std::string secret, AudioChannel::Sender audio) {
  const ConnectionOptions options;
  auto slot = std::make_shared<ControllerSlot>();
  // Detached: the slot serves controllers for the whole run; the process
  // ends with _Exit on a stop request, not by joining it.
  std::thread([slot, secret, audio] { slot->serve_forever(secret, audio); }).detach();
  std::list<Greeting> greetings;
  for (;;) {
    std::vector<const pnet::Socket*> watched{&listener};
    auto wait = std::chrono::milliseconds(-1);
    const auto now = options.now();
    for (const auto& g : greetings) {
      watched.push_back(&g.socket);
      const auto left = std::max(std::chrono::milliseconds(0), std::chrono::duration_cast<std::chrono::milliseconds>(
                                                                   g.since + options.auth_deadline - now));
      if (wait.count() < 0 || left < wait) wait = left;
    }
    const auto readable = pnet::wait_readable(watched, wait);
    if (!readable) {
      log::warn(kTarget, "accept не удался — жду следующее подключение",
                {{"error", io_error_display(readable.error())}});
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      continue;
    }
    std::size_t at = 1;
    for (auto it = greetings.begin(); it != greetings.end(); ++at) {
      Verdict verdict = Verdict::waiting;
      if ((*readable)[at]) verdict = greet(*it, secret);
      if (verdict == Verdict::waiting && options.now() - it->since >= options.auth_deadline) {
        log::warn(kTarget, "контроллер не представился вовремя — соединение закрыто");
        verdict = Verdict::refused;
      }
      if (verdict == Verdict::waiting) {
        ++it;
        continue;
      }
      if (verdict == Verdict::admitted) slot->push(std::move(it->socket), std::move(it->read));
      it = greetings.erase(it);
    }
    if ((*readable)[0]) {
      auto accepted = pnet::accept(listener);
      if (!accepted) {
        // Nothing there after all, or a peer that left before it was taken.
        if (accepted.error().kind == platform::ErrorKind::timed_out || accepted.error().code == ECONNABORTED) continue;
        log::warn(kTarget, "accept не удался — жду следующее подключение",
                  {{"error", io_error_display(accepted.error())}});
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        continue;
      }
      Greeting g;
      g.socket = std::move(*accepted);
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

std::string io_error_text(const platform::Error& e) {
  return "Os { code: " + std::to_string(e.code) + ", kind: " + std::string(kind_of(e)) + ", message: \"" + e.message +
         "\" }";
}

std::string io_error_display(const platform::Error& e) {
  return e.message + " (os error " + std::to_string(e.code) + ")";
}

void serve_controller(pnet::Socket socket, const std::string& secret, AudioChannel::Sender audio,
                      std::shared_ptr<Outbox> outbox, const ConnectionOptions& options, std::string_view already_read) {
  Connection(socket, secret, std::move(audio), std::move(outbox), options).serve(already_read);
}

std::filesystem::path rendezvous_path(const std::filesystem::path& data_dir) { return data_dir / "endpoint.json"; }

tl::expected<void, std::string> write_private_file(const std::filesystem::path& path, std::string_view content) {
  const std::filesystem::path tmp = platform::with_suffix(path, ".tmp");
  // A .tmp left by an older run may carry wider bits: a file made new here
  // is the owner's alone.
  std::error_code ec;
  std::filesystem::remove(tmp, ec);
  auto file = platform::open_file(tmp, platform::OpenMode::create_new, platform::Visibility::owner_only);
  if (!file) return tl::unexpected(io_error_text(file.error()));
  if (auto written = platform::write_all(*file, content); !written) {
    file->reset();
    std::filesystem::remove(tmp, ec);
    return tl::unexpected(io_error_text(written.error()));
  }
  file->reset();
  std::error_code renamed;
  std::filesystem::rename(tmp, path, renamed);
  if (renamed) {
    std::filesystem::remove(tmp, ec);
    return tl::unexpected(io_error_text(renamed.value()));
  }
  return {};
}

tl::expected<StartedControl, std::string> start_control(const std::filesystem::path& data_dir,
                                                        const std::string& endpoint_id, const std::string& secret) {
  auto listener = pnet::listen_loopback();
  if (!listener) return tl::unexpected(io_error_text(listener.error()));
  const auto port = pnet::local_port(*listener);
  if (!port) return tl::unexpected(io_error_text(port.error()));
  StartedControl started;
  started.rendezvous = Rendezvous{*port, secret, endpoint_id, platform::process::current_process_id()};
  started.address = "127.0.0.1:" + std::to_string(started.rendezvous.port);
  if (auto w = write_private_file(rendezvous_path(data_dir), rendezvous_json(started.rendezvous)); !w)
    return tl::unexpected(w.error());

  auto [audio_sender, audio_receiver] = AudioChannel::make();
  std::promise<void> ready;
  auto ready_signal = ready.get_future();
  try {
    started.audio_thread = std::thread(
        [id = endpoint_id](std::promise<void> signal, AudioChannel::Receiver requests) {
          platform::thread::set_name("endpoint-audio");
          signal.set_value();
          run_audio_thread(requests, id);
        },
        std::move(ready), std::move(audio_receiver));
  } catch (const std::system_error&) {
    return tl::unexpected(std::string("Custom { kind: Other, error: \"нить звука не поднялась\" }"));
  }
  ready_signal.wait_for(std::chrono::seconds(5));
  // A failure to start the accept thread escapes as a fatal stop.
  started.accept_thread = std::thread(accept_controllers, std::move(*listener), secret, std::move(audio_sender));
  return started;
}

}  // namespace endpoint_daemon::net
