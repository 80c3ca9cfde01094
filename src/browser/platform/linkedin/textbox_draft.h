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

}  // namespace vantelo::browser::platform::linkedin
