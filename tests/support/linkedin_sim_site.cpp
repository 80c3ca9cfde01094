/*
 * Simulates, in memory, a LinkedIn tab driven through playwright-cli commands. Run dispatches each
 * command: Goto builds a fresh Page, Snapshot renders it and registers an element reference for
 * each node, and Click and Fill accept only references registered that way. Typed text gathers in
 * boxes_ under "c:<comment urn>" or "m:<thread slug>" until Enter or a submit button turns it into
 * a reply or a message, which is also written to ledger_. Typing by a killed run waits in jobs_
 * until Tick or Close lands it. Seeded randomness decides display delays and reference changes.
 */
#include "support/linkedin_sim_site.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <ctime>
#include <nlohmann/json.hpp>

#include "base/strings.h"
#include "base/unicode.h"
#include "support/comment_snapshots.h"
#include "support/linkedin_comment_pages.h"
#include "support/tool_yaml.h"

namespace vantelo::testing {

namespace {

namespace chr = std::chrono;

constexpr const char* kSite = "https://www.linkedin.com";
// The name shown on the member's own replies when the own_reply option is kOtherName, so that
// matching by author name misses them.
constexpr const char* kOtherOwnName = "F. Member";
// The page lists only the newest comments up to this number; older ones can then be reached by
// their link alone.
constexpr size_t kCardsShown = 30;
constexpr size_t kTurnsShown = 20;
// The position here is also the index into post_texts_, so the two lists must keep the same order
// and length.
const char* const kActivities[] = {"7100000000000000001", "7100000000000000002"};

// Searching backwards from position 0 can match only at the start, so a long string is not
// scanned.
bool StartsWith(const std::string& s, const std::string& p) { return s.rfind(p, 0) == 0; }

// Undoes one level of %XX escapes. A "%" without two hex digits after it stays as it is, and "+"
// is not turned into a blank.
std::string PercentDecode(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      // For example, "%3A" gives the digits "3A", which are 58 in base 16, the character ':'.
      out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      // Skips the two digits; the loop's own step passes the '%'.
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// A link nested in another link is escaped more than once: "%253A" becomes "%3A", then ":", and
// the next pass changes nothing and ends the loop. Four passes are the limit.
std::string DecodeUntilStable(std::string s) {
  for (int i = 0; i < 4; ++i) {
    std::string next = PercentDecode(s);
    if (next == s) break;
    s = std::move(next);
  }
  return s;
}

// The value of `key` in a query ("a=1&b=2"), as it stands.
std::string QueryValue(const std::string& query, const std::string& key) {
  size_t at = 0;
  // The bound includes query.size() so that an empty last piece is still looked at. For "a=1&b=2"
  // the pieces start at 0 and 4, then `at` becomes 8, past the size of 7, and the loop ends.
  while (at <= query.size()) {
    size_t end = query.find('&', at);
    if (end == std::string::npos) end = query.size();
    const std::string piece = query.substr(at, end - at);
    // The "=" is part of the comparison, so a key that is only the beginning of a longer one does
    // not match. The first match wins, and a missing key gives the same empty result as an empty
    // value.
    if (StartsWith(piece, key + "=")) return piece.substr(key.size() + 1);
    at = end + 1;
  }
  return "";
}

// White space folded into single blanks and trimmed, as a page shows text.
std::string Shown(const std::string& raw) { return ToolShownText(raw); }

// A text as the tool's YAML writes it: quoted when YAML would read it otherwise.
std::string YamlValue(const std::string& raw) { return ToolYamlValue(raw); }

// A node's text after its key (": <text>"), as the tool writes it: none for a text the page shows
// blank (a text of blanks only).
std::string NodeText(const std::string& raw) { return Shown(raw).empty() ? "" : ": " + YamlValue(raw); }

// Takes what stands between the last comma and the closing bracket. For "x(a,12)" the comma is at
// 3 and the size is 7, so 7 - 3 - 2 = 2 characters are kept: "12". A text without a comma is
// returned whole.
std::string CommentID(const std::string& urn) {
  const auto comma = urn.rfind(',');
  return comma == std::string::npos ? urn : urn.substr(comma + 1, urn.size() - comma - 2);
}

}  // namespace

// "Ada Lovelace" gives "2-ada". The slug identifies a conversation throughout, so contacts with
// the same first name land in the same one.
std::string SimThreadSlug(const std::string& contact) {
  std::string first = contact.substr(0, contact.find(' '));
  for (auto& c : first) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return "2-" + first;
}

// Cuts the JSON out of a typing script, or gives nullopt when the marker is absent. The first ";"
// followed by a line break ends it; valid JSON cannot hold a raw line break inside a string, so
// the typed text cannot end it early.
std::optional<std::string> SimTypingPayload(const std::string& script) {
  const std::string marker = "const payload = ";
  const size_t from = script.find(marker);
  if (from == std::string::npos) return std::nullopt;
  const size_t to = script.find(";\n", from);
  // If no ";\n" follows, `to` is npos, the length becomes huge and substr cuts it down to the rest
  // of the script.
  return script.substr(from + marker.size(), to - from - marker.size());
}

// ---- the page the tab shows ----

struct SimLinkedIn::Page {
  enum class Kind { kBlank, kFeed, kNotifications, kPost, kInbox, kThread, kOther };
  Kind kind = Kind::kBlank;
  std::string url = "about:blank";
  std::string activity;
  // URN of the comment the address points at, fully decoded. Only this comment gets a reply box in
  // RenderComment.
  std::string target;
  bool unread = false;
  std::string slug;
  // Number of this load, the "f" part of each reference, taken from the running counter loads_.
  int load = 0;
  // Element key to its number within this load. Together with `keys`, the way back from reference
  // to element, it is filled while a snapshot is rendered.
  std::map<std::string, int> refs;
  std::map<std::string, std::string> keys;
  int next = 1;
  // Key of the box that receives keystrokes, "c:<urn>" or "m:<slug>"; when empty, typing goes
  // nowhere.
  std::string focused;
  // Boxes that left the page after a send. They stay away until Goto builds a new Page.
  std::set<std::string> replaced;
  // The inbox rows as the page loaded them, for a row the page does not redraw after a send.
  std::map<std::string, Conversation> loaded_rows;
  // Threads written to since this page loaded; with list_redrawn_after_send off, their inbox rows
  // are drawn from loaded_rows.
  std::set<std::string> sent_here;
};

// Builds the outline text and, as a side effect, records on the page which element each reference
// stands for. Rendering is therefore what makes an element clickable.
class SimLinkedIn::Yaml {
 public:
  explicit Yaml(Page& page) : page_(page) {}
  /// "- <head> [ref=…]<tail>" at `depth`.
  void Node(int depth, const std::string& head, const std::string& key, const std::string& tail = "") {
    out_ += std::string(static_cast<size_t>(2 * depth), ' ') + "- " + head + " [ref=" + Ref(key) + "]" + tail + "\n";
  }
  /// "- <text>" at `depth`, no reference.
  void Line(int depth, const std::string& text) {
    out_ += std::string(static_cast<size_t>(2 * depth), ' ') + "- " + text + "\n";
  }
  const std::string& Text() const { return out_; }

 private:
  std::string Ref(const std::string& key) {
    // emplace leaves a known key alone, so an element keeps its number across snapshots of the
    // same load and only a new one uses up page_.next. With load 3, the seventh new key becomes
    // "f3e7".
    auto [it, fresh] = page_.refs.emplace(key, page_.next);
    if (fresh) ++page_.next;
    const std::string ref = "f" + std::to_string(page_.load) + "e" + std::to_string(it->second);
    page_.keys[ref] = key;
    return ref;
  }
  Page& page_;
  std::string out_;
};

namespace {

// The turns of a conversation the page shows by `now` (a send shows late).
SimLinkedIn::Conversation ShownPart(const SimLinkedIn::Conversation& c, SimLinkedIn::Time now) {
  // The copy keeps `read` and `activity` of the whole conversation, so unread counts must be taken
  // from the original and not from this part.
  SimLinkedIn::Conversation part = c;
  part.turns.clear();
  for (const auto& t : c.turns) {
    if (t.shown_at <= now) part.turns.push_back(t);
  }
  return part;
}

}  // namespace

int SimLinkedIn::Conversation::Unread() const {
  int n = 0;
  // Walks back from the newest turn and stops at the read mark or at an own turn, since an answer
  // implies that the earlier turns were seen. With 5 turns, `read` 2 and an own turn at index 3,
  // only index 4 counts, giving 1. The test against `read` comes first and keeps the index above
  // zero.
  for (size_t i = turns.size(); i > read && !turns[i - 1].own(); --i) ++n;
  return n;
}

SimLinkedIn::SimLinkedIn(Options options, std::function<Time()> now)
    : options_(std::move(options)), now_(std::move(now)), rng_(options_.seed), page_(std::make_shared<Page>()) {
  // One text for each entry of kActivities, in the same order.
  post_texts_ = {"How we rebuilt our hiring funnel in 2026.", "Our new office opens next week."};
  page_->kind = Page::Kind::kFeed;
  page_->url = std::string(kSite) + "/feed/";
  feed_ = CommentSnapshot(options_.feed_shows_own_name ? "feed.txt" : "feed_no_own_name.txt");
}

// Picks the moment from which a sent text is visible: now, or up to max_show_delay_ms later, both
// ends included.
SimLinkedIn::Time SimLinkedIn::ShowAt() {
  if (options_.max_show_delay_ms <= 0) return now_();
  return now_() + chr::milliseconds(std::uniform_int_distribution<int>(0, options_.max_show_delay_ms)(rng_));
}

// A probability of 0 returns before drawing, so an option left off does not shift the random
// sequence that the others get from the shared rng_.
bool SimLinkedIn::Chance(double p) { return p > 0 && std::bernoulli_distribution(p)(rng_); }

// Makes the references handed out so far stale without leaving the page. The new load number keeps
// an old "f3e7" from matching a new element by accident; the next snapshot registers "f4e1"
// onwards.
void SimLinkedIn::Rerender() {
  page_->load = ++loads_;
  page_->refs.clear();
  page_->keys.clear();
  page_->next = 1;
}

std::string SimLinkedIn::ElementOf(const std::string& ref) const {
  auto it = page_->keys.find(ref);
  return it == page_->keys.end() ? "" : it->second;
}

// ---- content ----

std::string SimLinkedIn::AddComment(size_t post, const std::string& author, const std::string& text) {
  // The index wraps around, so 0 and 2 both mean the first post.
  const std::string activity = kActivities[post % 2];
  const std::string id = std::to_string(7100000000000100000LL + ++next_comment_);
  Comment c{activity, CommentURN(activity, id), author, text, {}, false};
  comments_.push_back(c);
  return c.urn;
}

// The comment is only marked, not erased, so FindComment and CommentHasOwnReply still answer for
// it while rendering and SubmitComment pass over it.
void SimLinkedIn::RemoveComment(const std::string& urn) {
  for (auto& c : comments_) {
    if (c.urn == urn) c.gone = true;
  }
}

std::string SimLinkedIn::Arrive(const std::string& contact, const std::string& text) {
  const std::string slug = SimThreadSlug(contact);
  Conversation* c = nullptr;
  for (auto& conv : conversations_) {
    if (conv.slug == slug) c = &conv;
  }
  if (c == nullptr) {
    conversations_.push_back({slug, contact, {}, 0, 0});
    // The pointer is taken after push_back, because growing the vector may move its elements.
    c = &conversations_.back();
  }
  c->turns.push_back({contact, text, ShownTime(), now_()});
  // A rising counter instead of a time, so two arrivals at the same instant still have a definite
  // order in the inbox.
  c->activity = ++activity_;
  return slug;
}

// The pointer leads into comments_ and may dangle after the next AddComment. Removed comments are
// found too.
const SimLinkedIn::Comment* SimLinkedIn::FindComment(const std::string& urn) const {
  for (const auto& c : comments_) {
    if (c.urn == urn) return &c;
  }
  return nullptr;
}

const SimLinkedIn::Conversation* SimLinkedIn::FindConversation(const std::string& slug) const {
  for (const auto& c : conversations_) {
    if (c.slug == slug) return &c;
  }
  return nullptr;
}

const SimLinkedIn::Conversation* SimLinkedIn::FindConversationByName(const std::string& name) const {
  for (const auto& c : conversations_) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

// Looks at the stored replies and ignores shown_at, so a reply counts as soon as it is submitted,
// even if the page does not show it yet.
bool SimLinkedIn::CommentHasOwnReply(const std::string& urn) const {
  const Comment* c = FindComment(urn);
  if (c == nullptr) return false;
  for (const auto& r : c->replies) {
    if (r.own) return true;
  }
  return false;
}

std::string SimLinkedIn::ShownTime() const {
  const std::time_t t = chr::system_clock::to_time_t(now_());
  std::tm tm{};
  gmtime_r(&t, &tm);
  // Hours 0 and 12 both show as 12: 00:05 UTC gives "12:05 AM" and 13:07 gives "1:07 PM". Seconds
  // are dropped, which is why RenderThread can group turns sent within one minute.
  const int hour = tm.tm_hour % 12 == 0 ? 12 : tm.tm_hour % 12;
  char buf[16];
  std::snprintf(buf, sizeof buf, "%d:%02d %s", hour, tm.tm_min, tm.tm_hour < 12 ? "AM" : "PM");
  return buf;
}

// ---- the tool ----

ToolReply SimLinkedIn::Run(const browser::core::Command& cmd, const Caller& who, chr::milliseconds* took) {
  *took = chr::milliseconds(600);
  const std::string& name = cmd.Name;
  const std::string last = cmd.Args.empty() ? "" : cmd.Args.back();
  if (name == "attach") {
    open_ = true;
    return ToolOk(
        "### Session `social-browser` created, attached to `http://127.0.0.1:9333`.\n"
        "Run commands with: playwright-cli -s=social-browser <command>\n\n" +
        PageBlock());
  }
  if (name == "close") return Close();
  if (name == "list") return ToolOk(open_ ? "### Browsers\n- social-browser:\n  - status: open\n" : "### Browsers\n");
  // The commands above also work on a closed browser; those below need it open, so this check must
  // stay between them.
  if (!open_) return ToolNotOpen();
  if (name == "tab-list") return ToolOk("### Result\n- 0: (current) [" + Title() + "](" + page_->url + ")\n");
  if (name == "goto") return Goto(last);
  if (name == "snapshot") return ToolOk(Snapshot());
  if (name == "click") return Click(last, who);
  if (name == "fill") return Fill(cmd.Args);
  if (name == "press") return Press(last, who);
  if (name == "run-code" || name == "type") return Typing(cmd, who, took);
  if (name == "eval")
    return ToolOk("### Result\n\"" + page_->url + "\"\n### Ran Playwright code\n```js\n" + last + "\n```\n");
  return ToolOk();
}

// Tells when the last pending typing ends and which process started it, or nothing when no job is
// pending. On equal end times the earlier entry is kept.
std::optional<std::pair<SimLinkedIn::Time, int>> SimLinkedIn::TypingInFlight() const {
  std::optional<std::pair<Time, int>> latest;
  for (const auto& job : jobs_) {
    if (!latest || job.end > latest->first) latest = std::pair{job.end, job.who.proc};
  }
  return latest;
}

// Lands the typing jobs whose end has come. Run does not do this itself, so the keys of a killed
// run stay out of the box until Tick or Close is called.
void SimLinkedIn::Tick() {
  const Time now = now_();
  std::vector<Job> left;
  std::vector<Job> due;
  for (auto& job : jobs_) (job.end <= now ? due : left).push_back(std::move(job));
  // The pending list is replaced before anything lands, so a job cannot be landed twice.
  jobs_ = std::move(left);
  for (const auto& job : due) LandJob(job, job.delays.size());
}

// Replays the first `keys` characters of a job into the box it started in, wherever the focus is
// by now.
void SimLinkedIn::LandJob(const Job& job, size_t keys) {
  const std::vector<std::string_view> chars = base::SplitSequences(job.text);
  std::string typed;
  for (size_t i = 0; i < keys && i < chars.size(); ++i) {
    if (job.breaks_are_enter && (chars[i] == "\n" || chars[i] == "\r")) {
      // The text so far has to reach the box before Enter, which sends what the box holds. In a
      // message box, "hi\nyo" with breaks_are_enter sends "hi" and leaves "yo" typed.
      TypeInto(job.box, typed);
      typed.clear();
      Enter(job.box, job.who);
      continue;
    }
    typed += chars[i];
  }
  TypeInto(job.box, typed);
  // The final Enter belongs only to a run that got through its whole text.
  if (job.submit && keys >= chars.size()) Enter(job.box, job.who);
}

ToolReply SimLinkedIn::Close() {
  if (!open_) return ToolOk("Browser 'social-browser' is not open.\n");
  const Time now = now_();
  // Whatever a killed run still typed stops where it got to; its Enter never comes.
  for (const auto& job : jobs_) {
    size_t keys = 0;
    auto at = job.start;
    // Adds up the delays until one would end after now. With three delays of 100 ms and 250 ms
    // gone by, two keys were typed.
    while (keys < job.delays.size() && at + chr::milliseconds(job.delays[keys]) <= now) {
      at += chr::milliseconds(job.delays[keys]);
      ++keys;
    }
    Job stopped = job;
    // Needed because all keys can already be typed while the job's end, which includes extra time,
    // is still ahead; LandJob would then press Enter.
    stopped.submit = false;
    LandJob(stopped, keys);
  }
  jobs_.clear();
  // page_ and boxes_ are kept, so a later attach finds the same page with any unsent text.
  open_ = false;
  return ToolOk("Browser 'social-browser' closed\n");
}

std::string SimLinkedIn::Title() const {
  switch (page_->kind) {
    case Page::Kind::kFeed:
      return "Feed | LinkedIn";
    case Page::Kind::kNotifications:
      return "Notifications | LinkedIn";
    case Page::Kind::kPost:
      return "Post | LinkedIn";
    case Page::Kind::kInbox:
    case Page::Kind::kThread:
      return "Messaging | LinkedIn";
    case Page::Kind::kOther:
      return "Page not found | LinkedIn";
    case Page::Kind::kBlank:
      break;
  }
  return "";
}

std::string SimLinkedIn::PageBlock() const {
  return "### Page\n- Page URL: " + page_->url + "\n- Page Title: " + Title() + "\n";
}

ToolReply SimLinkedIn::Goto(const std::string& url) {
  // References, replaced boxes and sent marks go with the old Page, while boxes_ lives outside it
  // and keeps unsent text across navigation.
  auto page = std::make_shared<Page>();
  page->url = url;
  page->load = ++loads_;
  std::string rest = url;
  if (StartsWith(rest, kSite)) rest = rest.substr(std::strlen(kSite));
  const size_t q = rest.find('?');
  const std::string path = rest.substr(0, q);
  const std::string query = q == std::string::npos ? "" : rest.substr(q + 1);
  const std::string post_prefix = "/feed/update/urn:li:activity:";
  // An address on another host keeps its scheme after the step above, so it does not start with
  // "/" and ends up as not found.
  if (!StartsWith(rest, "/")) {
    page->kind = Page::Kind::kOther;
  } else if (path == "/feed/") {
    page->kind = Page::Kind::kFeed;
  } else if (StartsWith(path, "/notifications/")) {
    page->kind = Page::Kind::kNotifications;
  } else if (StartsWith(path, post_prefix)) {
    // Without a closing slash, find returns npos and the activity runs to the end of the path.
    page->activity = path.substr(post_prefix.size(), path.find('/', post_prefix.size()) - post_prefix.size());
    page->target = DecodeUntilStable(QueryValue(query, "commentUrn"));
    const bool known = page->activity == kActivities[0] || page->activity == kActivities[1];
    page->kind = known ? Page::Kind::kPost : Page::Kind::kOther;
    // The reply box has the focus from the start, so typing works without a click. Without a
    // commentUrn the target is empty and no comment gets a box.
    page->focused = "c:" + page->target;
  } else if (path == "/messaging/") {
    page->kind = Page::Kind::kInbox;
    page->unread = query.find("filter=unread") != std::string::npos;
  } else if (StartsWith(path, "/messaging/thread/")) {
    page->slug = path.substr(std::strlen("/messaging/thread/"));
    // Cuts off whatever follows the slug. A click on a part of an inbox row, such as
    // "row:2-ada/name", passes "2-ada/name" on to here and still opens the thread 2-ada.
    page->slug = page->slug.substr(0, page->slug.find('/'));
    page->kind = FindConversation(page->slug) != nullptr ? Page::Kind::kThread : Page::Kind::kOther;
    page->focused = "m:" + page->slug;
  } else {
    page->kind = Page::Kind::kOther;
  }
  for (auto& c : conversations_) {
    // Copied before the next line moves the read mark, so the stored row keeps the state it had
    // when the page loaded.
    page->loaded_rows[c.slug] = c;
    if (page->kind == Page::Kind::kThread && c.slug == page->slug) c.read = c.turns.size();
  }
  page_ = page;
  return ToolOk("### Ran Playwright code\n```js\nawait page.goto('" + url + "');\n```\n" + PageBlock() +
                "### Snapshot\n- [Snapshot](.playwright-cli/page.yml)\n");
}

ToolReply SimLinkedIn::Click(const std::string& ref, const Caller& who) {
  auto it = page_->keys.find(ref);
  if (it == page_->keys.end()) {
    return ToolFail(
        "### Error\nError: Ref " + ref + " not found in the current page snapshot. Try capturing new snapshot.\n", 1);
  }
  // Copied because Goto replaces page_ and Rerender clears its maps, either of which would leave
  // `it` dangling.
  const std::string key = it->second;
  const std::string ran = "### Ran Playwright code\n```js\nawait page.locator('aria-ref=" + ref + "').click();\n```\n";
  if (StartsWith(key, "box:")) {
    page_->focused = key.substr(4);
  } else if (StartsWith(key, "submit:")) {
    const std::string box = key.substr(7);
    if (StartsWith(box, "c:")) SubmitComment(box, who);
    if (StartsWith(box, "m:")) SendMessage(box, who);
  } else if (StartsWith(key, "row:")) {
    (void)Goto(std::string(kSite) + "/messaging/thread/" + key.substr(4) + "/");
  } else if (key == "filter:unread" || key == "filter:focused") {
    (void)Goto(std::string(kSite) + "/messaging/?filter=" + key.substr(7));
  }
  return ToolOk(ran + PageBlock());
}

ToolReply SimLinkedIn::Fill(const std::vector<std::string>& args) {
  // fill -- <ref> <text>
  std::vector<std::string> rest;
  for (const auto& a : args) {
    // Only a "--" ahead of the reference is dropped; a later one is kept, so the text to fill may
    // itself be "--".
    if (a != "--" || !rest.empty()) rest.push_back(a);
  }
  if (rest.size() < 2) return ToolFail("### Error\nError: fill needs a ref and a text\n", 1);
  auto it = page_->keys.find(rest[0]);
  // Elements other than text boxes are refused as if the reference were unknown. This includes the
  // post's general comment field, whose key has no "box:" prefix.
  if (it == page_->keys.end() || !StartsWith(it->second, "box:")) {
    return ToolFail(
        "### Error\nError: Ref " + rest[0] + " not found in the current page snapshot. Try capturing new snapshot.\n",
        1);
  }
  const std::string box = it->second.substr(4);
  page_->focused = box;
  // Fill replaces the content, and TypeInto only appends, so the old text has to go first. Line
  // breaks in the new text are stored and do not press Enter.
  boxes_.erase(box);
  TypeInto(box, rest[1]);
  return ToolOk("### Ran Playwright code\n```js\nawait page.locator('aria-ref=" + rest[0] + "').fill('');\n```\n" +
                PageBlock());
}

ToolReply SimLinkedIn::Press(const std::string& key, const Caller& who) {
  if (page_->focused.empty()) return ToolOk();
  if (key == "Enter") Enter(page_->focused, who);
  if (key == "Shift+Enter") TypeInto(page_->focused, "\n");
  return ToolOk("### Ran Playwright code\n```js\nawait page.keyboard.press('" + key + "');\n```\n");
}

ToolReply SimLinkedIn::Typing(const browser::core::Command& cmd, const Caller& who, chr::milliseconds* took) {
  Job job;
  job.box = page_->focused;
  job.who = who;
  if (cmd.Name == "run-code") {
    // A script without a payload, or whose payload is no JSON object (bytes that are not UTF-8
    // included), fails the run.
    const auto payload_text = SimTypingPayload(cmd.Args.empty() ? "" : cmd.Args.back());
    // With exceptions turned off, broken JSON comes back as a discarded value, which fails the
    // is_object check just as a missing payload does.
    auto payload = payload_text ? nlohmann::json::parse(*payload_text, nullptr, false) : nlohmann::json();
    if (!payload.is_object()) return ToolFail("### Error\nError: bad script\n", 1);
    job.text = payload.value("text", "");
    job.submit = payload.value("submit", false);
    // keyboard.type presses Enter for a line break, unless the script presses Shift+Enter instead.
    job.breaks_are_enter = cmd.Args.empty() || cmd.Args.back().find("Shift+Enter") == std::string::npos;
    for (const auto& d : payload.value("delays", nlohmann::json::array())) job.delays.push_back(d.get<int>());
  } else {
    bool after_dashes = false;
    for (const auto& a : cmd.Args) {
      if (!after_dashes && a == "--submit") job.submit = true;
      // Tested before the "--" check below, so the separator is not taken for the text. With
      // "--submit", "--", "hi" the job submits "hi"; a "--submit" after the separator is text.
      if (after_dashes) job.text = a;
      if (a == "--") after_dashes = true;
    }
    // One delay for each byte, cut to one for each UTF-8 sequence further down: "你好" starts with 6
    // and ends with 2.
    job.delays.assign(job.text.size(), 5);
    job.breaks_are_enter = true;  // the tool's type presses Enter for a line break
  }
  // The keys a run types, one per UTF-8 sequence, at the delays it drew.
  job.delays.resize(base::SplitSequences(job.text).size(), 40);
  long long total = 300;
  // Each key costs its delay plus 10 ms on top of the fixed 300: delays of 50 and 70 make 300 + 60
  // + 80 = 440 ms.
  for (int d : job.delays) total += d + 10;
  *took = chr::milliseconds(total);
  if (job.box.empty()) return ToolOk();
  job.start = now_();
  job.end = job.start + *took;
  // A killed run still gets its keys typed over time, so the job is queued; otherwise the whole
  // text lands now and the caller learns the duration from `took`.
  if (who.killed) {
    jobs_.push_back(job);
  } else {
    LandJob(job, job.delays.size());
  }
  return ToolOk("### Ran Playwright code\n```js\nawait page.keyboard.type('…');\n```\n");
}

void SimLinkedIn::TypeInto(const std::string& box, const std::string& text) { boxes_[box] += text; }

// Enter sends in a message box, while in a reply box it submits or adds a line break, depending on
// enter_submits_comment.
void SimLinkedIn::Enter(const std::string& box, const Caller& who) {
  if (StartsWith(box, "m:")) return SendMessage(box, who);
  if (options_.enter_submits_comment) return SubmitComment(box, who);
  TypeInto(box, "\n");
}

void SimLinkedIn::SubmitComment(const std::string& box, const Caller& who) {
  // White space is folded first, so line breaks in the box become blanks in the reply and a box of
  // blanks counts as empty.
  const std::string text = Shown(boxes_[box]);
  const std::string urn = box.substr(2);
  Comment* target = nullptr;
  for (auto& c : comments_) {
    if (c.urn == urn && !c.gone) target = &c;
  }
  // Nothing is sent and the text stays in the box when it is blank or the comment has been
  // removed.
  if (text.empty() || target == nullptr) return;
  target->replies.push_back({kPostAuthor, text, true, ShowAt()});
  // The ledger gets the reply at once with the sending process and task, even when ShowAt keeps it
  // off the page for a while. The leading false marks a comment reply, true a message.
  ledger_.push_back({false, urn, text, who.proc, who.act_task, now_()});
  boxes_.erase(box);
  if (page_->kind == Page::Kind::kPost) page_->replaced.insert(box);
  if (Chance(options_.refs_change_on_send)) Rerender();
}

void SimLinkedIn::SendMessage(const std::string& box, const Caller& who) {
  const std::string text = Shown(boxes_[box]);
  const std::string slug = box.substr(2);
  Conversation* c = nullptr;
  for (auto& conv : conversations_) {
    if (conv.slug == slug) c = &conv;
  }
  if (text.empty() || c == nullptr) return;
  // An empty sender marks the member's own turn.
  c->turns.push_back({"", text, ShownTime(), ShowAt()});
  c->activity = ++activity_;
  // Sending counts as having read everything up to and including the new turn.
  c->read = c->turns.size();
  ledger_.push_back({true, slug, text, who.proc, who.act_task, now_()});
  boxes_.erase(box);
  page_->sent_here.insert(slug);
  if (Chance(options_.box_leaves_on_send)) page_->replaced.insert(box);
  if (Chance(options_.refs_change_on_send)) Rerender();
}

// ---- snapshots ----

std::string SimLinkedIn::Snapshot() {
  using Kind = Page::Kind;
  // The feed is recorded text and registers no references, so clicking one of those it shows fails
  // as not found.
  if (page_->kind == Kind::kFeed) return feed_;
  Yaml y(*page_);
  y.Node(0, "generic", "root", ":");
  y.Node(1, "navigation \"Primary\"", "nav", ":");
  y.Node(2, "link \"Home\"", "nav/home", " [cursor=pointer]:");
  y.Line(3, "/url: /feed/");
  if (page_->kind == Kind::kInbox || page_->kind == Kind::kThread) {
    y.Node(2, "link \"Messaging\"", "nav/messaging", " [cursor=pointer]:");
    y.Line(3, "/url: /messaging/");
  } else if (page_->kind == Kind::kNotifications) {
    y.Node(2, "link \"Notifications\"", "nav/notifications", " [cursor=pointer]:");
    y.Line(3, "/url: /notifications/");
  }
  y.Node(2, "link \"Me\"", "nav/me", " [cursor=pointer]:");
  y.Line(3, "/url: /in/fixture-member/");
  switch (page_->kind) {
    case Kind::kNotifications:
      RenderNotifications(y);
      break;
    case Kind::kPost:
      RenderPost(y);
      break;
    case Kind::kInbox:
      RenderInbox(y);
      break;
    case Kind::kThread:
      RenderInbox(y);
      // Goto chooses kThread only for an existing conversation, and conversations are not removed
      // here, so the pointer is not null.
      RenderThread(y, *FindConversation(page_->slug));
      break;
    default:
      y.Node(1, "main", "main", ":");
      y.Node(2, "heading \"This page doesn’t exist\" [level=1]", "missing");
  }
  return PageBlock() + "### Snapshot\n```yaml\n" + y.Text() + "```\n";
}

void SimLinkedIn::RenderNotifications(Yaml& y) const {
  y.Node(1, "main", "main", ":");
  y.Node(2, "heading \"Notifications\" [level=1]", "h1");
  y.Node(2, "region \"Comments on your posts\"", "cards", ":");
  size_t shown = 0;
  // Newest comments come first. Removed ones and the author's own are skipped without using up a
  // place.
  for (auto it = comments_.rbegin(); it != comments_.rend() && shown < kCardsShown; ++it) {
    const Comment& c = *it;
    if (c.gone || c.author == kPostAuthor) continue;
    const std::string id = CommentID(c.urn);
    const std::string dash = "urn:li:fsd_comment:(" + id + ",urn:li:activity:" + c.activity + ")";
    const std::string path = CommentPostPath(c.activity) + "?commentUrn=" + QueryEscape(c.urn);
    // Links rotate through three shapes so that a reader of the page has to cope with each: a
    // relative one carrying both URN forms, an absolute one, and a redirect that holds the whole
    // link escaped in its url parameter.
    std::string link = path + "&dashCommentUrn=" + QueryEscape(dash);
    if (shown % 3 == 1) link = kSite + path;
    if (shown % 3 == 2) link = "/notifications/redirect/?url=" + QueryEscape(CommentLink(c.activity, c.urn));
    const std::string key = "card/" + c.urn;
    y.Node(3, "article", key, ":");
    y.Node(4, "link \"" + c.author + " commented on your post.\"", key + "/link", " [cursor=pointer]:");
    y.Line(5, "/url: " + link);
    y.Node(4, "paragraph", key + "/text", NodeText(c.text));
    y.Line(4, "text: 2h");
    // After every fourth card comes a reaction card that links to the post without a comment; it
    // does not count towards kCardsShown.
    if (shown % 4 == 3) {
      y.Node(3, "article", key + "/reaction", ":");
      y.Node(4, "link \"Dan Reis reacted to your post.\"", key + "/reaction/link", " [cursor=pointer]:");
      y.Line(5, "/url: /feed/update/urn:li:activity:" + c.activity + "/");
      y.Line(4, "text: 3h");
    }
    ++shown;
  }
}

void SimLinkedIn::RenderPost(Yaml& y) const {
  const std::string& activity = page_->activity;
  const size_t post = activity == kActivities[0] ? 0 : 1;
  y.Node(1, "main", "main", ":");
  y.Node(2, "article \"Post\"", "post", ":");
  y.Node(3, "strong", "post/author", std::string(": ") + kPostAuthor);
  y.Node(3, "generic", "post/text", ": " + YamlValue(post_texts_[post]));
  y.Node(3, "link \"Permalink\"", "post/link", " [cursor=pointer]:");
  y.Line(4, std::string("/url: ") + kSite + CommentPostPath(activity));
  y.Node(3, "textbox \"Add a comment…\"", "post/comment-box");
  y.Node(3, "button \"Comment\"", "post/comment");
  y.Node(2, "region \"Comments\"", "comments", ":");
  for (const auto& c : comments_) {
    if (c.activity == activity && !c.gone) RenderComment(y, c);
  }
}

void SimLinkedIn::RenderComment(Yaml& y, const Comment& c) const {
  const std::string key = "c/" + c.urn;
  y.Node(3, "article \"Comment by " + c.author + "\"", key, ":");
  y.Node(4, "button \"Open options for " + c.author + "’s comment\"", key + "/options", ": …");
  y.Node(4, "strong", key + "/author", ": " + c.author);
  y.Node(4, "link \"2h\"", key + "/link", " [cursor=pointer]:");
  y.Line(5, "/url: " + CommentLink(c.activity, c.urn));
  y.Node(4, "generic", key + "/text", NodeText(c.text));
  y.Node(4, "button \"Like\"", key + "/like");
  y.Node(4, "button \"Reply to " + c.author + "’s comment\"", key + "/reply-to", ": Reply");
  for (size_t i = 0; i < c.replies.size(); ++i) {
    const Reply& r = c.replies[i];
    if (r.shown_at > now_()) continue;
    // The index is that of the full reply list, so a reply keeps its key when a delayed one before
    // it appears later.
    const std::string rk = key + "/r" + std::to_string(i);
    std::string author = r.author;
    if (r.own && options_.own_reply == Options::OwnReply::kOtherName) author = kOtherOwnName;
    y.Node(4, "article \"Reply by " + author + "\"", rk, ":");
    y.Node(5, "strong", rk + "/author", ": " + author);
    if (r.own && options_.own_reply == Options::OwnReply::kNameAndBadge) y.Line(5, "text: Author");
    y.Node(5, "paragraph", rk + "/text", NodeText(r.text));
  }
  const std::string box = "c:" + c.urn;
  // Only the comment named in the address has a reply box, and it disappears once a reply is
  // submitted from a post page.
  if (c.urn != page_->target || page_->replaced.count(box) != 0) return;
  auto held = boxes_.find(box);
  const std::string value = held == boxes_.end() || Shown(held->second).empty() ? "" : ": " + YamlValue(held->second);
  y.Node(4, "generic", key + "/box", ":");
  y.Node(5, std::string("textbox \"Add a reply…\"") + (page_->focused == box ? " [active]" : ""), "box:" + box, value);
  y.Node(5, "button \"Reply\"", "submit:" + box);
}

void SimLinkedIn::RenderInbox(Yaml& y) const {
  y.Node(1, "main", "main", ":");
  y.Node(2, "heading \"Messaging\" [level=1]", "h1");
  y.Node(2, "searchbox \"Search messages\"", "search");
  y.Node(2, "toolbar \"Filters\"", "filters", ":");
  y.Node(3, "button \"Focused\"", "filter:focused");
  y.Node(3, std::string("button \"Unread\"") + (page_->unread ? " [active]" : ""), "filter:unread");
  std::vector<const Conversation*> rows;
  for (const auto& c : conversations_) {
    const bool frozen = !options_.list_redrawn_after_send && page_->sent_here.count(c.slug) != 0;
    auto loaded = page_->loaded_rows.find(c.slug);
    // A frozen row shows its last turn, unread count and sort position as of the page load,
    // although the message has already been sent.
    const Conversation& shown = frozen && loaded != page_->loaded_rows.end() ? loaded->second : c;
    if (!page_->unread || page_->kind == Page::Kind::kThread || shown.Unread() > 0) rows.push_back(&shown);
  }
  std::sort(rows.begin(), rows.end(),
            [](const Conversation* a, const Conversation* b) { return a->activity > b->activity; });
  if (rows.empty()) {
    y.Node(2, "paragraph", "no-unread", ": No unread messages");
    return;
  }
  y.Node(2, "list \"Conversation List\"", "list", ":");
  for (const Conversation* c : rows) {
    const std::string key = "row:" + c->slug;
    y.Node(3, "listitem", key + "/item", ":");
    y.Node(4, "generic", key, " [cursor=pointer]:");
    y.Node(5, "checkbox \"Select conversation with " + c->name + "\"", key + "/check");
    y.Node(5, "heading \"" + c->name + "\" [level=3]", key + "/name");
    const Conversation part = ShownPart(*c, now_());
    // A conversation whose turns are all still delayed shows its name and checkbox but no time,
    // preview or badge.
    if (part.turns.empty()) continue;
    const Turn& last = part.turns.back();
    y.Node(5, "time", key + "/time", ": " + last.at);
    y.Node(5, "paragraph", key + "/preview", NodeText((last.own() ? "You: " : "") + last.text));
    // The open thread shows no badge. Other rows count on the whole conversation, because its read
    // mark refers to the full list of turns.
    const int unread = page_->kind == Page::Kind::kThread && c->slug == page_->slug ? 0 : c->Unread();
    if (unread > 0) {
      const std::string n = std::to_string(unread);
      y.Node(5, "generic \"" + n + (unread == 1 ? " unread message\"" : " unread messages\""), key + "/badge",
             ": \"" + n + "\"");
    }
  }
}

void SimLinkedIn::RenderThread(Yaml& y, const Conversation& all) const {
  const Conversation c = ShownPart(all, now_());
  const std::string key = "thread:" + c.slug;
  y.Node(2, "generic", key, ":");
  y.Node(3, "heading \"" + c.name + " · 1st\" [level=2]", key + "/heading");
  y.Node(3, "list", key + "/turns", ":");
  // Only the latest turns are shown: with 25 visible turns the list starts at index 5.
  const size_t from = c.turns.size() > kTurnsShown ? c.turns.size() - kTurnsShown : 0;
  for (size_t i = from; i < c.turns.size();) {
    // A sender's turns in a row at one time make one group.
    size_t end = i + 1;
    while (end < c.turns.size() && c.turns[end].from == c.turns[i].from && c.turns[end].at == c.turns[i].at) ++end;
    const std::string gk = key + "/g" + std::to_string(i);
    const std::string sender = c.turns[i].own() ? options_.own_message_label : c.turns[i].from;
    y.Node(4, "listitem", gk, ":");
    y.Node(5, "generic", gk + "/who",
           ": " + sender + " sent the following " + (end - i > 1 ? "messages" : "message") + " at " + c.turns[i].at);
    for (size_t k = i; k < end; ++k)
      y.Node(5, "paragraph", gk + "/p" + std::to_string(k), NodeText(c.turns[k].text));
    // The loop header has no step of its own; jumping to `end` starts the next group and always
    // moves on, since a group has at least one turn.
    i = end;
  }
  const std::string box = "m:" + c.slug;
  if (page_->replaced.count(box) != 0) return;
  auto held = boxes_.find(box);
  // A box holding only blanks is drawn without a value, just like an untouched one, although its
  // text is still in boxes_.
  const std::string value = held == boxes_.end() || Shown(held->second).empty() ? "" : ": " + YamlValue(held->second);
  y.Node(3, "generic", key + "/box", ":");
  y.Node(4, std::string("textbox \"Write a message…\"") + (page_->focused == box ? " [active]" : ""), "box:" + box,
         value);
  y.Node(4, "button \"Send\"", "submit:" + box);
}

}  // namespace vantelo::testing
