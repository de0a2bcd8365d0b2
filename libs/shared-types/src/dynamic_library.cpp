/*
 * Loads a shared library by its UTF-8 name and looks up symbols in it, through the Win32 loader or
 * dlopen. Library::load turns a failed open into text and otherwise wraps the raw handle in a
 * Library, whose find passes that handle back to the system. Only one of the two halves is
 * compiled.
 */
#include "shared_types/dynamic_library.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <string>

namespace shared_types::dynamic_library {

#ifdef _WIN32

namespace {
std::wstring wide(std::string_view text) {
  if (text.empty()) return {};
  // The first call only measures. The length is passed explicitly, so n counts no terminator; a
  // zero length would be an error, hence the early return.
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

std::string last_error_text() {
  // Read before anything else here, since later system calls may replace the thread's error code.
  const DWORD code = GetLastError();
  char* text = nullptr;
  const DWORD n = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
      reinterpret_cast<char*>(&text), 0, nullptr);
  std::string out = n && text ? std::string(text, n) : "error " + std::to_string(code);
  if (text) LocalFree(text);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ')) out.pop_back();
  return out;
}
}  // namespace

tl::expected<Library, std::string> Library::load(std::string_view name) {
  HMODULE handle = LoadLibraryW(wide(name).c_str());
  if (!handle) return tl::unexpected(std::string(name) + ": " + last_error_text());
  return Library(reinterpret_cast<void*>(handle));
}

void* Library::find(const char* symbol) const noexcept {
  return reinterpret_cast<void*>(GetProcAddress(reinterpret_cast<HMODULE>(handle_), symbol));
}

#else

tl::expected<Library, std::string> Library::load(std::string_view name) {
  // Its symbols stay its own: nothing loaded later binds to them by chance.
  void* handle = ::dlopen(std::string(name).c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    // dlerror clears its message when read, so one call's result is kept for both the test and the
    // copy.
    const char* text = ::dlerror();
    return tl::unexpected(text ? std::string(text) : std::string(name) + ": cannot be loaded");
  }
  return Library(handle);
}

void* Library::find(const char* symbol) const noexcept { return ::dlsym(handle_, symbol); }

#endif

}  // namespace shared_types::dynamic_library
