/*
 * Lists folders through the Windows find calls, handing out one entry at a time with the size and
 * time the listing already carries. The search call yields its first entry as it opens, so
 * start_listing stores that entry and next returns it before asking for more. A Directory owns its
 * State and the search handle in it, and a move leaves the source without either. Entries can be
 * turned into FileInfo from the listed facts, without opening the file.
 */
#include "platform/directory.hpp"

#include <utility>

#include "windows.hpp"

namespace platform {
namespace {

using win32::last_error;

FileKind kind_from(const WIN32_FIND_DATAW& d) {
  // The reserved field holds a reparse tag only when the attribute is set, so the attribute is
  // tested first. Reparse points that do not stand for another name are classed as ordinary files
  // or folders.
  if ((d.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && IsReparseTagNameSurrogate(d.dwReserved0))
    return FileKind::symlink;
  if (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return FileKind::directory;
  return FileKind::file;
}

}  // namespace

struct Directory::State {
  std::wstring folder;  // "\\?\" form
  HANDLE find = INVALID_HANDLE_VALUE;
  // True while first holds an entry that next has not yet taken.
  bool first_pending = false;
  WIN32_FIND_DATAW first{};
};

namespace {

// The caller owns the returned State and must close its handle and delete it; both open functions
// pass it straight to a Directory.
tl::expected<Directory::State*, Error> start_listing(std::wstring folder) {
  const DWORD attributes = ::GetFileAttributesW(folder.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return tl::unexpected(last_error());
  // Checked before the search so that a plain file gets a clear error of its own.
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY))
    return tl::unexpected(Error{ErrorKind::not_a_directory, ERROR_DIRECTORY, "not a folder"});
  auto* state = new Directory::State{std::move(folder)};
  // A drive's top folder already ends in a backslash, and a second one must not be added.
  const std::wstring pattern = state->folder + (state->folder.back() == L'\\' ? L"*" : L"\\*");
  // The basic level leaves out short 8.3 names, and the large fetch reads more entries per trip to
  // the system.
  state->find = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &state->first, FindExSearchNameMatch, nullptr,
                                   FIND_FIRST_EX_LARGE_FETCH);
  if (state->find == INVALID_HANDLE_VALUE) {
    // Read at once, before another call can change it.
    const DWORD code = ::GetLastError();
    // A drive's top folder has no "." or "..": empty is nothing found.
    if (code != ERROR_FILE_NOT_FOUND) {
      delete state;
      return tl::unexpected(win32::error_from(code));
    }
  } else {
    state->first_pending = true;
  }
  return state;
}

}  // namespace

tl::expected<Directory, Error> Directory::open(const std::filesystem::path& path) {
  auto state = start_listing(win32::long_form(path));
  // On failure start_listing has already freed what it made, so nothing is left to release.
  if (!state) return tl::unexpected(state.error());
  return Directory(*state, path);
}

Directory::Directory(Directory&& other) noexcept
    : state_(std::exchange(other.state_, nullptr)), path_(std::move(other.path_)) {}

Directory& Directory::operator=(Directory&& other) noexcept {
  if (this != &other) {
    // The handle is invalid for an empty drive, which has a State but no search to close.
    if (state_ && state_->find != INVALID_HANDLE_VALUE) ::FindClose(state_->find);
    delete state_;
    state_ = std::exchange(other.state_, nullptr);
    path_ = std::move(other.path_);
  }
  return *this;
}

Directory::~Directory() {
  if (state_ && state_->find != INVALID_HANDLE_VALUE) ::FindClose(state_->find);
  delete state_;
}

tl::expected<Directory, Error> Directory::open_child(std::string_view name) const {
  const std::wstring wide = win32::widen(name);
  const std::wstring child = state_->folder + L"\\" + wide;
  const DWORD attributes = ::GetFileAttributesW(child.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return tl::unexpected(last_error());
  // A link or junction in the listing is listed, not entered.
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
    return tl::unexpected(Error{ErrorKind::not_a_directory, ERROR_DIRECTORY, "a link, not a folder"});
  auto state = start_listing(child);
  if (!state) return tl::unexpected(state.error());
  // The child's path extends the one the caller gave, not the long form used for system calls.
  return Directory(*state, path_ / std::filesystem::path(wide));
}

tl::expected<std::optional<DirectoryEntry>, Error> Directory::next() {
  for (;;) {
    WIN32_FIND_DATAW data{};
    if (state_->first_pending) {
      data = state_->first;
      state_->first_pending = false;
    } else {
      // Only an empty drive leaves the handle invalid; it ends at once, like any finished listing.
      if (state_->find == INVALID_HANDLE_VALUE) return std::optional<DirectoryEntry>{};
      if (!::FindNextFileW(state_->find, &data)) {
        const DWORD code = ::GetLastError();
        // The end is a success holding no entry, so callers can tell it from a failure.
        if (code == ERROR_NO_MORE_FILES) return std::optional<DirectoryEntry>{};
        return tl::unexpected(win32::error_from(code));
      }
    }
    const std::wstring_view name(data.cFileName);
    // The folder itself and its parent are skipped, or a recursive walk would not end.
    if (name == L"." || name == L"..") continue;
    // The listing carries what a scan asks of every entry: opening each file
    // to ask again made a walk of a large library crawl.
    return DirectoryEntry{win32::narrow(name), kind_from(data),
                          ListedFacts{(static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow,
                                      win32::unix_ns(data.ftLastWriteTime)}};
  }
}

tl::expected<FileInfo, Error> Directory::info(std::string_view name) const {
  Handle h(win32::open_for_info(state_->folder + L"\\" + win32::widen(name), false));
  if (!h.valid()) return tl::unexpected(last_error());
  return win32::info_from(h.native());
}

tl::expected<FileInfo, Error> Directory::info(const DirectoryEntry& entry) const {
  // Without listed facts the file is asked by name. The id is then cleared so that both routes
  // return it empty; a caller who needs an id must use the overload taking a name.
  if (!entry.facts) {
    auto found = info(std::string_view(entry.name));
    if (found) found->id = FileId{};
    return found;
  }
  // These values date from the listing, so later changes to the file do not show.
  return FileInfo{entry.kind, entry.facts->size, entry.facts->modified_unix_ns, FileId{}};
}

}  // namespace platform
