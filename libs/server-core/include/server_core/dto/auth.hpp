/*
 * Gives the account routes their typed input and output. A body comes in through a Record
 * specialisation, which maps JSON names to struct members by pointer; the handlers then judge the
 * values it filled in. Answers go the other way: each answer struct has a write(JsonWriter&),
 * which makes it a View that body_of can turn into text. Audience crosses in both directions
 * through one spelling table.
 */
#pragma once

// The account routes' request bodies and their answers. Bodies are decoded
// by the strict reader (structure and types only: the handlers judge names,
// passwords, labels and expiries); answers are written compact, members in
// the order listed, an absent optional as null.

#include "server_core/dto/common.hpp"

#include "db/auth.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Specialised before the records below, because their audience members are read through it.
// text_of writes from the same table, so changing a spelling changes requests and answers alike.
template <>
struct json_decode::Enumeration<db::auth::Audience> {
  static constexpr std::array<std::string_view, 2> spellings{"native", "subsonic"};
};

namespace server_core::dto {

using db::auth::Audience;

struct LoginRequest {
  std::string username;
  std::string password;
  std::optional<std::string> client_agent;  // not used by the login
  Audience audience = Audience::native;
};

struct SetupRequest {
  std::string username;
  std::string password;
};

// Holds the raw texts: a label of blanks still arrives here as a value, and only validate_label
// turns it into none.
struct CreateApiKeyRequest {
  std::optional<std::string> label;
  Audience audience = Audience::native;
  std::optional<std::string> expires_at;
};

// The password is asked for even though the reset route already has an authenticated caller.
struct FactoryResetRequest {
  std::string password;
};

struct UserView {
  std::string id;
  std::string username;
  std::string created_at;
  void write(JsonWriter& w) const;
};

struct SessionCreated {
  std::string session_id;
  std::string token;
  std::string token_type = "Bearer";
  Audience audience = Audience::native;
  std::string issued_at;
  std::string expires_at;
  UserView user;
  void write(JsonWriter& w) const;
};

// Unlike in SessionCreated, the expiry is optional here, and the token itself is not repeated.
struct SessionView {
  UserView user;
  std::string session_id;
  Audience audience = Audience::native;
  std::string issued_at;
  std::optional<std::string> expires_at;
  std::optional<std::string> client_agent;
  std::optional<std::string> client_address;
  void write(JsonWriter& w) const;
};

// The answer of both the global sign-out and the factory reset.
struct SignOutResult {
  std::uint64_t revoked = 0;
  std::int64_t tokens_epoch = 0;
  void write(JsonWriter& w) const;
};

// The one answer that carries the key text; storage keeps only its SHA-256 digest, so it cannot be
// shown again later.
struct ApiKeyCreated {
  std::string id;
  std::optional<std::string> label;
  Audience audience = Audience::native;
  std::string issued_at;
  std::optional<std::string> expires_at;
  std::string key;
  void write(JsonWriter& w) const;
};

struct ApiKeyView {
  std::string id;
  std::string kind = "api_key";
  std::optional<std::string> label;
  Audience audience = Audience::native;
  std::string issued_at;
  std::optional<std::string> expires_at;
  std::optional<std::string> last_used_at;
  std::optional<std::string> revoked_at;
  void write(JsonWriter& w) const;
};

// The expiry is text here, while IssuedToken counts Unix seconds: with the 120-second lifetime, a
// token issued at 1000 ends at 1120.
struct MediaTokenView {
  std::string token;
  std::string expires_at;
  void write(JsonWriter& w) const;
};

}  // namespace server_core::dto

template <>
struct json_decode::Record<server_core::dto::LoginRequest> {
  using T = server_core::dto::LoginRequest;
  static constexpr std::string_view name = "LoginRequest";
  static constexpr auto members = json_decode::members(
      json_decode::required("username", &T::username), json_decode::required("password", &T::password),
      json_decode::defaulted("clientAgent", &T::client_agent), json_decode::defaulted("audience", &T::audience));
};

template <>
struct json_decode::Record<server_core::dto::SetupRequest> {
  using T = server_core::dto::SetupRequest;
  static constexpr std::string_view name = "SetupRequest";
  static constexpr auto members = json_decode::members(json_decode::required("username", &T::username),
                                                       json_decode::required("password", &T::password));
};

// An absent audience or expiresAt is accepted.
template <>
struct json_decode::Record<server_core::dto::CreateApiKeyRequest> {
  using T = server_core::dto::CreateApiKeyRequest;
  static constexpr std::string_view name = "CreateApiKeyRequest";
  // label must be given in the array form (null allowed): optional, not defaulted.
  static constexpr auto members = json_decode::members(json_decode::optional("label", &T::label),
                                                       json_decode::defaulted("audience", &T::audience),
                                                       json_decode::defaulted("expiresAt", &T::expires_at));
};

template <>
struct json_decode::Record<server_core::dto::FactoryResetRequest> {
  using T = server_core::dto::FactoryResetRequest;
  static constexpr std::string_view name = "FactoryResetRequest";
  static constexpr auto members = json_decode::members(json_decode::required("password", &T::password));
};

// These must follow the Record specialisations. They declare the readers extern, so a new body
// type also needs SERVER_CORE_DTO_BODY_HERE in one source file or linking fails.
SERVER_CORE_DTO_BODY(server_core::dto::LoginRequest)
SERVER_CORE_DTO_BODY(server_core::dto::SetupRequest)
SERVER_CORE_DTO_BODY(server_core::dto::CreateApiKeyRequest)
SERVER_CORE_DTO_BODY(server_core::dto::FactoryResetRequest)
