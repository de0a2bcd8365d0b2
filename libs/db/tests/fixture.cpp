#include "fixture.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <stdexcept>

#include "db/pool.hpp"

namespace db::test {

Connection open_writable(const std::filesystem::path& path) {
  auto c = Connection::open(pool::write_options(path));
  if (!c) throw std::runtime_error(c.error().text());
  return std::move(*c);
}

}  // namespace db::test
