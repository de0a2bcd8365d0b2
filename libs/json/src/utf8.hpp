#pragma once

// UTF-8 checking for JSON strings and the lossy repair of form-decoded query
// texts, one decoder for both so they agree on what is valid.

#include <cstdint>
#include <string>
#include <string_view>

namespace json_decode::utf8 {

bool valid(std::string_view bytes) noexcept;

// Each maximal invalid subsequence becomes U+FFFD (the WHATWG decoder's rule).
std::string repair(std::string_view bytes);

// Appends a scalar value (below 0x110000, no surrogate) as UTF-8.
void append(std::string& out, std::uint32_t code_point);

}  // namespace json_decode::utf8
