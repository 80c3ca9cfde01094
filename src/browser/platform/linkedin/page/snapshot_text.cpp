/*
 * Holds the rules by which single snapshot lines and addresses are read, plus the matching of a
 * reply by its first bytes. The line readers return an empty string when nothing fits, so callers
 * need no separate error path. Reply matching sends both sides through the same folding and
 * lower-casing, which must stay identical or known replies would stop matching.
 */
#include "browser/platform/linkedin/page/snapshot_text.h"

#include <re2/re2.h>

#include <memory>

#include "browser/core/hosts.h"
#include "browser/core/snapshot_value.h"
#include "base/unicode.h"
#include "browser/platform/linkedin/publishing/post_url.h"  // LinkedInSiteRoot
#include "httpclient/url.h"

namespace vantelo::browser::platform::linkedin {

namespace {

const RE2& RelativeURLPattern() {
  static const RE2 re(R"(/url:\s*(/\S+))");
  return re;
}
const std::vector<std::unique_ptr<RE2>>& ContentTextPatterns() {
  static const std::vector<std::unique_ptr<RE2>> list = [] {
    std::vector<std::unique_ptr<RE2>> v;
    // Order matters, since the first matching pattern wins. The last one accepts whatever follows
    // "]:" and so has to come after the specific forms.
    for (const char* p : {R"(-\s+text:\s*(.+)$)", R"(-\s+generic\s+\[ref=[^\]]+\]:\s*(.+)$)",
                          R"(-\s+strong\s+\[ref=[^\]]+\]:\s*(.+)$)", R"(\]:\s*(.+)$)"}) {
      v.push_back(std::make_unique<RE2>(p));
    }
    return v;
  }();
  return list;
}

[[maybe_unused]] const bool kPatternsBuilt = (RelativeURLPattern(), ContentTextPatterns(), true);

bool Contains(std::string_view s, std::string_view p) { return s.find(p) != std::string_view::npos; }

}  // namespace

std::string ExtractCommentQuotedText(std::string_view line) {
  return base::TrimAsciiSpaceCopy(core::SnapshotLineName(line));
}

std::string ExtractCommentContentText(std::string_view line) {
  if (Contains(line, LinkedInSiteRoot() + "/")) return "";
  for (const auto& re : ContentTextPatterns()) {
    std::string m;
    if (RE2::PartialMatch(line, *re, &m)) return base::TrimAsciiSpaceCopy(core::DecodeSnapshotValue(m));
  }
  return "";
}

std::string ExtractCommentRelativeURL(std::string_view line) {
  std::string path;
  if (RE2::PartialMatch(line, RelativeURLPattern(), &path)) return path;
  return "";
}

bool IsLinkedInHTTPSURL(const std::string& url) {
  auto parts = httpclient::ParseURL(url);
  if (!parts || parts->scheme != "https") return false;
  const std::string host = base::ToLowerUnicode(parts->host);
  const std::string domain = core::kLinkedInDomain;
  return host == domain || (host.size() > domain.size() && host.ends_with("." + domain));
}

std::string FoldSnapshotSpace(std::string_view s) { return core::FoldPageText(s); }

std::string ReplyStartToken(std::string_view reply) {
  std::string token = base::ToLowerUnicode(FoldSnapshotSpace(reply));
  // The cut counts bytes and may split a multi-byte character. Matching still works because the
  // token is compared as raw bytes.
  if (token.size() > 24) token.resize(24);
  return token;
}

bool TextHoldsReplyStart(std::string_view text, std::string_view reply) {
  const std::string token = ReplyStartToken(reply);
  // The empty check is needed because find("") succeeds at position 0 in any text.
  return !token.empty() && base::ToLowerUnicode(FoldSnapshotSpace(text)).find(token) != std::string::npos;
}

}  // namespace vantelo::browser::platform::linkedin
