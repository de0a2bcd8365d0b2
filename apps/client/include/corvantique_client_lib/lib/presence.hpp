#pragma once

// Two flags that the window and tray handlers share, each separately so that
// a handler can hold just the one it needs.

#include <atomic>
#include <memory>

namespace corvantique_client_lib::lib {

struct Presence {
  // Set once the tray icon exists; never reset.
  std::shared_ptr<std::atomic<bool>> tray_present = std::make_shared<std::atomic<bool>>(false);
  // Set by the tray's quit item; never reset.
  std::shared_ptr<std::atomic<bool>> quitting = std::make_shared<std::atomic<bool>>(false);
};

// A close request is turned into hiding the window while the tray exists and
// the user has not chosen to quit.
inline bool close_hides_window(const Presence& p) { return p.tray_present->load() && !p.quitting->load(); }

}  // namespace corvantique_client_lib::lib
