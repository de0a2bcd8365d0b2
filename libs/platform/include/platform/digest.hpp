#pragma once

// Message digests: the migrations' checksums, cache keys, content ids.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace platform::digest {

enum class Algorithm { sha256, sha384 };

constexpr std::size_t size_of(Algorithm algorithm) noexcept { return algorithm == Algorithm::sha256 ? 32 : 48; }

// A digest fed in pieces (OpenSSL's EVP on POSIX, BCrypt on Windows). Both
// fail only when the system cannot give a standard algorithm at all, which
// leaves no checksum to compare: the process ends with a message then.
class Hasher {
 public:
  explicit Hasher(Algorithm algorithm);
  Hasher(Hasher&&) noexcept;
  Hasher& operator=(Hasher&&) noexcept;
  ~Hasher();

  void update(std::span<const std::uint8_t> bytes);
  void update(std::string_view bytes);
  // The digest of everything fed; the hasher takes nothing more after it.
  std::vector<std::uint8_t> finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

std::vector<std::uint8_t> of(Algorithm algorithm, std::string_view bytes);

}  // namespace platform::digest
