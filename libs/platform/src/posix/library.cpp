#include "platform/library.hpp"

#include <dlfcn.h>

#include <string>

namespace platform {

tl::expected<Library, Error> Library::load(std::string_view name) {
  // Its symbols stay its own: nothing loaded later binds to them by chance.
  void* handle = ::dlopen(std::string(name).c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* text = ::dlerror();
    return tl::unexpected(
        Error{ErrorKind::other, 0, text ? std::string(text) : std::string(name) + ": cannot be loaded"});
  }
  return Library(handle);
}

void* Library::find(const char* symbol) const noexcept { return ::dlsym(handle_, symbol); }

}  // namespace platform
