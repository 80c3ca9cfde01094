#pragma once
// The snapshot text rules the LinkedIn readers share (the comment context, the notification cards,
// the own-profile name the message readers ask for): lines, quoted names, inline texts, element
// references and relative addresses of snapshot lines, whether an address is on LinkedIn, and how
// a reply is known by its start on any of these pages.

#include <string>
#include <string_view>
#include <vector>

#include "browser/core/snapshot.h"

namespace vantelo::browser::platform::linkedin {

/// The text's lines without empty or blank ones (core::NonEmptyLines).
inline std::vector<std::string> NonEmptyCommentLines(std::string_view text) { return core::NonEmptyLines(text); }
/// The first double-quoted name on the line, its escapes undone (core::SnapshotLineName), trimmed;
/// empty when none.
std::string ExtractCommentQuotedText(std::string_view line);
/// The visible text of a snapshot line ("- text: x", "- generic [ref=..]: x", "- strong [ref=..]:
/// x", or anything after "]: "), as the text it stands for (core::DecodeSnapshotValue), trimmed;
/// empty for a line holding an absolute LinkedIn address and for a line without inline text.
std::string ExtractCommentContentText(std::string_view line);
/// The first element reference "[ref=X]" of the line; empty when none (core::FirstRef).
inline std::string ExtractCommentRefFromLine(std::string_view line) { return core::FirstRef(line); }
/// The path of a "/url: /path" line, or empty.
std::string ExtractCommentRelativeURL(std::string_view line);
/// Whether the address is https on linkedin.com or one of its sub-hosts.
bool IsLinkedInHTTPSURL(const std::string& url);

/// The text as the page shows it (core::FoldPageText): every run of white space folded into one
/// blank, none at either end (a byte that is not UTF-8 is kept as it is).
std::string FoldSnapshotSpace(std::string_view s);
/// What a reply is known by on a page: its first 24 bytes once white space is folded
/// (FoldSnapshotSpace) and letters lower-cased.
std::string ReplyStartToken(std::string_view reply);
/// Whether `text`, folded and lower-cased the same way, holds the reply's ReplyStartToken. False
/// for a reply without text.
bool TextHoldsReplyStart(std::string_view text, std::string_view reply);

}  // namespace vantelo::browser::platform::linkedin
