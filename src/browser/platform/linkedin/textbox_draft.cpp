/*
 * Scans an indented page snapshot for the first accepted box line, then looks for text on that
 * line and in the deeper lines below it.
 */
#include "browser/platform/linkedin/textbox_draft.h"

#include <string>
#include <vector>

#include "browser/core/text.h"

namespace vantelo::browser::platform::linkedin {

namespace {

size_t Indent(const std::string& line) {
  const size_t n = line.find_first_not_of(' ');
  return n == std::string::npos ? line.size() : n;
}

bool InlineText(const std::string& line) {
  // The last "]:" is used because a quoted name may contain one too: "[ref=e1]: hi" leaves "hi".
  const size_t colon = line.rfind("]:");
  return colon != std::string::npos && !core::TrimText(line.substr(colon + 2)).empty();
}

bool CarriesText(const std::string& line) {
  const std::string t = core::TrimText(line);
  if (t.rfind("- text:", 0) == 0) return !core::TrimText(t.substr(7)).empty();
  if (InlineText(t)) return true;
  const size_t open = t.find('"');
  return open != std::string::npos && t.find('"', open + 1) != std::string::npos;
}

}  // namespace

bool TextboxShowsDraft(std::string_view snapshot, const std::function<bool(std::string_view)>& is_box) {
  const std::vector<std::string> lines = core::SplitLines(snapshot);
  for (size_t i = 0; i < lines.size(); ++i) {
    if (!is_box(lines[i])) continue;
    // Only the inline value counts here; the box's own quoted name is a label, not a draft.
    if (InlineText(lines[i])) return true;
    const size_t box = Indent(lines[i]);
    for (size_t j = i + 1; j < lines.size(); ++j) {
      // Blank lines are skipped before the indent test, or one would end the subtree early.
      if (core::TrimText(lines[j]).empty()) continue;
      if (Indent(lines[j]) <= box) break;
      if (CarriesText(lines[j])) return true;
    }
    return false;
  }
  return false;
}

}  // namespace vantelo::browser::platform::linkedin
