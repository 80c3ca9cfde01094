/*
 * Draws the random state and verifier of a login and derives the challenge from the verifier.
 * NewLoginSession ties the steps together: a failure of either draw ends it, and no partly filled
 * session comes back.
 */
#include "oauthpat/pkce.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <vector>

namespace vantelo::oauthpat {

base::Expected<std::string> RandomString(int length) {
  if (length < 1) return base::NewError("oauth random string length must be positive");
  std::vector<unsigned char> bytes(static_cast<size_t>(length));
  if (RAND_bytes(bytes.data(), length) != 1) {
    char buf[256] = {0};
    ERR_error_string_n(ERR_get_error(), buf, sizeof buf);
    return base::Wrap("generate oauth random string", base::NewError(buf[0] ? buf : "random source failed"));
  }
  std::string out;
  out.reserve(bytes.size());
  // 256 byte values over 64 characters give exactly four each, so no character is favoured: byte
  // 200 & 63 is 8, an "i".
  for (unsigned char b : bytes) out.push_back(kRandomAlphabet[b & 63]);
  return out;
}

std::string CodeChallengeForVerifier(const std::string& verifier) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
  unsigned char encoded[64] = {0};
  // The 32 digest bytes become 44 characters, the last one "=" padding, plus a NUL that n does not
  // count; 43 remain after the strip.
  int n = EVP_EncodeBlock(encoded, digest, SHA256_DIGEST_LENGTH);
  std::string out(reinterpret_cast<char*>(encoded), static_cast<size_t>(n));
  while (!out.empty() && out.back() == '=') out.pop_back();
  for (auto& c : out) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return out;
}

base::Expected<LoginSession> NewLoginSession() {
  LoginSession s;
  auto state = RandomString(24);
  if (!state) return state.error();
  auto verifier = RandomString(64);
  if (!verifier) return verifier.error();
  s.state = *state;
  s.code_verifier = *verifier;
  s.code_challenge = CodeChallengeForVerifier(s.code_verifier);
  return s;
}

}  // namespace vantelo::oauthpat
