#pragma once
// Reading the tool's accessibility snapshot text: one node per line ("- role \"name\" [ref=e5]
// [cursor=pointer]: inline text"), nesting by leading spaces, a link's address on a child
// "- /url: ..." line, plain text on "- text: ..." lines.

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace vantelo::browser::core {

/// Removes the tool host's chatter from a snapshot output: lines holding a terminal escape
/// sequence (ESC followed by "[") and lines holding one of the noise markers (compared
/// lower-cased). A node line of the page, one that starts with "- " after its indentation, is
/// always kept, whatever it holds. Lines are kept unchanged and in order, blank ones included.
std::string FilterSnapshotOutput(std::string_view output);

/// The noise markers of FilterSnapshotOutput, lower-case.
const std::vector<std::string>& SnapshotSkipPatterns();

/// The element reference of a line: the first "[ref=X]" with X of letters and digits; empty when
/// the line has none.
std::string FirstRef(std::string_view line);

/// The text's lines without empty or blank ones, trailing carriage returns removed; indentation
/// stays.
std::vector<std::string> NonEmptyLines(std::string_view text);

/// Looks patterns up in priority order: for each pattern, the first line that contains it
/// (case-insensitive substring) and carries a reference gives that reference. An earlier
/// pattern on a late line wins over a later pattern on an early line. Empty when none matches.
std::string FindElement(const std::vector<std::string>& patterns, std::string_view snapshot);

/// The "Next" button of LinkedIn's image editor: every line holding `button "Next"` and a
/// reference is scored by the 8 lines around it (+10 near `button "back"`, -4 near the post
/// composer, -3 near a "page N" marker); the best wins when its score is above 0, or when it is
/// the only candidate and scores 0 or more. Ties go to the later line. Empty when none qualifies.
std::string FindEditorNextButtonRef(std::string_view snapshot);

/// Label patterns of LinkedIn's post composer, by element role ("post_button", "post_textbox",
/// "post_submit", "add_media"), in priority order.
const std::map<std::string, std::vector<std::string>>& LinkedInPostElementPatterns();

}  // namespace vantelo::browser::core
