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

// Whether an entry names a directory, links followed. The system's own
// type saves a metadata read for each of a large folder's subfolders.
bool is_directory(const std::string& dir, const dirent& entry) {
#ifdef _DIRENT_HAVE_D_TYPE
  if (entry.d_type == DT_DIR) return true;
  if (entry.d_type != DT_LNK && entry.d_type != DT_UNKNOWN) return false;
#endif
  struct stat st {};
  return ::stat(join(dir, entry.d_name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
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
  const std::string path(trimmed);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return tl::unexpected(open_failure(errno));
  if (!S_ISDIR(st.st_mode)) return tl::unexpected(ApiError("fs.path_not_found", "That path is not a directory"));
  // Listed under its canonical name, so links and "." never hide where it is.
  std::unique_ptr<char, decltype(&std::free)> canonical(::realpath(path.c_str(), nullptr), &std::free);
  if (!canonical) return tl::unexpected(open_failure(errno));
  return std::string(canonical.get());
}

tl::expected<DirectoryRead, ApiError> read_directory(const std::string& path, std::size_t keep) {
  std::unique_ptr<DIR, DirCloser> listing(::opendir(path.c_str()));
  if (!listing) return tl::unexpected(open_failure(errno));
  // The first `keep` in natural order, kept as a heap whose top is the last
  // of them: a folder of 100,000 subfolders costs 500 entries of memory and
  // no sort of the whole.
  std::vector<Candidate> heap;
  heap.reserve(keep + 1);
  std::size_t seen = 0;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(listing.get());
    if (!entry) break;
    const std::string_view raw(entry->d_name);
    // The name rule comes before any metadata read: hidden entries cost
    // nothing; "." and ".." fall to it.
    const std::string name = shared_types::text::lossy_utf8(raw);
    if (scanner::folders::is_ignored_name(name)) continue;
    if (!is_directory(path, *entry)) continue;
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
