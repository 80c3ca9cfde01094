/*
 * Reads page snapshots, treated as indented text with an element per line, and prepares post text
 * for typing and for finding it again. Label lists chosen by key go to FindRef, which tests lines
 * with LineMatchesAny, takes references with ExtractRef and can climb to an enclosing button or
 * link. Post text is normalised for typing and cut into fingerprints for searching. The labels,
 * patterns and site root are built once and shared read-only.
 */
#include "browser/platform/facebook/vocabulary.h"

#include <cstdio>
#include <filesystem>

#include "base/clock.h"
#include "base/fileio.h"
#include "base/strings.h"
#include "base/time.h"
#include "browser/core/hosts.h"
#include "browser/core/text.h"

namespace vantelo::browser::platform::facebook {

namespace {

// Every occurrence of `from`, left to right, becomes `to`; what was put in is not searched again.
void ReplaceAll(std::string& s, std::string_view from, std::string_view to) {
  // An empty pattern would be found at every position without moving pos forward, so the loop
  // would not end.
  if (from.empty()) return;
  std::string out;
  out.reserve(s.size());
  size_t pos = 0;
  for (size_t hit; (hit = s.find(from, pos)) != std::string::npos; pos = hit + from.size()) {
    out.append(s, pos, hit - pos);
    out.append(to);
  }
  out.append(s, pos, std::string::npos);
  s = std::move(out);
}

// Words split at Unicode white space.
std::vector<std::string> Fields(std::string_view s) {
  std::vector<std::string> words;
  std::string cur;
  size_t i = 0;
  while (i < s.size()) {
    uint32_t r = 0;
    size_t n = base::DecodeRune(s, i, &r);
    if (n == 0) {
      cur.push_back(s[i]);
      ++i;
      continue;
    }
    if (base::IsSpaceRune(r)) {
      if (!cur.empty()) words.push_back(std::move(cur));
      cur.clear();
    } else {
      cur.append(s.substr(i, n));
    }
    i += n;
  }
  if (!cur.empty()) words.push_back(std::move(cur));
  return words;
}

// Builds the three function-local statics along with this file's globals instead of on first use.
// As each lives inside its function, a call from another file's initialiser also finds it built.
[[maybe_unused]] const bool kBuiltAtStart = (Labels(), FacebookPatterns(), SiteRoot(), true);

}  // namespace

const std::string& SiteRoot() {
  static const std::string root = std::string("https://") + core::kFacebookWebHost;
  return root;
}
std::string HomePageURL() { return SiteRoot() + "/"; }
std::string ProfilePageURL() { return SiteRoot() + "/profile.php"; }
std::string MessagesPageURL() { return SiteRoot() + "/messages"; }

// LineMatchesAny finds these anywhere in a line and ignores case, so a short entry such as "photo"
// also hits longer names, while one with role and quotes, such as button "Reply", needs the whole
// name. FindRef follows the order of lines on the page, not the order within a list.
const std::map<std::string, std::vector<std::string>>& Labels() {
  static const std::map<std::string, std::vector<std::string>> labels = {
      {"create_post",
       {"What's on your mind", "on your mind", "What's on your mind?", "分享你的新鲜事", "分享你的新鮮事", "创建帖子",
        "創建帖子", "新鲜事", "新鮮事"}},
      {"photo_video",
       {"photo/video", "Photo/video", "Photo/Video", "照片/视频", "相片/影片", "photo", "Photo", "图片", "圖片",
        "添加照片", "添加相片"}},
      {"reply_button",
       {"button \"Reply\"", "button \"reply\"", "button \"回复\"", "button \"回覆\"", "\"Reply\"", "\"回复\"",
        "\"回覆\""}},
      {"submit_button",
       {"button \"Comment\"", "button \"comment\"", "button \"评论\"", "button \"評論\"", "\"Comment\"", "\"评论\"",
        "\"評論\""}},
      {"reply_textbox", {"reply as", "以", "的身份回复", "的身份回覆"}},
      {"main_comment_box", {"comment as", "的身份评论", "的身份評論"}},
      {"success_alert",
       {"Your comment has been submitted", "你的评论已提交", "你的評論已提交", "comment has been submitted"}},
      {"message_textbox", {"textbox \"发消息\"", "textbox \"Message\"", "textbox \"發送訊息\""}},
      {"sent_indicator", {"你:", "You:"}},
  };
  return labels;
}

// An unknown key gives an empty list, for which FindRef returns an empty reference, so a misspelt
// key looks like a control missing from the page.
const std::vector<std::string>& LabelsFor(const std::string& key) {
  static const std::vector<std::string> none;
  auto it = Labels().find(key);
  return it == Labels().end() ? none : it->second;
}

const Patterns& FacebookPatterns() {
  static const Patterns patterns;
  return patterns;
}

std::vector<std::string> SnapshotLines(std::string_view snapshot) { return core::SplitLines(snapshot); }

int LeadingSpaces(std::string_view line) {
  int n = 0;
  while (static_cast<size_t>(n) < line.size() && line[n] == ' ') ++n;
  return n;
}

bool IsBlankLine(std::string_view line) { return base::TrimSpace(line).empty(); }

bool LineMatchesAny(std::string_view line, const std::vector<std::string>& labels) {
  const std::string lower = base::ToLowerUnicode(line);
  for (const auto& label : labels) {
    if (lower.find(base::ToLowerUnicode(label)) != std::string::npos) return true;
  }
  return false;
}

std::string ExtractRef(std::string_view line) {
  std::string ref;
  if (!RE2::PartialMatch(line, FacebookPatterns().ref, &ref)) return "";
  return base::TrimSpaceCopy(ref);
}

std::string ExtractQuoted(std::string_view line) {
  std::string quoted;
  if (!RE2::PartialMatch(line, FacebookPatterns().quoted, &quoted)) return "";
  return base::TrimSpaceCopy(quoted);
}

bool IsLikelyClickableLine(std::string_view line) {
  const std::string lower = base::ToLowerUnicode(line);
  return lower.find("- button") != std::string::npos || lower.find("- link") != std::string::npos;
}

std::string FindTextbox(std::string_view snapshot) {
  for (const auto& line : SnapshotLines(snapshot)) {
    if (base::ToLowerUnicode(line).find("textbox") == std::string::npos) continue;
    if (line.find("[ref=") == std::string::npos) continue;
    if (std::string ref = ExtractRef(line); !ref.empty()) return ref;
  }
  return "";
}

std::vector<std::string> FindAllLinesWithPattern(const std::vector<std::string>& labels, std::string_view snapshot) {
  std::vector<std::string> out;
  for (const auto& line : SnapshotLines(snapshot)) {
    if (LineMatchesAny(line, labels)) out.push_back(base::TrimSpaceCopy(line));
  }
  return out;
}

// Climbs to enclosing elements by indentation; each parent passed lowers the limit, so siblings
// are skipped. From a label at indent 6, a line at 6 is passed over, an unclickable one at 4 sets
// the limit to 4, and a button at 2 gives its reference. The climb covers 8 lines, blank ones
// included.
std::string FindNearestParentClickableRef(const std::vector<std::string>& lines, int index) {
  if (index <= 0 || static_cast<size_t>(index) >= lines.size()) return "";
  int indent = LeadingSpaces(lines[index]);
  for (int i = index - 1; i >= 0 && index - i <= 8; --i) {
    const std::string& line = lines[i];
    if (IsBlankLine(line)) continue;
    const int level = LeadingSpaces(line);
    if (level >= indent) continue;
    if (IsLikelyClickableLine(line)) {
      if (std::string ref = ExtractRef(line); !ref.empty()) return ref;
    }
    indent = level;
  }
  return "";
}

// Three choices in falling order: a labelled line that is clickable and has a reference, a
// clickable parent of a labelled line, and last the first labelled line with a reference that is
// not clickable.
std::string FindRef(const std::vector<std::string>& labels, std::string_view snapshot) {
  if (labels.empty()) return "";
  const std::vector<std::string> lines = SnapshotLines(snapshot);
  std::string fallback;
  for (const auto& line : lines) {
    if (!LineMatchesAny(line, labels)) continue;
    std::string ref = ExtractRef(line);
    if (ref.empty()) continue;
    if (IsLikelyClickableLine(line)) return ref;
    if (fallback.empty()) fallback = ref;
  }
  for (size_t i = 0; i < lines.size(); ++i) {
    if (!LineMatchesAny(lines[i], labels)) continue;
    if (std::string ref = FindNearestParentClickableRef(lines, static_cast<int>(i)); !ref.empty()) return ref;
  }
  return fallback;
}

// The # must open the last word and have something after it: "news #tag" qualifies, "news#tag" and
// "news #" do not.
bool EndsWithHashtagToken(std::string_view text) {
  const std::vector<std::string> words = Fields(text);
  if (words.empty()) return false;
  const std::string& last = words.back();
  return last.size() > 1 && last[0] == '#';
}

// Besides real line breaks, this turns the written forms \n, \r and \t into the characters they
// name. The pairs go first: replacing a lone \r before \r\n would make two line breaks out of one.
std::string NormalizeFacebookPostText(std::string_view text) {
  std::string s(text);
  ReplaceAll(s, "\r\n", "\n");
  ReplaceAll(s, "\r", "\n");
  ReplaceAll(s, "\\r\\n", "\n");
  ReplaceAll(s, "\\n", "\n");
  ReplaceAll(s, "\\r", "\n");
  ReplaceAll(s, "\\t", "\t");
  if (EndsWithHashtagToken(s) && s.back() != ' ') s.push_back(' ');
  return s;
}

// Cuts the text joined into one line, then its separate lines, at 48 and at 28 characters and
// skips duplicates. A single line of 60 gives two entries; "Hello" and "World" on two lines give
// three. The count is checked after both cuts of a line, so five are possible.
std::vector<std::string> BuildFacebookPostTextFingerprints(std::string_view text) {
  std::string s(text);
  ReplaceAll(s, "\r\n", "\n");
  ReplaceAll(s, "\r", "\n");
  std::vector<std::string> out;
  auto offer = [&out](std::string_view candidate, size_t limit) {
    const std::string trimmed = base::TrimSpaceCopy(candidate);
    if (trimmed.empty()) return;
    std::string cut(base::FirstRunes(trimmed, limit));
    for (const auto& have : out) {
      if (have == cut) return;
    }
    out.push_back(std::move(cut));
  };
  std::string whole = s;
  ReplaceAll(whole, "\n", " ");
  offer(whole, 48);
  offer(whole, 28);
  for (const auto& line : core::SplitLines(s)) {
    offer(line, 48);
    offer(line, 28);
    if (out.size() >= 4) break;
  }
  return out;
}

// Returns either the path or a text starting with "failed to save", so a caller can put the result
// in its own error message and a failed save does not hide that error.
std::string SaveDebugSnapshotAt(std::string_view snapshot, const std::string& reason, const std::string& dir,
                                std::chrono::system_clock::time_point when) {
  std::string folder = dir;
  if (base::TrimSpace(folder).empty()) {
    std::error_code ec;
    folder = std::filesystem::temp_directory_path(ec).string();
    if (ec) return "failed to save: " + ec.message();
  }
  // Whole seconds shifted by the local offset put local time in the name. Two saves with the same
  // reason and folder within one second get the same path.
  const int64_t t = std::chrono::floor<std::chrono::seconds>(when).time_since_epoch().count();
  const base::CivilTime c = base::CivilFromWall(t + base::TimeZone::Local().OffsetAt(t));
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%04d%02d%02d_%02d%02d%02d", c.day.year, c.day.month, c.day.day, c.hour, c.minute,
                c.second);
  const std::string path =
      (std::filesystem::path(folder) / ("facebook_debug_" + reason + "_" + stamp + ".txt")).string();
  base::AtomicWriteOptions opts;
  opts.mode = 0600;
  opts.sync = false;
  if (auto err = base::WriteFileAtomic(path, snapshot, opts)) return "failed to save: " + err->message();
  return path;
}

std::string SaveDebugSnapshot(std::string_view snapshot, const std::string& reason, const std::string& dir) {
  return SaveDebugSnapshotAt(snapshot, reason, dir, base::SystemClock().now());
}

}  // namespace vantelo::browser::platform::facebook
