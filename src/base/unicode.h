#pragma once
// UTF-8 and Unicode text helpers over utf8proc: decoding and walking code points, counting them,
// simple case mapping, comparison without regard to case and white-space trimming. Nothing here
// consults the process locale, so the answers are the same on every machine.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace vantelo::base {

/// One step of a walk over UTF-8 text: a code point and the bytes it took, or a byte that does
/// not start a valid sequence (then `valid` is false, `value` is that byte and `size` is 1).
struct Rune {
  uint32_t value = 0;
  size_t size = 1;
  bool valid = true;
};

/// The code point at s[i]; overlong forms, surrogates, stray continuation bytes and cut-off
/// sequences give an invalid one-byte step. i must be < s.size().
Rune RuneAt(std::string_view s, size_t i);

/// Decodes one UTF-8 sequence at s[i] into *rune and gives its length; 0 when the bytes there are
/// not valid UTF-8 (as RuneAt). i must be < s.size().
size_t DecodeRune(std::string_view s, size_t i, uint32_t* rune);

/// Calls f(const Rune&) for each step of `s`, in order.
template <typename F>
void ForEachRune(std::string_view s, F&& f) {
  for (size_t i = 0; i < s.size();) {
    const Rune r = RuneAt(s, i);
    f(r);
    i += r.size;
  }
}

/// Number of code points; an invalid byte counts as one.
size_t RuneCount(std::string_view s);

/// The first `n` code points of `s` (an invalid byte counts as one); all of it when shorter.
std::string_view FirstRunes(std::string_view s, size_t n);

/// The pieces of `s` as UTF-8's byte pattern groups them, without its value rules: a lead byte
/// 110xxxxx, 1110xxxx or 11110xxx with the one to three continuation bytes it announces is one
/// piece (overlong forms and surrogates included); every other byte is a piece of its own.
std::vector<std::string_view> SplitSequences(std::string_view s);

/// True when every byte sequence of `s` is valid UTF-8.
bool IsValidUtf8(std::string_view s);
/// Refuses a value given for text that goes on to a page (a flag's reply or post text) when it is
/// not valid UTF-8: "<name> is not valid UTF-8". Nothing when it is.
Err RefuseInvalidUtf8(std::string_view name, std::string_view value);
/// `s` with every byte that does not start a valid UTF-8 sequence replaced by U+FFFD.
std::string ToValidUtf8(std::string_view s);
/// Appends the UTF-8 form of a code point.
void AppendRune(std::string& out, uint32_t r);

/// A letter (general category L) or a decimal digit (Nd) in the Unicode sense.
bool IsLetterOrDecimalDigit(uint32_t r);

/// Unicode white space: \t \n \v \f \r, blank, U+0085, U+00A0 and the other White_Space code points.
bool IsSpaceRune(uint32_t r);

/// Whether `s` shows nothing: every code point is white space (IsSpaceRune), a separator (general
/// category Z), a control or format character (Cc, Cf: zero-width space, joiners, bidi marks, BOM)
/// or default-ignorable (fillers, variation selectors). True for an empty text; false where any
/// byte is not valid UTF-8.
bool IsBlankText(std::string_view s);

/// Runs of the code points `is_space` accepts folded to one blank, trimmed at both ends; bytes that
/// are not UTF-8 are kept as they are.
std::string FoldSpaceRuns(std::string_view s, bool (*is_space)(uint32_t));
/// Removes leading and trailing Unicode white space. Invalid UTF-8 is never trimmed.
std::string_view TrimSpace(std::string_view s);
std::string TrimSpaceCopy(std::string_view s);
/// Removes leading and trailing ASCII white space only (blank, \t \n \v \f \r); other bytes,
/// UTF-8 spaces included, are kept.
std::string_view TrimAsciiSpace(std::string_view s);
std::string TrimAsciiSpaceCopy(std::string_view s);
/// Removes leading and trailing bytes that are among `bytes` (an ASCII set such as a grammar's
/// own white space).
std::string_view TrimBytes(std::string_view s, std::string_view bytes);

/// Unicode simple lower and upper case of a code point; one without such a mapping is unchanged.
uint32_t ToLowerRune(uint32_t r);
uint32_t ToUpperRune(uint32_t r);
/// The text with every code point lower-cased (simple mapping); invalid bytes kept.
std::string ToLowerUnicode(std::string_view s);
/// The text with its first code point upper-cased (one without an upper-case form stays).
std::string UpperFirstRune(std::string_view s);
/// The text with the ASCII letters A-Z made lower case; every other byte as it is.
std::string ToLowerAscii(std::string_view s);

/// Case-insensitive comparison of whole texts under simple case mapping, code point by code point
/// ("Sales" equals "SALES", "Ärger" equals "äRGER"). Invalid UTF-8 bytes compare as themselves.
bool EqualFold(std::string_view a, std::string_view b);
/// ASCII-only case-insensitive comparison.
bool EqualFoldAscii(std::string_view a, std::string_view b);
/// Whether `text` contains `needle` without regard to case (both lower-cased as ToLowerUnicode does).
bool ContainsFold(std::string_view text, std::string_view needle);

}  // namespace vantelo::base
