#pragma once
// The snapshot text rules the LinkedIn readers share (the comment context, the notification cards,
// the own-profile name the message readers ask for): lines, quoted names, inline texts, element
// references and relative addresses of snapshot lines, and whether an address is on LinkedIn.

#include <string>
#include <string_view>
#include <vector>

#include "browser/core/snapshot.h"

namespace vantelo::browser::platform::linkedin {

/// The text's lines without empty or blank ones (core::NonEmptyLines).
inline std::vector<std::string> NonEmptyCommentLines(std::string_view text) { return core::NonEmptyLines(text); }
/// The first double-quoted name on the line, trimmed; empty when none.
std::string ExtractCommentQuotedText(std::string_view line);
/// The visible text of a snapshot line ("- text: x", "- generic [ref=..]: x", "- strong [ref=..]:
/// x", or anything after "]: "), trimmed; empty for a line holding an absolute LinkedIn address
/// and for a line without inline text.
std::string ExtractCommentContentText(std::string_view line);
/// The first element reference "[ref=X]" of the line; empty when none (core::FirstRef).
inline std::string ExtractCommentRefFromLine(std::string_view line) { return core::FirstRef(line); }
/// The path of a "/url: /path" line, or empty.
std::string ExtractCommentRelativeURL(std::string_view line);
/// Whether the address is https on linkedin.com or one of its sub-hosts.
bool IsLinkedInHTTPSURL(const std::string& url);

}  // namespace vantelo::browser::platform::linkedin
