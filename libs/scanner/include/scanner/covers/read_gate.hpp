#pragma once

// Files read side by side by the covers and lyrics steps: one that carries
// megabytes of tags (a large embedded picture, a hundred thousand comments)
// makes the tag reader hold several times that while it parses, so such a
// file is read alone and memory stays near that of reading one file at a
// time.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include "scanner/tags/opening.hpp"

namespace scanner::covers {

// From this many bytes of leading tags a file is read alone.
inline constexpr std::uint64_t kLargeTagBytes = 1024 * 1024;

// The bytes of tags ahead of the audio where that is cheap to tell: a
// leading ID3v2 tag, then FLAC metadata blocks. 0 when the file cannot be
// read or its tags lie elsewhere.
std::uint64_t leading_tag_bytes(const std::filesystem::path& file);
// The same through reads of a file already open.
std::uint64_t leading_tag_bytes(const opening::ReadAt& read_at);

class ReadGate {
 public:
  // Enters the gate for a file whose head `read_at` reads (the tag reader
  // opened it already): alone when its leading tags are large, beside the
  // others otherwise. The gate is left when the answer is dropped.
  std::shared_ptr<void> admit(const opening::ReadAt& read_at);

  // A hook for the tag reader that enters the gate into `held`.
  std::function<void(const opening::ReadAt&)> entry(std::shared_ptr<void>& held) {
    return [this, &held](const opening::ReadAt& read_at) { held = admit(read_at); };
  }

  // After the reads: the worker that read a large file grew an allocator
  // arena of its own, which keeps those pages unless told to give them back.
  void give_back_memory();

 private:
  std::shared_mutex mutex_;
  bool large_ = false;  // written under the exclusive lock
};

}  // namespace scanner::covers
