#pragma once

#include <string>
#include <string_view>

namespace scanner::folders {

// The identifier of a folder row: "fo_" and the 64-bit FNV-1a hash of
// first + U+001F + second as 16 lower-case hex digits. The same texts give the
// same identifier on every run and host, so rescans find their rows again.
std::string folder_key_hash(std::string_view first, std::string_view second);

}  // namespace scanner::folders
