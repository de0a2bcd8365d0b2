// A stand-in for corvantique-server in the supervisor's tests. Copied into a
// test's program folder under the server's name; the file "fake-server.mode"
// beside it says what to do:
//   listen  listen on 127.0.0.1 at the port of CORVANTIQUE_BIND, forever
//   never   run on without listening
//   exit    end at once with status 3
// Every start appends one line to "fake-server.starts" and writes the three
// variables it was given to "fake-server.env".

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

int main() {
  const fs::path folder = fs::read_symlink("/proc/self/exe").parent_path();
  std::string mode;
  std::ifstream(folder / "fake-server.mode") >> mode;
  std::ofstream(folder / "fake-server.starts", std::ios::app) << getpid() << "\n";
  {
    std::ofstream env(folder / "fake-server.env", std::ios::trunc);
    for (const char* name : {"CORVANTIQUE_BIND", "CORVANTIQUE_DATA_DIR", "CORVANTIQUE_LOG_FILE"}) {
      const char* v = std::getenv(name);
      env << name << "=" << (v ? v : "(unset)") << "\n";
    }
  }
  std::fprintf(stderr, "fake server %d mode %s\n", static_cast<int>(getpid()), mode.c_str());
  std::fflush(stderr);

  if (mode == "exit") return 3;
  if (mode == "listen") {
    const std::string bind = std::getenv("CORVANTIQUE_BIND") ? std::getenv("CORVANTIQUE_BIND") : "";
    const int port = std::atoi(bind.substr(bind.rfind(':') + 1).c_str());
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0) return 4;
    for (;;) {
      const int c = ::accept(fd, nullptr, nullptr);
      if (c >= 0) ::close(c);
    }
  }
  for (;;) ::pause();
}
