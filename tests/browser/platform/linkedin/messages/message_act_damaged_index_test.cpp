// The message queue keeps an act's claim in its lease in state/index.json: an index that cannot be
// read (a read error no real file shows, made on the fake disk), that does not parse, or whose
// lease holds a claim member of the wrong type never reads as "no claim". A reply and a skip are
// refused in the files' first step, before any browser, and nothing is written.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "browser/platform/linkedin/messages/message_act_claims.h"
#include "browser/platform/linkedin/messages/message_workflows.h"
#include "support/fake_disk.h"
#include "support/queue_fixture.h"

namespace vantelo::browser::platform::linkedin {
namespace {

class MessageActDamagedIndexTest : public testing::QueueRootTest {};

TEST_F(MessageActDamagedIndexTest, AnIndexThatCannotBeReadStopsAReplyAndASkipWritingNothing) {
  const std::string lease_at =
      FormatUTCISO(std::chrono::floor<std::chrono::microseconds>(now_ - std::chrono::minutes(3)));
  // The lease of an act that pressed Send and died, with `member` set to the JSON `value`.
  const auto index = [&](const std::string& member, const std::string& value) {
    return R"({"failed_ids": {}, "pending_ids": [], "processed_ids": {}, "processing_ids": {"t1": {)"
           R"("status": "processing", "lock_at": ")" + lease_at +
           R"(", "act_phase": "submit", "act_reply_start": "Thanks Ada", ")" + member + "\": " + value + "}}}\n";
  };
  const std::string owner = "\"messages-cli:4242:00000000deadbeef:act\"";
  const std::string path = P("state/index.json");
  struct Row {
    const char* what;
    std::string content;
    bool read_error;
    std::string error;  // the refusal's words
  };
  const std::vector<Row> rows = {
      {"a read error", index("lock_owner", owner), true, "read " + path + ": input/output error"},
      {"truncated", index("lock_owner", owner).substr(0, 120), false, ""},
      {"a claim member of the wrong type", index("lock_owner", owner + ", \"act_typing_ends_by\": 1700000000"), false,
       "decode " + path + ": processing_ids: t1: act_typing_ends_by: want a text"},
      {"a lease owner of the wrong type", index("lock_owner", "42"), false,
       "decode " + path + ": processing_ids: t1: lock_owner: want a text"},
  };
  // The queue's folders stand, as any queue that leased a task has them.
  for (const char* folder : {"queue", "state/handled", "state/failed"}) std::filesystem::create_directories(P(folder));
  for (const auto& row : rows) {
    for (const std::string action : {"reply", "skip_permanent"}) {
      SCOPED_TRACE(std::string(row.what) + ", " + action);
      Write("state/index.json", row.content);
      testing::FakeDisk disk;
      if (row.read_error) disk.FailReadsOf("state/index.json", EIO);
      MessageStateStore store = NewMessageStateStore(root_);
      store.now = Clock();
      store.disk = &disk;
      const MessageActInput input{"t1", action, action == "reply" ? "Thanks Ada, the slides follow." : ""};
      auto check = PrecheckMessageAct(store, input, false);
      ASSERT_FALSE(check.ok()) << "an error, not an answer: nothing may be read as no claim";
      if (!row.error.empty()) EXPECT_EQ(check.error()->message(), row.error);
      EXPECT_NE(check.error()->message().find(path), std::string::npos) << check.error()->message();
      EXPECT_EQ(disk.write_count(), 0) << "nothing is written";
      EXPECT_EQ(Read("state/index.json"), row.content);
    }
  }
}

}  // namespace
}  // namespace vantelo::browser::platform::linkedin
