#pragma once

// Runs corvantique-server as a child for a test: its own temporary data
// directory, port 0 (the port the system gave is read from the start-up log
// line, so no other program can take it in between), discovery off, output
// in files. The child is killed when the fixture goes away.

#include "platform/process.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>

#include "fixture_gen/temp_dir.hpp"
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace server_test {

struct HttpAnswer {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased
  std::string body;
  std::optional<std::string> header(const std::string& name) const;
};

// The server program: CORVANTIQUE_TEST_BIN, else the build's own bin folder.
std::filesystem::path server_binary();

// A connected socket to 127.0.0.1:port, or -1.
int connect_loopback(std::uint16_t port);

// The port in the "сервер принимает соединения" line of this log text (of
// the server with that pid when one is given), or nothing when the line is
// not there (yet).
std::optional<std::uint16_t> bound_port(const std::string& log, std::optional<int> pid = std::nullopt);

// One request over a fresh connection; the answer once the server closes.
// With a timeout, an answer that has not ended by then has status 0.
HttpAnswer http_request(std::uint16_t port, const std::string& method, const std::string& target,
                        const std::vector<std::pair<std::string, std::string>>& headers = {},
                        const std::string& body = "", std::chrono::milliseconds timeout = {});

std::string read_file(const std::filesystem::path& p);

// Runs statements on a database file with SQLite directly; the first
// result column of the last statement's rows, one per line ("NULL" for a
// null), or "ERROR <message>" appended on failure.
std::string sql(const std::filesystem::path& db, const std::string& statements);

using TempDir = fixture_gen::TempDir;

class ServerProcess {
 public:
  // env adds to (or replaces in) the defaults: bind 127.0.0.1:0, data
  // directory <dir>/data, discovery off.
  // wrapper, when given, is a program and its arguments that run the server
  // (prlimit with its limits and "--", say).
  ServerProcess(const std::filesystem::path& dir, std::map<std::string, std::string> env = {},
                std::vector<std::string> wrapper = {});
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  // The bound port: the configured one, else (port 0) the one the start-up
  // log line names, waited for; 0 when the server ended without binding.
  std::uint16_t port() const;
  // The child's process id (for reading its /proc entries), or -1.
  int pid() const { return child_ ? static_cast<int>(child_->id()) : -1; }
  // Waits until the port is known and accepts connections (or the child has
  // ended).
  bool wait_ready();
  // Whether the child is still running.
  bool running() const;
  void signal(int sig);
  // Exit status, or nothing when it did not end within the wait.
  std::optional<int> wait_exit(int seconds = 15);
  std::string out() const { return read_file(out_); }
  std::string err() const { return read_file(err_); }

 private:
  mutable std::uint16_t port_ = 0;
  // Where the start-up line lands: the log file when one is configured.
  std::filesystem::path log_;
  std::filesystem::path out_;
  std::filesystem::path err_;
  mutable std::optional<platform::process::Child> child_;
};

}  // namespace server_test
