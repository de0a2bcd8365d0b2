/*
 * Decides whether a request declares a JSON body, and turns body and query failures into a status,
 * a code and a message. is_json_content_type runs the header through a small media type parser and
 * then compares type and subtype. A decoding failure is first wrapped as a BodyFailure, whose kind
 * later picks both the message prefix and the status. The requested RejectionForm selects between
 * one status per kind and a coarser status paired with a code.
 */
#include "json_decode/rejection.hpp"

namespace json_decode {

namespace {

// Folds ASCII letters only, so the comparison does not change with the locale.
char lower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The token characters of HTTP. Spaces, separators such as slash and semicolon, and bytes outside
// ASCII are excluded, which is what ends a token in the parser below.
bool is_token_char(char c) noexcept {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '.':
    case '^':
    case '_':
    case '`':
    case '|':
    case '~': return true;
    default: return false;
  }
}

// A media type's grammar: token "/" token *( OWS ";" OWS token "=" ( token /
// quoted-string ) ) OWS.
class MediaType {
 public:
  explicit MediaType(std::string_view text) : text_(text) {}

  bool parse() {
    type_ = token();
    if (type_.empty() || !eat('/')) return false;
    subtype_ = token();
    if (subtype_.empty()) return false;
    // Each round takes one parameter. "application/json; charset=utf-8" passes, while
    // "application/json;" fails because a semicolon must be followed by a name.
    for (;;) {
      spaces();
      if (at_ == text_.size()) return true;
      if (!eat(';')) return false;
      spaces();
      if (token().empty() || !eat('=')) return false;
      if (at_ < text_.size() && text_[at_] == '"') {
        if (!quoted()) return false;
      } else if (token().empty()) {
        return false;
      }
    }
  }

  std::string_view type() const { return type_; }
  std::string_view subtype() const { return subtype_; }

 private:
  std::string_view token() {
    const std::size_t start = at_;
    while (at_ < text_.size() && is_token_char(text_[at_])) ++at_;
    return text_.substr(start, at_ - start);
  }
  bool eat(char c) {
    if (at_ == text_.size() || text_[at_] != c) return false;
    ++at_;
    return true;
  }
  void spaces() {
    while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t')) ++at_;
  }
  // Starts on the opening quote. A backslash takes the next character with it, so an escaped quote
  // does not end the string; reaching the end without a closing quote fails.
  bool quoted() {
    ++at_;
    while (at_ < text_.size()) {
      const char c = text_[at_++];
      if (c == '"') return true;
      if (c == '\\') {
        if (at_ == text_.size()) return false;
        ++at_;
      }
    }
    return false;
  }

  std::string_view text_;
  std::size_t at_ = 0;
  std::string_view type_;
  std::string_view subtype_;
};

}  // namespace

bool is_json_content_type(std::optional<std::string_view> header) noexcept {
  if (!header) return false;
  for (char c : *header) {
    // Admits tab and printable ASCII. Bytes from 0x80 up are refused whether char is signed, and
    // they compare below 0x20, or unsigned, and they compare above 0x7E.
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  }
  MediaType media(*header);
  if (!media.parse() || !iequals(media.type(), "application")) return false;
  const std::string_view sub = media.subtype();
  if (iequals(sub, "json")) return true;
  // Looks at the part after the last plus sign, so "problem+json" is accepted and "json+xml" is
  // not.
  const std::size_t plus = sub.rfind('+');
  return plus != std::string_view::npos && iequals(sub.substr(plus + 1), "json");
}

// kind is worked out before failure is moved from; it separates text that is not JSON from JSON
// that does not fit the target type.
BodyFailure BodyFailure::decoding(DecodeFailure failure) {
  const Kind kind = failure.kind == FailureClass::syntax ? Kind::syntax : Kind::data;
  return {kind, {}, std::move(failure)};
}

std::string BodyFailure::message() const {
  switch (kind) {
    case Kind::content_type: return "Expected request with `Content-Type: application/json`";
    case Kind::too_large: return "Failed to buffer the request body: length limit exceeded";
    case Kind::unreadable: return "Failed to buffer the request body: " + transport;
    case Kind::syntax:
      // decode may be absent, in which case the prefix stands alone.
      return "Failed to parse the request body as JSON: " + (decode ? decode->message() : std::string());
    case Kind::data:
      return "Failed to deserialize the JSON body into the target type: " +
             (decode ? decode->message() : std::string());
  }
  return {};
}

std::string QueryFailure::message() const { return "Failed to deserialize query string: " + decode.message(); }

// In the envelope form only an oversized body gets a status and code of its own; the other kinds
// share 400 and code_malformed. Otherwise the status follows the kind, for example 422 for
// well-formed JSON of the wrong shape, and code keeps its default.
Rejection reject(const BodyFailure& failure, RejectionForm form) {
  Rejection r;
  r.form = form;
  r.message = failure.message();
  if (form == RejectionForm::envelope) {
    const bool too_large = failure.kind == BodyFailure::Kind::too_large;
    r.code = too_large ? code_too_large : code_malformed;
    r.status = too_large ? 413 : 400;
    return r;
  }
  switch (failure.kind) {
    case BodyFailure::Kind::content_type: r.status = 415; break;
    case BodyFailure::Kind::too_large: r.status = 413; break;
    case BodyFailure::Kind::unreadable:
    case BodyFailure::Kind::syntax: r.status = 400; break;
    case BodyFailure::Kind::data: r.status = 422; break;
  }
  return r;
}

Rejection reject(const QueryFailure& failure, RejectionForm form) {
  Rejection r;
  r.form = form;
  r.status = 400;
  r.message = failure.message();
  if (form == RejectionForm::envelope) r.code = code_malformed;
  return r;
}

}  // namespace json_decode
