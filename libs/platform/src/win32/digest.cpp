/*
 * Computes SHA-256 and SHA-384 through the Windows CNG library. A Hasher takes any number of
 * update calls and then one finish, which gives the digest and ends the object's use. A failing
 * system call aborts the process, so callers have no error to handle.
 */
#include "platform/digest.hpp"

#include "windows.hpp"

#include <bcrypt.h>

#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace platform::digest {

struct Hasher::State {
  BCRYPT_HASH_HANDLE hash = nullptr;
  std::size_t size = 0;
  ~State() {
    if (hash) ::BCryptDestroyHash(hash);
  }
};

namespace {

[[noreturn]] void no_digest(const char* call, NTSTATUS status) {
  std::fprintf(stderr, "the system's digest failed (%s: 0x%08lx)\n", call, static_cast<unsigned long>(status));
  std::abort();
}

// Opened once for the process and kept: a provider may be shared by threads,
// and opening one is the dear part of a hash.
BCRYPT_ALG_HANDLE provider(Algorithm algorithm) {
  const auto open = [](const wchar_t* name) {
    BCRYPT_ALG_HANDLE h = nullptr;
    const NTSTATUS status = ::BCryptOpenAlgorithmProvider(&h, name, nullptr, 0);
    if (status != 0) no_digest("BCryptOpenAlgorithmProvider", status);
    return h;
  };
  // Both are opened on the first call, whichever is asked for; the language makes threads arriving
  // together wait for that.
  static const BCRYPT_ALG_HANDLE sha256 = open(BCRYPT_SHA256_ALGORITHM);
  static const BCRYPT_ALG_HANDLE sha384 = open(BCRYPT_SHA384_ALGORITHM);
  return algorithm == Algorithm::sha256 ? sha256 : sha384;
}

}  // namespace

Hasher::Hasher(Algorithm algorithm) : state_(std::make_unique<State>()) {
  state_->size = size_of(algorithm);
  // With no buffer given for the hash object, the system allocates it and BCryptDestroyHash frees
  // it.
  const NTSTATUS status = ::BCryptCreateHash(provider(algorithm), &state_->hash, nullptr, 0, nullptr, 0, 0);
  if (status != 0) no_digest("BCryptCreateHash", status);
}

Hasher::Hasher(Hasher&&) noexcept = default;
Hasher& Hasher::operator=(Hasher&&) noexcept = default;
// Defaulted here, where State is complete, because unique_ptr needs its destructor.
Hasher::~Hasher() = default;

void Hasher::update(std::span<const std::uint8_t> bytes) {
  assert(state_ && "a finished hasher");
  while (!bytes.empty()) {
    // A length must fit in 32 bits: a span of 5368709120 bytes goes in as 4294967295 and then
    // 1073741825.
    const auto n = static_cast<ULONG>(std::min<std::size_t>(bytes.size(), std::numeric_limits<ULONG>::max()));
    const NTSTATUS status = ::BCryptHashData(state_->hash, const_cast<PUCHAR>(bytes.data()), n, 0);
    if (status != 0) no_digest("BCryptHashData", status);
    bytes = bytes.subspan(n);
  }
}

std::vector<std::uint8_t> Hasher::finish() {
  assert(state_ && "a finished hasher");
  std::vector<std::uint8_t> out(state_->size);
  const NTSTATUS status = ::BCryptFinishHash(state_->hash, out.data(), static_cast<ULONG>(out.size()), 0);
  if (status != 0) no_digest("BCryptFinishHash", status);
  // Dropping the state makes a later update or finish trip the assertion in debug builds.
  state_.reset();
  return out;
}

}  // namespace platform::digest
