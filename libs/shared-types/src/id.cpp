#include "shared_types/id.hpp"

#include <array>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <stdexcept>

#include "platform/random.hpp"

namespace shared_types {

// Straight from the operating system: no per-thread generator state, which
// ids made on short-lived or never-joined threads would otherwise leave behind.
void system_random(unsigned char* out, std::size_t n) {
  // Without a working random source no identifier can be trusted unique.
  if (!platform::random::fill(std::span(out, n))) throw std::runtime_error("system random source failed");
}

namespace {

// The system source's bytes, drawn 4 KiB at a time: one system call per 256
// ids instead of one per id (1.7% of a range request's processor time went
// to the call). One pool for the process, so no thread leaves state behind;
// a forked child starts it empty, or parent and child would hand out the
// same ids.
class RandomPool {
 public:
  RandomPool() {
    // Held across fork, so the child's copy is neither torn nor locked for good.
    platform::random::at_fork([] { instance().mutex_.lock(); }, [] { instance().mutex_.unlock(); },
                              [] {
                                instance().used_ = kSize;
                                instance().mutex_.unlock();
                              });
  }
  static RandomPool& instance() {
    static RandomPool pool;
    return pool;
  }
  void take(unsigned char* out, std::size_t n) {
    std::lock_guard lock(mutex_);
    if (kSize - used_ < n) {
      system_random(bytes_.data(), kSize);
      used_ = 0;
    }
    std::memcpy(out, bytes_.data() + used_, n);
    // Handed-out bytes do not stay in memory.
    std::memset(bytes_.data() + used_, 0, n);
    used_ += n;
  }

 private:
  static constexpr std::size_t kSize = 4096;
  std::mutex mutex_;
  std::array<unsigned char, kSize> bytes_{};
  std::size_t used_ = kSize;
};

}  // namespace

std::string new_id(std::string_view prefix) {
  std::array<unsigned char, 16> b{};
  RandomPool::instance().take(b.data(), b.size());
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
  static constexpr char hex[] = "0123456789abcdef";
  std::string out(prefix);
  out.reserve(prefix.size() + 33);
  out += '_';
  for (unsigned char c : b) {
    out += hex[c >> 4];
    out += hex[c & 0x0f];
  }
  return out;
}

}  // namespace shared_types
