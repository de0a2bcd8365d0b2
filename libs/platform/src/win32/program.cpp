#include "platform/program.hpp"

#include "windows.hpp"

namespace platform::program {

tl::expected<std::filesystem::path, Error> own_file() {
  std::wstring name(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
    if (n == 0) return tl::unexpected(win32::last_error());
    if (n < name.size()) {
      name.resize(n);
      return std::filesystem::path(name);
    }
    name.resize(name.size() * 2);  // cut short: try a larger buffer
  }
}

tl::expected<std::filesystem::path, Error> own_folder() {
  return own_file().map([](const std::filesystem::path& file) { return file.parent_path(); });
}

}  // namespace platform::program
