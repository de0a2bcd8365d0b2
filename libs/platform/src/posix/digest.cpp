/*
 * Computes SHA-256 or SHA-384 with OpenSSL's EVP calls. The constructor prepares a context, update
 * feeds it piece by piece, and finish takes the result and drops the state, so one hasher gives
 * one digest. A failing OpenSSL call aborts the process instead of returning an error.
 */
#include "platform/digest.hpp"

#include <openssl/evp.h>

#include <cassert>
#include <cstdio>
#include <cstdlib>

namespace platform::digest {

struct Hasher::State {
  EVP_MD_CTX* context = nullptr;
  ~State() { EVP_MD_CTX_free(context); }
};

namespace {

[[noreturn]] void no_digest(const char* call) {
  std::fprintf(stderr, "the system's digest failed (%s)\n", call);
  std::abort();
}

}  // namespace

Hasher::Hasher(Algorithm algorithm) : state_(std::make_unique<State>()) {
  state_->context = EVP_MD_CTX_new();
  if (!state_->context) no_digest("EVP_MD_CTX_new");
  const EVP_MD* md = algorithm == Algorithm::sha256 ? EVP_sha256() : EVP_sha384();
  if (EVP_DigestInit_ex(state_->context, md, nullptr) != 1) no_digest("EVP_DigestInit_ex");
}

// Defaulted here, where State is complete, as unique_ptr needs to delete it.
Hasher::Hasher(Hasher&&) noexcept = default;
Hasher& Hasher::operator=(Hasher&&) noexcept = default;
Hasher::~Hasher() = default;

void Hasher::update(std::span<const std::uint8_t> bytes) {
  assert(state_ && "a finished hasher");
  if (EVP_DigestUpdate(state_->context, bytes.data(), bytes.size()) != 1) no_digest("EVP_DigestUpdate");
}

std::vector<std::uint8_t> Hasher::finish() {
  assert(state_ && "a finished hasher");
  // Room for OpenSSL's longest digest; n then cuts it to 32 bytes for SHA-256 or 48 for SHA-384.
  std::vector<std::uint8_t> out(EVP_MAX_MD_SIZE);
  unsigned int n = 0;
  if (EVP_DigestFinal_ex(state_->context, out.data(), &n) != 1) no_digest("EVP_DigestFinal_ex");
  out.resize(n);
  state_.reset();
  return out;
}

}  // namespace platform::digest
