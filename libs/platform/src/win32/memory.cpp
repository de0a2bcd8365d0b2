#include "platform/memory.hpp"

#include <utility>

#include "windows.hpp"

namespace platform::memory {

tl::expected<LockedPages, Error> LockedPages::allocate(std::size_t bytes) {
  SYSTEM_INFO system{};
  ::GetSystemInfo(&system);
  const std::size_t page = system.dwPageSize;
  const std::size_t size = bytes == 0 ? page : (bytes + page - 1) / page * page;
  void* p = ::VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  if (!p) return tl::unexpected(win32::last_error());
  // Within the process's minimum working set (a few hundred kilobytes
  // unless raised); past it the pages stay unlocked.
  const bool locked = ::VirtualLock(p, size) != 0;
  return LockedPages(static_cast<std::byte*>(p), size, locked);
}

void LockedPages::release() noexcept {
  if (!data_) return;
  ::SecureZeroMemory(data_, size_);
  if (locked_) ::VirtualUnlock(data_, size_);
  ::VirtualFree(data_, 0, MEM_RELEASE);
  data_ = nullptr;
  size_ = 0;
  locked_ = false;
}

}  // namespace platform::memory
