#include "browser/platform/linkedin/comments/comment_reply_checks.h"

#include <re2/re2.h>

#include <functional>
#include <string>
#include <vector>

#include "base/unicode.h"
#include "browser/core/snapshot_value.h"
#include "browser/core/text.h"
#include "browser/platform/linkedin/comments/comment_context.h"
#include "browser/platform/linkedin/page/snapshot_text.h"
#include "browser/platform/linkedin/publishing/post_url.h"  // LinkedInSiteRoot

namespace vantelo::browser::platform::linkedin {

using base::Json;

namespace {

bool Contains(std::string_view s, std::string_view p) { return s.find(p) != std::string_view::npos; }

int Indent(std::string_view line) {
  int n = 0;
  while (static_cast<size_t>(n) < line.size() && line[static_cast<size_t>(n)] == ' ') ++n;
  return n;
}

const Json* Member(const Json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

std::vector<std::string> TextLines(const Json* value) {
  std::vector<std::string> out;
  if (value == nullptr || !value->is_array()) return out;
  for (const auto& v : *value) {
    if (v.is_string()) out.push_back(v.get<std::string>());
  }
  return out;
}

bool StartsArticle(std::string_view line) { return base::TrimAsciiSpaceCopy(line).rfind("- article ", 0) == 0; }

// What the header of one reply says about who wrote it: the names it gives its author (its first
// name element, its first link to a member's profile ahead of any name element, and the names in
// its own "Reply to …'s comment" and "Open options for …'s comment" buttons) and whether it
// carries LinkedIn's "Author" badge. Read from `begin` while lines are deeper than `indent` (any
// depth when negative), up to a reply nested in it; the reply's text (a paragraph and what it
// holds, such as a tag naming someone) is passed over.
struct ReplyHeader {
  std::string author;
  std::string profile_link;
  std::vector<std::string> button_names;
  bool badge = false;
};


// Whether a link target is a member's profile page ("/in/<id>", on LinkedIn or as a path).
bool IsProfileTarget(std::string_view raw) {
  const std::string trimmed = base::TrimAsciiSpaceCopy(raw);
  std::string_view target = trimmed;
  const std::string root = LinkedInSiteRoot();
  if (target.starts_with(root + "/")) target.remove_prefix(root.size());
  return target.starts_with("/in/") && target.size() > 4;
}

// The name of a profile link: the link's own label, when one of its lines below it (deeper than
// the link) is a "/url:" to a member's profile; else empty.
std::string ProfileLinkName(const std::vector<std::string>& lines, size_t at) {
  const std::string name = ExtractCommentQuotedText(lines[at]);
  if (name.empty()) return "";
  const int indent = Indent(lines[at]);
  for (size_t i = at + 1; i < lines.size(); ++i) {
    if (base::TrimAsciiSpaceCopy(lines[i]).empty()) continue;
    if (Indent(lines[i]) <= indent) break;
    const std::string t = base::TrimAsciiSpaceCopy(lines[i]);
    if (t.starts_with("- /url:")) return IsProfileTarget(t.substr(7)) ? name : "";
  }
  return "";
}

// The member a comment's own button names: "Reply to Ana Lima’s comment" and "Open options for
// Ana Lima’s comment" give "Ana Lima"; any other line gives empty.
std::string ButtonCommentName(std::string_view line) {
  const std::string t = base::TrimAsciiSpaceCopy(line);
  if (!t.starts_with("- button \"")) return "";
  std::string label = ExtractCommentQuotedText(t);
  for (const char* prefix : {"Reply to ", "Open options for "}) {
    if (!label.starts_with(prefix)) continue;
    std::string_view name(label);
    name.remove_prefix(std::string_view(prefix).size());
    for (const char* suffix : {"’s comment", "'s comment", "’ comment", "' comment"}) {
      if (name.ends_with(suffix)) return base::TrimAsciiSpaceCopy(name.substr(0, name.size() - std::string_view(suffix).size()));
    }
  }
  return "";
}

ReplyHeader ReadReplyHeader(const std::vector<std::string>& lines, size_t begin, int indent) {
  ReplyHeader h;
  int body_indent = -1;  // set while inside the reply's text
  for (size_t i = begin; i < lines.size(); ++i) {
    if (base::TrimAsciiSpaceCopy(lines[i]).empty()) continue;
    const int here = Indent(lines[i]);
    if ((indent >= 0 && here <= indent) || StartsArticle(lines[i])) break;
    if (body_indent >= 0 && here > body_indent) continue;
    body_indent = -1;
    const std::string t = base::TrimAsciiSpaceCopy(lines[i]);
    if (t.rfind("- paragraph", 0) == 0) {
      body_indent = here;
      continue;
    }
    if (h.author.empty() && Contains(t, "- strong ")) {
      h.author = ExtractCommentContentText(t);
    } else if (h.author.empty() && Contains(t, "- heading \"")) {
      h.author = ExtractCommentQuotedText(t);
    }
    // A profile link after a name element of another member is not the author's (a tag outside
    // the text).
    if (h.profile_link.empty() && h.author.empty() && t.starts_with("- link ")) {
      h.profile_link = ProfileLinkName(lines, i);
    }
    if (std::string name = ButtonCommentName(t); !name.empty()) h.button_names.push_back(std::move(name));
    if (ExtractCommentContentText(t) == "Author" || ExtractCommentQuotedText(t) == "Author") h.badge = true;
  }
  return h;
}

bool ByPostAuthor(const ReplyHeader& h, const std::string& post_author) {
  if (h.badge) return true;
  if (post_author.empty()) return false;
  if (h.author == post_author || h.profile_link == post_author) return true;
  for (const auto& name : h.button_names) {
    if (name == post_author) return true;
  }
  return false;
}

// Whether any reply article in the lines, indented deeper than `parent_indent`, was written by
// the post's author.
bool AnyNestedReplyByPostAuthor(const std::vector<std::string>& lines, int parent_indent,
                                const std::string& post_author) {
  for (size_t i = 0; i < lines.size(); ++i) {
    const int indent = Indent(lines[i]);
    if (StartsArticle(lines[i]) && indent > parent_indent &&
        ByPostAuthor(ReadReplyHeader(lines, i + 1, indent), post_author)) {
      return true;
    }
  }
  return false;
}

// The visible text of the lines from `begin` while they are deeper than `indent` (any depth when
// negative), each line's own text joined by blanks, passing over text boxes and what they hold.
std::string ThreadText(const std::vector<std::string>& lines, size_t begin, int indent) {
  std::string text;
  int box_indent = -1;  // set while inside a text box
  for (size_t i = begin; i < lines.size(); ++i) {
    if (base::TrimAsciiSpaceCopy(lines[i]).empty()) continue;
    const int here = Indent(lines[i]);
    if (indent >= 0 && here <= indent) break;
    if (box_indent >= 0 && here > box_indent) continue;
    box_indent = -1;
    if (Contains(base::ToLowerUnicode(lines[i]), "textbox")) {
      box_indent = here;
      continue;
    }
    std::string shown = ExtractCommentContentText(lines[i]);
    if (shown.empty()) shown = ExtractCommentQuotedText(lines[i]);
    if (!shown.empty()) text += shown + " ";
  }
  return text;
}

// Whether any reply article in the lines, indented deeper than `parent_indent`, holds the reply.
bool AnyNestedReplyHolds(const std::vector<std::string>& lines, int parent_indent, const std::string& reply) {
  for (size_t i = 0; i < lines.size(); ++i) {
    const int indent = Indent(lines[i]);
    if (StartsArticle(lines[i]) && indent > parent_indent &&
        TextHoldsReplyStart(ThreadText(lines, i + 1, indent), reply)) {
      return true;
    }
  }
  return false;
}

// The texts that stand for the reply, as the page shows text (core::FoldPageText): the whole
// text and each of its non-blank lines.
std::vector<std::string> Needles(const std::string& text) {
  const std::string whole = core::FoldPageText(text);
  std::vector<std::string> out{whole};
  for (const auto& l : core::SplitLines(text)) {
    std::string t = core::FoldPageText(l);
    if (!t.empty() && t != whole) out.push_back(t);
  }
  return out;
}

bool Holds(std::string_view text, const std::string& needle) {
  return !needle.empty() && Contains(core::FoldPageText(text), needle);
}

// Whether a snapshot line shows the text: the line as written, or its inline value or its name
// read the way the tool writes them.
bool LineShows(std::string_view line, const std::string& needle) {
  return !needle.empty() && (Contains(line, needle) || Holds(core::SnapshotLineValue(line), needle) ||
                             Holds(core::SnapshotLineName(line), needle));
}

bool HoldsAny(std::string_view line, const std::vector<std::string>& needles) {
  for (const auto& n : needles) {
    if (LineShows(line, n)) return true;
  }
  return false;
}

// The inline value of a box line: what follows its key, as the text it stands for.
std::string InlineValue(std::string_view line) { return base::TrimAsciiSpaceCopy(core::SnapshotElementValue(line)); }

bool InlineHoldsAny(std::string_view line, const std::vector<std::string>& needles) {
  const std::string value = InlineValue(line);
  for (const auto& n : needles) {
    if (Holds(value, n)) return true;
  }
  return false;
}

// Whether the reply's longest line stands somewhere other than inside a text box.
bool ShowsOutsideTextboxes(const std::vector<std::string>& lines, const std::string& text) {
  std::string longest;
  for (const auto& l : core::SplitLines(text)) {
    std::string t = core::FoldPageText(l);
    if (t.size() > longest.size()) longest = t;
  }
  if (longest.empty()) return false;
  int box_indent = -1;
  for (const auto& line : lines) {
    if (base::TrimAsciiSpaceCopy(line).empty()) continue;
    const int indent = Indent(line);
    if (box_indent >= 0 && indent > box_indent) continue;  // inside the box above
    box_indent = -1;
    if (Contains(base::ToLowerUnicode(line), "textbox")) {
      box_indent = indent;
      continue;
    }
    if (LineShows(line, longest)) return true;
  }
  return false;
}

// Whether a reply under the payload's target comment (not a synthetic one) passes: first those
// nested inside the target's own block (`nested`, given its lines and its indent), then the replies
// laid out as blocks of their own, indented under the target (`block`, given the block and its
// lines), up to the first block that is not.
bool AnyReplyUnderTarget(const Json& payload,
                         const std::function<bool(const std::vector<std::string>&, int)>& nested,
                         const std::function<bool(const Json&, const std::vector<std::string>&)>& block) {
  const Json* target = Member(payload, "target_comment");
  if (target == nullptr || !target->is_object()) return false;
  if (const Json* s = Member(*target, "synthetic"); s && s->is_boolean() && s->get<bool>()) return false;
  const int index = FindCommentTargetIndex(payload);
  if (index < 0) return false;
  const auto comments = CommentSliceMap(Member(payload, "all_comments"));
  const auto own = TextLines(Member(*comments[static_cast<size_t>(index)], "block_lines"));
  const int own_indent = own.empty() ? 0 : Indent(own.front());
  if (nested(own, own_indent)) return true;
  for (size_t i = static_cast<size_t>(index) + 1; i < comments.size(); ++i) {
    const auto lines = TextLines(Member(*comments[i], "block_lines"));
    if (lines.empty() || Indent(lines.front()) <= own_indent) break;
    if (block(*comments[i], lines)) return true;
  }
  return false;
}

}  // namespace

bool CommentAuthorAlreadyReplied(const Json& payload) {
  const Json* post = Member(payload, "post");
  if (post == nullptr || !post->is_object()) return false;
  const std::string post_author = CommentString(Member(*post, "author"));
  // Each reply judged by its own author; a block's author is the reply's.
  return AnyReplyUnderTarget(
      payload,
      [&](const std::vector<std::string>& own, int own_indent) {
        return AnyNestedReplyByPostAuthor(own, own_indent, post_author);
      },
      [&](const Json& comment, const std::vector<std::string>& lines) {
        // A block that opens with the reply's article is read within that article only: what
        // follows it (the thread's reply box, the parent's buttons) is not the reply's.
        ReplyHeader h = ReadReplyHeader(lines, 1, StartsArticle(lines.front()) ? Indent(lines.front()) : -1);
        if (std::string author = CommentString(Member(comment, "author")); !author.empty()) h.author = author;
        return ByPostAuthor(h, post_author) || AnyNestedReplyByPostAuthor(lines, Indent(lines.front()), post_author);
      });
}

bool CommentThreadHoldsReply(const Json& payload, const std::string& reply) {
  if (ReplyStartToken(reply).empty()) return false;
  // Each block read as CommentAuthorAlreadyReplied reads its author.
  return AnyReplyUnderTarget(
      payload,
      [&](const std::vector<std::string>& own, int own_indent) { return AnyNestedReplyHolds(own, own_indent, reply); },
      [&](const Json&, const std::vector<std::string>& lines) {
        const int within = StartsArticle(lines.front()) ? Indent(lines.front()) : -1;
        return TextHoldsReplyStart(ThreadText(lines, 1, within), reply);
      });
}

std::string CommentReplyButtonKind(const base::Context& ctx, core::LinkedInCommentsWorkflowCore& page,
                                   const std::string& ref) {
  if (base::TrimAsciiSpaceCopy(ref).empty()) return "";
  auto [snapshot, err] = page.SnapshotFull(ctx);
  const std::string token = "[ref=" + ref + "]";
  for (const auto& line : core::SplitLines(err ? "" : snapshot)) {
    const std::string t = base::TrimAsciiSpaceCopy(line);
    if (!Contains(t, token)) continue;
    if (IsReplyTriggerLine(t)) return "trigger";
    if (RE2::PartialMatch(t, CommentReplySubmitPattern())) return "submit";
    return "other";
  }
  return "";
}

std::pair<std::string, Json> WaitForCommentSubmitButton(const base::Context& ctx,
                                                        core::LinkedInCommentsWorkflowCore& page,
                                                        const std::string& comment_urn,
                                                        const CommentStateStore& store) {
  constexpr int kAttempts = 4;
  Json payload;
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    payload = ExtractPostAndCommentsContext(ctx, page, comment_urn);
    const std::string ref = CommentReplyEntryFromContext(payload).button_ref;
    if (!ref.empty() && CommentReplyButtonKind(ctx, page, ref) != "trigger") return {ref, payload};
    if (attempt < kAttempts) store.Sleep(std::chrono::milliseconds(1000));
  }
  return {"", payload};
}

bool SnapshotTextboxContainsText(std::string_view snapshot, const std::string& ref, const std::string& text) {
  if (base::TrimAsciiSpaceCopy(ref).empty() || base::TrimAsciiSpaceCopy(text).empty()) return false;
  const auto lines = core::SplitLines(snapshot);
  const std::string token = "[ref=" + ref + "]";
  const auto needles = Needles(text);
  for (size_t i = 0; i < lines.size(); ++i) {
    if (!Contains(lines[i], token) || !Contains(base::ToLowerUnicode(lines[i]), "textbox")) continue;
    if (InlineHoldsAny(lines[i], needles)) return true;
    const int box_indent = Indent(lines[i]);
    for (size_t j = i + 1; j < i + 16 && j < lines.size(); ++j) {
      if (base::TrimAsciiSpaceCopy(lines[j]).empty()) continue;
      if (Indent(lines[j]) <= box_indent) return false;
      if (HoldsAny(lines[j], needles)) return true;
    }
    return false;
  }
  // The box is gone: sent only when the reply can be seen on the page.
  return !ShowsOutsideTextboxes(lines, text);
}

bool SnapshotShowsTextbox(std::string_view snapshot, const std::string& ref) {
  if (base::TrimAsciiSpaceCopy(ref).empty()) return false;
  const std::string token = "[ref=" + ref + "]";
  for (const auto& line : core::SplitLines(snapshot)) {
    if (Contains(line, token) && Contains(base::ToLowerUnicode(line), "textbox")) return true;
  }
  return false;
}

bool CommentTextboxContainsText(const base::Context& ctx, core::LinkedInCommentsWorkflowCore& page,
                                const std::string& ref, const std::string& text) {
  if (base::TrimAsciiSpaceCopy(ref).empty() || base::TrimAsciiSpaceCopy(text).empty()) return false;
  auto [snapshot, err] = page.SnapshotFull(ctx);
  if (err) return true;
  return SnapshotTextboxContainsText(snapshot, ref, text);
}

}  // namespace vantelo::browser::platform::linkedin
