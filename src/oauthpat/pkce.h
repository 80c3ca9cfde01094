#pragma once
// The random values of one callback login: the state sent to the portal and expected back, and
// the PKCE code verifier with its "S256" challenge (RFC 7636).

#include <string>

#include "base/error.h"

namespace vantelo::oauthpat {

struct LoginSession {
  std::string state;           // 24 characters
  std::string code_verifier;   // 64 characters, sent only in the exchange
  std::string code_challenge;  // 43 characters
};

/// The 64 characters random texts are drawn from: a-z, A-Z, 0-9, "-", "_".
inline constexpr const char* kRandomAlphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_";

/// `length` characters from the secure random source, each the alphabet character at the low six
/// bits of one random byte. Errors: "oauth random string length must be positive",
/// "generate oauth random string: <cause>".
base::Expected<std::string> RandomString(int length);

/// URL-safe Base64 without padding of the SHA-256 digest of the verifier's bytes.
std::string CodeChallengeForVerifier(const std::string& verifier);

/// A fresh session; RandomString's error unchanged.
base::Expected<LoginSession> NewLoginSession();

}  // namespace vantelo::oauthpat
