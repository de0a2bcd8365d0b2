/*
 * Decides where cover files lie, and writes and removes them. A key is 64 lower-case hex digits;
 * its first two name a folder in which the original and its JPEG variants stand together. The path
 * builders give nullopt for any other text. Writing goes through a temporary file and a rename, so
 * the final path does not show a half-written picture.
 */
#include "scanner/covers/store.hpp"

#include <string>

#include "platform/file.hpp"
#include "platform/path_text.hpp"
#include "shared_types/id.hpp"
#include "shared_types/log.hpp"
#include "shared_types/text.hpp"

namespace scanner::covers {

namespace {

// Callers check is_key first, so the two characters exist.
std::filesystem::path shard(const std::filesystem::path& store, std::string_view key) {
  return store / std::string(key.substr(0, 2));
}

// Writes the whole buffer to a new file; closes it in every case.
std::error_code write_new_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  auto file = platform::open_file(path, platform::OpenMode::create_new, platform::Visibility::everyone_reads);
  if (!file) return platform::error_code_of(file.error());
  if (auto written = platform::write_all(*file, bytes); !written) return platform::error_code_of(written.error());
  if (auto closed = platform::close(*file); !closed) return platform::error_code_of(closed.error());
  return {};
}

}  // namespace

DataDirs data_subdirs(const std::filesystem::path& database_path) {
  std::filesystem::path folder = database_path.parent_path();
  // A bare file name has no parent; its folders then become ./images and ./transcode.
  if (folder.empty()) folder = ".";
  return {folder / "images", folder / "transcode"};
}

bool is_key(std::string_view text) noexcept { return text.size() == 64 && shared_types::text::is_lower_hex(text); }

// Part of the file's name: removal must be given the same format as writing, or it looks for
// another file.
std::string_view original_extension(std::string_view format) noexcept {
  if (format == "jpeg") return "jpg";
  if (format == "png" || format == "gif" || format == "webp" || format == "bmp") return format;
  return "bin";
}

std::optional<std::filesystem::path> original_path(const std::filesystem::path& store, std::string_view key,
                                                   std::string_view format) {
  if (!is_key(key)) return std::nullopt;
  std::string name(key);
  name += '.';
  name += original_extension(format);
  return shard(store, key) / name;
}

// Key ab… with size 300 gives ab/ab…-300.jpg, whatever the format of the original.
std::optional<std::filesystem::path> variant_path(const std::filesystem::path& store, std::string_view key,
                                                  std::uint32_t size) {
  if (!is_key(key)) return std::nullopt;
  return shard(store, key) / (std::string(key) + "-" + std::to_string(size) + ".jpg");
}

tl::expected<void, std::error_code> write_cover_file(const std::filesystem::path& path,
                                                     std::span<const std::uint8_t> bytes) {
  std::error_code ec;
  if (path.has_parent_path()) {
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return tl::unexpected(ec);
  }
  // A fixed temporary name would let two writers of one key truncate each
  // other's half-written file; a per-call name cannot be shared.
  std::filesystem::path temporary = path;
  temporary += "." + shared_types::new_id("w") + ".tmp";
  if (auto error = write_new_file(temporary, bytes)) {
    // Reports the write error, not the outcome of this cleanup.
    std::filesystem::remove(temporary, ec);
    return tl::unexpected(error);
  }
  std::filesystem::rename(temporary, path, ec);
  if (!ec) return {};
  std::error_code ignored;
  // A failed rename still counts as success when a file stands at the path: names come from the
  // key, so another writer has already stored that picture.
  const bool present = std::filesystem::is_regular_file(path, ignored);
  std::filesystem::remove(temporary, ignored);
  if (present) return {};
  return tl::unexpected(ec);
}

// A missing file is no error, so removal can be repeated. Other failures are logged and not
// returned.
void remove_cover_file(const std::filesystem::path& path, std::string_view log_target) {
  std::error_code ec;
  std::filesystem::remove(path, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) {
    shared_types::log::warn(log_target, "файл обложки не удалить",
                            {{"path", platform::utf8_of(path)}, {"error", ec.message()}});
  }
}

void remove_cover_files(const std::filesystem::path& store, std::string_view key, std::string_view format,
                        std::string_view log_target) {
  if (auto original = original_path(store, key, format)) remove_cover_file(*original, log_target);
  // Tries each size, built or not, as missing files are ignored.
  for (const std::uint32_t size : kVariantSizes) {
    if (auto variant = variant_path(store, key, size)) remove_cover_file(*variant, log_target);
  }
}

}  // namespace scanner::covers
