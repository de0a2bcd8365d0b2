#pragma once

// Runs corvantique-server as a child for a test: its own temporary data
// directory, a loopback port picked at run time, discovery off, output in
// files. The child is killed when the fixture goes away.

#include "shared_types/process.hpp"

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

// A free loopback port (bound, read and released).
std::uint16_t free_port();

// One request over a fresh connection; the answer once the server closes.
HttpAnswer http_request(std::uint16_t port, const std::string& method, const std::string& target,
                        const std::vector<std::pair<std::string, std::string>>& headers = {},
                        const std::string& body = "");

std::string read_file(const std::filesystem::path& p);

// Runs statements on a database file with SQLite directly; the first
// result column of the last statement's rows, one per line ("NULL" for a
// null), or "ERROR <message>" appended on failure.
std::string sql(const std::filesystem::path& db, const std::string& statements);

using TempDir = fixture_gen::TempDir;

class ServerProcess {
 public:
  // env adds to (or replaces in) the defaults: bind 127.0.0.1:<free port>,
  // data directory <dir>/data, discovery off.
  ServerProcess(const std::filesystem::path& dir, std::map<std::string, std::string> env = {});
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  std::uint16_t port() const { return port_; }
  // The child's process id (for reading its /proc entries), or -1.
  int pid() const { return child_ ? child_->pid() : -1; }
  // Waits until the port accepts connections (or the child has ended).
  bool wait_ready();
  void signal(int sig);
  // Exit status, or nothing when it did not end within the wait.
  std::optional<int> wait_exit(int seconds = 15);
  std::string out() const { return read_file(out_); }
  std::string err() const { return read_file(err_); }

 private:
  std::uint16_t port_ = 0;
  std::filesystem::path out_;
  std::filesystem::path err_;
  std::optional<shared_types::process::Child> child_;
};

}  // namespace server_test
