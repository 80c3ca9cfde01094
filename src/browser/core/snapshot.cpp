#include "browser/core/snapshot.h"

#include <re2/re2.h>

#include <algorithm>

#include "base/unicode.h"
#include "browser/core/text.h"

namespace vantelo::browser::core {

namespace {

const RE2& RefPattern() {
  static const RE2 re(R"(\[ref=([a-zA-Z0-9]+)\])");
  return re;
}

[[maybe_unused]] const bool kPatternsBuilt = (RefPattern(), LinkedInPostElementPatterns(), true);

bool IsNodeLine(std::string_view line) {
  size_t i = 0;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  return line.substr(i, 2) == "- ";
}

}  // namespace

const std::vector<std::string>& SnapshotSkipPatterns() {
  static const std::vector<std::string> list = {
      "doctor warnings", "[plugins]", "grouppolicy", "allowfrom", "feishu", "registered",
      "\u25C7",          "\u2502",    "\u251C",      "\u256E",    "\u256F",
  };
  return list;
}

std::string FilterSnapshotOutput(std::string_view output) {
  if (output.empty()) return "";
  std::vector<std::string> kept;
  for (auto& line : SplitLines(output)) {
    if (!IsNodeLine(line)) {
      if (line.find("\x1b[") != std::string::npos) continue;
      const std::string lower = base::ToLowerUnicode(line);
      bool noise = false;
      for (const auto& marker : SnapshotSkipPatterns()) {
        if (lower.find(marker) != std::string::npos) {
          noise = true;
          break;
        }
      }
      if (noise) continue;
    }
    kept.push_back(std::move(line));
  }
  return JoinLines(kept);
}

std::string FirstRef(std::string_view line) {
  std::string ref;
  if (RE2::PartialMatch(line, RefPattern(), &ref)) return ref;
  return "";
}

std::vector<std::string> NonEmptyLines(std::string_view text) {
  std::vector<std::string> out;
  for (auto& line : SplitLines(text)) {
    if (base::TrimAsciiSpaceCopy(line).empty()) continue;
    while (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(std::move(line));
  }
  return out;
}

std::string FindElement(const std::vector<std::string>& patterns, std::string_view snapshot) {
  const std::vector<std::string> lines = SplitLines(snapshot);
  std::vector<std::string> lowered;
  lowered.reserve(lines.size());
  for (const auto& l : lines) lowered.push_back(base::ToLowerUnicode(l));
  for (const auto& pattern : patterns) {
    const std::string p = base::ToLowerUnicode(pattern);
    for (size_t i = 0; i < lines.size(); ++i) {
      if (lowered[i].find(p) == std::string::npos) continue;
      std::string ref = FirstRef(lines[i]);
      if (!ref.empty()) return ref;
    }
  }
  return "";
}

std::string FindEditorNextButtonRef(std::string_view snapshot) {
  struct Candidate {
    int score;
    int index;
    std::string ref;
  };
  const std::vector<std::string> lines = SplitLines(snapshot);
  std::vector<Candidate> candidates;
  const int n = static_cast<int>(lines.size());
  for (int i = 0; i < n; ++i) {
    const std::string& line = lines[i];
    if (line.find("button \"Next\"") == std::string::npos || line.find("[ref=") == std::string::npos) continue;
    std::string ref = FirstRef(line);
    if (ref.empty()) continue;
    std::vector<std::string> window(lines.begin() + std::max(0, i - 8), lines.begin() + std::min(n, i + 9));
    const std::string text = base::ToLowerUnicode(JoinLines(window));
    int score = 0;
    if (text.find("button \"back\"") != std::string::npos) score += 10;
    if (text.find("start a post") != std::string::npos || text.find("/preload/sharebox/") != std::string::npos) {
      score -= 4;
    }
    if (text.find("page 1") != std::string::npos || text.find("page 2") != std::string::npos ||
        text.find("page 3") != std::string::npos) {
      score -= 3;
    }
    candidates.push_back({score, i, std::move(ref)});
  }
  if (candidates.empty()) return "";
  std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    if (a.score != b.score) return a.score > b.score;
    return a.index > b.index;
  });
  const Candidate& best = candidates.front();
  if (best.score > 0 || (candidates.size() == 1 && best.score >= 0)) return best.ref;
  return "";
}

const std::map<std::string, std::vector<std::string>>& LinkedInPostElementPatterns() {
  static const std::map<std::string, std::vector<std::string>> table = {
      {"post_button", {"button \"Start a post\"", "Start a post"}},
      {"post_textbox", {"textbox \"Text editor for creating content\"", "Text editor for creating content"}},
      {"post_submit", {"button \"Post\"", "\"Post\""}},
      {"add_media",
       {"button \"Add media\"", "Add media", "button \"Add a photo\"", "Add a photo", "button \"Add Photo\"",
        "Add Photo"}},
  };
  return table;
}

}  // namespace vantelo::browser::core
