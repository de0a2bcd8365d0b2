#include "platform/contained.hpp"

#include <optional>
#include <vector>

#include "windows.hpp"

namespace platform {
namespace {

namespace fs = std::filesystem;
using win32::last_error;

Error outside() { return Error{ErrorKind::outside_root, ERROR_ACCESS_DENIED, "the path leads outside its root"}; }

// The final path of an open file or folder, "\\?\" form, links and
// junctions resolved.
std::optional<std::wstring> final_path(HANDLE h) {
  std::wstring out(512, L'\0');
  for (;;) {
    const DWORD n = ::GetFinalPathNameByHandleW(h, out.data(), static_cast<DWORD>(out.size()),
                                                FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) return std::nullopt;
    if (n < out.size()) {
      out.resize(n);
      return out;
    }
    out.resize(n + 1);
  }
}

// Case-insensitive, as NTFS names are, and at a part boundary.
bool under(const std::wstring& path, const std::wstring& root) {
  if (path.size() < root.size()) return false;
  if (::CompareStringOrdinal(path.data(), static_cast<int>(root.size()), root.data(), static_cast<int>(root.size()),
                             TRUE) != CSTR_EQUAL)
    return false;
  return path.size() == root.size() || path[root.size()] == L'\\' || (!root.empty() && root.back() == L'\\');
}

// The relative path's parts, ".." taken back lexically ("\\?\" paths are
// not cleaned by the system); none when it would climb past the root or
// names a drive or stream (":").
std::optional<std::wstring> relative_parts(std::string_view relative) {
  std::vector<std::wstring> parts;
  std::size_t start = 0;
  while (start <= relative.size()) {
    std::size_t end = relative.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = relative.size();
    const auto piece = relative.substr(start, end - start);
    if (piece.find(':') != std::string_view::npos) return std::nullopt;
    if (piece == "..") {
      if (parts.empty()) return std::nullopt;
      parts.pop_back();
    } else if (!piece.empty() && piece != ".") {
      parts.push_back(win32::widen(piece));
    }
    start = end + 1;
  }
  std::wstring joined;
  for (const auto& p : parts) {
    if (!joined.empty()) joined += L'\\';
    joined += p;
  }
  return joined;
}

HANDLE open_folder(const std::wstring& long_path) {
  return ::CreateFileW(long_path.c_str(), FILE_READ_ATTRIBUTES, win32::kShareAll, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

}  // namespace

// Windows has no open that refuses the way out by itself: both methods open
// the path and check where the open arrived.
tl::expected<Root, Error> Root::open(const fs::path& root, Method method) {
  Root r;
  r.path_ = root;
  r.method_ = method;
  r.handle_ = Handle(open_folder(win32::long_form(root)));
  if (!r.handle_.valid()) return tl::unexpected(last_error());
  const FileInfo info = win32::info_from(r.handle_.native());
  if (info.kind != FileKind::directory)
    return tl::unexpected(Error{ErrorKind::not_a_directory, ERROR_DIRECTORY, "not a folder"});
  r.id_ = info.id;
  const auto resolved = final_path(r.handle_.native());
  if (!resolved) return tl::unexpected(last_error());
  r.resolved_ = *resolved;
  return r;
}

tl::expected<Handle, Error> Root::open_file(std::string_view relative) const {
  const auto parts = relative_parts(relative);
  if (!parts) return tl::unexpected(outside());
  if (parts->empty()) return tl::unexpected(Error{ErrorKind::other, ERROR_DIRECTORY, "the root itself"});
  // Where the root is now: a root renamed since it was opened still holds.
  const auto root_now = final_path(handle_.native());
  if (!root_now) return tl::unexpected(last_error());
  std::wstring candidate = *root_now;
  if (candidate.back() != L'\\') candidate += L'\\';
  candidate += *parts;
  // Links and junctions are followed here and judged by where they led.
  Handle file(::CreateFileW(candidate.c_str(), GENERIC_READ, win32::kShareAll, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return tl::unexpected(last_error());
  // A name surrogate still there was not followed (a link of a kind this
  // system does not resolve): what it names is unknown.
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (::GetFileInformationByHandleEx(file.native(), FileAttributeTagInfo, &tag, sizeof tag) &&
      (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && IsReparseTagNameSurrogate(tag.ReparseTag))
    return tl::unexpected(outside());
  const auto reached = final_path(file.native());
  if (!reached) return tl::unexpected(last_error());
  if (!under(*reached, *root_now)) return tl::unexpected(outside());
  return file;
}

bool Root::still_at(const fs::path& path) const {
  Handle h(open_folder(win32::long_form(path)));
  return h.valid() && win32::info_from(h.native()).id == id_;
}

}  // namespace platform
