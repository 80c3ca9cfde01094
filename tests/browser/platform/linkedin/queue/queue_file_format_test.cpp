// The queue index files over a large seeded queue: the bytes written must stay exactly those the
// stores have always written (the digests below were taken from the tree-building encoder the
// stores used before they wrote straight from their records), and a load of those bytes must give
// the records back.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "base/json.h"
#include "browser/platform/linkedin/comments/comment_state_store.h"
#include "browser/platform/linkedin/messages/message_state_store.h"
#include "browser/platform/linkedin/queue/task_id.h"
#include "support/queue_fixture.h"

namespace vantelo::browser::platform::linkedin {
namespace {

using base::Json;

// A fixed-seed generator of its own, so the queue is the same on every platform.
class Seeded {
 public:
  explicit Seeded(uint64_t seed) : s_(seed) {}
  uint64_t Next() {
    s_ = s_ * 6364136223846793005ULL + 1442695040888963407ULL;
    // Keeps the top 31 bits, so a draw lies in 0..2^31-1. The low bits are dropped because in a
    // generator of this kind they repeat with short periods.
    return s_ >> 33;
  }
  // Gives 0..n-1; n must be above zero, or the modulo divides by zero.
  int Below(int n) { return static_cast<int>(Next() % static_cast<uint64_t>(n)); }

  // Text mixing plain runs with everything the encoder treats specially: quotes, backslashes,
  // markup, control characters, multi-byte UTF-8, the two line separators, broken UTF-8, blanks.
  std::string Text(int max_len, bool broken = true) {
    // The order and number of the pieces feed the pinned sizes and digests: a piece added, moved
    // or removed changes what a draw picks.
    static const char* kPieces[] = {"a",      "Zq",       " ",       "\"",         "\\",     "<",
                                    ">",      "&",        "\n",      "\t",         "\r",     "\x01",
                                    "\x1f",   "\x7f",     "é",       "名字",       "😀",     "\xE2\x80\xA8",
                                    "\xE2\x80\xA9", "\xC3", "\xFF",  "https://x/?a=1&b=2", "/", "urn:li:comment:(7,1)"};
    std::string out;
    // max_len counts pieces, not bytes: Text(3) joins zero to three pieces, so it can be empty or
    // far longer than three characters.
    const int n = Below(max_len + 1);
    const int kinds = static_cast<int>(std::size(kPieces));
    for (int i = 0; i < n; ++i) {
      const char* piece = kPieces[Below(kinds)];
      // The swap comes after the draw, so both settings of broken use up the same number of draws.
      if (!broken && (std::string_view(piece) == "\xC3" || std::string_view(piece) == "\xFF")) piece = "b";
      out += piece;
    }
    return out;
  }

  // Builds a random JSON object from up to three keys, calling itself for nested ones. Past depth
  // 2 the switch draws from 0..5 and can't reach the default case, so Payload(0) recurses at most
  // three calls deeper.
  Json Payload(int depth) {
    Json o = Json::object();
    const int n = Below(4);
    for (int i = 0; i < n; ++i) {
      // Keys may be empty or come up twice; a repeat overwrites the earlier value, so the object
      // can end with fewer than n members.
      std::string key = Text(3, false);
      switch (Below(depth > 2 ? 6 : 8)) {
        case 0: o[key] = Text(6); break;
        case 1: o[key] = static_cast<int64_t>(Next()) - (1LL << 30); break;
        // Sevenths rarely have a finite decimal form, so this exercises how doubles are written:
        // 1/7 is 0.142857..., while 7/7 is a whole number held as a double.
        case 2: o[key] = static_cast<double>(Below(100000)) / 7.0; break;
        case 3: o[key] = Below(2) == 0; break;
        case 4: o[key] = nullptr; break;
        case 5: o[key] = Json::array({Text(2), 1.5e-9, 3, Json::object()}); break;
        default: o[key] = Payload(depth + 1); break;
      }
    }
    return o;
  }

 private:
  uint64_t s_;
};

// Sixteen of the twenty draws give the plain SHA-1 of i. The markup form repeats every 50 tasks: i
// = 7 and i = 57 both give "<7>&".
std::string Id(Seeded& g, int i) {
  // Mostly digests, some with blanks or markup, some repeated, some empty.
  switch (g.Below(20)) {
    case 0: return " " + Sha1Hex(std::to_string(i)) + "\t";
    case 1: return "";
    case 2: return "<" + std::to_string(i % 50) + ">&";
    case 3: return g.Text(4, false);
    default: return Sha1Hex(std::to_string(i));
  }
}

// Counts the ids drawn, not the records kept: a repeated id overwrites its entry in a map, while
// the pending list holds both until it is deduplicated.
constexpr int kTasks = 6000;

// Each draw moves the one generator on, so a draw added, dropped or reordered here shifts the
// records after it and breaks the pinned size and digest. The same id can land in more than one of
// the containers.
CommentsIndex SeededCommentIndex() {
  Seeded g(19);
  CommentsIndex idx;
  for (int i = 0; i < kTasks; ++i) {
    const std::string id = Id(g, i);
    switch (g.Below(5)) {
      case 0: idx.processed_ids[id] = g.Text(3); break;
      case 1: idx.failed_ids[id] = g.Text(3); break;
      case 2: idx.pending_ids.push_back(id); break;
      default: {
        CommentProcessingRecord r;
        r.status = g.Below(4) == 0 ? g.Text(2) : "processing";
        r.lock_owner = "comments-cli:" + std::to_string(g.Below(99999));
        r.lock_at = g.Below(3) == 0 ? g.Text(3) : "2026-03-31T09:00:00Z";
        // The order of these pointers fixes which draw fills which field; a zero draw leaves the
        // field at its default.
        for (std::string* f : {&r.profile_id, &r.comment_urn, &r.detail_url, &r.dash_comment_urn, &r.headline,
                               &r.comment_preview}) {
          if (g.Below(3) != 0) *f = g.Text(8);
        }
        if (g.Below(2) == 0) r.context_payload = g.Payload(0);
        idx.processing_ids[id] = std::move(r);
      }
    }
  }
  return idx;
}

MessagesIndex SeededMessageIndex() {
  Seeded g(18);
  MessagesIndex idx;
  for (int i = 0; i < kTasks; ++i) {
    const std::string id = Id(g, i);
    switch (g.Below(5)) {
      case 0: idx.processed_ids[id] = g.Text(3); break;
      case 1: idx.failed_ids[id] = g.Text(3); break;
      case 2: idx.pending_ids.push_back(id); break;
      default: {
        MessageProcessingRecord r;
        r.status = "processing";
        r.lock_owner = g.Below(5) == 0 ? "" : "messages-cli:" + std::to_string(g.Below(99999));
        r.lock_at = "2026-03-31T09:00:00Z";
        for (std::string* f : {&r.profile_id, &r.conversation_name, &r.preview, &r.timestamp, &r.thread_url}) {
          if (g.Below(3) != 0) *f = g.Text(8);
        }
        // The 31-bit draw minus 2^31 lies in -2^31..-1, so a badge set here is negative.
        if (g.Below(2) == 0) r.unread_badge = static_cast<int64_t>(g.Next()) - (1LL << 31);
        if (g.Below(2) == 0) r.unread_streak_count = g.Below(9);
        // Below(4) is drawn once, as the loop starts, so zero to three texts are added, and some
        // may be empty.
        for (int k = g.Below(4); k > 0; --k) r.unread_streak.push_back(g.Text(5));
        idx.processing_ids[id] = std::move(r);
      }
    }
  }
  return idx;
}

class QueueFileFormatTest : public testing::QueueRootTest {};

TEST_F(QueueFileFormatTest, CommentIndexBytesStayAsTheyWere) {
  CommentStateStore store = NewCommentStateStore(root_);
  const CommentsIndex idx = SeededCommentIndex();
  ASSERT_FALSE(SaveCommentsQueueIndex(store, idx));
  const std::string bytes = Read("state/index.json");
  EXPECT_EQ(bytes.size(), 1031683u);
  EXPECT_EQ(Sha1Hex(bytes), "75b84d78d29ac98feaa9a74f232a8cc40ae1c8ca");
  // The tree form of the public encoder agrees with the file (pending list aside, which the file
  // has cleaned).
  CommentsIndex cleaned = idx;
  cleaned.pending_ids = DedupeCommentPending(idx);
  EXPECT_EQ(base::EncodeJson(ToJson(cleaned), base::JsonForm::kIndentedFile), bytes);

  // Loading gives the records back, and saving them again writes the same bytes.
  auto loaded = LoadCommentsQueueIndex(store);
  ASSERT_TRUE(loaded.ok()) << loaded.error()->message();
  // Ids are built without broken UTF-8, so they can be compared directly; the free-text fields are
  // compared through their encoded form below.
  EXPECT_EQ(loaded->pending_ids, cleaned.pending_ids);
  EXPECT_EQ(loaded->processed_ids.size(), cleaned.processed_ids.size());
  EXPECT_EQ(loaded->failed_ids.size(), cleaned.failed_ids.size());
  EXPECT_EQ(loaded->processing_ids.size(), cleaned.processing_ids.size());
  EXPECT_EQ(base::EncodeJson(ToJson(*loaded), base::JsonForm::kIndentedFile), bytes);
  ASSERT_FALSE(SaveCommentsQueueIndex(store, *loaded));
  EXPECT_EQ(Read("state/index.json"), bytes);
}

TEST_F(QueueFileFormatTest, MessageIndexBytesStayAsTheyWere) {
  MessageStateStore store = NewMessageStateStore(root_);
  const MessagesIndex idx = SeededMessageIndex();
  ASSERT_FALSE(SaveMessagesIndex(store, idx));
  const std::string bytes = Read("state/index.json");
  EXPECT_EQ(bytes.size(), 1025867u);
  EXPECT_EQ(Sha1Hex(bytes), "bdc29dcf216edb573b39573dd2f745a550872735");
  MessagesIndex cleaned = idx;
  cleaned.pending_ids = DedupeMessagePending(idx);
  // The file holds the deduplicated pending list, so the tree form is built from cleaned; idx may
  // still have repeated ids.
  EXPECT_EQ(base::EncodeJson(ToJson(cleaned), base::JsonForm::kIndentedFile), bytes);

  auto loaded = LoadMessagesIndex(store);
  ASSERT_TRUE(loaded.ok()) << loaded.error()->message();
  EXPECT_EQ(loaded->pending_ids, cleaned.pending_ids);
  EXPECT_EQ(loaded->processed_ids.size(), cleaned.processed_ids.size());
  EXPECT_EQ(loaded->failed_ids.size(), cleaned.failed_ids.size());
  EXPECT_EQ(loaded->processing_ids.size(), cleaned.processing_ids.size());
  EXPECT_EQ(base::EncodeJson(ToJson(*loaded), base::JsonForm::kIndentedFile), bytes);
  ASSERT_FALSE(SaveMessagesIndex(store, *loaded));
  EXPECT_EQ(Read("state/index.json"), bytes);
}

}  // namespace
}  // namespace vantelo::browser::platform::linkedin
