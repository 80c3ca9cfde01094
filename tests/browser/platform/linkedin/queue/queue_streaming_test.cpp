// The queue files are read and written in pieces, never whole: an index that spans many pieces is
// compared with the file and rewritten exactly, the errors of a file read in pieces are those of a
// whole read, rows files report their first problem as before, and the outcome rows written
// straight from the records keep the bytes of the tree-built rows.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/fileio.h"
#include "base/json.h"
#include "browser/platform/linkedin/comments/comment_state_store.h"
#include "browser/platform/linkedin/messages/message_state_store.h"
#include "browser/platform/linkedin/queue/task_id.h"
#include "support/queue_fixture.h"

namespace vantelo::browser::platform::linkedin {
namespace {

using base::Json;

class QueueStreamingTest : public testing::QueueStoresTest {
 protected:
  std::vector<std::string> Lines(const std::string& rel) const {
    std::vector<std::string> out;
    const std::string all = Read(rel);
    size_t i = 0;
    while (i < all.size()) {
      size_t j = all.find('\n', i);
      out.push_back(all.substr(i, j - i));
      i = j + 1;
    }
    return out;
  }
};

// Texts that need escaping, in the middle and at the ends.
const std::vector<std::string> kOddTexts = {
    "plain", "", "\"quoted\" & <b>bold</b>", "back\\slash\ttab\nline", "\x01\x1f\x7f", "名字 😀 \xE2\x80\xA8",
};

TEST_F(QueueStreamingTest, AnIndexOfManyPiecesIsComparedAndRewrittenExactly) {
  CommentsIndex idx;
  for (int i = 0; i < 30000; ++i) {
    const std::string id = Sha1Hex(std::to_string(i));
    if (i % 10 == 0) {
      idx.pending_ids.push_back(id);
    } else if (i % 10 == 1) {
      CommentProcessingRecord r;
      r.status = "processing";
      r.lock_owner = "comments-cli:1";
      r.lock_at = "2026-03-31T09:00:00Z";
      r.comment_preview = kOddTexts[static_cast<size_t>(i) % kOddTexts.size()];
      r.context_payload = {{"post", {{"text", r.comment_preview}, {"n", i}}}};
      idx.processing_ids[id] = r;
    } else {
      idx.processed_ids[id] = kOddTexts[static_cast<size_t>(i) % kOddTexts.size()];
    }
  }
  ASSERT_FALSE(SaveCommentsQueueIndex(Comments(), idx));
  const std::string standard = Read("state/index.json");
  ASSERT_GT(standard.size(), 2'000'000u);  // many pieces each way
  // Digests, not the texts, are compared: a failure shows two lines, not a diff of megabytes.
  EXPECT_EQ(Sha1Hex(base::EncodeJson(ToJson(idx), base::JsonForm::kIndentedFile)), Sha1Hex(standard));

  // The same bytes again: nothing is written.
  const ino_t first = Inode("state/index.json");
  ASSERT_FALSE(SaveCommentsQueueIndex(Comments(), *LoadCommentsQueueIndex(Comments())));
  EXPECT_EQ(Inode("state/index.json"), first);

  // Files that load to the same records but differ somewhere (first piece, piece edges, last
  // piece, length) are written back in the standard form.
  auto squeeze_at = [&](size_t from) {  // one ": " made ":" at or after `from`
    std::string s = standard;
    const size_t at = s.find(": ", from);
    s.erase(at + 1, 1);
    return s;
  };
  const std::vector<std::pair<const char*, std::string>> variants = {
      {"first piece", squeeze_at(0)},
      {"at the first write piece's end", squeeze_at(256 * 1024 - 8)},
      {"at a read piece's end", squeeze_at(3 * 64 * 1024 - 1)},
      {"last piece", squeeze_at(standard.size() - 300)},
      {"final line break missing", standard.substr(0, standard.size() - 1)},
      {"trailing blanks", standard + "  \n"},
  };
  for (const auto& [name, bytes] : variants) {
    SCOPED_TRACE(name);
    ASSERT_NE(Sha1Hex(bytes), Sha1Hex(standard));
    Write("state/index.json", bytes);
    auto loaded = LoadCommentsQueueIndex(Comments());
    ASSERT_TRUE(loaded.ok()) << loaded.error()->message();
    ASSERT_FALSE(SaveCommentsQueueIndex(Comments(), *loaded));
    EXPECT_EQ(Sha1Hex(Read("state/index.json")), Sha1Hex(standard));
  }
}

TEST_F(QueueStreamingTest, ReadingInPiecesFailsAsAWholeReadDid) {
  // A folder where the index belongs: the message of a whole read.
  std::filesystem::create_directories(P("state/index.json"));
  const std::string want = base::ReadFile(P("state/index.json")).error()->message();
  auto loaded = LoadCommentsQueueIndex(Comments());
  ASSERT_FALSE(loaded.ok());
  EXPECT_EQ(loaded.error()->message(), want);
  auto stats = CommentStats(Comments());
  ASSERT_FALSE(stats.ok());
  EXPECT_EQ(stats.error()->message(), want);
  std::filesystem::remove(P("state/index.json"));

  // A syntax error in a late piece still wins over an early type error; a type error alone names
  // its member.
  const std::string late_break =
      R"({"processed_ids": {"a": 1}, "pending_ids": [")" + std::string(300 * 1024, 'x') + R"(", }})";
  Write("state/index.json", late_break);
  loaded = LoadCommentsQueueIndex(Comments());
  ASSERT_FALSE(loaded.ok());
  EXPECT_NE(loaded.error()->message().find("parse_error"), std::string::npos) << loaded.error()->message();
  EXPECT_EQ(loaded.error()->message().rfind("decode " + P("state/index.json") + ": ", 0), 0u);
  Write("state/index.json", R"({"processed_ids": {"a": 1}, "pending_ids": [")" + std::string(300 * 1024, 'x') +
                                R"("]})");
  loaded = LoadCommentsQueueIndex(Comments());
  ASSERT_FALSE(loaded.ok());
  EXPECT_EQ(loaded.error()->message(),
            "decode " + P("state/index.json") + ": processed_ids: want an object of texts");
  // An empty file is bad JSON, as before.
  Write("state/index.json", "");
  loaded = LoadCommentsQueueIndex(Comments());
  ASSERT_FALSE(loaded.ok());
  EXPECT_NE(loaded.error()->message().find("parse_error"), std::string::npos);
}

TEST_F(QueueStreamingTest, RowsFilesReportTheirFirstProblem) {
  const std::string path = P("queue/pending.jsonl");
  const std::string good = R"({"task_id": "a", "profile_id": "p", "comment_urn": "u"})";
  const std::string typed = R"({"task_id": 7})";
  struct Case {
    const char* name;
    std::string content;
    std::string want;  // the error's message; empty: loads
  };
  const std::vector<Case> cases = {
      {"good rows, blank lines between", good + "\n\n  \n" + good + "\n", ""},
      {"a type error names its row (blank lines not counted)", good + "\n\n" + typed + "\n" + good,
       "decode " + path + ": row 2: task_id: want a text"},
      {"a bad line after a type error is still the one reported", good + "\n" + typed + "\n" + good + "\n{oops\n",
       "decode " + path + ": line 4: "},
      {"a last line cut short, without its line feed, is a lost row", good + "\n" + good + "\n" + good.substr(0, 20),
       ""},
      {"a bad line before a last one cut short is refused", good + "\n{oops\n" + good.substr(0, 20),
       "decode " + path + ": line 2: "},
      {"a line that is no object", good + "\n[1]", "decode " + path + ": line 2: not a JSON object"},
      {"a repeated member counts by its last value", good + "\n" + R"({"task_id": 7, "task_id": "b"})", ""},
      {"a repeated member's last value of the wrong type", good + "\n" + R"({"task_id": "b", "task_id": ["b"]})",
       "decode " + path + ": row 2: task_id: want a text"},
      {"the first bad member in file order of the fields", R"({"status": 1, "profile_id": {}, "task_id": "a"})",
       "decode " + path + ": row 1: profile_id: want a text"},
      {"nulls and unknown members, nested or not, pass", good + "\n" +
       R"({"task_id": null, "extra": {"deep": [1, {"x": true}]}, "more": 2.5})", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Write("queue/pending.jsonl", c.content);
    auto rows = LoadCommentQueueRows(Comments());
    if (c.want.empty()) {
      ASSERT_TRUE(rows.ok()) << rows.error()->message();
      EXPECT_EQ(rows->size(), 2u);
      continue;
    }
    ASSERT_FALSE(rows.ok());
    EXPECT_EQ(rows.error()->message().substr(0, c.want.size()), c.want);
  }
  Write("queue/pending.jsonl", good + "\n" + R"({"task_id": 7, "task_id": " b ", "status": null})");
  auto rows = LoadCommentQueueRows(Comments());
  ASSERT_TRUE(rows.ok());
  EXPECT_EQ(rows->back().task_id, " b ");
  EXPECT_EQ(rows->back().status, "");

  // Integer members: any integer (a large unsigned one wraps as it always did), null is 0, and
  // anything else is refused.
  const std::string mpath = P("queue/pending.jsonl");
  Write("queue/pending.jsonl", R"({"task_id": "a", "unread_badge": 18446744073709551615})" "\n" +
                                   std::string(R"({"task_id": "b", "unread_badge": null})"));
  auto mrows = LoadMessageQueueRows(Messages());
  ASSERT_TRUE(mrows.ok()) << mrows.error()->message();
  ASSERT_EQ(mrows->size(), 2u);
  EXPECT_EQ(mrows->at(0).unread_badge, -1);
  EXPECT_EQ(mrows->at(1).unread_badge, 0);
  for (const char* bad : {R"("3")", "3.5", "true", "[3]"}) {
    SCOPED_TRACE(bad);
    Write("queue/pending.jsonl", std::string(R"({"task_id": "a", "unread_badge": )") + bad + "}");
    mrows = LoadMessageQueueRows(Messages());
    ASSERT_FALSE(mrows.ok());
    EXPECT_EQ(mrows.error()->message(), "decode " + mpath + ": row 1: unread_badge: want an integer");
  }
}

// The rows as the stores built them before they wrote them straight: a tree, keys sorted, compact.
std::string OldCommentRow(const CommentTerminalTask& t, const CommentProcessingRecord& record) {
  Json row = Json::object();
  row["task_id"] = t.task_id;
  row["status"] = t.status;
  if (t.status == "failed") {
    row["reason"] = t.reason;
    row["failed_at"] = t.failed_at;
  } else {
    row["result"] = t.result;
    row["handled_at"] = t.handled_at;
  }
  row["detail_url"] = record.detail_url;
  row["comment_urn"] = record.comment_urn;
  return base::EncodeJson(row, base::JsonForm::kCompact);
}

std::string OldMessageRow(const MessageTerminalTask& t, const MessageProcessingRecord& record) {
  Json row = Json::object();
  row["task_id"] = t.task_id;
  row["status"] = t.status;
  row["conversation_name"] = record.conversation_name;
  row["thread_url"] = record.thread_url;
  if (t.status == "failed") {
    row["reason"] = t.reason;
    row["failed_at"] = t.failed_at;
  } else {
    row["result"] = t.result;
    row["handled_at"] = t.handled_at;
    row["unread_streak_count"] = record.unread_streak_count;
  }
  return base::EncodeJson(row, base::JsonForm::kCompact);
}

TEST_F(QueueStreamingTest, OutcomeRowsKeepTheirBytes) {
  // One lease per odd text; each ends a different way: handled, failed, handled with the status
  // "failed", swept as stale. One task ends without a lease.
  CommentsIndex comments;
  MessagesIndex messages;
  std::vector<std::string> ids;
  for (size_t i = 0; i < kOddTexts.size(); ++i) {
    const std::string& text = kOddTexts[i];
    const std::string id = "task-" + std::to_string(i) + text;
    ids.push_back(id);
    CommentProcessingRecord c;
    c.status = "processing";
    c.lock_at = i % 4 == 3 ? "2026-03-31T09:00:00Z" : "2026-03-31T09:59:00Z";  // the fourth goes stale
    c.comment_urn = "urn:" + text;
    c.detail_url = text.empty() ? "" : "https://x/?a=1&b=" + text;
    comments.processing_ids[id] = c;
    MessageProcessingRecord m;
    m.status = "processing";
    m.lock_at = c.lock_at;
    m.conversation_name = text;
    m.thread_url = c.detail_url;
    m.unread_streak_count = static_cast<int64_t>(i) * 1000000007LL - 3;
    messages.processing_ids[id] = m;
  }
  ASSERT_FALSE(SaveCommentsQueueIndex(Comments(), comments));

  std::vector<std::string> handled, failed;
  auto end_comment = [&](size_t i, const std::string& id) {
    const CommentProcessingRecord record = comments.processing_ids.count(id) ? comments.processing_ids[id]
                                                                               : CommentProcessingRecord{};
    const std::string& text = kOddTexts[i % kOddTexts.size()];
    base::Expected<CommentTerminalTask> t = base::NewError("unset");
    switch (i % 4) {
      case 0: t = FinalizeCommentSuccess(Comments(), id, "replied", text); break;
      case 1: t = FinalizeCommentFailed(Comments(), id, text); break;
      case 2: t = FinalizeCommentSuccess(Comments(), id, "failed", text); break;
      default: return;  // swept below
    }
    ASSERT_TRUE(t.ok()) << t.error()->message();
    (i % 4 == 1 ? failed : handled).push_back(OldCommentRow(*t, record));
  };
  for (size_t i = 0; i < ids.size(); ++i) end_comment(i, ids[i]);
  end_comment(0, "no lease");
  CommentsIndex copy;
  auto swept = SweepStaleCommentProcessing(Comments(), &copy);
  ASSERT_TRUE(swept.ok()) << swept.error()->message();
  ASSERT_EQ(swept->size(), 1u);
  failed.push_back(OldCommentRow(swept->front(), comments.processing_ids[ids[3]]));
  EXPECT_EQ(Lines("state/handled/2026-03-31.jsonl"), handled);
  EXPECT_EQ(Lines("state/failed/2026-03-31.jsonl"), failed);

  // The same for messages, in a queue of their own.
  const std::string comment_root = root_;
  root_ = comment_root + "/messages";
  ASSERT_FALSE(SaveMessagesIndex(Messages(), messages));
  handled.clear();
  failed.clear();
  for (size_t i = 0; i < ids.size(); ++i) {
    const MessageProcessingRecord record = messages.processing_ids[ids[i]];
    base::Expected<MessageTerminalTask> t = base::NewError("unset");
    switch (i % 4) {
      case 0: t = FinalizeMessageSuccess(Messages(), ids[i], "replied", kOddTexts[i]); break;
      case 1: t = FinalizeMessageFailed(Messages(), ids[i], kOddTexts[i]); break;
      case 2: t = FinalizeMessageSuccess(Messages(), ids[i], "failed", kOddTexts[i]); break;
      default: continue;
    }
    ASSERT_TRUE(t.ok()) << t.error()->message();
    (i % 4 == 1 ? failed : handled).push_back(OldMessageRow(*t, record));
  }
  MessagesIndex mcopy;
  auto mswept = SweepStaleMessageProcessing(Messages(), &mcopy);
  ASSERT_TRUE(mswept.ok()) << mswept.error()->message();
  ASSERT_EQ(mswept->size(), 1u);
  failed.push_back(OldMessageRow(mswept->front(), messages.processing_ids[ids[3]]));
  EXPECT_EQ(Lines("state/handled/2026-03-31.jsonl"), handled);
  EXPECT_EQ(Lines("state/failed/2026-03-31.jsonl"), failed);
  root_ = comment_root;
}

}  // namespace
}  // namespace vantelo::browser::platform::linkedin
