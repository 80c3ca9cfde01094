#pragma once
// Whether a text box on the page still holds something typed: what an act that finds an earlier,
// unfinished attempt must know before it types again.

#include <functional>
#include <string_view>

namespace vantelo::browser::platform::linkedin {

/// Whether the first snapshot line that `is_box` accepts, a text box, shows any text: an inline
/// value after its last "]:", or a line of its subtree (the deeper-indented lines below it) that
/// carries text ("- text: ...", a node's inline text, a quoted name). An empty paragraph inside
/// the box is no text. False when no line is a box.
bool TextboxShowsDraft(std::string_view snapshot, const std::function<bool(std::string_view)>& is_box);

/// Whether the box `is_box` accepts holds the start of `reply` and no more: the text it shows
/// (its inline value and the inline values and "- text:" lines of its subtree, read the way the
/// tool writes them and folded as the page shows text, core::FoldPageText, as `reply` is) is a non-empty part
/// of `reply` from its first character, shorter than the whole. Such a draft is what a typing cut
/// off half-way leaves; a send empties the box. False when the box shows anything else, or text
/// in a form not read here.
bool TextboxShowsStartOf(std::string_view snapshot, const std::function<bool(std::string_view)>& is_box,
                         std::string_view reply);

/// Whether the box `is_box` accepts holds `reply` whole and nothing else, read as
/// TextboxShowsStartOf reads it: what a typing that ran to its end leaves where nothing sent it.
bool TextboxShowsWhole(std::string_view snapshot, const std::function<bool(std::string_view)>& is_box,
                       std::string_view reply);

/// What the first box `is_box` accepts holds, measured against `reply`.
enum class TextboxHolds {
  kNoBox,         // no line is a box
  kNothing,       // no text (TextboxShowsDraft is false)
  kStartOfReply,  // TextboxShowsStartOf
  kWholeReply,    // TextboxShowsWhole
  kOtherText,     // anything else, text in a form not read here included
};
TextboxHolds ReadTextboxAgainst(std::string_view snapshot, const std::function<bool(std::string_view)>& is_box,
                                std::string_view reply);

}  // namespace vantelo::browser::platform::linkedin
