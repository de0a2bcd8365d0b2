#pragma once

// One scan job from the command line to the exit status.

#include <cstdint>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "args.hpp"
#include "platform/handle.hpp"

namespace corvantique_scanner {

// Parses the arguments, opens the existing database file with a writer of
// its own and a read pool of one connection (a missing file is a database
// error: it is never created here), runs the scan job with progress lines on
// `stdout_handle`, closes the database and decides: a job closed in another state
// than finished, then a failed progress line, then success.
tl::expected<void, ScannerError> run(const std::vector<std::string>& args, platform::NativeHandle stdout_handle);

// Logging to standard error, the run, the error line "сканер завершился
// ошибкой" and the exit status (0 for success).
std::uint8_t async_main(const std::vector<std::string>& args);

}  // namespace corvantique_scanner
