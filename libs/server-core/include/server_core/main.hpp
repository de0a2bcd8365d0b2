#pragma once

// The life of the corvantique-server process: configuration, logging, state,
// listener, announcement, serving, and the wind-down.

#include "server_core/state.hpp"

#include <functional>
#include <memory>

namespace server_core::main {

// Logging to CORVANTIQUE_LOG_FILE (parent directories created, the previous
// file rotated to ".old", rotation again at 8 MiB) or to standard output;
// the filter from SPDLOG_LEVEL, else info with the SQL layer at warn and the
// tag reader at error. A file that cannot be prepared is reported on
// standard error and logging goes to standard output.
void init_logging();

// The process after the version flag: returns the exit status. Errors of
// configuration, state build, bind or serving print "Error: <debug form>"
// on standard error and give 1; an orderly shutdown gives 0, unless the
// writer could not be stopped (queued writes may be lost), which gives 1.
int run();

}  // namespace server_core::main
