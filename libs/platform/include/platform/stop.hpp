#pragma once

// A stop asked of the program from outside: POSIX SIGINT, SIGTERM and SIGHUP;
// Windows' Ctrl-C, Ctrl-Break and console close. Either form is set up once,
// at the start of main before any thread is started (every thread inherits
// the setup). Both also make a write to a closed pipe or socket fail with an
// error instead of ending the process.

#include <atomic>
#include <string_view>

namespace platform::stop {

// Stop requests wait for wait_for_stop instead of ending the program.
void hold_requests();
// Blocks until a stop request arrives; its name ("SIGTERM", "ctrl-c").
// Needs hold_requests first.
std::string_view wait_for_stop();

// Stop requests set `flag` instead (for a program that checks between
// steps). The flag must live as long as the program.
void set_flag_on_request(std::atomic<bool>& flag);

}  // namespace platform::stop
