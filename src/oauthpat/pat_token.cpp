/*
 * Checks a token's form on a trimmed view, first for content and prefix, then byte by byte; only a
 * verdict comes back, so callers must trim their own copy.
 */
#include "oauthpat/pat_token.h"

#include <string_view>

namespace vantelo::oauthpat {

base::Err ValidatePATToken(const std::string& token) {
  std::string_view t = token;
  auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!t.empty() && ws(t.front())) t.remove_prefix(1);
  while (!t.empty() && ws(t.back())) t.remove_suffix(1);
  if (t.empty()) return base::NewError("PAT 不能为空");
  if (t.substr(0, std::string_view(kPATTokenPrefix).size()) != kPATTokenPrefix) {
    return base::NewError(std::string("PAT 必须以 ") + kPATTokenPrefix + " 开头");
  }
  return CheckPATCharacters(std::string(t));
}

base::Err CheckPATCharacters(const std::string& token) {
  // Unsigned, so that UTF-8 bytes from 0x80 up do not turn negative and count as below 0x20.
  for (unsigned char c : token) {
    if (c < 0x20 || c == 0x7F) return base::NewTaggedError("PAT 不能包含控制字符", "pat_control");
  }
  return nullptr;
}

}  // namespace vantelo::oauthpat
