/*
 * Starts the endpoint daemon when a command first needs it, learns its port and secret from a
 * rendezvous file, and exchanges framed messages with it over one loopback socket. Commands run
 * inside guarded, which holds lock_, and begin with connect; send and list_outputs then go through
 * request, which drains old frames, writes, and waits in read_reply. Frames read while waiting
 * queue in waiting_, and events that answer nothing move to events_ until take_events collects
 * them. A failed exchange drops the connection but keeps daemon_, so the next command reconnects
 * without a new launch while the process still runs.
 */
#include "corvantique_client_lib/endpoint/controller.hpp"
#include "shared_types/text.hpp"

#include "corvantique_client_lib/paths/data_dir.hpp"
#include "shared_types/file.hpp"

#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/program.hpp"
#include "protocol/endpoint/rendezvous.hpp"
#include "platform/path_text.hpp"

namespace corvantique_client_lib::endpoint {
namespace {

namespace fs = std::filesystem;
namespace pe = protocol::endpoint;
namespace process = platform::process;
namespace pnet = platform::net;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kReadSize = 8192;
// When a 65th event arrives the oldest one is dropped, which bounds the queue if nobody calls
// take_events.
constexpr std::size_t kKeptEvents = 64;

// A wait that ran out reads as the system's words for a timed-out call.
std::string timed_out_text() { return std::generic_category().message(static_cast<int>(std::errc::timed_out)); }

class ChildDaemon final : public Daemon {
 public:
  explicit ChildDaemon(process::Child child) : child_(std::move(child)) {}
  process::ProcessId pid() const override { return child_.id(); }
  // A poll that fails counts as running, so connect does not launch a second daemon on doubt; a
  // known exit status alone means the process is gone.
  bool running() override {
    auto status = child_.try_wait();
    return !status || !status->has_value();
  }
  // The wait after the kill makes sure the process has ended, and its exit status is collected,
  // before the caller goes on.
  void end() override {
    child_.kill();
    (void)child_.wait();
  }

 private:
  process::Child child_;
};

// The folder of the running program is tried before PATH, so a daemon installed beside the client
// wins over another on the system. A host without program_path, or one whose lookup fails, falls
// through to PATH. failure is written just when nothing is returned, and its text ends in " PATH"
// if the variable itself was unavailable.
std::optional<fs::path> find_program(const lib::Host& host, std::string& failure) {
  std::error_code ec;
  if (host.program_path) {
    auto self = host.program_path();
    if (self && self->has_parent_path()) {
      const fs::path beside = self->parent_path() / kDaemonProgram;
      // With the error_code overload a missing or unreadable path counts as no match instead of
      // throwing.
      if (fs::is_regular_file(beside, ec)) return beside;
    }
  }
  const auto path = host.env ? host.env("PATH") : std::nullopt;
  if (!path) {
    failure = shared_types::text::concat({"endpoint.daemon_not_found|", kDaemonProgram, " PATH"});
    return std::nullopt;
  }
  for (const fs::path& folder : platform::program::search_folders(*path)) {
    const fs::path candidate = folder / kDaemonProgram;
    if (fs::is_regular_file(candidate, ec)) return candidate;
  }
  failure = shared_types::text::concat({"endpoint.daemon_not_found|", kDaemonProgram});
  return std::nullopt;
}

// An empty optional means the file could not be opened, which the polling loop in connect treats
// as not written yet.
std::optional<std::string> read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream body;
  body << in.rdbuf();
  return body.str();
}

tl::expected<void, std::string> write_all(pnet::Socket& socket, const std::vector<std::uint8_t>& bytes) {
  if (auto sent = pnet::send_all(socket, bytes); !sent) return tl::unexpected(sent.error().message);
  return {};
}

bool is_load(const pe::FromController& message) { return std::holds_alternative<pe::Load>(message); }

std::string render(const pe::FromEndpoint& message) { return pe::Frame(message).json(); }

}  // namespace

// The returned function keeps its own copy of host and searches for the program again at each
// launch, so a daemon installed after a failed attempt is found by the next one.
Launcher program_launcher(lib::Host host) {
  return [host](const fs::path& dir) -> tl::expected<std::unique_ptr<Daemon>, std::string> {
    std::string failure;
    auto program = find_program(host, failure);
    if (!program) return tl::unexpected(failure);
    const fs::path log_file = dir / "endpoint.log";
    process::Options options;
    options.out = process::Sink::null();
    options.err = process::Sink::null();
    {
      // Opening with trunc empties the log of the previous run, and the inner scope closes the
      // stream before the child gets the file for appending. If the file cannot be opened, stderr
      // stays on the null sink and the launch still goes ahead.
      std::ofstream log(log_file, std::ios::binary | std::ios::trunc);
      if (log) options.err = process::Sink::append_to(log_file);
    }
    auto child = process::spawn(*program, {"--data-dir", platform::utf8_of(dir)}, options);
    if (!child) return tl::unexpected("endpoint.daemon_start_failed|" + child.error().message);
    return std::make_unique<ChildDaemon>(std::move(*child));
  };
}

// Launching and sleeping can be replaced through the options; the defaults fill in just what was
// left empty, so connect calls both without checking.
Controller::Controller(ControllerOptions options) : options_(std::move(options)) {
  if (!options_.launch) options_.launch = program_launcher(options_.host);
  if (!options_.pause) options_.pause = [](std::chrono::milliseconds span) { std::this_thread::sleep_for(span); };
}

Controller::~Controller() { shutdown(); }

// Socket, greeting, decoder and queued frames belong to one connection and go together; a leftover
// decoder or frame would mix the old stream into the next one. events_ is left alone, so events
// already received can still be collected.
void Controller::drop_connection() {
  connection_.reset();
  greeting_.reset();
  decoder_.reset();
  waiting_.clear();
}

void Controller::keep_unsolicited(pe::FromEndpoint message) {
  // Answers come one per command, so anything but an event here is stale.
  if (auto* ev = std::get_if<pe::Event>(&message)) {
    events_.push_back(std::move(*ev));
    while (events_.size() > kKeptEvents) events_.pop_front();
  }
}

// Hands over the kept events oldest first and empties the queue, so an event is delivered once. It
// takes the same lock as the commands and therefore waits for one in progress.
std::vector<pe::Event> Controller::take_events() {
  std::lock_guard guard(lock_);
  std::vector<pe::Event> out(events_.begin(), events_.end());
  events_.clear();
  return out;
}

// Does nothing while a connection is held. Otherwise it prepares the private folders, makes sure a
// daemon runs, polls for its rendezvous file, authenticates and reads the first message. The
// caller must hold lock_, since daemon_, connection_ and greeting_ all change here.
tl::expected<void, std::string> Controller::connect() {
  if (connection_.valid()) return {};
  auto data = paths::resolved_data_dir(options_.host);
  if (!data) return tl::unexpected(data.error());
  const fs::path dir = *data / "endpoint";
  std::error_code ec;
  auto made = shared_types::file::make_private_dir(*data);
  if (made) made = shared_types::file::make_private_dir(dir);
  if (!made)
    return tl::unexpected("endpoint.data_dir_failed|" + platform::utf8_of(dir) + " (" + made.error().message() + ")");
  const fs::path rendezvous_file = dir / "endpoint.json";

  // A daemon that exited is forgotten here, which leads to a new launch below; one still running
  // is kept and its existing rendezvous file is read again.
  if (daemon_ && !daemon_->running()) daemon_.reset();
  if (!daemon_) {
    // The old file has to go before the launch: removing it afterwards could delete what the new
    // daemon has just written.
    fs::remove(rendezvous_file, ec);
    auto started = options_.launch(dir);
    if (!started) return tl::unexpected(started.error());
    daemon_ = std::move(*started);
  }

  // The file is written in one piece but not atomically; a file naming
  // another process is a leftover and is not trusted with the secret.
  const auto deadline = Clock::now() + options_.rendezvous_wait;
  std::optional<pe::Rendezvous> found;
  for (;;) {
    if (auto body = read_file(rendezvous_file)) {
      auto parsed = pe::parse_rendezvous(*body);
      if (parsed && parsed->pid == daemon_->pid()) found = std::move(*parsed);
    }
    // The deadline is tested after the read, so the file is looked at once even with a zero wait.
    // A half-written file fails to parse and is simply read again after the pause.
    if (found || Clock::now() >= deadline) break;
    options_.pause(options_.rendezvous_poll);
  }
  if (!found) return tl::unexpected(std::string("endpoint.no_rendezvous"));

  auto connected = pnet::connect("127.0.0.1", found->port);
  if (!connected) return tl::unexpected("endpoint.connect_failed|" + connected.error().message);
  connection_ = std::move(*connected);
  decoder_ = std::make_unique<pe::FrameDecoder>();
  if (auto w = write_all(connection_, pe::Frame(pe::Auth{found->secret}).to_wire()); !w) {
    drop_connection();
    return tl::unexpected("endpoint.write_failed|auth (" + w.error() + ")");
  }
  // Nothing is written before the greeting, so the first message answers.
  auto reply = read_reply(true, options_.reply_timeout);
  if (!reply) {
    drop_connection();
    return tl::unexpected(reply.error());
  }
  // A first message other than a greeting is accepted too: the connection stays open and greeting_
  // stays empty, which endpoint_info reports as endpoint.no_greeting.
  if (auto* hello = std::get_if<pe::Hello>(&*reply)) {
    if (hello->proto_version != pe::PROTO_VERSION) {
      const auto version = hello->proto_version;
      drop_connection();
      return tl::unexpected("endpoint.protocol_mismatch|" + std::to_string(version) + " / " +
                            std::to_string(pe::PROTO_VERSION));
    }
    greeting_ = std::move(*hello);
  }
  return {};
}

// Frames already waiting are taken before a request is written, so that none
// of them can be mistaken for its reply.
std::optional<std::string> Controller::drain() {
  std::uint8_t buffer[kReadSize];
  const pnet::Socket* const self[] = {&connection_};
  for (;;) {
    // Nothing waiting, or a loss the request itself will meet.
    const auto readable = pnet::wait_readable(self, std::chrono::milliseconds(0));
    if (!readable || !(*readable)[0]) return std::nullopt;
    const auto n = pnet::receive(connection_, buffer);
    if (!n || *n == 0) return std::nullopt;
    auto frames = decoder_->push(std::span<const std::uint8_t>(buffer, *n));
    if (!frames) return "endpoint.frame_broken|" + frames.error().text();
    // Events found here are kept for take_events; a late heartbeat or device list is discarded by
    // keep_unsolicited.
    for (auto& f : *frames)
      if (const auto* m = f.endpoint()) keep_unsolicited(*m);
  }
}

// Returns the first message of any kind when first_is_reply is set, else the first that is not an
// event, putting skipped events aside. On an error the stream may stand in the middle of a frame,
// so callers drop the connection.
Controller::Reply Controller::read_reply(bool first_is_reply, std::chrono::milliseconds timeout) {
  (void)pnet::set_timeouts(connection_, timeout, std::chrono::milliseconds(0));
  std::uint8_t buffer[kReadSize];
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    while (!waiting_.empty()) {
      pe::FromEndpoint m = std::move(waiting_.front());
      waiting_.pop_front();
      if (first_is_reply || !std::holds_alternative<pe::Event>(m)) {
        // Frames decoded together with the reply are sorted out now, because a later request must
        // find waiting_ empty or it would take one of them as its own answer.
        for (auto& rest : waiting_) keep_unsolicited(std::move(rest));
        waiting_.clear();
        return m;
      }
      keep_unsolicited(std::move(m));
    }
    // Checked once waiting_ is used up, so a reply already decoded is returned even if the
    // deadline has passed.
    if (Clock::now() >= deadline) return tl::unexpected("endpoint.read_failed|" + timed_out_text());
    const auto n = pnet::receive(connection_, buffer);
    if (!n) return tl::unexpected("endpoint.read_failed|" + n.error().message);
    if (*n == 0) return tl::unexpected(std::string("endpoint.connection_closed"));
    auto frames = decoder_->push(std::span<const std::uint8_t>(buffer, *n));
    if (!frames) return tl::unexpected("endpoint.frame_broken|" + frames.error().text());
    for (auto& f : *frames)
      if (const auto* m = f.endpoint()) waiting_.push_back(*m);
  }
}

// The order matters: drain first, then write, then read. A message arriving after the drain can
// then be matched to this request, which a load relies on because it accepts the very first one.
Controller::Reply Controller::request(const pe::FromController& message) {
  if (auto broken = drain()) return tl::unexpected(*broken);
  if (auto w = write_all(connection_, pe::Frame(message).to_wire()); !w)
    return tl::unexpected("endpoint.write_failed|" + w.error());
  // A load's answer may itself be an event; every other command is answered
  // by a greeting, a device list or a heartbeat.
  const bool load = is_load(message);
  return read_reply(load, load ? options_.load_reply_timeout : options_.reply_timeout);
}

// Parsing comes before the lock and the connection, so a malformed request neither waits for
// another command nor starts the daemon.
Answer Controller::send(const nlohmann::json& request_json) {
  auto message = parse_request(request_json);
  if (!message) return tl::unexpected("invalid arguments of send: `request` " + message.error());
  return guarded([this, &message]() -> Answer {
    if (auto c = connect(); !c) return tl::unexpected(c.error());
    auto reply = request(*message);
    if (!reply) {
      drop_connection();
      return tl::unexpected(reply.error());
    }
    return status_json(*reply);
  });
}

Answer Controller::list_outputs() {
  return guarded([this]() -> Answer {
    if (auto c = connect(); !c) return tl::unexpected(c.error());
    auto reply = request(pe::RescanOutputs{});
    if (!reply) {
      drop_connection();
      return tl::unexpected(reply.error());
    }
    const auto* devices = std::get_if<pe::Devices>(&*reply);
    // The connection survives an unexpected reply, as the exchange itself was complete and the
    // stream is still at a frame boundary.
    if (devices == nullptr) return tl::unexpected("endpoint.reply_unexpected|" + render(*reply));
    // Refreshing the stored greeting lets a later endpoint_info report these devices instead of
    // those from connection time.
    if (greeting_) greeting_->outputs = devices->outputs;
    return outputs_json(devices->outputs);
  });
}

Answer Controller::endpoint_info() {
  return guarded([this]() -> Answer {
    if (auto c = connect(); !c) return tl::unexpected(c.error());
    if (!greeting_) return tl::unexpected(std::string("endpoint.no_greeting"));
    return identity_json(*greeting_);
  });
}

// Runs command with lock_ held, so one exchange at a time uses the socket. After an exception
// poisoned_ stays set, and later commands answer endpoint.busy without running; shutdown ignores
// the flag and still ends the daemon.
Answer Controller::guarded(const std::function<Answer()>& command) {
  std::lock_guard guard(lock_);
  if (poisoned_) return tl::unexpected(std::string("endpoint.busy"));
  try {
    return command();
  } catch (...) {
    // The connection may be half used: it is dropped, the daemon is kept so
    // that the exit hook still ends it.
    poisoned_ = true;
    drop_connection();
    return tl::unexpected(std::string("endpoint.busy"));
  }
}

// May be called repeatedly: the exit hook calls it and the destructor does so again, finding
// daemon_ already empty. It waits for a command in progress, since that command holds the same
// lock.
void Controller::shutdown() {
  std::lock_guard guard(lock_);
  drop_connection();
  if (daemon_) {
    auto daemon = std::move(daemon_);
    daemon->end();
  }
}

}  // namespace corvantique_client_lib::endpoint
