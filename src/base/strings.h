#pragma once
// Text helpers with the exact semantics the program's messages and inputs rely on: the
// double-quoted form that "%q" gives in messages such as `invalid dotenv line: "KEY"`, terminal-safe
// text, padding and joining. The UTF-8 and case helpers they stand on are in base/unicode.h.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/unicode.h"

namespace vantelo::base {

/// Printable as the quoted form understands it: letters, marks, numbers, punctuation, symbols and
/// the ASCII blank. Other spaces, controls, format characters, private-use and non-characters are
/// not printable.
bool IsPrintRune(uint32_t r);

/// The double-quoted, escaped form of a text used in messages ("%q"): `"` and `\` escaped;
/// \a \b \f \n \r \t \v for those controls; other bytes below 0x20, 0x7F and bytes that are not
/// valid UTF-8 as \xNN; other non-printable code points as \uNNNN or \UNNNNNNNN; printable text,
/// Chinese included, as itself.
std::string QuoteGo(std::string_view s);

/// The text as a terminal may show it: C0 control characters other than tab and line feed, and
/// DEL, written as \u00XX escapes (ESC as "\u001b"), so text from a peer cannot move the cursor,
/// clear the screen or retitle the window; every other byte as it is.
std::string ShowControls(std::string_view s);

/// Outside text (a tool's output, page text, a service's reply) as a line on standard error may
/// carry it: C0 controls other than tab and line feed, and DEL, as \xNN (ESC as "\x1b"; a
/// carriage return right before a line feed stays, so CRLF line breaks are kept); the C1 controls
/// U+0080 to U+009F as \u0080 to \u009f; every byte that is not part of valid UTF-8 as \xNN,
/// since a terminal may take a lone 0x9B for a control sequence introducer. Valid UTF-8 text,
/// Chinese included, is kept as it is.
std::string TerminalSafe(std::string_view s);

/// Runs of white space (blank, tab, line feed, carriage return) folded to one blank, trimmed at
/// both ends: a text as a page shows it.
std::string FoldSpaces(std::string_view text);

/// Padded on the right with blanks to `width` code points; a longer text is given whole.
std::string PadRight(std::string_view s, size_t width);

/// The items with `sep` between them ("" for none).
std::string Join(const std::vector<std::string>& items, std::string_view sep);

}  // namespace vantelo::base
