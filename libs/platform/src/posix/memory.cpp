/*
 * Maps whole pages, tries to lock them into memory, and wipes them before unmapping. A refused
 * lock does not fail allocate but is noted in the object.
 */
#include "platform/memory.hpp"

#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <utility>

#include "errors.hpp"

namespace platform::memory {

tl::expected<LockedPages, Error> LockedPages::allocate(std::size_t bytes) {
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  // Rounds up to whole pages: with pages of 4096, 4097 bytes become 8192. Zero bytes get one page,
  // since mmap refuses an empty length.
  const std::size_t size = bytes == 0 ? page : (bytes + page - 1) / page * page;
  void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return tl::unexpected(posix::last_error());
  const bool locked = ::mlock(p, size) == 0;
  return LockedPages(static_cast<std::byte*>(p), size, locked);
}

void LockedPages::release() noexcept {
  if (!data_) return;
  // explicit_bzero: a plain memset before munmap may be dropped as dead.
  ::explicit_bzero(data_, size_);
  if (locked_) ::munlock(data_, size_);
  ::munmap(data_, size_);
  // Cleared so that a second release does nothing.
  data_ = nullptr;
  size_ = 0;
  locked_ = false;
}

}  // namespace platform::memory
