#include "platform/file.hpp"

#include "windows.hpp"

namespace platform {

tl::expected<Handle, Error> open_file(const std::filesystem::path& path, OpenMode mode, Visibility) {
  DWORD access = GENERIC_WRITE;
  DWORD disposition = OPEN_EXISTING;
  switch (mode) {
    case OpenMode::read: access = GENERIC_READ; break;
    case OpenMode::read_write:
      access = GENERIC_READ | GENERIC_WRITE;
      disposition = OPEN_ALWAYS;
      break;
    case OpenMode::create_new: disposition = CREATE_NEW; break;
    case OpenMode::create_or_truncate: disposition = CREATE_ALWAYS; break;
    case OpenMode::append:
      access = FILE_APPEND_DATA | SYNCHRONIZE;
      disposition = OPEN_ALWAYS;
      break;
  }
  // Shared for reading, writing and deletion, as POSIX files are; not
  // inheritable (no security attributes).
  HANDLE h = ::CreateFileW(win32::long_form(path).c_str(), access, win32::kShareAll, nullptr, disposition,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return tl::unexpected(win32::last_error());
  return Handle(h);
}

tl::expected<FileInfo, Error> info_of(const Handle& file) { return win32::info_from(file.native()); }

tl::expected<FileInfo, Error> info_of(const std::filesystem::path& path, bool follow_links) {
  Handle h(win32::open_for_info(win32::long_form(path), follow_links));
  if (!h.valid()) return tl::unexpected(win32::last_error());
  return win32::info_from(h.native());
}

tl::expected<void, Error> make_private(const Handle&) { return {}; }

tl::expected<void, Error> make_private_folder(const std::filesystem::path& folder, bool) {
  // Parent by parent in the long form, so that a deep data folder is made
  // too; each inherits the access of the folder above it.
  const std::wstring full = win32::long_form(folder);
  std::size_t at = full.find(L'\\', 4);
  while (at != std::wstring::npos) {
    const auto end = full.find(L'\\', at + 1);
    const std::wstring part = full.substr(0, end);
    if (!::CreateDirectoryW(part.c_str(), nullptr)) {
      const DWORD code = ::GetLastError();
      if (code != ERROR_ALREADY_EXISTS && code != ERROR_ACCESS_DENIED) return tl::unexpected(win32::error_from(code));
    }
    if (end == std::wstring::npos) break;
    at = end;
  }
  const DWORD attributes = ::GetFileAttributesW(full.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return tl::unexpected(win32::last_error());
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return tl::unexpected(win32::error_from(ERROR_DIRECTORY));
  return {};
}

tl::expected<OpenablePath, Error> OpenablePath::of(const std::filesystem::path& path) {
  if (path.native().size() < MAX_PATH || !path.has_parent_path()) return OpenablePath(path, Handle());
  // A folder on the way that is not there fails here, as on the POSIX side.
  // Not held: a held folder could not be removed while the path lives.
  Handle folder(win32::open_for_info(win32::long_form(path.parent_path()), true));
  if (!folder.valid()) return tl::unexpected(win32::last_error());
  if (win32::info_from(folder.native()).kind != FileKind::directory)
    return tl::unexpected(win32::error_from(ERROR_DIRECTORY));
  return OpenablePath(std::filesystem::path(win32::long_form(path)), Handle());
}

}  // namespace platform
