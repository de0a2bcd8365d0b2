#pragma once

#include <filesystem>
#include <string>

#include "db/connection.hpp"

namespace db::test {

// A fresh directory under the system temp folder, removed with its contents.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path db() const { return path_ / "corvantique.db"; }

 private:
  std::filesystem::path path_;
};

// A plain writable connection (foreign keys on) to a file.
Connection open_writable(const std::filesystem::path& path);

}  // namespace db::test
