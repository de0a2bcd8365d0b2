#pragma once

// power_off: the PC's shutdown program, asked to power off in 3 seconds.

#include "corvantique_client_lib/lib/programs.hpp"

#include <string>

#include <tl/expected.hpp>

namespace corvantique_client_lib::power {

// The shutdown program's request: System32\shutdown.exe /s /t 3, waited for.
lib::ProgramRequest shutdown_request();

// Runs the request and waits. Fails with "power.start_failed|shutdown
// (<text>)" when it does not start and with "power.exited|shutdown
// ExitStatus(ExitStatus(<code>))" when it ends with a code other than 0;
// never tries again.
tl::expected<void, std::string> power_off(lib::ProgramRunner& runner);

}  // namespace corvantique_client_lib::power
