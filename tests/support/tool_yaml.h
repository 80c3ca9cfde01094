#pragma once
// Page text as the pinned playwright-cli (0.1.22, playwright-core 1.64) prints it in a snapshot,
// for the stand-ins that print snapshot lines of their own (the simulation's site, pages made from
// recorded ones with other words in them). The rules, as the tool's bundled code has them and the
// real-browser test of tests/browser/core/snapshot_value_chromium_test.cpp checks them against
// the tool:
//   - every text (a text node run, a box's value, an accessible name) loses U+200B and U+00AD,
//     has each run of ECMAScript white space folded to one blank and none at either end;
//   - a value (after "key: ", a "- text:" line, a "/url:") that YAML would read otherwise is
//     double-quoted, with \\ \" \b \f \n \r \t and \xNN for the other controls U+0000-U+001F and
//     U+007F-U+009F; it needs the quotes when empty, at a blank at either end, with such a control,
//     a leading "-" or "[" or one of & * ] , ? ! > | @ " ' # %, a ":" before a blank or at the end,
//     a blank before "#", a "{", "}" or "`", a line break, a number as ECMAScript's Number()
//     reads one, or y/n/yes/no/true/false/on/off/null in any case;
//   - a name goes into the key as JSON (JSON.stringify), and names longer than 900 UTF-16 units
//     are left out; a key that needs quotes by the same test is single-quoted, its own single
//     quotes doubled.

#include <string>
#include <string_view>

namespace vantelo::testing {

/// A text as the page reader shows it (white space folded, U+200B and U+00AD dropped).
std::string ToolShownText(std::string_view raw);

/// A value as the tool prints it after "key: " (folded first).
std::string ToolYamlValue(std::string_view raw);

/// The key of an element's line: the role, the name as JSON (folded; none when empty or longer
/// than 900 UTF-16 units), then `attributes` as given (" [ref=e5]" and the like), quoted as a
/// whole where YAML needs it.
std::string ToolYamlKey(std::string_view role, std::string_view name, std::string_view attributes);

/// One element line: indentation of `depth` levels, "- ", the key, and ": value" when `value` is
/// not empty once folded.
std::string ToolYamlLine(int depth, std::string_view role, std::string_view name, std::string_view attributes,
                         std::string_view value);

}  // namespace vantelo::testing
