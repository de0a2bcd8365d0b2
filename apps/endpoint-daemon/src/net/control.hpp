#pragma once

// The control side: the loopback listener, endpoint.json, the audio thread,
// the accept thread that greets every connection until it presents the
// secret, and the thread that serves the controllers that did, one at a time.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include <tl/expected.hpp>

#include "net/audio_loop.hpp"
#include "platform/error.hpp"
#include "platform/socket.hpp"
#include "protocol/endpoint/rendezvous.hpp"

namespace endpoint_daemon::net {

// Limits of one connection. The two 5 s bounds keep a local process from
// holding the only controller slot: one that has not authenticated in time,
// or whose reading stalls our writes, is dropped.
struct ConnectionOptions {
  std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
  std::chrono::milliseconds auth_deadline{5000};
  std::chrono::milliseconds write_timeout{5000};
  std::chrono::milliseconds read_timeout{20};
};

// Serves the connected socket until it closes, then closes it. Never
// reports to the caller; every failure is logged and ends the connection.
// already_read: bytes read from the socket before (a greeting's), taken first.
void serve_controller(platform::net::Socket socket, const std::string& secret, AudioChannel::Sender audio,
                      std::shared_ptr<Outbox> outbox, const ConnectionOptions& options = {},
                      std::string_view already_read = {});

// The body of endpoint-audio: the session and its command loop, rebuilt
// after a panic within RestartRule's limit; past it the process ends with
// status 1. Returns when every sender of the channel is gone.
void run_audio_thread(AudioChannel::Receiver& requests, const std::string& endpoint_id);

std::filesystem::path rendezvous_path(const std::filesystem::path& data_dir);

// Owner-only, through "<name>.tmp" and a rename, so a reader never sees half
// a file. The error is the system's I/O error in its diagnostic form.
tl::expected<void, std::string> write_private_file(const std::filesystem::path& path, std::string_view content);

struct StartedControl {
  protocol::endpoint::Rendezvous rendezvous;
  std::string address;  // "127.0.0.1:<port>"
  std::thread accept_thread;
  std::thread audio_thread;
};

// The error is the diagnostic form of the I/O error ("Os { code: ... }" or
// the kind "other" with the daemon's text).
tl::expected<StartedControl, std::string> start_control(const std::filesystem::path& data_dir,
                                                        const std::string& endpoint_id, const std::string& secret);

// "Os { code: 13, kind: PermissionDenied, message: \"Permission denied\" }":
// the diagnostic form of the start-up's "Error: " line. The number is the
// system's code (errno, or Windows' own code from the platform layer).
std::string io_error_text(int error_number);
std::string io_error_text(const platform::Error& error);
// "Permission denied (os error 13)": the display form of log fields.
std::string io_error_display(const platform::Error& error);

}  // namespace endpoint_daemon::net
