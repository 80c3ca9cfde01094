/*
 * Reads what a text box in a snapshot holds and measures it against a reply. BoxAndItsText picks
 * the box and its text-bearing lines, ShownText joins them into one folded string, and the public
 * functions compare that string with the reply folded the same way. ReadTextboxAgainst runs these
 * tests in turn on one snapshot, calling `is_box` afresh each time, so the predicate must give the
 * same answer for the same line.
 */
#include "browser/platform/linkedin/page/textbox_draft.h"

#include <optional>
#include <string>
#include <vector>

#include "base/strings.h"
#include "base/unicode.h"
#include "browser/core/snapshot_value.h"
#include "browser/core/text.h"

namespace vantelo::browser::platform::linkedin {

namespace {

size_t Indent(const std::string& line) {
  const size_t n = line.find_first_not_of(' ');
  // A line of blanks alone has no first character, so its whole length counts as the indentation.
  return n == std::string::npos ? line.size() : n;
}

// An element's inline value as the text it stands for (core::SnapshotElementValue).
std::string InlineValue(const std::string& line) { return core::SnapshotElementValue(line); }
bool InlineText(const std::string& line) { return !base::TrimAsciiSpaceCopy(InlineValue(line)).empty(); }

bool IsTextLine(const std::string& trimmed) { return trimmed.rfind("- text:", 0) == 0; }

bool CarriesText(const std::string& line) {
  const std::string t = base::TrimAsciiSpaceCopy(line);
  if (IsTextLine(t)) return !base::TrimAsciiSpaceCopy(core::SnapshotLineValue(t)).empty();
  if (InlineText(t)) return true;
  // Two double quotes are enough to count as a quoted name, even with nothing between them.
  const size_t open = t.find('"');
  return open != std::string::npos && t.find('"', open + 1) != std::string::npos;
}

using core::FoldPageText;

// The first line `is_box` accepts, then the lines of its subtree that carry text; empty when no
// line is a box.
std::vector<std::string> BoxAndItsText(std::string_view snapshot, const std::function<bool(std::string_view)>& is_box) {
  const std::vector<std::string> lines = core::SplitLines(snapshot);
  for (size_t i = 0; i < lines.size(); ++i) {
    if (!is_box(lines[i])) continue;
    // Entry 0 is the box line itself, untrimmed and kept whether or not it has text. A non-empty
    // result therefore means a box was found, and a size above 1 means its subtree has text.
    std::vector<std::string> out = {lines[i]};
    const size_t box = Indent(lines[i]);
    for (size_t j = i + 1; j < lines.size(); ++j) {
      if (base::TrimAsciiSpaceCopy(lines[j]).empty()) continue;
      // With the box at indentation 4, lines at 6 belong to it and the next non-blank line at 4 or
      // less ends it.
      if (Indent(lines[j]) <= box) break;
      if (CarriesText(lines[j])) out.push_back(base::TrimAsciiSpaceCopy(lines[j]));
    }
    return out;
  }
  return {};
}

}  // namespace

bool TextboxShowsDraft(std::string_view snapshot, const std::function<bool(std::string_view)>& is_box) {
  const std::vector<std::string> box = BoxAndItsText(snapshot, is_box);
  // The box's own line counts through its inline value alone, so a quoted label such as the box's
  // name is not mistaken for a draft.
  return !box.empty() && (InlineText(box[0]) || box.size() > 1);
}

namespace {

// The text the box shows, spaces folded; none when it shows text in a form not read here (or no
// line is a box).
std::optional<std::string> ShownText(std::string_view snapshot, const std::function<bool(std::string_view)>& is_box) {
  const std::vector<std::string> box = BoxAndItsText(snapshot, is_box);
  if (box.empty()) return std::nullopt;
  std::string shown = InlineValue(box[0]);
  for (size_t i = 1; i < box.size(); ++i) {
    const std::string& t = box[i];
    if (IsTextLine(t)) {
      // Pieces are joined with a blank, and the final folding removes any surplus: "Hello" and
      // "world" on two lines become "Hello world".
      shown += " " + core::SnapshotLineValue(t);
    } else if (InlineText(t)) {
      shown += " " + InlineValue(t);
    } else {
      return std::nullopt;  // a quoted name: not read as typed text
    }
  }
  return FoldPageText(shown);
}

}  // namespace

bool TextboxShowsStartOf(std::string_view snapshot, const std::function<bool(std::string_view)>& is_box,
                         std::string_view reply) {
  const auto draft = ShownText(snapshot, is_box);
  const std::string whole = FoldPageText(reply);
  // For the reply "Good morning", a draft "Good mor" passes, while the full text fails the strict
  // length test and is left to TextboxShowsWhole.
  return draft && !draft->empty() && draft->size() < whole.size() && whole.compare(0, draft->size(), *draft) == 0;
}

bool TextboxShowsWhole(std::string_view snapshot, const std::function<bool(std::string_view)>& is_box,
                       std::string_view reply) {
  const auto draft = ShownText(snapshot, is_box);
  return draft && !draft->empty() && *draft == FoldPageText(reply);
}

TextboxHolds ReadTextboxAgainst(std::string_view snapshot, const std::function<bool(std::string_view)>& is_box,
                                std::string_view reply) {
  // The missing box has to be ruled out first, because TextboxShowsDraft is false both for no box
  // and for an empty one.
  if (BoxAndItsText(snapshot, is_box).empty()) return TextboxHolds::kNoBox;
  if (!TextboxShowsDraft(snapshot, is_box)) return TextboxHolds::kNothing;
  if (TextboxShowsStartOf(snapshot, is_box, reply)) return TextboxHolds::kStartOfReply;
  if (TextboxShowsWhole(snapshot, is_box, reply)) return TextboxHolds::kWholeReply;
  return TextboxHolds::kOtherText;
}

}  // namespace vantelo::browser::platform::linkedin
