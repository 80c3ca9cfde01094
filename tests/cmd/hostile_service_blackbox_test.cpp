// Black-box runs of the record and content-plan commands against services that misbehave (pages
// that never end, replies without end, members no reader expects, control sequences in text) and
// against input paths that are no regular file: every run ends soon, with its own message, and
// writes or sends nothing it should not.
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fakes/fake_content_center.h"
#include "fakes/flood_server.h"
#include "support/blackbox.h"
#include "support/fake_gateway.h"
#include "support/wait_until.h"

namespace vantelo::cmd {
namespace {

using nlohmann::json;
using testing::BlackBox;
using testing::FakeContentCenter;
using testing::FakeGateway;
using testing::FloodServer;
using testing::RunResult;

// Runs the built program inside a BlackBox against in-process fake services and judges it by exit
// code, standard output, standard error and the requests the fakes counted. Environment variables
// carry a fake's base URL into the run, and UsePat must write the settings file before the first
// command so that the run has a token. Tables of cases drive the tests: a case first sets the
// fake's answer, then a command runs and its output is compared. Where one box or fake serves
// several cases, the answer and the base URL have to be set again before the run that relies on
// them.
constexpr const char* kPosts = "/api/quisp/pallora/posts";
constexpr const char* kUpload = "/api/quisp/social/storage/uploads";

// The braces build a JSON object, since each inner pair starts with a string. Status and publish
// date are fixed, so the daily report for 2026-04-01 can count these posts as successes; change
// either and that count changes with it.
json Post(const std::string& id, const std::string& title = "t", const std::string& platform = "LinkedIn") {
  return {{"id", id},
          {"title", title},
          {"publish_platform", platform},
          {"status", "已发布"},
          {"publish_date", "2026-04-01T10:00:00+08:00"}};
}

// A run that does not end (a reply read without end) is cut off and counted a failure; the limit
// is far beyond a normal run on a busy machine, which reads up to twice 64 MiB.
BlackBox::Options HangGuarded() {
  BlackBox::Options o;
  o.timeout = testing::kHangLimit;
  return o;
}

void UsePat(BlackBox& box) {
  box.WriteFile(BlackBox::kSettingsRel, R"({"oauth": {"pat_token": "rzv_pat"}})", 0600);
}

// ---- paging ----

struct Misbehaviour {
  const char* name;
  std::function<void(FakeContentCenter&)> setup;
  std::vector<std::string> ids;  // the posts each command must show, each once
  // One number serves all four commands run per case, so a command that pages differently from the
  // others fails here.
  size_t requests;               // list requests each command may make
};

std::vector<Misbehaviour> Misbehaviours() {
  return {
      {"ignores the page asked for",
       [](FakeContentCenter& cc) {
         // The page argument is dropped: a request for page 2 gets page 1 again, with a total far
         // above the three posts. The second reply adds no new id, so two requests are expected.
         cc.AnswerLists([](int64_t, int64_t size) {
           return json{{"items", {Post("a"), Post("b"), Post("c")}}, {"page", 1}, {"page_size", size}, {"total", 1000000}};
         });
       },
       {"a", "b", "c"}, 2},
      {"repeats its page under ever new numbers",
       [](FakeContentCenter& cc) {
         // The reply echoes the page number asked for, so the number alone looks like progress.
         // Only the repeated ids show that page 2 brings nothing new.
         cc.AnswerLists([](int64_t page, int64_t size) {
           return json{{"items", {Post("a"), Post("b"), Post("c")}}, {"page", page}, {"page_size", size}, {"total", 1000}};
         });
       },
       {"a", "b", "c"}, 2},
      {"an empty page that promises more",
       [](FakeContentCenter& cc) {
         // The total claims 100000 posts, yet one request is expected: an empty page ends the
         // listing whatever the total says.
         cc.AnswerLists([](int64_t page, int64_t size) {
           return json{{"items", json::array()}, {"page", page}, {"page_size", size}, {"total", 100000}};
         });
       },
       {}, 1},
      {"posts repeated across pages",
       [](FakeContentCenter& cc) {
         // Page 1 gives a and b, page 2 adds only c, page 3 adds nothing and ends the listing
         // after three requests. A partly repeated page must not end it, or c would be lost.
         cc.AnswerLists([](int64_t page, int64_t size) {
           static const std::map<int64_t, std::vector<std::string>> pages = {
               {1, {"a", "b"}}, {2, {"b", "c"}}, {3, {"c", "a"}}};
           json items = json::array();
           if (pages.count(page)) {
             for (const auto& id : pages.at(page)) items.push_back(Post(id));
           }
           return json{{"items", items}, {"page", page}, {"page_size", size}, {"total", 100000}};
         });
       },
       {"a", "b", "c"}, 3},
  };
}

TEST(HostilePagingTest, EveryListingEndsWithEachPostOnce) {
  for (const auto& m : Misbehaviours()) {
    SCOPED_TRACE(m.name);
    FakeContentCenter cc;
    m.setup(cc);
    BlackBox box;
    box.Setenv("QUISP_GATEWAY_BASE_URL", cc.BaseURL());
    // Pins the local zone so results do not depend on the machine: 10:00+08:00 on 1 April is still
    // 21:00 on 31 March at UTC-5, another day and another month.
    box.Setenv("TZ", "Asia/Shanghai");
    UsePat(box);
    auto run = [&](const std::vector<std::string>& args) {
      // Clearing first makes the count below belong to this command alone. args[1] only labels
      // failures, so a command line passed here needs at least two words.
      cc.ClearRequests();
      RunResult r = box.Run(args, HangGuarded());
      EXPECT_FALSE(r.timed_out) << args[1];
      EXPECT_EQ(r.exit_code, 0) << args[1] << ": " << r.err;
      EXPECT_EQ(cc.Requests().size(), m.requests) << args[1];
      return r;
    };

    // The limit of 1000 is far above the three ids, so it cannot be what ends the paging.
    // Selecting only the id keeps the expected text to two lines a post.
    RunResult text = run({"schedule", "query", "-n", "1000", "--select", "id"});
    std::string want;
    for (size_t i = 0; i < m.ids.size(); ++i) {
      want += "─── [" + std::to_string(i + 1) + "] ───────────────────────────────\n  ID:        " + m.ids[i] + "\n";
    }
    // With no posts the message stands alone, without the closing count line.
    want = m.ids.empty() ? "没有找到符合条件的记录\n" : want + "\n共 " + std::to_string(m.ids.size()) + " 条记录\n";
    EXPECT_EQ(text.out, want);

    RunResult listed = run({"schedule", "query", "-n", "1000", "--select", "id", "--json"});
    // For the empty case only the exit code and the request count are checked, not the JSON text.
    if (!m.ids.empty()) {
      json want_json = json::array();
      for (const auto& id : m.ids) want_json.push_back({{"id", id}});
      EXPECT_EQ(json::parse(listed.out), want_json) << listed.out;
    }

    // No month is passed, so the expected count rests on the fake giving the same posts whatever
    // dates are asked for.
    RunResult month = run({"schedule", "stats"});
    EXPECT_NE(month.out.find("，共 " + std::to_string(m.ids.size()) + " 条）\n"), std::string::npos) << month.out;

    RunResult daily = run({"stats", "--date", "2026-04-01"});
    // A missing member reads as null, which does not equal 0, so the empty case still proves that
    // the count is reported.
    EXPECT_EQ(json::parse(daily.out)["data"]["posts"]["success_count"], m.ids.size()) << daily.out;
  }
}

// ---- reply size ----

TEST(HostileReplySizeTest, AReplyBeyondTheLimitFailsWithTheLimitNamed) {
  const std::string limit = "reply body exceeds the limit of 64 MiB";
  // The limit has to hold both when no usable length is announced and when 100 MiB is announced up
  // front. Both values are size_t because a braced list in a range-for needs one type.
  for (size_t declared : {size_t{0}, size_t{100} << 20}) {
    SCOPED_TRACE(declared == 0 ? "a body without end" : "a declared length of 100 MiB");
    FloodServer peer(declared);
    BlackBox box;
    // Both variables point at the same server, so its counters below cover all three commands.
    box.Setenv("QUISP_GATEWAY_BASE_URL", peer.BaseURL());
    box.Setenv("ZORVIK_OAUTH_BASE_URL", peer.BaseURL());
    UsePat(box);
    box.WriteFile("cover.png", "png");

    RunResult upload = box.Run({"upload-file", "--file", "cover.png"}, HangGuarded());
    EXPECT_FALSE(upload.timed_out);
    EXPECT_EQ(upload.exit_code, 1);
    // An upload reports its failure as JSON on standard output, while the next two commands use
    // standard error. "after 1 retries" means two attempts.
    EXPECT_EQ(json::parse(upload.out)["error"], "上传文件失败: after 1 retries: Post \"" + peer.BaseURL() + kUpload +
                                                    "\": " + limit);

    RunResult who = box.Run({"auth", "userinfo"}, HangGuarded());
    EXPECT_FALSE(who.timed_out);
    EXPECT_EQ(who.exit_code, 1);
    EXPECT_EQ(who.err, "Error: 查询当前 Zorvik 账号失败: Get \"" + peer.BaseURL() + "/v1/userinfo\": " + limit + "\n");

    RunResult query = box.Run({"schedule", "query"}, HangGuarded());
    EXPECT_FALSE(query.timed_out);
    EXPECT_EQ(query.exit_code, 1);
    EXPECT_EQ(query.out, "");
    // rfind with position 0 tests for a prefix. The URL's query string is left open, so the text
    // is checked in two pieces, before and after it.
    EXPECT_EQ(query.err.rfind("Error: 查询失败: after 1 retries: Get \"" + peer.BaseURL() + kPosts, 0), 0u) << query.err;
    EXPECT_NE(query.err.find("\": " + limit + "\n"), std::string::npos) << query.err;

    // Upload and query tried twice, the user-info once; each cut off near the limit.
    EXPECT_EQ(peer.requests(), 5);
    // The bound is 5 × 72 = 360 MiB, with 8 MiB a request for bytes sent but not read. Reading
    // five declared bodies of 100 MiB in full would come to 500 MiB and fail.
    EXPECT_LT(peer.bytes_sent(), 5 * ((size_t{64} << 20) + (size_t{8} << 20)));
  }
}

// ---- members nobody reads ----

TEST(HostileReplyMembersTest, OnlyTheMembersReadCanFailAReply) {
  FakeGateway gw;
  FakeContentCenter cc;
  BlackBox box;
  box.Setenv("ZORVIK_OAUTH_BASE_URL", gw.BaseURL());
  UsePat(box);
  box.WriteFile("cover.png", "png");
  // 1e400 is valid JSON syntax but beyond the range of a double (about 1.8e308), so the JSON
  // library throws this error when it parses the number.
  const std::string overflow = "[json.exception.out_of_range.406] number overflow parsing '1e400'";
  struct Case {
    const char* name;
    std::function<void()> answer;
    std::vector<std::string> args;
    int exit_code;
    std::string want;  // standard output, or the start of the failure
  };
  const std::string list_path = std::string("GET ") + kPosts;
  // The cases come in pairs: the same overflow sits first in a member the command does not use,
  // where the run must succeed, then in one it does use, where the run must fail.
  const std::vector<Case> cases = {
      {"upload reply, unread member",
       [&] { gw.Route(kUpload, {FakeGateway::Text(200, R"({"url":"https://cdn/x","object_key":"k","meta":{"n":1e400}})")}); },
       {"upload-file", "--file", "cover.png"}, 0, "https://cdn/x"},
      {"upload reply, read member",
       [&] { gw.Route(kUpload, {FakeGateway::Text(200, R"({"url":"https://cdn/x","content_length":1e400})")}); },
       {"upload-file", "--file", "cover.png"}, 1, "解析 gateway 上传响应失败: " + overflow},
      {"user info, unread member",
       [&] { gw.Route("GET /v1/userinfo", {FakeGateway::Text(200, R"({"user_id":7,"email":"e","quota":1e400})")}); },
       {"auth", "userinfo"}, 0,
       "{\n  \"success\": true,\n  \"data\": {\n    \"user_id\": 7,\n    \"tenant_id\": 0,\n    \"email\": \"e\",\n"
       "    \"nickname\": \"\"\n  }\n}\n"},
      {"user info, read member",
       [&] { gw.Route("GET /v1/userinfo", {FakeGateway::Text(200, R"({"user_id":1e400})")}); },
       {"auth", "userinfo"}, 1, "Error: 解析当前 Zorvik 账号查询响应失败: " + overflow + "\n"},
      {"listing, unread members",
       [&] {
         // The bad number is placed at several depths: beside the data, inside an item, inside an
         // array in that item, and in the statistics. Skipping only top-level members would not be
         // enough.
         cc.Queue(list_path, {{200, R"({"code":0,"trace":1e400,"data":{"items":[{"id":"p1","title":"T","score":1e400,)"
                                    R"("review_comment":[1e400],"created_at":1e400}],"total":1,"page":1,"page_size":20,)"
                                    R"("stats":{"n":-1e400}}})"}});
       },
       {"schedule", "query", "--select", "id,title"}, 0,
       "─── [1] ───────────────────────────────\n  ID:        p1\n  标题:        T\n\n共 1 条记录\n"},
      {"listing, read member",
       [&] {
         // The items are empty, yet the run must fail, because the total is a member the listing
         // reads.
         cc.Queue(list_path, {{200, R"({"code":0,"data":{"items":[],"total":1e400,"page":1,"page_size":20}})"}});
       },
       {"schedule", "query"}, 1, "Error: 查询失败: 解析列表响应失败: " + overflow + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.answer();
    // The box is shared between cases, so the variable is set anew for each one: listings go to
    // the content center, the rest to the gateway.
    box.Setenv("QUISP_GATEWAY_BASE_URL", c.args[0] == "schedule" ? cc.BaseURL() : gw.BaseURL());
    RunResult r = box.Run(c.args, HangGuarded());
    EXPECT_EQ(r.exit_code, c.exit_code) << r.out << r.err;
    if (c.args[0] == "upload-file") {
      json out = json::parse(r.out);
      if (c.exit_code == 0) {
        EXPECT_EQ(out["data"]["url"], c.want);
      } else {
        EXPECT_EQ(out["error"], c.want);
      }
    } else if (c.exit_code == 0) {
      EXPECT_EQ(r.out, c.want);
    } else {
      // Only the start is compared, so more text may follow the error line.
      EXPECT_EQ(r.err.rfind(c.want, 0), 0u) << r.err;
    }
  }
}

// ---- control sequences from a service ----

TEST(HostileTextTest, ControlSequencesFromAServiceAreShownNotSent) {
  // ESC [2J clears a terminal's screen, and ESC ]0; up to BEL sets its window title, so a raw copy
  // in the output would act on the user's terminal.
  const std::string clear = "\x1b[2J\x1b]0;owned\x07";
  const std::string shown = "\\u001b[2J\\u001b]0;owned\\u0007";
  FakeContentCenter cc;
  // Every listing holds the one post, whatever its dates.
  cc.AnswerLists([&](int64_t, int64_t size) {
    // Title and platform both carry the sequence, because the month report prints the platform and
    // the query prints both.
    return json{{"items", {Post("p1", "标题" + clear, "Link" + clear)}}, {"page", 1}, {"page_size", size}, {"total", 1}};
  });
  BlackBox box;
  box.Setenv("QUISP_GATEWAY_BASE_URL", cc.BaseURL());
  box.Setenv("TZ", "Asia/Shanghai");
  UsePat(box);
  box.WriteFile("posts.json", R"([{"标题":"t","发布计划日期":"2026-04-01 09:30"}])");
  struct Case {
    const char* name;
    std::function<void()> answer;
    std::vector<std::string> args;
    std::string want;  // a piece of the output (standard output, then standard error)
  };
  // The first two cases use the standing listing and need no answer of their own. The business
  // error carries the escape in JSON form, so parsing turns it into a real ESC that must be
  // escaped again when printed; the import row gets raw bytes in a plain body.
  const std::vector<Case> cases = {
      {"query text", [] {}, {"schedule", "query", "--select", "title,publishPlatform"},
       "  平台:        Link" + shown + "\n  标题:        标题" + shown + "\n"},
      {"month report", [] {}, {"schedule", "stats"}, "  Link" + shown},
      {"a business error", [&] { cc.Queue(std::string("GET ") + kPosts, {{200, R"({"code":7,"message":")" "\\u001b[2J配额不足" R"("})"}}); },
       {"schedule", "query"}, "Error: 查询失败: 业务错误(code=7): \\u001b[2J配额不足\n"},
      // A create is sent once: its failure claims no retry.
      {"an import row", [&] { cc.Queue(std::string("POST ") + kPosts, {{500, "internal " + clear}}); },
       {"schedule", "import", "--file", "posts.json"}, "  [1] 导入失败（标题=t）: HTTP 500: internal " + shown + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.answer();
    RunResult r = box.Run(c.args, HangGuarded());
    const std::string all = r.out + r.err;
    EXPECT_NE(all.find(c.want), std::string::npos) << all;
    // The raw bytes are looked for in both streams, so a correct escaped copy in one cannot hide a
    // raw one in the other.
    EXPECT_EQ(all.find('\x1b'), std::string::npos) << all;
    EXPECT_EQ(all.find('\x07'), std::string::npos) << all;
  }
  // JSON output escapes them as JSON does, and only so.
  RunResult listed = box.Run({"schedule", "query", "--json", "--select", "title"}, HangGuarded());
  // One backslash before each u shows a single escaping. Had the text form been applied before the
  // JSON one, the backslash itself would be escaped and doubled.
  EXPECT_EQ(listed.out, "[\n  {\n    \"title\": \"标题\\u001b[2J\\u001b]0;owned\\u0007\"\n  }\n]\n");
}

// ---- input files ----

TEST(HostileInputFileTest, OnlyARegularFileIsRead) {
  FakeGateway gw;
  BlackBox box;
  box.Setenv("QUISP_GATEWAY_BASE_URL", gw.BaseURL());
  UsePat(box);
  // A plain open for reading on a pipe without a writer blocks, so a command that opens it that
  // way would hang until the time limit.
  ASSERT_EQ(::mkfifo(box.Path("pipe.json").c_str(), 0600), 0);
  std::filesystem::create_symlink(box.Path("pipe.json"), box.Path("link.json"));
  std::filesystem::create_directories(box.Path("folder"));
  struct Kind {
    std::string path, kind;
  };
  // The link is reported under its own path but with the kind of its target, so the check has to
  // follow links. /dev/zero opens at once but never reaches an end.
  const Kind kinds[] = {{box.Path("pipe.json"), "named pipe"},
                        {box.Path("link.json"), "named pipe"},
                        {"/dev/zero", "character device"},
                        {box.Path("folder"), "folder"}};
  for (const auto& k : kinds) {
    SCOPED_TRACE(k.path);
    const std::string refused = "读取文件失败: open " + k.path + ": not a regular file (" + k.kind + ")";

    RunResult imported = box.Run({"schedule", "import", "--file", k.path}, HangGuarded());
    EXPECT_FALSE(imported.timed_out);
    EXPECT_EQ(imported.exit_code, 1);
    EXPECT_EQ(imported.out, "");
    EXPECT_EQ(imported.err.rfind("Error: " + refused + "\n", 0), 0u) << imported.err;

    RunResult updated = box.Run({"schedule", "update", "--id", "fb_1", "--image-url", k.path}, HangGuarded());
    EXPECT_FALSE(updated.timed_out);
    EXPECT_EQ(updated.exit_code, 1);
    // The progress line comes out before the file is refused, so standard output is not empty
    // here, unlike the import.
    EXPECT_EQ(updated.out, "正在上传本地文件到 OSS: " + k.path + "\n");
    EXPECT_EQ(updated.err.rfind("Error: 上传文件到 OSS 失败: " + refused + "\n", 0), 0u) << updated.err;

    RunResult uploaded = box.Run({"upload-file", "--file", k.path}, HangGuarded());
    EXPECT_FALSE(uploaded.timed_out);
    EXPECT_EQ(uploaded.exit_code, 1);
    EXPECT_EQ(json::parse(uploaded.out)["error"], refused);
  }
  // Checked once at the end, this covers all twelve runs: a refused file must stop the command
  // before it contacts the gateway, although address and token are set.
  EXPECT_TRUE(gw.Requests().empty());
}

}  // namespace
}  // namespace vantelo::cmd
