// The built program's `browser linkedin comments act` and `browser linkedin messages act` against
// the scripted playwright-cli of tests/fakes/playwright (pages replayed from the recorded
// snapshots), over safety records that cannot be read: a damaged record is never read as "nothing
// there". A claims file (for messages: the index, whose lease holds the claim) that is truncated,
// garbage, of the wrong shape or unreadable stops a reply and a skip before the browser starts,
// with one `ERROR:` line, nothing typed, nothing filed and the lease kept; a typing mark that
// cannot be read ends the tool's session before the act touches the page.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "browser/platform/linkedin/queue/queue_files.h"
#include "support/scripted_linkedin_box.h"

namespace vantelo::testing {
namespace {

namespace fs = std::filesystem;
using browser::platform::linkedin::FormatUTCISO;

const char kMark[] = ".zorvik-agent/browser/workspace/social-browser.typing.json";
const char kAnaReply[] = "Thanks Ana! We will share the slides.";
const char kAdaReply[] = "Thanks Ada, next week works. Slides are attached.";

// How a record is damaged.
enum class Damage { kTruncated, kGarbage, kWrongShape, kUnreadable };

const char* NameOf(Damage d) {
  switch (d) {
    case Damage::kTruncated: return "truncated";
    case Damage::kGarbage: return "garbage";
    case Damage::kWrongShape: return "of the wrong shape";
    case Damage::kUnreadable: return "unreadable";
  }
  return "";
}

class ActDamagedRecordsBlackBoxTest : public ScriptedLinkedInBoxTest {
 protected:
  std::string State(const char* queue, const std::string& file) const {
    return std::string(queue) + "/state/" + file;
  }
  int Rows(const char* queue) const {
    int rows = 0;
    for (const char* kind : {"handled", "failed"}) {
      const fs::path dir = box_.Path(State(queue, kind));
      if (!fs::exists(dir)) continue;
      rows += static_cast<int>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
    }
    return rows;
  }
  /// Puts the damaged form of `good` at `rel`: cut in half, other bytes, `wrong_shape`, or a file
  /// no read gets through (a link to itself: opening it fails, a read error a real disk gives).
  void Spoil(const std::string& rel, Damage d, const std::string& good, const std::string& wrong_shape) {
    const std::string path = box_.Path(rel);
    fs::remove(path);
    switch (d) {
      case Damage::kTruncated: box_.WriteFile(rel, good.substr(0, good.size() / 2)); break;
      case Damage::kGarbage: box_.WriteFile(rel, "\x7f" "ELF\x02\x01\x01 not a record at all\n"); break;
      case Damage::kWrongShape: box_.WriteFile(rel, wrong_shape); break;
      case Damage::kUnreadable: fs::create_symlink(fs::path(path).filename(), path); break;
    }
  }
  /// Whatever is at `rel` now, as it was left: its bytes, or where the link points.
  std::string Left(const std::string& rel) const {
    const std::string path = box_.Path(rel);
    if (fs::is_symlink(path)) return "-> " + fs::read_symlink(path).string();
    return box_.ReadFile(rel);
  }
};

// An earlier act claimed Ana's lease, pressed its submit two minutes ago and died; its reply shows
// under the comment. Then the claims file was damaged. Neither a retry nor a skip may read that as
// "no claim": the one would type a second reply, the other file `skipped_permanent` over the reply.
TEST_F(ActDamagedRecordsBlackBoxTest, ADamagedCommentClaimsFileStopsAReplyAndASkip) {
  LeaseAna();
  const std::string claims_rel = State(kComments, "act_claims.json");
  const std::string claims = box_.Path(claims_rel);
  nlohmann::json index = Index(kComments);
  const auto now = std::chrono::system_clock::now();
  const std::string lease_at = FormatUTCISO(now - std::chrono::minutes(3));
  index["processing_ids"][kAna]["lock_at"] = lease_at;
  box_.WriteFile(State(kComments, "index.json"), index.dump(2) + "\n");
  nlohmann::json good = nlohmann::json::object();
  good[kAna] = lease_at;
  good["attempts"][kAna] = {{"phase", "submit"},
                            {"typing_ends_by", FormatUTCISO(now - std::chrono::minutes(2))},
                            {"reply_start", kAnaReply},
                            {"token", "4242:00000000deadbeef"}};
  const std::string index_before = box_.ReadFile(State(kComments, "index.json"));
  const std::string advice =
      "); no comment act runs while they may hide a reply that went out: check the posts of the leased comment "
      "tasks for our replies, then repair or remove the file\n";
  for (const Damage d : {Damage::kTruncated, Damage::kGarbage, Damage::kWrongShape, Damage::kUnreadable}) {
    for (const std::string action : {"reply", "skip_permanent"}) {
      SCOPED_TRACE(std::string(NameOf(d)) + ", " + action);
      Spoil(claims_rel, d, good.dump(2) + "\n", "{\"" + std::string(kAna) + "\": [\"" + lease_at + "\"]}\n");
      const std::string damaged = Left(claims_rel);
      Pages({}, "post_newer_reply_sent.txt");
      std::vector<std::string> args = {"act", "--task-id", kAna, "--action", action};
      if (action == "reply") args.insert(args.end(), {"--text", "Thanks, Ana! Slides follow."});
      auto r = Queue("comments", args);
      EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
      EXPECT_EQ(r.out, "") << "no outcome was filed";
      const std::string head = "ERROR: comment act claims " + claims + " cannot be read (";
      EXPECT_EQ(r.err.rfind(head, 0), 0u) << r.err;
      ASSERT_GE(r.err.size(), advice.size());
      EXPECT_EQ(r.err.substr(r.err.size() - advice.size()), advice) << r.err;
      EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line";
      if (d == Damage::kWrongShape) {
        EXPECT_EQ(r.err, head + "decode " + claims + ": " + kAna + ": want a text" + advice);
      }
      EXPECT_TRUE(ToolActions().empty()) << "refused before the browser starts: nothing typed, nothing read";
      EXPECT_EQ(box_.ReadFile(State(kComments, "index.json")), index_before) << "the lease is kept as it was";
      EXPECT_EQ(Places(kComments, kAna), 1);
      EXPECT_EQ(Rows(kComments), 0) << "nothing filed";
      EXPECT_EQ(Left(claims_rel), damaged) << "the file is left for the user";
    }
  }
  // Repaired, the skip reads the page first and does not hide the reply that went out.
  fs::remove(claims);
  box_.WriteFile(claims_rel, good.dump(2) + "\n");
  Pages({}, "post_newer_reply_sent.txt");
  auto r = Queue("comments", {"act", "--task-id", kAna, "--action", "skip_permanent"});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(nlohmann::json::parse(r.out)["task"]["status"], "replied") << r.out;
  EXPECT_FALSE(Typed(ToolActions()));
  EXPECT_EQ(Places(kComments, kAna), 1);
  EXPECT_EQ(Index(kComments)["processed_ids"][kAna], "replied");
}

// The message queue keeps an act's claim in the lease itself: an index that is truncated, garbage,
// whose lease has a claim member of the wrong type, or that cannot be read stops a reply and a skip
// the same way. An earlier act claimed Ada's lease and pressed Send two minutes ago; the thread
// shows the reply.
TEST_F(ActDamagedRecordsBlackBoxTest, ADamagedMessageIndexStopsAReplyAndASkip) {
  LeaseAda();
  const std::string index_rel = State(kMessages, "index.json");
  const std::string index_path = box_.Path(index_rel);
  nlohmann::json index = Index(kMessages);
  const auto now = std::chrono::system_clock::now();
  auto& lease = index["processing_ids"][kAda];
  lease["lock_owner"] = "messages-cli:4242:00000000deadbeef:act";
  lease["lock_at"] = FormatUTCISO(now - std::chrono::minutes(3));
  lease["act_phase"] = "submit";
  lease["act_typing_ends_by"] = FormatUTCISO(now - std::chrono::minutes(2));
  lease["act_reply_start"] = kAdaReply;
  const std::string good = index.dump(2) + "\n";
  struct Row {
    Damage damage;
    const char* member;  // for the wrong shape: the lease member of the wrong type
  };
  const std::vector<Row> rows = {{Damage::kTruncated, ""},       {Damage::kGarbage, ""},
                                 {Damage::kWrongShape, "act_phase"}, {Damage::kWrongShape, "lock_owner"},
                                 {Damage::kUnreadable, ""}};
  for (const auto& row : rows) {
    for (const std::string action : {"reply", "skip_permanent"}) {
      SCOPED_TRACE(std::string(NameOf(row.damage)) + " " + row.member + ", " + action);
      nlohmann::json wrong = index;
      if (*row.member) wrong["processing_ids"][kAda][row.member] = 5;
      Spoil(index_rel, row.damage, good, wrong.dump(2) + "\n");
      const std::string damaged = Left(index_rel);
      Pages({{2, "messaging_inbox_focused.txt"}}, "messaging_thread_ada_sent.txt");
      std::vector<std::string> args = {"act", "--task-id", kAda, "--action", action};
      if (action == "reply") args.insert(args.end(), {"--text", "Thanks, Ada! The slides follow."});
      auto r = Queue("messages", args);
      EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err.rfind("ERROR: ", 0), 0u) << r.err;
      EXPECT_NE(r.err.find(index_path), std::string::npos) << "the file is named: " << r.err;
      EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
      if (*row.member) {
        EXPECT_EQ(r.err, "ERROR: decode " + index_path + ": processing_ids: " + kAda + ": " + row.member +
                             ": want a text\n");
      }
      EXPECT_TRUE(ToolActions().empty()) << "refused before the browser starts: nothing typed, nothing read";
      EXPECT_EQ(Left(index_rel), damaged) << "nothing is written over it";
      EXPECT_EQ(Rows(kMessages), 0) << "nothing filed";
    }
  }
  // The index as it was: the lease and its claim stand in their one place.
  fs::remove(index_path);
  box_.WriteFile(index_rel, good);
  EXPECT_EQ(Places(kMessages, kAda), 1);
  EXPECT_EQ(Index(kMessages)["processing_ids"][kAda]["lock_owner"], "messages-cli:4242:00000000deadbeef:act");
}

// A typing mark a killed act left, truncated or unreadable (a link to itself: opening it fails),
// counts as a typing that may still run: the act ends the tool's session before its first page
// action and says so, then types its reply once. The mark is removed once the session is ended.
TEST_F(ActDamagedRecordsBlackBoxTest, ATypingMarkThatCannotBeReadEndsTheToolsSessionFirst) {
  LeaseAna();
  LeaseAda();
  // Each row starts from the queues as the leases left them.
  for (const char* queue : {kComments, kMessages}) {
    fs::copy(box_.Path(std::string(queue) + "/state"), box_.Path(std::string(queue) + "/leased"),
             fs::copy_options::recursive);
  }
  const std::string mark = box_.Path(kMark);
  const std::string said =
      "an earlier act may still be typing into the page (its typing mark " + mark +
      " cannot be read): ended the browser tool's session to stop it\n";
  const auto until = std::chrono::system_clock::now() + std::chrono::minutes(5);
  const std::string live =
      R"({"pid":999999999,"until_ms":)" +
      std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(until.time_since_epoch()).count()) +
      R"(,"what":"comment task 0000"})" + "\n";
  struct Row {
    const char* queue;
    Damage damage;
  };
  for (const Row& row : {Row{"comments", Damage::kTruncated}, Row{"messages", Damage::kUnreadable},
                         Row{"comments", Damage::kUnreadable}, Row{"messages", Damage::kTruncated}}) {
    SCOPED_TRACE(std::string(row.queue) + ", " + NameOf(row.damage));
    for (const char* queue : {kComments, kMessages}) {
      fs::remove_all(box_.Path(std::string(queue) + "/state"));
      fs::copy(box_.Path(std::string(queue) + "/leased"), box_.Path(std::string(queue) + "/state"),
               fs::copy_options::recursive);
    }
    fs::create_directories(fs::path(mark).parent_path());
    Spoil(kMark, row.damage, live, "");
    const bool comments = std::string(row.queue) == "comments";
    if (comments) {
      Pages({{2, "post_newer_box_open.txt"}}, "post_newer_reply_sent.txt");
    } else {
      Pages({{2, "messaging_inbox_focused.txt"}, {3, "messaging_thread_ada.txt"},
             {4, "messaging_thread_ada_typed.txt"}},
            "messaging_thread_ada_sent.txt");
    }
    const char* id = comments ? kAna : kAda;
    const char* text = comments ? kAnaReply : kAdaReply;
    auto r = Queue(row.queue, {"act", "--task-id", id, "--action", "reply", "--text", text});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    const auto out = nlohmann::json::parse(r.out);
    EXPECT_EQ(out["task"]["status"], "replied") << r.out;
    EXPECT_EQ(r.err.rfind(said, 0), 0u) << "said first, once: " << r.err;
    EXPECT_EQ(r.err.find(said, 1), std::string::npos) << r.err;
    const std::vector<std::string> actions = ToolActions();
    ASSERT_FALSE(actions.empty());
    EXPECT_EQ(actions.front(), "close") << "the tool's session is ended before anything else runs";
    std::string all;
    for (const auto& a : actions) all += a + " ";
    EXPECT_EQ(std::count(actions.begin(), actions.end(), "close"), 3) << "that one, then the session's own at its "
                                                                         "start and end: " << all;
    EXPECT_TRUE(Typed(actions)) << "the act's own reply is typed";
    EXPECT_EQ(Places(comments ? kComments : kMessages, id), 1);
    EXPECT_EQ(Index(comments ? kComments : kMessages)["processed_ids"][id], "replied");
    EXPECT_FALSE(fs::is_symlink(mark) || fs::exists(mark)) << "removed once the session was ended";
  }
}

}  // namespace
}  // namespace vantelo::testing
