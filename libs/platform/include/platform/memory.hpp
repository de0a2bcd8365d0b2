#pragma once

// Memory in whole pages of its own, locked in RAM where the system allows
// (kept out of the swap file), and zeroed before it is given back: working
// memory of password hashing, and buffers that must not page out.

#include <tl/expected.hpp>

#include <cstddef>
#include <span>

#include "platform/error.hpp"

namespace platform::memory {

class LockedPages {
 public:
  // At least `bytes` bytes, zeroed. Fails only when no memory is had; a
  // lock the system refuses (over its limit for locked memory) leaves the
  // pages unlocked, as locked() says.
  static tl::expected<LockedPages, Error> allocate(std::size_t bytes);

  LockedPages(LockedPages&& other) noexcept;
  LockedPages& operator=(LockedPages&& other) noexcept;
  LockedPages(const LockedPages&) = delete;
  LockedPages& operator=(const LockedPages&) = delete;
  ~LockedPages();

  std::span<std::byte> bytes() const noexcept { return {data_, size_}; }
  bool locked() const noexcept { return locked_; }

 private:
  LockedPages(std::byte* data, std::size_t size, bool locked) noexcept : data_(data), size_(size), locked_(locked) {}
  void release() noexcept;
  std::byte* data_ = nullptr;
  std::size_t size_ = 0;
  bool locked_ = false;
};

}  // namespace platform::memory
