#pragma once

// The embedded, ordered migrations and their runner.
//
// Each script runs in its own transaction together with its row in
// `_schema_migrations` (version, description, success, SHA-384 checksum of
// the text, execution time in ns). A file whose recorded history does not
// match the embedded list is refused.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

#include <tl/expected.hpp>

#include "db/connection.hpp"
#include "db/error.hpp"

namespace db {

struct Migration {
  std::int64_t version;
  std::string_view description;
  std::string_view sql;
};

namespace migrations {

// Versions 1..35 in ascending order, from libs/db/migrations.
std::span<const Migration> embedded();

// SHA-384 of the text's bytes (48 bytes).
Blob checksum(std::string_view sql);

// Applies the missing migrations of `list` on an open connection (foreign
// keys must already be off). Fails with Migrate.
tl::expected<void, DbError> run(Connection& connection, std::span<const Migration> list);

}  // namespace migrations

// Opens the migration connection (write options, then foreign keys off),
// applies the missing migrations and closes it. Query for the connection
// itself, Migrate for the runner.
tl::expected<void, DbError> migrate(const std::filesystem::path& path);

// Tests: as migrate, with the embedded versions up to `last` only.
tl::expected<void, DbError> migrate_to(const std::filesystem::path& path, std::int64_t last);

}  // namespace db
