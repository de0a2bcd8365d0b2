#pragma once

// The reads of a scan's images phase: db::scan's, with the failure text of
// a picture that does not decode.

#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "db/connection.hpp"
#include "db/error.hpp"
#include "db/scan/covers.hpp"
#include "scanner/covers/types.hpp"

namespace scanner::covers {

using db::scan::AlbumRows;
using db::scan::KeyStates;
using db::scan::MemberStream;
using db::scan::PendingVariantRow;

using db::scan::album_artist_id;
using db::scan::album_ids_to_scan;
using db::scan::album_members;
using db::scan::albums_rows;
using db::scan::pending_variants;

// db::scan::variant_key_states, undecodable meaning what the cover
// pipeline records for a picture that does not decode.
tl::expected<KeyStates, db::DbError> variant_key_states(db::Connection& c, const std::vector<std::string>& keys);

}  // namespace scanner::covers
