#pragma once

// The key/value settings table. The store knows no key and interprets no
// value; callers pass the current UTC text as updated_at. Writes run only
// inside a writer job, on the writer's connection.

#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "db/connection.hpp"
#include "db/error.hpp"
#include "db/pool.hpp"

namespace db::settings {

// The value, or none when no row has the key (not an empty text).
tl::expected<std::optional<std::string>, DbError> get(const pool::Pool& pool, std::string_view key);
tl::expected<std::optional<std::string>, DbError> get(Connection& connection, std::string_view key);

// Inserts the row unless the key exists; true when it inserted. Never overwrites.
tl::expected<bool, DbError> insert_default(Connection& writer, std::string_view key, std::string_view value,
                                           std::string_view updated_at);

// Inserts, or replaces value and updated_at of an existing key.
tl::expected<void, DbError> put(Connection& writer, std::string_view key, std::string_view value,
                                std::string_view updated_at);

}  // namespace db::settings
