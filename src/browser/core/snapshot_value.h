#pragma once
// Reading the texts of the tool's snapshot lines the way the tool writes them. A snapshot line is
// YAML: "- key" or "- key: value", the key being the role, the accessible name as a JSON string
// ("button \"Reply to Ana\" [ref=e5]") and the attributes. Every text (a name, an inline value, a
// "- text:" line) has its white space folded by the page reader first; then a value that YAML
// would read otherwise (one holding ": " or " #", one that starts with "-", "[", "#", a quote and
// the like, one that ends with ":", a number, "yes"/"no"/"null"...) is written double-quoted with
// \" \\ \b \f \n \r \t and \xNN escapes, and a key that needs it is written single-quoted with its
// own quotes doubled. Our words are compared with page text only through these readers and the
// one fold below, applied to both sides.

#include <string>
#include <string_view>

namespace vantelo::browser::core {

/// A text as the page reader of the tool shows it: U+200B and U+00AD dropped, every run of white
/// space (ECMAScript's: \t \n \v \f \r, blank, U+00A0, U+1680, U+2000-U+200A, U+2028, U+2029,
/// U+202F, U+205F, U+3000, U+FEFF) folded to one blank, none at either end. Bytes that are not
/// UTF-8 are kept as they are. The one fold for page text and for our words compared with it.
std::string FoldPageText(std::string_view text);

/// The text a YAML scalar of the snapshot stands for: a double-quoted one with its escapes undone
/// (YAML's set, JSON's \uXXXX pairs included; an escape not known is kept as it is), a
/// single-quoted one with its doubled quotes made single, a plain one as it is. Blanks around the
/// scalar are dropped. A quoted text whose closing quote is missing, or that goes on after it, is
/// not the tool's form and is given back trimmed and unchanged.
std::string DecodeSnapshotValue(std::string_view scalar);

/// The first double-quoted string of a snapshot line (a node's accessible name), its escapes
/// undone; a key written single-quoted is read through its quoting first. Empty names are passed
/// over; empty when the line has none.
std::string SnapshotLineName(std::string_view line);

/// The inline value of a node line ("- role \"name\" [ref=e5]: value", "- text: value"): what
/// follows the colon that ends the key, decoded (DecodeSnapshotValue). The key's end is found the
/// way YAML finds it: after a single-quoted key, or at the first ": " (or final ":") of a plain
/// key outside its double-quoted name. Empty when the line has no inline value.
std::string SnapshotLineValue(std::string_view line);

/// SnapshotLineValue of an element's line, one whose key ends in an attribute ("[ref=e5]:
/// value"); empty for any other line ("- text:", "- /url:" and the like).
std::string SnapshotElementValue(std::string_view line);

}  // namespace vantelo::browser::core
