/*
 * Builds three-part tokens by hand: header and payload are encoded and joined by a dot, and the
 * HMAC runs over exactly that joined text, not over the raw JSON. The MAC is then encoded by the
 * same b64url() as the third part.
 */
#include "support/signed_token.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace server_test {

std::string b64url(std::string_view bytes) {
  static const char* t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  unsigned bits = 0;
  int n = 0;
  for (unsigned char c : bytes) {
    bits = (bits << 8) | c;
    n += 8;
    while (n >= 6) {
      n -= 6;
      out += t[(bits >> n) & 63];
    }
  }
  // Left-over bits are filled with zeros on the right and no '=' is added. The single byte 0xFF
  // first gives 63, '_', and leaves two bits: 3 << 4 = 48, 'w', so the result is "_w".
  if (n > 0) out += t[(bits << (6 - n)) & 63];
  return out;
}

std::string signed_token(std::string_view header_json, std::string_view payload_json, std::string_view key,
                         std::string_view alg) {
  std::string input = b64url(header_json) + "." + b64url(payload_json);
  if (alg == "none") return input + ".";
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  HMAC(alg == "HS512" ? EVP_sha512() : EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(input.data()), input.size(), mac, &len);
  return input + "." + b64url(std::string_view(reinterpret_cast<const char*>(mac), len));
}

std::string jwt_header(std::string_view alg) { return R"({"typ":"JWT","alg":")" + std::string(alg) + R"("})"; }

std::string hex_bytes(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return out;
}

}  // namespace server_test
