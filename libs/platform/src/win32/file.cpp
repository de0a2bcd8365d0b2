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

}  // namespace platform
