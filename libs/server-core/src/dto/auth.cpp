/*
 * Writes the authentication responses as JSON objects through a chained JsonWriter. Each write
 * method emits one complete object, so a view can be nested by writing its key first and then
 * calling its own write. The member names are what clients see, independent of the C++ field
 * names, so renaming a string here changes the API.
 */
#include "server_core/dto/auth.hpp"

namespace server_core::dto {
namespace {

std::string_view audience_text(Audience a) { return text_of(a); }

}  // namespace

void UserView::write(JsonWriter& w) const {
  w.begin_object().member("id", id).member("username", username).member("createdAt", created_at).end_object();
}

void SessionCreated::write(JsonWriter& w) const {
  w.begin_object()
      .member("sessionId", session_id)
      .member("token", token)
      .member("tokenType", token_type)
      .member("audience", audience_text(audience))
      .member("issuedAt", issued_at)
      .member("expiresAt", expires_at)
      .key("user");
  // Must directly follow key("user"): the nested object becomes that key's value, and a member
  // written in between would break the pairing.
  user.write(w);
  w.end_object();
}

// Describes an existing session and, unlike SessionCreated, does not contain the token.
void SessionView::write(JsonWriter& w) const {
  w.begin_object().key("user");
  user.write(w);
  w.member("sessionId", session_id)
      .member("audience", audience_text(audience))
      .member("issuedAt", issued_at)
      .member("expiresAt", expires_at)
      .member("clientAgent", client_agent)
      .member("clientAddress", client_address)
      .end_object();
}

void SignOutResult::write(JsonWriter& w) const {
  w.begin_object().member("revoked", revoked).member("tokensEpoch", tokens_epoch).end_object();
}

// Carries the key itself, which ApiKeyView leaves out; a listing built from the view therefore
// cannot show it again.
void ApiKeyCreated::write(JsonWriter& w) const {
  w.begin_object()
      .member("id", id)
      .member("label", label)
      .member("audience", audience_text(audience))
      .member("issuedAt", issued_at)
      .member("expiresAt", expires_at)
      .member("key", key)
      .end_object();
}

void ApiKeyView::write(JsonWriter& w) const {
  w.begin_object()
      .member("id", id)
      .member("kind", kind)
      .member("label", label)
      .member("audience", audience_text(audience))
      .member("issuedAt", issued_at)
      .member("expiresAt", expires_at)
      .member("lastUsedAt", last_used_at)
      .member("revokedAt", revoked_at)
      .end_object();
}

void MediaTokenView::write(JsonWriter& w) const {
  w.begin_object().member("token", token).member("expiresAt", expires_at).end_object();
}

}  // namespace server_core::dto

// These stand at global scope, after the namespace is closed, so each type is named in full.
SERVER_CORE_DTO_BODY_HERE(server_core::dto::LoginRequest)
SERVER_CORE_DTO_BODY_HERE(server_core::dto::SetupRequest)
SERVER_CORE_DTO_BODY_HERE(server_core::dto::CreateApiKeyRequest)
SERVER_CORE_DTO_BODY_HERE(server_core::dto::FactoryResetRequest)
