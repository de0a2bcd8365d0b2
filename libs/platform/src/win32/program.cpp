/*
 * Tells the program where its own file lies, what arguments it was given and which folders a
 * search list names. Text comes from the wide Windows calls and is handed on as paths or narrowed
 * strings.
 */
#include "platform/program.hpp"

#include "windows.hpp"

#include <shellapi.h>

namespace platform::program {

tl::expected<std::filesystem::path, Error> own_file() {
  std::wstring name(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
    if (n == 0) return tl::unexpected(win32::last_error());
    // A name cut short returns the full buffer size, so only a smaller n is complete. The buffer
    // grows from 260 to 520 and so on.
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

std::vector<std::string> arguments(int argc, const char* const* argv) {
  std::vector<std::string> args;
  if (!argv || argc < 1) return args;
  int count = 0;
  // Parsed afresh from the wide command line; argv serves as the fallback, and a null argv or argc
  // below 1 gives an empty list.
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (wide == nullptr) {
    // Out of memory: the code page's form beats none.
    for (int i = 0; i < argc && argv[i]; ++i) args.emplace_back(argv[i]);
    return args;
  }
  args.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) args.push_back(win32::narrow(wide[i]));
  ::LocalFree(wide);
  return args;
}

std::vector<std::filesystem::path> search_folders(std::string_view list) {
  std::vector<std::filesystem::path> folders;
  for (;;) {
    const auto semicolon = list.find(';');
    std::string_view entry = list.substr(0, semicolon);
    if (entry.size() >= 2 && entry.front() == '"' && entry.back() == '"') entry = entry.substr(1, entry.size() - 2);
    // Empty entries are skipped: "C:\a b";;D:\c gives C:\a b and D:\c.
    if (!entry.empty()) folders.emplace_back(win32::widen(entry));
    if (semicolon == std::string_view::npos) return folders;
    list.remove_prefix(semicolon + 1);
  }
}

}  // namespace platform::program
