#include "fixture.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <stdexcept>

#include "db/pool.hpp"

namespace db::test {

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "db-test-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

Connection open_writable(const std::filesystem::path& path) {
  auto c = Connection::open(pool::write_options(path));
  if (!c) throw std::runtime_error(c.error().text());
  return std::move(*c);
}

}  // namespace db::test
