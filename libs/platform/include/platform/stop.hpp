#pragma once

// A stop asked of the program from outside: POSIX SIGINT, SIGTERM and SIGHUP;
// Windows' Ctrl-C, Ctrl-Break and console close. Either form is set up once,
// at the start of main before any thread is started (every thread inherits
// the setup). Both also make a write to a closed pipe or socket fail with an
// error instead of ending the process.

#include <atomic>
#include <chrono>
#include <optional>
#include <string_view>

namespace platform::stop {

// Which requests are held. `interrupt_and_terminate` takes only Ctrl-C
// (SIGINT) and the system's request to end (SIGTERM; Windows sends none to
// a console program); a closed terminal or console, a logoff and a shutdown
// then end the program as the system does by default.
enum class Held { all, interrupt_and_terminate };

// Stop requests wait for wait_for_stop instead of ending the program.
void hold_requests(Held held = Held::all);
// Blocks until a stop request arrives; its name ("SIGINT", "SIGTERM",
// "SIGHUP"; "ctrl-c", "ctrl-break", "close", "logoff", "shutdown"). Needs
// hold_requests first.
std::string_view wait_for_stop();
// The same, for at most `timeout`; none when it ran out first.
std::optional<std::string_view> wait_for_stop(std::chrono::milliseconds timeout);

// Stop requests set `flag` instead (for a program that checks between
// steps). The flag must live as long as the program.
void set_flag_on_request(std::atomic<bool>& flag);

}  // namespace platform::stop
