#pragma once
// What one output of the tool says about the browser besides its own answer. After most actions
// the tool prints the tabs ("### Open tabs" when there are several; "### Result" for the tab
// actions), the current page ("### Page" with "- Page URL:" and "- Page Title:") and a pending
// dialog or file chooser ("### Modal state"); a question those sections answer need not be asked
// again with "tab-list".

#include <string>
#include <string_view>

namespace vantelo::browser::core {

/// The body of the section under the heading "### <title>" (up to the next "### " heading, lines
/// unchanged); empty when the output has no such section.
std::string OutputSection(std::string_view output, std::string_view title);

struct PageReport {
  /// The output tells the state of the page: it came from the tool's browser side (it carries a
  /// "### " heading, or is the answer of a "tab-list" that succeeded) and the run succeeded or
  /// reports a pending dialog or file chooser. Other outputs (a start failure, a session that is
  /// not open, a run cut off, an error of the action itself) say nothing of the page.
  bool known = false;
  /// What the dialog and file-chooser tests read: a "tab-list" answer whole, else the
  /// "### Modal state" section with its heading; empty when nothing is pending.
  std::string modal;
  /// The tabs as a tab-list answer ("### Result" and one "- N: [title](address)" line per tab,
  /// then `modal`); empty when the output does not show them.
  std::string tabs;
};

/// Reads the output of one run of `action` (`succeeded`: the run reported no error). A "tab-list"
/// answer is taken whole; the tab actions ("tab-select", "tab-close", "tab-new") give their
/// "### Result" list; any other output gives its "### Open tabs" list, or, when it shows the page
/// but no tab list, the one tab it is on.
PageReport ReadPageReport(std::string_view action, std::string_view output, bool succeeded);

}  // namespace vantelo::browser::core
