#pragma once

#include <filesystem>
#include <string>

#include "db/connection.hpp"
#include "fixture_gen/temp_dir.hpp"

namespace db::test {

// A fresh directory under the system temp folder, removed with its contents.
class TempDir : public fixture_gen::TempDir {
 public:
  TempDir() : fixture_gen::TempDir("db-test") {}
  std::filesystem::path db() const { return path() / "corvantique.db"; }
};

// A plain writable connection (foreign keys on) to a file.
Connection open_writable(const std::filesystem::path& path);

}  // namespace db::test
