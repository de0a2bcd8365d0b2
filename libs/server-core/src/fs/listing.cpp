#include "server_core/fs/picker.hpp"
#include "server_core/text.hpp"

#include "scanner/folders/names.hpp"
#include "shared_types/path.hpp"
#include "shared_types/text.hpp"
#include "shared_types/expected.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

namespace server_core::fs {
namespace {

ApiError open_failure(int error) {
  if (error == EACCES || error == EPERM) return ApiError("fs.denied", "The server cannot open that directory");
  return ApiError("fs.path_not_found", "No such directory on this host");
}

bool has_parent_component(std::string_view path) {
  while (!path.empty()) {
    const std::size_t slash = path.find('/');
    if (path.substr(0, slash) == "..") return true;
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return false;
}

std::string join(const std::string& dir, std::string_view name) {
  if (!dir.empty() && dir.back() == '/') return dir + std::string(name);
  return dir + "/" + std::string(name);
}

struct DirCloser {
  void operator()(DIR* d) const noexcept { ::closedir(d); }
};

// One listed entry as the picker shows it, or nothing: hidden and system
// names, and whatever is not a directory once links are followed.
std::optional<dto::FsEntry> directory_entry(const std::string& dir, std::string_view raw_name) {
  std::string name = shared_types::text::lossy_utf8(raw_name);
  // The name rule comes before any metadata read: hidden entries cost nothing.
  if (scanner::folders::is_ignored_name(name)) return std::nullopt;
  const std::string path = join(dir, raw_name);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  return dto::FsEntry{std::move(name), display_form(shared_types::text::lossy_utf8(path))};
}

// The kept entries in the order the system reads them; "." and ".." fall
// to the hidden-name rule.
std::vector<dto::FsEntry> collect_dir_entries(DIR* listing, const std::string& dir) {
  std::vector<dto::FsEntry> out;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(listing);
    if (!entry) break;
    if (auto kept = directory_entry(dir, entry->d_name)) out.push_back(std::move(*kept));
  }
  return out;
}

}  // namespace

tl::expected<std::string, ApiError> check_directory_path(std::string_view text) {
  const std::string_view trimmed = shared_types::text::trim(text);
  if (trimmed.empty() || text::holds_nul(trimmed)) return tl::unexpected(validation_field("path", "path is empty"));
  if (has_parent_component(trimmed)) return tl::unexpected(validation_field("path", "path must not contain .."));
  const std::string path(trimmed);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return tl::unexpected(open_failure(errno));
  if (!S_ISDIR(st.st_mode)) return tl::unexpected(ApiError("fs.path_not_found", "That path is not a directory"));
  // Listed under its canonical name, so links and "." never hide where it is.
  std::unique_ptr<char, decltype(&std::free)> canonical(::realpath(path.c_str(), nullptr), &std::free);
  if (!canonical) return tl::unexpected(open_failure(errno));
  return std::string(canonical.get());
}

tl::expected<std::vector<dto::FsEntry>, ApiError> read_directory(const std::string& path) {
  std::unique_ptr<DIR, DirCloser> listing(::opendir(path.c_str()));
  if (!listing) return tl::unexpected(open_failure(errno));
  auto entries = collect_dir_entries(listing.get(), path);
  shared_types::path::sort_natural(entries, [](const dto::FsEntry& e) -> const std::string& { return e.name; });
  return entries;
}

tl::expected<dto::FsDirectory, ApiError> list_directory(std::string_view text) {
  auto path = check_directory_path(text);
  if (!path) return shared_types::forward_error(path);
  auto entries = read_directory(*path);
  if (!entries) return shared_types::forward_error(entries);
  dto::FsDirectory answer;
  answer.path = display_form(shared_types::text::lossy_utf8(*path));
  if (answer.path != "/") {
    const std::size_t slash = answer.path.rfind('/');
    answer.parent = slash == 0 ? std::string("/") : answer.path.substr(0, slash);
  }
  if (entries->size() > kListingCap) {
    entries->resize(kListingCap);
    answer.truncated = true;
  }
  answer.entries = std::move(*entries);
  return answer;
}

}  // namespace server_core::fs
