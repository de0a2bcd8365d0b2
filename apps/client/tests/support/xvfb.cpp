#include "support/xvfb.hpp"

#include <X11/Xlib.h>
#include <unistd.h>

namespace client_test {

Xvfb::Xvfb() {
  platform::process::Options options;
  options.err = platform::process::Sink::null();
  auto child = platform::process::spawn(
      "Xvfb", {"-displayfd", "1", "-screen", "0", "2560x1440x24", "-nolisten", "tcp", "-terminate"}, options);
  if (!child) return;
  child_ = std::move(*child);
  // The server writes its display number and a newline once it is ready.
  auto out = child_.take_stdout();
  std::string number;
  char c;
  while (::read(out.native(), &c, 1) == 1 && c != '\n') number += c;
  out.reset();
  if (number.empty()) return;
  display_ = ":" + number;
  // Held for the test's whole life: the server ends when its last client
  // goes, so a test that is killed does not leave it behind.
  keep_alive_ = XOpenDisplay(display_.c_str());
}

Xvfb::~Xvfb() {
  if (keep_alive_ != nullptr) XCloseDisplay(static_cast<::Display*>(keep_alive_));
  child_.terminate();
  (void)child_.wait();
}

namespace {

XErrorHandler previous_handler = nullptr;

// A window that XQueryTree listed may be gone by the time it is asked about
// (the program makes and drops short-lived windows as it starts); Xlib's
// default handler ends the test process on that BadWindow.
int ignore_gone_windows(::Display* x, XErrorEvent* e) {
  if (e->error_code == BadWindow) return 0;
  return previous_handler != nullptr ? previous_handler(x, e) : 0;
}

}  // namespace

std::vector<std::pair<int, int>> shown_windows(const std::string& display, const std::string& title) {
  std::vector<std::pair<int, int>> found;
  ::Display* x = XOpenDisplay(display.c_str());
  if (x == nullptr) return found;
  previous_handler = XSetErrorHandler(ignore_gone_windows);
  ::Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  if (XQueryTree(x, DefaultRootWindow(x), &root, &parent, &children, &count)) {
    for (unsigned i = 0; i < count; ++i) {
      char* name = nullptr;
      XWindowAttributes attrs;
      if (XFetchName(x, children[i], &name) && name != nullptr) {
        if (title == name && XGetWindowAttributes(x, children[i], &attrs) && attrs.map_state == IsViewable)
          found.emplace_back(attrs.width, attrs.height);
        XFree(name);
      }
    }
    if (children != nullptr) XFree(children);
  }
  XSync(x, False);  // the errors of these requests arrive before the handler goes back
  XSetErrorHandler(previous_handler);
  XCloseDisplay(x);
  return found;
}

}  // namespace client_test
