#pragma once

// Whole-file reads of the small text files a scan takes from the library
// (CUE sheets, LRC lyrics), refused above a cap instead of read into memory.

#include <tl/expected.hpp>

#include <cstdint>
#include <filesystem>
#include <string>

namespace scanner::pipeline {

enum class ReadFailure { Unreadable, TooLarge };

tl::expected<std::string, ReadFailure> read_capped(const std::filesystem::path& path, std::uintmax_t cap);

}  // namespace scanner::pipeline
