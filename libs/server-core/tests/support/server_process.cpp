/*
 * Spawns the server with its output in files, learns its port from the log, and talks to it over
 * plain sockets or straight to its database. The constructor returns as soon as the child is
 * spawned, so wait_ready() comes before the first request. Each request asks for the connection to
 * be closed, which makes the end of the stream the end of the answer. A request that cannot
 * connect or gets no complete head comes back with status 0.
 */
#include "support/server_process.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>

#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace server_test {

// The caller owns the returned descriptor and must close it.
int connect_loopback(std::uint16_t port) {
  // Close-on-exec keeps the socket from leaking into server children spawned while it is open.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

namespace {

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// A chunked body's data; what follows a cut chunk is dropped.
std::string dechunked(const std::string& body) {
  // For "4\r\nabcd\r\n0\r\n\r\n" the first size line ends at 1, the data is the 4 bytes from 3,
  // and the next size line starts at 1+2+4+2 = 9, where size 0 ends the loop.
  std::string out;
  std::size_t at = 0;
  for (;;) {
    const auto line_end = body.find("\r\n", at);
    if (line_end == std::string::npos) break;
    // Parsing stops at the first character that is not a hex digit, so a chunk extension after the
    // size is ignored.
    const std::size_t size = std::strtoull(body.substr(at, line_end - at).c_str(), nullptr, 16);
    if (size == 0 || line_end + 2 + size > body.size()) break;
    out.append(body, line_end + 2, size);
    at = line_end + 2 + size + 2;
  }
  return out;
}

}  // namespace

std::filesystem::path server_binary() {
  const char* bin = std::getenv("CORVANTIQUE_TEST_BIN");
  // An empty variable counts as unset.
  return std::filesystem::path(bin && *bin ? bin : SERVER_TEST_BIN_DIR) / "corvantique-server";
}

namespace {}  // namespace

// Stored names are already lower-case, so only the name asked for is converted; the first match
// wins.
std::optional<std::string> HttpAnswer::header(const std::string& name) const {
  for (const auto& [k, v] : headers)
    if (k == lower(name)) return v;
  return std::nullopt;
}

HttpAnswer http_request(std::uint16_t port, const std::string& method, const std::string& target,
                        const std::vector<std::pair<std::string, std::string>>& headers, const std::string& body,
                        std::chrono::milliseconds timeout) {
  HttpAnswer answer;
  int fd = connect_loopback(port);
  if (fd < 0) return answer;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  if (timeout.count() > 0) {
    // 1500 ms becomes 1 s and 500000 µs. This limits a single recv; the deadline limits the whole
    // answer.
    timeval tv{static_cast<time_t>(timeout.count() / 1000), static_cast<suseconds_t>(timeout.count() % 1000 * 1000)};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  std::string req = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
  for (const auto& [k, v] : headers) req += k + ": " + v + "\r\n";
  if (!body.empty()) req += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  req += "\r\n" + body;
  std::size_t sent = 0;
  while (sent < req.size()) {
    ssize_t n = ::send(fd, req.data() + sent, req.size() - sent, MSG_NOSIGNAL);
    // A failed send still goes on to read, because the server may have answered and closed before
    // taking the whole body.
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  std::string raw;
  char buf[8192];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && timeout.count() > 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      ::close(fd);
      return answer;  // not answered in time
    }
    if (n <= 0) break;
    raw.append(buf, static_cast<std::size_t>(n));
    // Without this a server that sends a little at a time would start the receive timeout afresh
    // with each part.
    if (timeout.count() > 0 && std::chrono::steady_clock::now() > deadline) {
      ::close(fd);
      return answer;
    }
  }
  ::close(fd);
  auto head_end = raw.find("\r\n\r\n");
  if (head_end == std::string::npos) return answer;
  std::istringstream head(raw.substr(0, head_end));
  std::string line;
  std::getline(head, line);
  // In "HTTP/1.1 201 Created" the code is the three characters from 9, hence the minimum length of
  // 12.
  if (line.size() >= 12) answer.status = std::stoi(line.substr(9, 3));
  while (std::getline(head, line)) {
    // getline splits at the line feed and leaves the carriage return on the line.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string value = line.substr(colon + 1);
    if (!value.empty() && value.front() == ' ') value.erase(0, 1);
    answer.headers.emplace_back(lower(line.substr(0, colon)), value);
  }
  answer.body = raw.substr(head_end + 4);
  if (answer.header("transfer-encoding") == std::optional<std::string>("chunked")) answer.body = dechunked(answer.body);
  return answer;
}

// A file that does not exist yet reads as empty text, which lets callers poll for a log before the
// child has created it.
std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::optional<std::uint16_t> bound_port(const std::string& log, std::optional<int> pid) {
  // The address part is greedy, so the port is what follows the last colon: addr="[::1]:40123"
  // gives 40123. The regex is built once, as polling runs this often.
  static const std::regex line("сервер принимает соединения addr=\"[^\"]*:([0-9]+)\" pid=([0-9]+)");
  for (std::sregex_iterator it(log.begin(), log.end(), line), end; it != end; ++it)
    if (!pid || std::stoi((*it)[2].str()) == *pid) return static_cast<std::uint16_t>(std::stoi((*it)[1].str()));
  return std::nullopt;
}

ServerProcess::ServerProcess(const std::filesystem::path& dir, std::map<std::string, std::string> env,
                             std::vector<std::string> wrapper) {
  std::map<std::string, std::string> all = {
      {"CORVANTIQUE_BIND", "127.0.0.1:0"},
      {"CORVANTIQUE_DATA_DIR", (dir / "data").string()},
      {"CORVANTIQUE_DISCOVERY", "0"},
  };
  // Applied after the defaults, so the test's values win.
  for (auto& [k, v] : env) all[k] = v;
  if (auto it = all.find("CORVANTIQUE_BIND"); it != all.end()) {
    auto colon = it->second.rfind(':');
    if (colon != std::string::npos) {
      try {
        // Port 0 stays 0, which port() takes as not known yet. Text that is not a number throws
        // and leaves 0 as well, so the log decides then too.
        port_ = static_cast<std::uint16_t>(std::stoi(it->second.substr(colon + 1)));
      } catch (...) {
      }
    }
  }
  // Numbers the files across the whole test program, so a second server in the same directory
  // writes to its own and does not mix with the first one's output.
  static int serial = 0;
  ++serial;
  out_ = dir / ("server" + std::to_string(serial) + ".out");
  err_ = dir / ("server" + std::to_string(serial) + ".err");
  log_ = out_;
  if (auto it = all.find("CORVANTIQUE_LOG_FILE"); it != all.end() && !it->second.empty())
    log_ = std::filesystem::path(it->second).is_absolute() ? std::filesystem::path(it->second) : dir / it->second;
  platform::process::Options o;
  for (auto& [k, v] : all) o.env.emplace_back(k, v);
  o.out = platform::process::Sink::append_to(out_);
  o.err = platform::process::Sink::append_to(err_);
  // Must match the directory used for a relative log file above, since the child resolves that
  // name from here.
  o.working_dir = dir;
  std::string program = server_binary().string();
  // With {"prlimit", "--nofile=64", "--"} the program becomes prlimit and its arguments
  // "--nofile=64", "--" and the server's path. The wrapper has to exec the server in place: the
  // log line is matched by the child's process id, and signals go to that id.
  if (!wrapper.empty()) {
    wrapper.push_back(program);
    program = wrapper.front();
    wrapper.erase(wrapper.begin());
  }
  auto child = platform::process::spawn(program, wrapper, o);
  if (!child) throw std::runtime_error("server did not start: " + child.error().message);
  child_ = std::move(*child);
}

ServerProcess::~ServerProcess() {
  if (child_) child_->kill();
}

// A failed status query counts as not running, so the loops that poll this come to an end.
bool ServerProcess::running() const {
  auto done = child_->try_wait();
  return done && !*done;
}

std::uint16_t ServerProcess::port() const {
  // A loaded machine may take long to start the server: wait while it runs.
  // The line is on standard output when the log file cannot be used.
  auto find = [this] {
    if (auto p = bound_port(read_file(log_), pid())) return p;
    return bound_port(read_file(out_), pid());
  };
  while (port_ == 0) {
    // Asked before the log is read: if the child ends in between, the next round reads the log
    // once more. The other order could miss a line written just before the exit.
    const bool ended = !running();
    if (auto p = find()) {
      // Kept, so later calls return at once without reading the log.
      port_ = *p;
      break;
    }
    if (ended) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return port_;
}

bool ServerProcess::wait_ready() {
  if (port() == 0) return false;
  // 3000 tries 10 ms apart give about 30 s for the first accepted connection; the wait for the
  // port before it lasts as long as the child runs.
  for (int i = 0; i < 3000; ++i) {
    int fd = connect_loopback(port_);
    if (fd >= 0) {
      ::close(fd);
      return true;
    }
    if (!running()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

void ServerProcess::signal(int sig) { ::kill(static_cast<pid_t>(child_->id()), sig); }

std::optional<int> ServerProcess::wait_exit(int seconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  // Polls every 10 ms; a failed status query is tried again until the deadline. With 0 seconds the
  // child is not asked at all.
  while (std::chrono::steady_clock::now() < deadline) {
    auto done = child_->try_wait();
    if (done && *done) return **done;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::nullopt;
}

std::string sql(const std::filesystem::path& db, const std::string& statements) {
  sqlite3* h = nullptr;
  sqlite3_open(db.c_str(), &h);
  // The running server may hold a lock on the same file; this waits up to 5 s for it instead of
  // failing at once.
  sqlite3_busy_timeout(h, 5000);
  std::string out;
  char* err = nullptr;
  sqlite3_exec(
      h, statements.c_str(),
      [](void* o, int, char** v, char**) {
        *static_cast<std::string*>(o) += std::string(v[0] ? v[0] : "NULL") + "\n";
        // Any other value would make SQLite abort the statements.
        return 0;
      },
      &out, &err);
  if (err) {
    // Rows gathered before the failure stay in front of the message. SQLite allocated the text, so
    // its own free function must release it.
    out += std::string("ERROR ") + err;
    sqlite3_free(err);
  }
  sqlite3_close(h);
  return out;
}

}  // namespace server_test
