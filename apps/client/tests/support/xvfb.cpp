#include "support/xvfb.hpp"

#include <unistd.h>

namespace client_test {

Xvfb::Xvfb() {
  shared_types::process::Options options;
  options.err = shared_types::process::Sink::null();
  auto child = shared_types::process::spawn(
      "Xvfb", {"-displayfd", "1", "-screen", "0", "1600x1000x24", "-nolisten", "tcp", "-noreset"}, options);
  if (!child) return;
  child_ = std::move(*child);
  // The server writes its display number and a newline once it is ready.
  const int fd = child_.take_stdout();
  std::string number;
  char c;
  while (::read(fd, &c, 1) == 1 && c != '\n') number += c;
  ::close(fd);
  if (!number.empty()) display_ = ":" + number;
}

Xvfb::~Xvfb() {
  child_.terminate();
  (void)child_.wait();
}

}  // namespace client_test
