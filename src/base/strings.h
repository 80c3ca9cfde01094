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

/// Padded on the right with blanks to `width` code points; a longer text is given whole.
std::string PadRight(std::string_view s, size_t width);

/// The items with `sep` between them ("" for none).
std::string Join(const std::vector<std::string>& items, std::string_view sep);

}  // namespace vantelo::base
