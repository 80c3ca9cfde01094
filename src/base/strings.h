#pragma once
// Text helpers with the exact semantics the program's messages and inputs rely on: white space as
// Unicode defines it, and the double-quoted form that "%q" gives in messages such as
// `invalid dotenv line: "KEY"`.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vantelo::base {

/// Decodes one UTF-8 sequence at s[i] into *rune and gives its length; 0 when the bytes there are
/// not valid UTF-8 (overlong forms and surrogates included). i must be < s.size().
size_t DecodeRune(std::string_view s, size_t i, uint32_t* rune);

/// True when every byte sequence of `s` is valid UTF-8.
bool IsValidUtf8(std::string_view s);
/// `s` with every byte that does not start a valid UTF-8 sequence replaced by U+FFFD.
std::string ToValidUtf8(std::string_view s);

/// Unicode white space: \t \n \v \f \r, blank, U+0085, U+00A0 and the other White_Space code points.
bool IsSpaceRune(uint32_t r);

/// Printable as the quoted form understands it: letters, marks, numbers, punctuation, symbols and
/// the ASCII blank. Other spaces, controls, format characters, private-use and non-characters are
/// not printable.
bool IsPrintRune(uint32_t r);

/// Removes leading and trailing Unicode white space. Invalid UTF-8 is never trimmed.
std::string_view TrimSpace(std::string_view s);
std::string TrimSpaceCopy(std::string_view s);

/// Removes leading and trailing ASCII white space only (blank, \t \n \v \f \r); other bytes,
/// UTF-8 spaces included, are kept.
std::string_view TrimAsciiSpace(std::string_view s);
std::string TrimAsciiSpaceCopy(std::string_view s);
/// The text with the ASCII letters A-Z made lower case; every other byte as it is.
std::string ToLowerAscii(std::string_view s);

/// The double-quoted, escaped form of a text used in messages ("%q"): `"` and `\` escaped;
/// \a \b \f \n \r \t \v for those controls; other bytes below 0x20, 0x7F and bytes that are not
/// valid UTF-8 as \xNN; other non-printable code points as \uNNNN or \UNNNNNNNN; printable text,
/// Chinese included, as itself.
std::string QuoteGo(std::string_view s);

/// The text as a terminal may show it: C0 control characters other than tab and line feed, and
/// DEL, written as \u00XX escapes (ESC as "\u001b"), so text from a peer cannot move the cursor,
/// clear the screen or retitle the window; every other byte as it is.
std::string ShowControls(std::string_view s);

/// ASCII-only case-insensitive comparison.
bool EqualFoldAscii(std::string_view a, std::string_view b);

/// Case-insensitive comparison of whole texts under Unicode simple case folding, code point by
/// code point ("Sales" equals "SALES", "Ärger" equals "äRGER"). Invalid UTF-8 bytes compare as
/// themselves.
bool EqualFold(std::string_view a, std::string_view b);

/// Unicode lower and upper case of a code point (simple mappings); others unchanged.
uint32_t ToLowerRune(uint32_t r);
uint32_t ToUpperRune(uint32_t r);
/// The text with every code point lower-cased; invalid bytes kept.
std::string ToLowerUnicode(std::string_view s);
/// The text with its first code point upper-cased (one without an upper-case form stays).
std::string UpperFirstRune(std::string_view s);
/// Appends the UTF-8 form of a code point.
void AppendRune(std::string& out, uint32_t r);

/// Number of code points (an invalid byte counts as one).
size_t RuneCount(std::string_view s);
/// Padded on the right with blanks to `width` code points; a longer text is given whole.
std::string PadRight(std::string_view s, size_t width);

}  // namespace vantelo::base
