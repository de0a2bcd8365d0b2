// The account routes' bodies: decoding with defaults and failures, and the
// member order of the answers.

#include "server_core/dto/auth.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace server_core::dto;

namespace {

// Gives "ok" for a body that decodes, which matches none of the expected error texts, so a body
// wrongly accepted fails its case.
template <class T>
std::string failure(std::string_view body) {
  auto r = json_decode::decode_body<T>(body);
  if (r) return "ok";
  return r.error().message();
}

}  // namespace

TEST(AuthBodies, Login) {
  // Members left out take their defaults: no client agent, and the native audience.
  auto plain = json_decode::decode_body<LoginRequest>(R"({"username":"ann","password":"pw"})");
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->client_agent);
  EXPECT_EQ(plain->audience, Audience::native);
  // Decoding checks form, not content: empty names and passwords pass here. A null clientAgent is
  // the same as none, and the unknown member remember is ignored.
  auto sub = json_decode::decode_body<LoginRequest>(
      R"({"username":"","password":"","audience":"subsonic","clientAgent":null,"remember":true})");
  ASSERT_TRUE(sub);
  EXPECT_EQ(sub->audience, Audience::subsonic);
  EXPECT_FALSE(sub->client_agent);
  // The audience may also be written as an object with the variant as its single member and null
  // as the value.
  EXPECT_EQ(json_decode::decode_body<LoginRequest>(R"({"username":"a","password":"b","audience":{"subsonic":null}})")
                ->audience,
            Audience::subsonic);
  // A struct can be read from an array by position. The last two of the four fields have defaults,
  // so two elements are enough.
  auto arr = json_decode::decode_body<LoginRequest>(R"(["ann","pw"])");
  ASSERT_TRUE(arr);
  EXPECT_EQ(arr->password, "pw");

  struct Case {
    std::string body, expected_start;
  };
  // A default covers an absent member only, so a null audience fails although a null clientAgent
  // passes. A repeated member is refused even with an equal value. For arrays, the length error
  // counts all four fields, optional ones included, positions in paths start at 0 (the 5 in
  // ["a",5] is at [1]), and a fifth element is reported as trailing characters.
  const Case cases[] = {
      {R"({"username":"a","password":"b","audience":"Native"})",
       "audience: unknown variant `Native`, expected `native` or `subsonic`"},
      {R"({"username":"a","password":"b","audience":null})", "audience: "},
      {R"({"username":"a","password":"b","clientAgent":5})",
       "clientAgent: invalid type: integer `5`, expected a string"},
      {R"({"username":"a"})", "missing field `password`"},
      {R"({"username":"a","password":null})", "password: invalid type: null, expected a string"},
      {R"({"username":"a","password":"b","password":"b"})", "duplicate field `password`"},
      {R"({"username":5,"password":"b"})", "username: invalid type"},
      {R"([])", "invalid length 0, expected struct LoginRequest with 4 elements"},
      {R"(["a",5])", "[1]: invalid type"},
      {R"(["a","b",null,"native","x"])", "trailing characters"},
  };
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. The
  // rest of the message is left open.
  for (const auto& c : cases)
    EXPECT_EQ(failure<LoginRequest>(c.body).rfind(c.expected_start, 0), 0u)
        << c.body << " -> " << failure<LoginRequest>(c.body);
}

TEST(AuthBodies, SetupKeysAndReset) {
  // Both fields are required, so an array of one element is too short and the error gives the
  // length found.
  EXPECT_EQ(
      failure<SetupRequest>(R"(["a"])").rfind("invalid length 1, expected struct SetupRequest with 2 elements", 0), 0u);
  EXPECT_EQ(failure<SetupRequest>(R"({"username":"a"})").rfind("missing field `password`", 0), 0u);

  // With every field optional an empty object decodes, yet an empty array is refused below. One
  // element, even null, is enough for the array form.
  auto empty = json_decode::decode_body<CreateApiKeyRequest>("{}");
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->label);
  EXPECT_FALSE(empty->expires_at);
  EXPECT_EQ(empty->audience, Audience::native);
  EXPECT_EQ(failure<CreateApiKeyRequest>("[]").rfind(
                "invalid length 0, expected struct CreateApiKeyRequest with 3 elements", 0),
            0u);
  auto only_null = json_decode::decode_body<CreateApiKeyRequest>("[null]");
  ASSERT_TRUE(only_null);
  EXPECT_FALSE(only_null->label);
  // Array positions follow the field order label, audience, expiry.
  auto full = json_decode::decode_body<CreateApiKeyRequest>(R"(["k","subsonic","2030-01-01T00:00:00Z"])");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->label, std::optional<std::string>("k"));
  EXPECT_EQ(full->audience, Audience::subsonic);

  EXPECT_EQ(failure<FactoryResetRequest>(R"([])").rfind(
                "invalid length 0, expected struct FactoryResetRequest with 1 element", 0),
            0u);
  EXPECT_EQ(failure<FactoryResetRequest>(R"(["a","b"])").rfind("trailing characters", 0), 0u);
  // Unknown members are skipped whatever their value, here an array; an extra array element, as
  // above, is an error.
  EXPECT_EQ(json_decode::decode_body<FactoryResetRequest>(R"({"password":"x","extra":[1]})")->password, "x");
}

// The views are filled by position and compared as whole texts. Reordering the fields of a struct
// or the members written would break these cases, and would change what clients receive.
TEST(AuthViews, MemberOrderAndNulls) {
  const UserView user{"us_1", "Ann", "2026-01-01T00:00:00Z"};
  EXPECT_EQ(body_of(SessionCreated{"to_1", "t.t.t", "Bearer", Audience::subsonic, "A", "B", user}),
            R"({"sessionId":"to_1","token":"t.t.t","tokenType":"Bearer","audience":"subsonic","issuedAt":"A",)"
            R"("expiresAt":"B","user":{"id":"us_1","username":"Ann","createdAt":"2026-01-01T00:00:00Z"}})");
  // An empty optional is written as null and not left out, so clients find the same members in
  // each answer.
  EXPECT_EQ(body_of(SessionView{user, "to_1", Audience::native, "A", std::nullopt, std::nullopt, "127.0.0.1"}),
            R"({"user":{"id":"us_1","username":"Ann","createdAt":"2026-01-01T00:00:00Z"},"sessionId":"to_1",)"
            R"("audience":"native","issuedAt":"A","expiresAt":null,"clientAgent":null,"clientAddress":"127.0.0.1"})");
  EXPECT_EQ(body_of(SignOutResult{3, -1}), R"({"revoked":3,"tokensEpoch":-1})");
  // The key itself appears in the answer to its creation; the view below, used for an existing
  // key, has no member for it.
  EXPECT_EQ(body_of(ApiKeyCreated{"to_2", std::nullopt, Audience::native, "A", std::nullopt, "cv_x"}),
            R"({"id":"to_2","label":null,"audience":"native","issuedAt":"A","expiresAt":null,"key":"cv_x"})");
  EXPECT_EQ(body_of(ApiKeyView{"to_2", "api_key", "k", Audience::native, "A", "B", std::nullopt, "C"}),
            R"({"id":"to_2","kind":"api_key","label":"k","audience":"native","issuedAt":"A","expiresAt":"B",)"
            R"("lastUsedAt":null,"revokedAt":"C"})");
  EXPECT_EQ(body_of(MediaTokenView{"m", "E"}), R"({"token":"m","expiresAt":"E"})");
}
