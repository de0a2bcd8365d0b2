#pragma once

// The life of the corvantique-server process: configuration, logging, state,
// listener, announcement, serving, and the wind-down.

#include "server_core/state.hpp"

#include <functional>
#include <memory>
#include <string_view>

namespace server_core::main {

// Logging to CORVANTIQUE_LOG_FILE (parent directories created, the previous
// file rotated to ".old", rotation again at 8 MiB) or to standard output;
// the filter from SPDLOG_LEVEL, else info with the SQL layer at warn and the
// tag reader at error. A file that cannot be prepared is reported on
// standard error and logging goes to standard output.
void init_logging();

// What -h and --help print; configuration comes from the environment only.
inline constexpr std::string_view kUsage =
    "Usage: corvantique-server [-h | --help | -V | --version]\n"
    "\n"
    "The home music server. It takes no other arguments: it is configured by\n"
    "these environment variables.\n"
    "  CORVANTIQUE_BIND               listen address, IPv4:port or [IPv6]:port (127.0.0.1:22050)\n"
    "  CORVANTIQUE_DATA_DIR           data folder (./data)\n"
    "  CORVANTIQUE_SESSION_TTL_DAYS   session lifetime in days, 1 to 365 (30)\n"
    "  CORVANTIQUE_TRANSCODE_CACHE_MB transcode cache size in MiB, 0 turns transcoding off (1024)\n"
    "  CORVANTIQUE_FFMPEG_JOBS        builds at once, a whole number above 0\n"
    "  CORVANTIQUE_FFMPEG             the ffmpeg program\n"
    "  CORVANTIQUE_SCANNER            the scanner program, in-process or auto (auto)\n"
    "  CORVANTIQUE_DISCOVERY          announce on the local network: 1/yes/on/true or 0/no/off/false (1)\n"
    "  CORVANTIQUE_LOG_FILE           log file instead of standard output\n"
    "  SPDLOG_LEVEL                   log filter: a level, or target=level, comma-separated\n";

// The process after the version flag: returns the exit status. Errors of
// configuration, state build, bind or serving print "Error: <debug form>"
// on standard error and give 1; an orderly shutdown gives 0, unless the
// writer could not be stopped (queued writes may be lost), which gives 1.
int run();

}  // namespace server_core::main
