#include "support/fake_server.hpp"

#include "corvantique_client_lib/server/supervisor.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

namespace client_test {

namespace fs = std::filesystem;

fs::path build_bin_dir() { return CORVANTIQUE_TEST_BIN_DIR; }
fs::path test_bin_dir() { return build_bin_dir().parent_path() / "tests"; }

// A name missing from the map reads as unset even when the test process itself has it.
corvantique_client_lib::lib::Host host_in(const fs::path& folder, std::map<std::string, std::string> env) {
  corvantique_client_lib::lib::Host host;
  host.program_path = [folder]() -> tl::expected<fs::path, std::string> { return folder / "corvantique-client"; };
  host.env = [env = std::move(env)](const std::string& name) -> std::optional<std::string> {
    auto it = env.find(name);
    if (it == env.end()) return std::nullopt;
    return it->second;
  };
  return host;
}

// May be repeated on one folder: program and mode are replaced, while the record of starts stays
// and goes on counting.
void install_fake_server(const fs::path& folder, const std::string& mode) {
  fs::create_directories(folder);
  fs::copy_file(test_bin_dir() / "corvantique-client-fake-server",
                folder / corvantique_client_lib::server::kServerProgram, fs::copy_options::overwrite_existing);
  std::ofstream(folder / "fake-server.mode") << mode << "\n";
}

// Throws when the name already exists in the folder, so it suits a fresh one.
void install_real_server(const fs::path& folder) {
  fs::create_directories(folder);
  fs::create_symlink(build_bin_dir() / "corvantique-server", folder / corvantique_client_lib::server::kServerProgram);
}

std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

int fake_starts(const fs::path& folder) {
  std::ifstream in(folder / "fake-server.starts");
  int lines = 0;
  for (std::string line; std::getline(in, line);) ++lines;
  return lines;
}

namespace {

// The port is left at 0, so the kernel picks a free one and getsockname tells which.
int bound_socket(std::uint16_t& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) throw std::runtime_error("bind");
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port = ntohs(addr.sin_port);
  return fd;
}

}  // namespace

PortHolder::PortHolder(bool listen) {
  fd_ = bound_socket(port_);
  if (listen) ::listen(fd_, 16);
}

PortHolder::~PortHolder() { ::close(fd_); }

// Signal 0 delivers nothing and only checks the pid. A child that has ended but was not waited for
// still counts as alive.
bool process_alive(pid_t pid) { return ::kill(pid, 0) == 0; }

void StepClock::sleep_for(std::chrono::milliseconds span) {
  ++sleeps_;
  elapsed_ms_ += span.count();
  if (real_pause_.count() > 0) std::this_thread::sleep_for(real_pause_);
}

}  // namespace client_test
