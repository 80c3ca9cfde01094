/*
 * Judges a failed run by its printed text: whether its last click attempt was left standing, and
 * whether the tool had no open session.
 */
#include "browser/core/outcome.h"

#include <array>
#include <string>

#include "base/unicode.h"

namespace vantelo::browser::core {

bool ToolPerformedClick(const Result& result) {
  for (const std::string* text : {&result.Stdout, &result.Stderr}) {
    // The last press decides: with "performing", "retrying", "performing" in that order, the retry
    // lies before it and the answer is true.
    const size_t pressed = text->rfind("performing click action");
    if (pressed == std::string::npos) continue;
    if (text->find("retrying click action", pressed) == std::string::npos) return true;
  }
  return false;
}

bool ToolSessionNotOpen(const Result& result, const base::Err& err) {
  if (!err || result.TimedOut) return false;
  // Keep these in lower case: the text is lowered before the search, so a capital here would not
  // match.
  static constexpr std::array<const char*, 3> kWords = {"is not open", "run open first",
                                                        "unsupported command: tab-list"};
  for (const std::string* text : {&result.Stderr, &result.Stdout}) {
    const std::string lower = base::ToLowerAscii(*text);
    for (const char* words : kWords) {
      if (lower.find(words) != std::string::npos) return true;
    }
  }
  return false;
}

}  // namespace vantelo::browser::core
