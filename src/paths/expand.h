#pragma once
// Expanding what users write in path settings: environment variables and a leading tilde.

#include <string>
#include <string_view>

#include "base/error.h"
#include "paths/paths.h"

namespace vantelo::paths {

/// Environment variables in a text, as a shell and as Windows write them: first every "$NAME"
/// (the longest run of ASCII letters, digits and underscores) and "${NAME}" (anything up to the
/// next closing brace) becomes the variable's value, unset giving the empty text; "$" followed by
/// one of * # $ @ ! ? - or a digit, bare or alone in braces, names a one-character variable; "${}"
/// and an opening brace never closed are dropped with the dollar sign; a dollar sign that starts
/// no name, or ends the text, stays. Then each "%NAME%" pair, scanned left to right, whose name is
/// non-empty and made only of letters, decimal digits (in Unicode's sense) and underscores becomes
/// the variable's value; any other pair is copied as it is, and a lone "%" stays. A closing
/// percent sign never opens the next pair.
std::string ExpandEnvVars(std::string_view text, const Environment& env = ProcessEnvironment());

/// What a tilde directly followed by a name ("~x") means.
enum class TildeName {
  kStays,      // left as it is: only "~", "~/..." and "~\..." name the home folder
  kBelowHome,  // the folder "x" below the home folder
};

/// A leading tilde to the home folder: "~" alone is the home folder, "~" with "/" or "\" and a
/// rest is the home folder joined with the rest, "~x" as `name_rule` says; the result is cleaned.
/// Any other path comes back unchanged, without asking for the home folder. UserHomeDir's error
/// unchanged.
base::Expected<std::string> ExpandTilde(std::string_view path, TildeName name_rule,
                                        const Environment& env = ProcessEnvironment());

}  // namespace vantelo::paths
