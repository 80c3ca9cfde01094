// The built program's `browser linkedin comments consume` and `messages consume` against the
// scripted playwright-cli (pages replayed from the recorded snapshots): a task the consume files
// failed instead of handing it out is named on standard error, one WARNING line each, with its
// reason; standard output is the result as before.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/scripted_linkedin_box.h"

namespace vantelo::testing {
namespace {

class ConsumeWarningsTest : public ScriptedLinkedInBoxTest {
 protected:
  /// Pending comment tasks: their ids and their detail addresses.
  void QueueComments(const std::vector<std::pair<std::string, std::string>>& tasks) {
    std::string rows;
    nlohmann::json pending = nlohmann::json::array();
    int n = 0;
    for (const auto& [id, url] : tasks) {
      nlohmann::json row = {{"task_id", id},
                            {"profile_id", "fixture-member"},
                            {"comment_urn", "urn:li:comment:(activity:1," + std::to_string(++n) + ")"},
                            {"detail_url", url},
                            {"comment_preview", "Hello"},
                            {"status", "pending"},
                            {"created_at", "2026-01-02T03:04:05Z"}};
      rows += row.dump() + "\n";
      pending.push_back(id);
    }
    box_.WriteFile(std::string(kComments) + "/queue/pending.jsonl", rows);
    box_.WriteFile(std::string(kComments) + "/state/index.json",
                   nlohmann::json{{"processed_ids", nlohmann::json::object()},
                                  {"failed_ids", nlohmann::json::object()},
                                  {"pending_ids", pending},
                                  {"processing_ids", nlohmann::json::object()}}
                       .dump());
  }
};

TEST_F(ConsumeWarningsTest, ACommentConsumeNamesEachTaskItFiledFailed) {
  // The first task's address is not on LinkedIn; the second's page shows no comment at all.
  QueueComments({{"c1", "https://example.com/feed/update/urn:li:activity:1/?commentUrn=urn:li:comment:(activity:1,1)"},
                 {"c2", "https://www.linkedin.com/feed/update/urn:li:activity:1/?commentUrn=urn:li:comment:(activity:1,2)"}});
  Pages({}, "feed.txt");
  auto r = Queue("comments", {"consume", "--limit", "2"});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(r.err,
            "WARNING: 评论任务 c1 已记为失败: detail_url_not_linkedin\n"
            "WARNING: 评论任务 c2 已记为失败: target_comment_not_found\n");
  const auto out = nlohmann::json::parse(r.out);
  EXPECT_EQ(out["tasks"], nlohmann::json::array());
  EXPECT_EQ(out["summary"]["failed_total"], 2);
  EXPECT_EQ(out["summary"]["selected_count"], 2);
  EXPECT_EQ(Index(kComments)["failed_ids"],
            (nlohmann::json{{"c1", "detail_url_not_linkedin"}, {"c2", "target_comment_not_found"}}));

  // Nothing more to fail: nothing more is said.
  r = Queue("comments", {"consume"});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
}

TEST_F(ConsumeWarningsTest, AMessageConsumeNamesEachTaskItFiledFailed) {
  // A conversation the inbox does not show.
  box_.WriteFile(std::string(kMessages) + "/queue/pending.jsonl",
                 R"J({"task_id":"m1","profile_id":"fixture-member","conversation_name":"Nora Quill","preview":"Hi",)J"
                 R"J("timestamp":"Dec 14","unread_badge":1,"status":"pending","created_at":"2026-01-02T03:04:05Z"})J"
                 "\n");
  box_.WriteFile(std::string(kMessages) + "/state/index.json",
                 R"J({"processed_ids": {}, "failed_ids": {}, "pending_ids": ["m1"], "processing_ids": {}})J");
  box_.WriteFile(std::string(kMessages) + "/state/meta.json",
                 R"J({"identity": {"profile_id": "fixture-member", "profile_name": "Sam Carter",)J"
                 R"J( "resolved_at": "2026-01-01T00:00:00Z"}})J");
  Pages({{2, "messaging_inbox_focused.txt"}}, "messaging_inbox_unread.txt");
  auto r = Queue("messages", {"consume"});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "WARNING: 私信任务 m1 已记为失败: target_conversation_not_found\n");
  const auto out = nlohmann::json::parse(r.out);
  EXPECT_EQ(out["tasks"], nlohmann::json::array());
  EXPECT_EQ(out["summary"]["consumed_count"], 0);
  EXPECT_EQ(Index(kMessages)["failed_ids"], (nlohmann::json{{"m1", "target_conversation_not_found"}}));
}

}  // namespace
}  // namespace vantelo::testing
