#pragma once
// How the Facebook workflows read Facebook's pages: the label texts of its controls in English,
// simplified and traditional Chinese, the patterns compiled once at start, the lookups over the
// tool's snapshot lines, the post-text normalisation and fingerprints, and the debug-snapshot
// writer.
//
// A label matches a snapshot line when the line, lower-cased, contains the label, lower-cased
// (unless a helper says otherwise). Facebook's element references are whatever stands between
// "[ref=" and the next "]", trimmed (frame prefixes such as "f2e14" included).

#include <chrono>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <re2/re2.h>

namespace vantelo::browser::platform::facebook {

/// The secure address of Facebook's www host, without a trailing slash.
const std::string& SiteRoot();
/// SiteRoot() followed by "/", "/profile.php" and "/messages".
std::string HomePageURL();
std::string ProfilePageURL();
std::string MessagesPageURL();

/// The label table: key -> label texts in order. Keys: create_post, photo_video, reply_button,
/// submit_button, reply_textbox, main_comment_box, success_alert, message_textbox, sent_indicator.
const std::map<std::string, std::vector<std::string>>& Labels();
/// The labels of one key; an unknown key gives an empty list.
const std::vector<std::string>& LabelsFor(const std::string& key);

/// The patterns of the directory, compiled once.
struct Patterns {
  RE2 ref{R"re(\[ref=([^\]]+)\])re"};
  RE2 facebook_url{R"re((https://(?:www\.)?facebook\.com/[^\s"')]+))re"};
  RE2 relative_url{R"re(/url:\s*(/\S+))re"};
  RE2 snapshot_url{R"re(/url:\s*("?https?://[^\s"')]+|"?/\S+|"?\?\S+))re"};
  RE2 link_ref{R"re((?i)-\s*link\s+"([^"]+)"\s+\[ref=([^\]]+)\])re"};
  RE2 link_ref_no_label{R"re((?i)-\s*link\s+\[ref=([^\]]+)\])re"};
  RE2 compact_time{R"re(^\d+\s*(s|m|h|d|w|mo|y)$)re"};
  RE2 minute_ago{R"re(^\d+\s*分钟前$)re"};
  RE2 clock{R"re(\d{1,2}:\d{2})re"};
  RE2 quoted{R"re("([^"]+)")re"};
};
const Patterns& FacebookPatterns();

/// The lines of a snapshot: split at every "\n" (a final line feed gives a last, empty line).
std::vector<std::string> SnapshotLines(std::string_view snapshot);
/// Number of spaces (U+0020) at the start of a line; a tab ends the count.
int LeadingSpaces(std::string_view line);
/// Whether the line holds only white space.
bool IsBlankLine(std::string_view line);
/// Whether the line, lower-cased, contains one of the labels, lower-cased.
bool LineMatchesAny(std::string_view line, const std::vector<std::string>& labels);

/// The first "[ref=...]" of the line, trimmed; empty when none.
std::string ExtractRef(std::string_view line);
/// The first double-quoted run of the line, trimmed; empty when none.
std::string ExtractQuoted(std::string_view line);
/// Whether the line is a button or a link node ("- button" / "- link", any case).
bool IsLikelyClickableLine(std::string_view line);
/// The reference of the first textbox line that carries one; empty when none.
std::string FindTextbox(std::string_view snapshot);
/// Every line holding one of the labels, top-down, each once, trimmed.
std::vector<std::string> FindAllLinesWithPattern(const std::vector<std::string>& labels, std::string_view snapshot);
/// The element for the labels: a matching button or link line first; else the nearest clickable
/// ancestor (within eight lines above) of a matching line; else the first matching line's own
/// reference. Empty when nothing matches.
std::string FindRef(const std::vector<std::string>& labels, std::string_view snapshot);
/// The reference of the nearest clickable ancestor of line `index`, looking at most eight lines
/// up and only ever at shallower lines; empty for index 0, an index out of range, or none found.
std::string FindNearestParentClickableRef(const std::vector<std::string>& lines, int index);

/// A post text as the composer should receive it: line breaks of every form (CRLF, CR, and the
/// escaped "\r\n", "\n", "\r") become line feeds, an escaped "\t" a tab, and a text ending in a
/// hashtag word gets one trailing space (so the composer closes the tag).
std::string NormalizeFacebookPostText(std::string_view text);
/// Whether the last word (after trailing white space is dropped) starts with "#" and is longer
/// than one byte.
bool EndsWithHashtagToken(std::string_view text);
/// Up to five texts by which a published post is recognised in a snapshot: the whole text (lines
/// joined by spaces) cut to 48 and 28 characters, then each line cut to 48 and 28, stopping once
/// four or more are collected; blanks and repeats are left out. Empty only for a blank text.
std::vector<std::string> BuildFacebookPostTextFingerprints(std::string_view text);

/// Writes the snapshot to "facebook_debug_<reason>_<YYYYMMDD_HHMMSS>.txt" (local time) in `dir`
/// (blank: the user's temporary folder), owner-only, through a fresh file renamed into place (a
/// link at the name is replaced, never followed). Gives the file's path, or "failed to save: ..."
/// when the write failed.
std::string SaveDebugSnapshot(std::string_view snapshot, const std::string& reason, const std::string& dir = "");
/// The same with the clock given (for tests).
std::string SaveDebugSnapshotAt(std::string_view snapshot, const std::string& reason, const std::string& dir,
                                std::chrono::system_clock::time_point when);

}  // namespace vantelo::browser::platform::facebook
