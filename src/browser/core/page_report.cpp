#include "browser/core/page_report.h"

#include <vector>

#include "base/unicode.h"
#include "browser/core/tabs.h"
#include "browser/core/text.h"

namespace vantelo::browser::core {

namespace {


// The sections of an output in order: heading title and body lines. Lines inside a fenced block
// (the snapshot's yaml) are never headings.
struct Section {
  std::string title;
  std::vector<std::string> lines;
};

std::vector<Section> Sections(std::string_view output) {
  std::vector<Section> sections;
  bool fenced = false;
  for (auto line : SplitLines(output)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.starts_with("```")) fenced = !fenced;
    if (!fenced && line.starts_with("### ")) {
      sections.push_back({base::TrimAsciiSpaceCopy(std::string_view(line).substr(4)), {}});
      continue;
    }
    if (!sections.empty()) sections.back().lines.push_back(std::move(line));
  }
  return sections;
}

const Section* Find(const std::vector<Section>& sections, std::string_view title) {
  for (const auto& s : sections) {
    if (s.title == title) return &s;
  }
  return nullptr;
}

std::string Body(const Section& s) {
  std::string body = JoinLines(s.lines);
  while (!body.empty() && (body.back() == '\n' || body.back() == ' ')) body.pop_back();
  return body;
}

// The value of a "- <key>: value" line of the page section.
std::string PageField(const Section& page, std::string_view key) {
  const std::string prefix = "- " + std::string(key) + ":";
  for (const auto& line : page.lines) {
    const std::string t = base::TrimAsciiSpaceCopy(line);
    if (t.starts_with(prefix)) return base::TrimAsciiSpaceCopy(std::string_view(t).substr(prefix.size()));
  }
  return "";
}

std::string TabListAnswer(const std::string& lines, const std::string& modal) {
  std::string text = "### Result\n" + lines + "\n";
  if (!modal.empty()) text += modal + "\n";
  return text;
}

}  // namespace

std::string OutputSection(std::string_view output, std::string_view title) {
  const auto sections = Sections(output);
  const Section* s = Find(sections, title);
  return s ? Body(*s) : "";
}

PageReport ReadPageReport(std::string_view action, std::string_view output, bool succeeded) {
  PageReport report;
  const auto sections = Sections(output);
  if (action == "tab-list") {
    report.known = succeeded || !sections.empty();
    if (report.known) {
      report.modal = std::string(output);
      report.tabs = std::string(output);
    }
    return report;
  }
  if (sections.empty()) return report;
  if (const Section* modal = Find(sections, "Modal state"); modal && !Body(*modal).empty()) {
    report.modal = "### Modal state\n" + Body(*modal);
  }
  // A failed run may have stopped before the tool looked at the page: only a pending dialog or
  // file chooser it reports is taken from it.
  report.known = succeeded || !report.modal.empty();
  if (!report.known) return report;
  if (action == "tab-select" || action == "tab-close" || action == "tab-new") {
    if (const Section* result = Find(sections, "Result"); result && !ParseTabsOutput(Body(*result)).empty()) {
      report.tabs = TabListAnswer(Body(*result), report.modal);
      return report;
    }
  }
  if (const Section* open = Find(sections, "Open tabs"); open && !Body(*open).empty()) {
    report.tabs = TabListAnswer(Body(*open), report.modal);
  } else if (const Section* page = Find(sections, "Page")) {
    // The tool lists the tabs only when there are several: a page without a list is the one tab.
    if (const std::string url = PageField(*page, "Page URL"); !url.empty()) {
      report.tabs = TabListAnswer("- 0: (current) [" + PageField(*page, "Page Title") + "](" + url + ")", report.modal);
    }
  }
  return report;
}

}  // namespace vantelo::browser::core
