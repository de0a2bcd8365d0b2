// Signed tokens, the signing secret and API keys, checked against tokens
// built independently in the test.

#include "server_core/auth/tokens.hpp"

#include "support/signed_token.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tokens = server_core::auth::tokens;
using server_test::jwt_header;
using server_test::signed_token;

namespace {

// The 64 hex digits stand for 32 bytes. It must stay above kKey, because constants in one source
// file are initialised in order and kKey is computed from it.
const std::string kSecret = "000819304d06603ce44daf5fc05ed62e689b1ee62bc7f7831c7e8cec6557a7c0";
const std::string kKey = server_test::hex_bytes(kSecret);
constexpr std::int64_t kNow = 1'800'000'000;

// Dereferences the result unchecked, so kSecret has to stay a form that from_hex accepts. The
// lifetime of 2592000 s is 30 days.
tokens::TokenKeys keys() { return *tokens::TokenKeys::from_hex(kSecret, 2592000); }

// The text of extra goes in after epoch as it is, so it must bring its own leading comma. Since
// epoch 3 is already written, passing another epoch makes a duplicate member.
std::string claims_json(std::int64_t exp, const std::string& extra = "", const std::string& iss = "corvantique") {
  return R"({"sub":"us_1","jti":"to_1","aud":"native","iss":")" + iss + R"(","iat":1,"exp":)" + std::to_string(exp) +
         R"(,"epoch":3)" + extra + "}";
}

// Folds a decode result into one text, so a table can hold successes and failures alike. A refusal
// reads as code, space, message.
std::string outcome(const tl::expected<tokens::Claims, server_core::ApiError>& r) {
  if (r) return "ok";
  return r.error().code.text() + " " + r.error().message;
}

}  // namespace

TEST(SigningSecret, HexForms) {
  struct Case {
    std::string secret;
    std::string expected;  // "ok" or the context that fails
  };
  // Upper-case digits must give the same key bytes as lower-case ones. The "zz" and "\xc3\xa9"
  // rows keep the length at 64 bytes, so they get past a length check and fail on the digits; 63
  // and 62 characters fail on length.
  const Case cases[] = {
      {kSecret, "ok"},
      {"000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F", "ok"},
      {kSecret.substr(1), "signing secret length"},
      {kSecret.substr(0, 62) + "zz", "signing secret"},
      {kSecret.substr(0, 62) + "\xc3\xa9", "signing secret"},
      {kSecret.substr(0, 62), "signing secret length"},  // 31 bytes
      {"", "signing secret length"},
  };
  for (const auto& c : cases) {
    auto k = tokens::TokenKeys::from_hex(c.secret, 60);
    if (c.expected == "ok") {
      ASSERT_TRUE(k) << c.secret;
      EXPECT_EQ(std::string(k->key.begin(), k->key.end()), kKey);
      EXPECT_EQ(k->session_ttl_secs, 60);
    } else {
      ASSERT_FALSE(k) << c.secret;
      // A wrong length and a wrong digit give the same code and message, so this error does not
      // tell them apart.
      EXPECT_EQ(k.error().code.text(), "internal.runtime");
      EXPECT_EQ(k.error().message, "Internal failure");
    }
  }
  auto fresh = tokens::new_signing_secret();
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->size(), 64u);
  EXPECT_EQ(fresh->find_first_not_of("0123456789abcdef"), std::string::npos);
  // Two calls must differ, which a fixed or repeated secret would not survive.
  EXPECT_NE(*fresh, *tokens::new_signing_secret());
}

// HS256 is deterministic, so the same header, payload and key give the same token. Comparing whole
// tokens therefore pins member order and number format, not just the claim values.
TEST(SignedToken, IssuedBytesMatchAnIndependentSigner) {
  auto issued = tokens::issue_session_token(keys(), "us_1", "to_9", tokens::Audience::native, 4, kNow);
  ASSERT_TRUE(issued);
  // The expiry is the issue time plus the session lifetime: 1800000000 + 2592000 = 1802592000.
  const std::string payload = R"({"sub":"us_1","jti":"to_9","aud":"native","iss":"corvantique","iat":1800000000,)"
                              R"("exp":1802592000,"epoch":4})";
  EXPECT_EQ(issued->token, signed_token(jwt_header("HS256"), payload, kKey, "HS256"));
  EXPECT_EQ(issued->token_id, "to_9");
  EXPECT_EQ(issued->issued_at, kNow);
  EXPECT_EQ(issued->expires_at, kNow + 2592000);

  // A media token takes its lifetime from the argument, not from the keys: 1800000000 + 120 =
  // 1800000120. It also carries a scope member after epoch, and a negative epoch is written as it
  // is.
  auto media = tokens::issue_media_token(keys(), "us_1", "to_9", tokens::Audience::native, -2, kNow, 120);
  ASSERT_TRUE(media);
  const std::string media_payload = R"({"sub":"us_1","jti":"to_9","aud":"native","iss":"corvantique","iat":1800000000,)"
                                    R"("exp":1800000120,"epoch":-2,"scope":"media"})";
  EXPECT_EQ(media->token, signed_token(jwt_header("HS256"), media_payload, kKey, "HS256"));
}

namespace {

// The clock is part of the case, so one token can be asked about at several moments.
struct DecodeCase {
  const char* name;
  std::string token;
  std::int64_t now;
  std::string expected;
};

const std::string kNotValid = "auth.invalid_credentials Token is not valid";
const std::string kExpired = "auth.token_expired Session has expired";

std::vector<DecodeCase> decode_cases() {
  // 32 bytes of 0xff: a key of the right length that did not sign the valid tokens.
  const std::string other = server_test::hex_bytes(std::string(64, 'f'));
  // Expires exactly at kNow, so the offsets in the table are seconds past expiry.
  const std::string valid = claims_json(kNow);
  const std::string& not_valid = kNotValid;
  const std::string& expired = kExpired;
  // Expiry has 60 s of grace: kNow + 60 still passes and kNow + 61 is expired. The order of checks
  // matters too: a token that is both expired and wrongly signed, or expired and missing epoch,
  // must answer "not valid", so "expired" is said only of a token that is otherwise good. A
  // repeated epoch is refused even when both values agree, while unknown members and a null scope
  // are accepted. The algorithm is fixed to HS256, so HS512 fails even with the right secret.
  return {
      {"fresh", signed_token(jwt_header("HS256"), valid, kKey, "HS256"), kNow, "ok"},
      {"exp exactly 60 s back", signed_token(jwt_header("HS256"), valid, kKey, "HS256"), kNow + 60, "ok"},
      {"exp 61 s back", signed_token(jwt_header("HS256"), valid, kKey, "HS256"), kNow + 61, expired},
      {"unknown member", signed_token(jwt_header("HS256"), claims_json(kNow, R"(,"x":[1,{}])"), kKey, "HS256"), kNow,
       "ok"},
      {"scope null", signed_token(jwt_header("HS256"), claims_json(kNow, R"(,"scope":null)"), kKey, "HS256"), kNow,
       "ok"},
      {"epoch twice", signed_token(jwt_header("HS256"), claims_json(kNow, R"(,"epoch":3)"), kKey, "HS256"), kNow,
       not_valid},
      {"no epoch",
       signed_token(jwt_header("HS256"),
                    R"({"sub":"us_1","jti":"to_1","aud":"native","iss":"corvantique","iat":1,"exp":)" +
                        std::to_string(kNow) + "}",
                    kKey, "HS256"),
       kNow, not_valid},
      {"no epoch and expired",
       signed_token(jwt_header("HS256"),
                    R"({"sub":"us_1","jti":"to_1","aud":"native","iss":"corvantique","iat":1,"exp":1})", kKey, "HS256"),
       kNow, not_valid},
      {"epoch as text",
       signed_token(jwt_header("HS256"),
                    R"({"sub":"us_1","jti":"to_1","aud":"native","iss":"corvantique","iat":1,"exp":)" +
                        std::to_string(kNow) + R"(,"epoch":"3"})",
                    kKey, "HS256"),
       kNow, not_valid},
      {"payload is an array",
       signed_token(jwt_header("HS256"), R"(["us_1","to_1","native","corvantique",1,2,3])", kKey, "HS256"), kNow,
       not_valid},
      {"other issuer", signed_token(jwt_header("HS256"), claims_json(kNow, "", "someone"), kKey, "HS256"), kNow,
       not_valid},
      {"other secret", signed_token(jwt_header("HS256"), valid, other, "HS256"), kNow, not_valid},
      {"other secret, also expired", signed_token(jwt_header("HS256"), valid, other, "HS256"), kNow + 1000, not_valid},
      {"HS512 with the right secret", signed_token(jwt_header("HS512"), valid, kKey, "HS512"), kNow, not_valid},
      {"alg none", signed_token(R"({"alg":"none"})", valid, kKey, "none"), kNow, not_valid},
      {"alg none with a signature",
       signed_token(R"({"alg":"none"})", valid, kKey, "none") +
           signed_token(jwt_header("HS256"), valid, kKey, "HS256")
               .substr(signed_token(jwt_header("HS256"), valid, kKey, "HS256").rfind('.') + 1),
       kNow, not_valid},
      {"two parts", server_test::b64url(jwt_header("HS256")) + "." + server_test::b64url(valid), kNow, not_valid},
      {"garbage", "not a token", kNow, not_valid},
      {"empty", "", kNow, not_valid},
  };
}

}  // namespace

TEST(SignedToken, DecodeTable) {
  for (const auto& c : decode_cases()) EXPECT_EQ(outcome(keys().decode(c.token, c.now)), c.expected) << c.name;
  const std::string valid = claims_json(kNow);
  const std::string not_valid = kNotValid;

  // Any change to a signed part breaks the signature.
  std::string tampered = signed_token(jwt_header("HS256"), valid, kKey, "HS256");
  // Offset 8 is where us_1 starts, after the eight characters {"sub":" of the payload. The new
  // name has the same length and the claims stay well formed, leaving the signature as the reason
  // to refuse.
  const std::string forged_payload = server_test::b64url(claims_json(kNow).replace(8, 4, "us_2"));
  // The first and last dots enclose the payload. Replacing what lies between them keeps the
  // original header and signature.
  const std::size_t dot1 = tampered.find('.'), dot2 = tampered.rfind('.');
  tampered.replace(dot1 + 1, dot2 - dot1 - 1, forged_payload);
  EXPECT_EQ(outcome(keys().decode(tampered, kNow)), not_valid);
}

// A remembered token must keep every answer of decode: asked again, a
// moment too late, under another key, or with a byte changed.
TEST(VerifiedTokens, AnswerAsDecodeDoesAfterRemembering) {
  // One instance serves the whole table, so answers remembered for one case are in play for the
  // next.
  tokens::VerifiedTokens verified;
  const auto other = *tokens::TokenKeys::from_hex(std::string(64, 'f'), 2592000);
  for (const auto& c : decode_cases()) {
    // The second round asks about a token just seen. The first three cases share one token text,
    // so "exp 61 s back" is asked after that token was accepted and must still come out expired.
    for (int round = 0; round < 2; ++round)
      EXPECT_EQ(outcome(verified.decode(keys(), c.token, c.now)), c.expected) << c.name << ", round " << round;
    if (c.expected != "ok") continue;
    // The dereference holds because this point is reached only by cases that decode.
    const auto exp = keys().decode(c.token, c.now)->exp;
    // Remembering must not freeze the answer: the expiry is judged against the clock of each call,
    // with the same 60 s of grace as decode.
    EXPECT_EQ(outcome(verified.decode(keys(), c.token, exp + 60)), "ok") << c.name;
    EXPECT_EQ(outcome(verified.decode(keys(), c.token, exp + 61)), kExpired) << c.name;
    // A token remembered under one key must not be accepted under another.
    EXPECT_EQ(outcome(verified.decode(other, c.token, c.now)), kNotValid) << c.name;
    std::string changed = c.token;
    // The first signature character is changed because all six of its bits count. The last of the
    // 43 characters that hold 32 bytes has two unused bits, so a change there could leave the
    // signature bytes equal.
    char& signature = changed[changed.rfind('.') + 1];
    // Swapping between A and B makes sure the character differs whatever it was.
    signature = signature == 'A' ? 'B' : 'A';
    EXPECT_EQ(outcome(verified.decode(keys(), changed, c.now)), kNotValid) << c.name;
    // The refusals above must not spoil the answer for the genuine token.
    EXPECT_EQ(outcome(verified.decode(keys(), c.token, c.now)), "ok") << c.name << ", after the others";
  }
  // More tokens than slots: each still decodes to its own claims.
  for (int i = 0; i < 3 * static_cast<int>(tokens::VerifiedTokens::kSlots); ++i) {
    const std::string id = "to_" + std::to_string(i);
    auto t = tokens::issue_media_token(keys(), "us_1", id, tokens::Audience::native, 0, kNow, 120);
    ASSERT_TRUE(t);
    auto first = verified.decode(keys(), t->token, kNow);
    auto again = verified.decode(keys(), t->token, kNow);
    ASSERT_TRUE(first && again);
    EXPECT_EQ(first->jti, id);
    EXPECT_EQ(again->jti, id);
  }
}

TEST(SignedToken, ClaimsRoundTripAndMediaLifetime) {
  auto media = tokens::issue_media_token(keys(), "us_1", "to_9", tokens::Audience::native, 7, kNow, 120);
  ASSERT_TRUE(media);
  // The token expires at kNow + 120, and the 60 s of grace carries it to kNow + 180. One second
  // later it is refused.
  auto at_end = keys().decode(media->token, kNow + 180);
  ASSERT_TRUE(at_end);
  EXPECT_EQ(at_end->sub, "us_1");
  EXPECT_EQ(at_end->jti, "to_9");
  EXPECT_EQ(at_end->aud, "native");
  EXPECT_EQ(at_end->epoch, 7);
  EXPECT_EQ(at_end->scope, std::optional<std::string>("media"));
  EXPECT_EQ(outcome(keys().decode(media->token, kNow + 181)), "auth.token_expired Session has expired");

  auto session = tokens::issue_session_token(keys(), "us_1", "to_9", tokens::Audience::subsonic, 0, kNow);
  auto back = keys().decode(session->token, kNow);
  ASSERT_TRUE(back);
  // A session token has no scope, which is what sets it apart from a media token after decoding.
  EXPECT_FALSE(back->scope);
  EXPECT_EQ(back->aud, "subsonic");
}

TEST(ApiKeys, FormAndDigest) {
  // FIPS 180-2 example digests.
  EXPECT_EQ(tokens::sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(tokens::sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  auto a = tokens::new_api_key();
  auto b = tokens::new_api_key();
  ASSERT_TRUE(a && b);
  // Three characters of prefix and 43 of URL-safe base64, the unpadded length of 32 bytes.
  EXPECT_EQ(a->key.size(), 46u);
  EXPECT_EQ(a->key.substr(0, 3), tokens::kApiKeyPrefix);
  EXPECT_EQ(a->key.substr(3).find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);
  // The digest covers the whole key, prefix included, so a lookup has to hash the key as
  // presented.
  EXPECT_EQ(a->hash, tokens::sha256_hex(a->key));
  EXPECT_NE(a->key, b->key);
}

TEST(Audience, ParseIsExact) {
  EXPECT_EQ(tokens::parse_audience("native"), tokens::Audience::native);
  EXPECT_EQ(tokens::parse_audience("subsonic"), tokens::Audience::subsonic);
  // Neither case nor surrounding spaces are forgiven, and the empty text is not taken for a
  // default.
  for (const char* t : {"Native", " native", "native ", "", "SUBSONIC"}) EXPECT_FALSE(tokens::parse_audience(t)) << t;
}
