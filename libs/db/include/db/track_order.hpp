#pragma once

// The order of the tracks list: tracks.title_key, the title folded as the
// search folds it, then the artist's group key, then the id.
//
//   connection.execute("UPDATE tracks SET title = ?, title_key = ? WHERE id = ?",
//                      title, db::track_order::title_key(title), id);

#include "db/connection.hpp"
#include "db/error.hpp"

#include <tl/expected.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace db::track_order {

// The stored key of a title: shared_types::name::fold_for_search, cut to at
// most 240 bytes on a character boundary (a cursor carries it). "" for no
// title. No failure.
std::string title_key(std::optional<std::string_view> title);

// The one-time fill of title_key for the rows written before the column
// existed: in transactions of a few thousand, then the setting
// track_title_keys_filled, so a failed fill leaves no flag and the next open
// fills what is still empty. Returns the rows written (0 once done).
tl::expected<std::uint64_t, DbError> fill_title_keys(Connection& writer);

}  // namespace db::track_order
