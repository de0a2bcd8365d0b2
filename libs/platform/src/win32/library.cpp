/*
 * Loads a DLL by name and finds its exports, with the module handle kept as a plain void pointer.
 */
#include "platform/library.hpp"

#include "windows.hpp"

namespace platform {

tl::expected<Library, Error> Library::load(std::string_view name) {
  HMODULE handle = ::LoadLibraryW(win32::widen(name).c_str());
  if (!handle) {
    auto error = win32::last_error();
    // The name is put in front, as the system's message need not say which library failed.
    error.message = std::string(name) + ": " + error.message;
    return tl::unexpected(std::move(error));
  }
  return Library(reinterpret_cast<void*>(handle));
}

void* Library::find(const char* symbol) const noexcept {
  return reinterpret_cast<void*>(::GetProcAddress(reinterpret_cast<HMODULE>(handle_), symbol));
}

}  // namespace platform
