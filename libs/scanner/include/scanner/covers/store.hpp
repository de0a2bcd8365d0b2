#pragma once

// The image store: every picture as plain files in one folder beside the
// database, named by the SHA-256 of the original's bytes (the key):
//   images/<first two key characters>/<key>.<ext>     the original
//   images/<first two key characters>/<key>-<size>.jpg   its JPEG variants
// The server and the scanner write the same folder without a lock: a final
// name only comes into being through a rename, and every writer of one key
// brings the same bytes.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <system_error>

#include <tl/expected.hpp>

namespace scanner::covers {

inline constexpr std::array<std::uint32_t, 3> kVariantSizes{64, 256, 512};

struct DataDirs {
  std::filesystem::path images;     // the image store
  std::filesystem::path transcode;  // the transcode cache (only named here)
};

// "images" and "transcode" in the folder of the database file, "." for a
// bare file name. Path arithmetic only: nothing is created or checked.
DataDirs data_subdirs(const std::filesystem::path& database_path);

// 64 lowercase hexadecimal characters; anything else names no file.
bool is_key(std::string_view text) noexcept;

// "jpeg" -> "jpg"; "png", "gif", "webp", "bmp" as they are; any other text
// (case-sensitive: "JPEG", "jpg") -> "bin".
std::string_view original_extension(std::string_view format) noexcept;

// Nothing when `key` is not a key.
std::optional<std::filesystem::path> original_path(const std::filesystem::path& store, std::string_view key,
                                                   std::string_view format);
std::optional<std::filesystem::path> variant_path(const std::filesystem::path& store, std::string_view key,
                                                  std::uint32_t size);

// Creates the missing folders, writes the bytes under a temporary name unique
// to this call (the final name, a random part, ".tmp") and renames it over
// the final name. A rename that fails while the final file exists counts as
// done (another writer put the same content there). The temporary file is
// removed on every failure. Returns the operating system's error.
tl::expected<void, std::error_code> write_cover_file(const std::filesystem::path& path,
                                                     std::span<const std::uint8_t> bytes);

// Deletes one file; a missing file is normal, another failure is a warning
// "файл обложки не удалить" (target scanner::covers unless the caller names
// its own) and goes no further.
void remove_cover_file(const std::filesystem::path& path, std::string_view log_target = "scanner::covers");

// Deletes the original and the 64, 256 and 512 variants of one picture;
// nothing for a text that is not a key. Never fails.
void remove_cover_files(const std::filesystem::path& store, std::string_view key, std::string_view format,
                        std::string_view log_target = "scanner::covers");

}  // namespace scanner::covers
