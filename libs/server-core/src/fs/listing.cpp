#include "server_core/fs/picker.hpp"
#include "server_core/text.hpp"

#include "scanner/folders/names.hpp"
#include "shared_types/path.hpp"
#include "shared_types/text.hpp"
#include "shared_types/expected.hpp"

#include "platform/directory.hpp"
#include "platform/file.hpp"
#include "platform/path_text.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace server_core::fs {
namespace {

ApiError open_failure(bool denied) {
  if (denied) return ApiError("fs.denied", "The server cannot open that directory");
  return ApiError("fs.path_not_found", "No such directory on this host");
}

ApiError open_failure(const platform::Error& error) { return open_failure(error.kind == platform::ErrorKind::denied); }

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

// Whether an entry names a directory, links followed. The listing's own
// kind saves a metadata read for each of a large folder's subfolders.
bool is_directory(const std::string& dir, const platform::DirectoryEntry& entry) {
  if (entry.kind == platform::FileKind::directory) return true;
  if (entry.kind != platform::FileKind::symlink && entry.kind != platform::FileKind::unknown) return false;
  const auto info = platform::info_of(platform::path_from_utf8(join(dir, entry.name)));
  return info && info->kind == platform::FileKind::directory;
}

struct Candidate {
  std::string key;
  std::size_t order = 0;  // in reading order: equal keys keep it
  std::string raw_name;
  bool operator<(const Candidate& o) const { return key != o.key ? key < o.key : order < o.order; }
};

}  // namespace

tl::expected<std::string, ApiError> check_directory_path(std::string_view text) {
  const std::string_view trimmed = shared_types::text::trim(text);
  if (trimmed.empty() || text::holds_nul(trimmed)) return tl::unexpected(validation_field("path", "path is empty"));
  if (has_parent_component(trimmed)) return tl::unexpected(validation_field("path", "path must not contain .."));
  const std::filesystem::path path = platform::path_from_utf8(trimmed);
  const auto info = platform::info_of(path);
  if (!info) return tl::unexpected(open_failure(info.error()));
  if (info->kind != platform::FileKind::directory)
    return tl::unexpected(ApiError("fs.path_not_found", "That path is not a directory"));
  // Listed under its canonical name, so links and "." never hide where it is.
  std::error_code ec;
  auto canonical = std::filesystem::canonical(path, ec);
  if (ec)
    return tl::unexpected(open_failure(ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted));
  return platform::utf8_of(canonical);
}

tl::expected<DirectoryRead, ApiError> read_directory(const std::string& path, std::size_t keep) {
  auto listing = platform::Directory::open(platform::path_from_utf8(path));
  if (!listing) return tl::unexpected(open_failure(listing.error()));
  // The first `keep` in natural order, kept as a heap whose top is the last
  // of them: a folder of 100,000 subfolders costs 500 entries of memory and
  // no sort of the whole.
  std::vector<Candidate> heap;
  heap.reserve(keep + 1);
  std::size_t seen = 0;
  for (;;) {
    // A read that fails ends the listing with what it had.
    auto entry = listing->next();
    if (!entry || !*entry) break;
    const std::string_view raw((*entry)->name);
    // The name rule comes before any metadata read: hidden entries cost
    // nothing.
    const std::string name = shared_types::text::lossy_utf8(raw);
    if (scanner::folders::is_ignored_name(name)) continue;
    if (!is_directory(path, **entry)) continue;
    Candidate c{shared_types::path::sort_key(name), seen++, std::string(raw)};
    if (heap.size() == keep) {
      if (keep == 0 || !(c < heap.front())) continue;
      std::pop_heap(heap.begin(), heap.end());
      heap.back() = std::move(c);
    } else {
      heap.push_back(std::move(c));
    }
    std::push_heap(heap.begin(), heap.end());
  }
  std::sort_heap(heap.begin(), heap.end());
  DirectoryRead out;
  out.truncated = seen > heap.size();
  out.entries.reserve(heap.size());
  for (const auto& c : heap)
    out.entries.push_back(dto::FsEntry{shared_types::text::lossy_utf8(c.raw_name),
                                       display_form(shared_types::text::lossy_utf8(join(path, c.raw_name)))});
  return out;
}

tl::expected<dto::FsDirectory, ApiError> list_directory(std::string_view text) {
  auto path = check_directory_path(text);
  if (!path) return shared_types::forward_error(path);
  return list_checked_directory(*path);
}

tl::expected<dto::FsDirectory, ApiError> list_checked_directory(const std::string& checked) {
  const auto* path = &checked;
  auto read = read_directory(*path, kListingCap);
  if (!read) return shared_types::forward_error(read);
  dto::FsDirectory answer;
  answer.path = display_form(shared_types::text::lossy_utf8(*path));
  if (answer.path != "/") {
    const std::size_t slash = answer.path.rfind('/');
    answer.parent = slash == 0 ? std::string("/") : answer.path.substr(0, slash);
  }
  answer.truncated = read->truncated;
  answer.entries = std::move(read->entries);
  return answer;
}

}  // namespace server_core::fs
