#pragma once

// The apply step's album of an input, and what tells recordings, releases
// and compilations apart beyond their keys (entities_albums.cpp).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/entities.hpp"

namespace db::entities {

// Notes what the batch's own inputs tell before any is applied: each file's
// release year and track key, and the album folders whose files without
// album artist sing one title by three or more artists.
void note_releases(ApplyContext& context, const std::vector<EntityInput>& inputs);

// Whether an input without album artist or compilation flag belongs to its
// folder's compilation.
tl::expected<bool, DbError> various_folder(Connection& connection, ApplyContext& context, const EntityInput& input);

// The album of one input, found or created, with what its tags say.
tl::expected<std::string, DbError> album_of_input(Connection& connection, ApplyContext& context,
                                                  std::string_view album_artist_key,
                                                  const std::optional<std::string>& album_artist_id,
                                                  const EntityInput& input, std::string_view now);

}  // namespace db::entities
