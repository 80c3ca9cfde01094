/*
 * Hashes the whole input in one OpenSSL call, then spells the digest out through a digit table,
 * keeping no state between calls.
 */
#include "browser/platform/linkedin/queue/task_id.h"

#include <openssl/sha.h>

namespace vantelo::browser::platform::linkedin {

std::string Sha1Hex(std::string_view data) {
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
  static const char* kHex = "0123456789abcdef";
  std::string out;
  out.reserve(2 * SHA_DIGEST_LENGTH);
  for (unsigned char c : digest) {
    // High half first, so byte 0x0A becomes "0a" with its zero kept.
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 0xF]);
  }
  return out;
}

}  // namespace vantelo::browser::platform::linkedin
