#pragma once

// Why a request's body or query string was refused, and the answer that
// follows from it. The HTTP layer turns a Rejection into a response: the
// error envelope with `code` and `message` (no details, no extra header), or a
// plain-text body ("text/plain; charset=utf-8") holding the message, for the
// routes that answer so.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json_decode/failure.hpp"

namespace json_decode {

// Whether a Content-Type header declares a JSON body: present, visible ASCII
// and tabs only, and a media type application/json or application/<x>+json
// (case-insensitive, parameters such as a charset allowed).
bool is_json_content_type(std::optional<std::string_view> header) noexcept;

// Kinds are checked in this order by the body extraction.
struct BodyFailure {
  enum class Kind : std::uint8_t { content_type, too_large, unreadable, syntax, data };

  Kind kind = Kind::content_type;
  std::string transport;                // unreadable: the transport's description
  std::optional<DecodeFailure> decode;  // syntax and data

  static BodyFailure wrong_content_type() { return {Kind::content_type, {}, std::nullopt}; }
  static BodyFailure over_limit() { return {Kind::too_large, {}, std::nullopt}; }
  static BodyFailure unreadable_body(std::string description) {
    return {Kind::unreadable, std::move(description), std::nullopt};
  }
  // syntax or data after the failure's class.
  static BodyFailure decoding(DecodeFailure failure);

  // "Failed to parse the request body as JSON: expected value at line 1 column 1", ...
  std::string message() const;
};

// A query string that did not fit its type (a DecodeFailure without position).
struct QueryFailure {
  DecodeFailure decode;

  // "Failed to deserialize query string: limit: invalid digit found in string".
  std::string message() const;
};

enum class RejectionForm : std::uint8_t {
  envelope,    // the API error envelope
  plain_text,  // the routes that answer body or query failures in plain text
};

struct Rejection {
  RejectionForm form = RejectionForm::envelope;
  std::uint16_t status = 400;
  std::string_view code;  // envelope only: "validation.malformed" or "validation.too_large"
  std::string message;
};

inline constexpr std::string_view code_malformed = "validation.malformed";
inline constexpr std::string_view code_too_large = "validation.too_large";

// Envelope: validation.too_large (413) for a body over the limit, else
// validation.malformed (400). Plain text: 415 content type, 413 too large,
// 400 unreadable or syntax, 422 data.
Rejection reject(const BodyFailure& failure, RejectionForm form);
// validation.malformed (400) or plain text 400.
Rejection reject(const QueryFailure& failure, RejectionForm form);

}  // namespace json_decode
