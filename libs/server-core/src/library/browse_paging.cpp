/*
 * Holds what the paged lists share: cursors, the limit's range and the not-found errors. A cursor
 * is the list's name, a colon and a key, in URL base64; cursor_key unpacks it through
 * decode_cursor, which refuses one issued by another list.
 */
#include "server_core/library/browse.hpp"

#include "../auth/base64.hpp"

#include "shared_types/text.hpp"
#include "shared_types/expected.hpp"

#include <algorithm>

namespace server_core::library::browse {

namespace {

ApiError cursor_error(std::string_view message) { return validation_field("cursor", message); }

}  // namespace

// The list name must not contain a colon, as decoding splits at the first one; the key may:
// "albums:a:b" gives back "a:b".
std::string encode_cursor(std::string_view list, std::string_view key) {
  std::string text(list);
  text += ':';
  text += key;
  return auth::base64::encode(text, auth::base64::Alphabet::url);
}

tl::expected<std::string, ApiError> decode_cursor(std::string_view cursor, std::string_view list) {
  // Checked on the encoded text, before any decoding work is spent on it.
  if (cursor.size() > MAX_CURSOR_LEN) return tl::unexpected(cursor_error("The cursor is too long"));
  auto bytes = auth::base64::decode(cursor, auth::base64::Alphabet::url);
  if (!bytes || !shared_types::text::is_valid_utf8(*bytes))
    return tl::unexpected(cursor_error("The cursor is not a valid token"));
  const auto colon = bytes->find(':');
  // A token without a colon or with nothing after it is refused, so a decoded key is never empty.
  if (colon == std::string::npos || colon + 1 == bytes->size())
    return tl::unexpected(cursor_error("The cursor is not a valid token"));
  const std::string_view issuer(bytes->data(), colon);
  // An "artists" cursor sent to the albums list is told it was issued by /artists and that /albums
  // expects its own.
  if (issuer != list) {
    std::string message = "The cursor was issued by /";
    message += issuer;
    message += ", /";
    message += list;
    message += " expects its own";
    return tl::unexpected(cursor_error(message));
  }
  return bytes->substr(colon + 1);
}

tl::expected<std::optional<std::string>, ApiError> cursor_key(const std::optional<std::string>& cursor,
                                                              std::string_view list) {
  // No cursor is not an error: the empty optional stands for the start of the list.
  if (!cursor) return std::optional<std::string>{};
  auto key = decode_cursor(*cursor, list);
  if (!key) return shared_types::forward_error(key);
  return std::optional<std::string>(std::move(*key));
}

// Out-of-range limits are adjusted, not refused: 0 and -5 both become 1.
std::int64_t clamp_limit(std::int64_t limit) noexcept { return std::clamp<std::int64_t>(limit, 1, MAX_PAGE_LIMIT); }

std::optional<std::string> sentinel_of(std::string_view group_key) { return dto::sentinel_of(group_key); }

// The three errors share their text; only the code tells which kind of entry was missing.
ApiError artist_not_found() {
  return ApiError("library.artist_not_found", "The library has no such entry; run a scan if it is new");
}
ApiError album_not_found() {
  return ApiError("library.album_not_found", "The library has no such entry; run a scan if it is new");
}
ApiError track_not_found() {
  return ApiError("library.track_not_found", "The library has no such entry; run a scan if it is new");
}

}  // namespace server_core::library::browse
