// Black-box runs of the `schedule` group against the loopback stand-in of the gateway, which
// answers as the content center and records every request.
#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <fcntl.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "support/blackbox.h"
#include "fakes/fake_content_center.h"
#include "support/fake_gateway.h"

namespace vantelo::cmd {
namespace {

using nlohmann::json;
using testing::BlackBox;
using testing::FakeGateway;
using testing::RunResult;

// Both paths are written once, for scripting replies and for picking out recorded requests. A
// single post is reached by appending its id to the first.
constexpr const char* kPosts = "/api/quisp/pallora/posts";
constexpr const char* kUpload = "/api/quisp/social/storage/uploads";

// Builds a record with the field names the content center uses on the wire. The date is a json
// value rather than a string so that a test can pass nullptr for a post with no planned time.
// Empty strings stand in the fields that the output tests expect to see blank.
json Post(const std::string& id, const std::string& title, const std::string& platform, const std::string& status,
          const json& date) {
  return {{"id", id},
          {"title", title},
          {"publish_platform", platform},
          {"content_type", "图文"},
          {"target_audience", "采购经理"},
          {"trending_topic", ""},
          {"keywords", "acme"},
          {"publish_date", date},
          {"status", status},
          {"content", ""},
          {"post_url", ""},
          {"image_url", ""},
          {"writing_idea", "idea"},
          {"publish_region", "US"},
          {"language", "en"},
          {"error_message", ""}};
}

// total is passed separately from items, so a reply can announce more records than it carries. The
// stats test uses this: two items with page_size 100 and total 102 make the program ask for page
// 2.
json Page(const std::vector<json>& items, int page, int page_size, int total) {
  return FakeGateway::Json(200, {{"code", 0},
                                 {"message", "ok"},
                                 {"data", {{"items", items}, {"page", page}, {"page_size", page_size}, {"total", total}}}});
}

// The success envelope, code 0 with the data inside. Updates need no data, so the default is an
// empty object rather than null.
json Ok(const json& data = json::object()) { return FakeGateway::Json(200, {{"code", 0}, {"message", "ok"}, {"data", data}}); }

// A query value of a recorded request ("<absent>" when not sent).
std::string Q(const json& req, const std::string& key) {
  // The check must come first: on a const json object, operator[] with a key that is not there is
  // undefined behaviour, not an empty result.
  if (!req["query"].contains(key)) return "<absent>";
  // Query values are recorded as a list for each key, and the first is taken; a repeated key would
  // not show up here.
  return req["query"][key][0];
}

// gtest builds a new fixture object for each test, so routes, recorded requests and files do not
// carry over between tests. A test that changes the settings or a route changes them only for its
// own later runs.
class ScheduleBlackBox : public ::testing::Test {
 protected:
  void SetUp() override {
    // The address exists once fake_ has been constructed, which is why the environment is filled
    // here and not by constants.
    box_.Setenv("QUISP_GATEWAY_BASE_URL", fake_.BaseURL());
    // A fixed zone makes the expected offsets independent of the machine: a plan of 2026-04-01
    // 09:30 must leave as 2026-04-01T09:30:00+08:00.
    box_.Setenv("TZ", "Asia/Shanghai");
    // The blanks around the token are deliberate. The requests must carry "Bearer rzv_pat", so the
    // tests that check the header also prove that the stored value is trimmed.
    box_.WriteFile(BlackBox::kSettingsRel, R"({"oauth": {"pat_token": " rzv_pat "}})", 0600);
  }
  // Keeps just the GET requests, in the order they came, because creating a post goes to the same
  // path with POST.
  std::vector<json> Lists() {
    std::vector<json> out;
    for (const auto& r : fake_.RequestsTo(kPosts)) {
      if (r["method"] == "GET") out.push_back(r);
    }
    return out;
  }
  FakeGateway fake_;
  BlackBox box_;
};

TEST_F(ScheduleBlackBox, QueryPrintsLabelledBlocksWithCharacterWidths) {
  // The reply is scripted and ignores the filters, so a Facebook post comes back although LinkedIn
  // was asked for. Both are printed: the command shows what the content center returns. The second
  // post has a null date to show the "-" placeholder.
  fake_.Route("GET " + std::string(kPosts),
              {Page({Post("fb_1", "春季新品发布", "Facebook", "待发布", "2026-04-01T09:30:00+08:00"),
                     Post("li_2", "Launch", "LinkedIn", "已发布", nullptr)},
                    1, 20, 2)});
  // Covers the loose forms of input: a platform in lower case with blanks, a status with blanks,
  // and field names given as JSON names, as Chinese labels and by an alias, 备注, which selects
  // 错误信息. The unknown nosuchfield is dropped without an error.
  auto r = box_.Run({"schedule", "query", "-p", " linkedin ", "-s", " 待发布 ", "--from", "2026-04-01", "--to",
                     "2026-04-30", "--select", "title, 状态 ,备注,publishDate,nosuchfield"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The blocks keep their own field order, not that of --select, where title came first. Label and
  // colon are padded to 11 characters, each Chinese character counting as one: 状态 takes 3 with its
  // colon and gets 8 blanks, 发布计划日期 takes 7 and gets 4. A missing date prints "-", an empty
  // message prints nothing.
  EXPECT_EQ(r.out,
            "─── [1] ───────────────────────────────\n"
            "  状态:        待发布\n"
            "  发布计划日期:    2026-04-01 09:30\n"
            "  标题:        春季新品发布\n"
            "  错误信息:      \n"
            "─── [2] ───────────────────────────────\n"
            "  状态:        已发布\n"
            "  发布计划日期:    -\n"
            "  标题:        Launch\n"
            "  错误信息:      \n"
            "\n共 2 条记录\n");
  auto lists = Lists();
  ASSERT_EQ(lists.size(), 1u);
  const json& q = lists[0];
  // Compares the raw text, which pins down the key order, the platform spelled LinkedIn and the
  // trimmed, percent-encoded status: %E5%BE%85 is the UTF-8 form of 待. Checking decoded values
  // would miss the encoding.
  EXPECT_EQ(q["raw_query"],
            "page=1&page_size=20&publish_platform=LinkedIn&scheduled_end_date=2026-04-30&scheduled_start_date=2026-04-01&"
            "status=%E5%BE%85%E5%8F%91%E5%B8%83");
  EXPECT_EQ(q["headers"]["authorization"], "Bearer rzv_pat");
  EXPECT_EQ(q["body"], "");
}

TEST_F(ScheduleBlackBox, QueryWholeRecordsAsJSON) {
  fake_.Route("GET " + std::string(kPosts),
              {Page({Post("fb_1", "<b>&", "Facebook", "待发布", "2026-04-01T09:30:00.25+08:00")}, 1, 20, 1)});
  auto r = box_.Run({"schedule", "query", "--json", "--from", "2026-04-01"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // Without --select every field is printed, under its JSON name and in a fixed order that differs
  // from that of the text blocks. recordId is there although the reply has no such field, so
  // absent values appear as empty strings.
  EXPECT_EQ(r.out,
            "[\n  {\n    \"id\": \"fb_1\",\n    \"recordId\": \"\",\n    \"publishPlatform\": \"Facebook\",\n"
            "    \"contentType\": \"图文\",\n    \"targetAudience\": \"采购经理\",\n"
            "    \"publishDate\": \"2026-04-01T09:30:00.25+08:00\",\n    \"status\": \"待发布\",\n    \"content\": \"\",\n"
            "    \"postLink\": \"\",\n    \"imageLink\": \"\",\n    \"writingIdea\": \"idea\",\n"
            "    \"title\": \"\\u003cb\\u003e\\u0026\",\n    \"publishRegion\": \"US\",\n    \"publishLang\": \"en\",\n"
            "    \"errorMessage\": \"\",\n    \"hotTopic\": \"\",\n    \"keywords\": \"acme\"\n  }\n]\n");
  // --from alone: no date range at all.
  EXPECT_EQ(Q(Lists()[0], "scheduled_start_date"), "<absent>");

  // Field names match without regard to case (ID for id), and a Chinese label works in JSON mode
  // too. The output keeps the JSON names. The single scripted reply serves this second run as
  // well.
  auto picked = box_.Run({"schedule", "query", "-j", "--select", "ID,发布计划日期"});
  EXPECT_EQ(picked.out, "[\n  {\n    \"id\": \"fb_1\",\n    \"publishDate\": \"2026-04-01T09:30:00.25+08:00\"\n  }\n]\n");

  fake_.Route("GET " + std::string(kPosts), {Page({}, 1, 20, 0)});
  auto none = box_.Run({"schedule", "query", "--json"});
  EXPECT_EQ(none.exit_code, 0);
  // An empty result is the plain sentence even with --json, not an empty array, and still exits
  // with 0. A script that parses the output has to expect this.
  EXPECT_EQ(none.out, "没有找到符合条件的记录\n");
}

// Paging against a content center that really slices its pages: the posts printed must be
// exactly the first --limit ones, in order, none twice.
TEST(ScheduleQueryPaging, CollectsExactlyTheFirstRecordsUpToTheLimit) {
  testing::FakeContentCenter cc;
  // Odd numbers go to Facebook and even ones to LinkedIn, 130 posts each. The id tells the
  // position in the full list, so a skipped or repeated record shows up as a wrong id in the
  // output.
  for (int i = 1; i <= 260; ++i) {
    cc.AddPost(Post("p" + std::to_string(i), "t", i % 2 ? "Facebook" : "LinkedIn", "待发布", "2026-04-01T09:00:00+08:00"));
  }
  BlackBox box;
  box.Setenv("QUISP_GATEWAY_BASE_URL", cc.BaseURL());
  box.WriteFile(BlackBox::kSettingsRel, R"({"oauth": {"pat_token": "rzv_pat"}})", 0600);
  struct Case {
    const char* name;
    std::vector<std::string> flags;
    std::vector<std::pair<std::string, std::string>> want;  // page, page_size of each request
    int first, step, count;                                 // the ids printed: p<first>, p<first+step>, ...
  };
  // A page is at most 100 records. After 200, a limit of 230 leaves 30, but a page size of 30 has
  // no page starting at record 201. Size 50 does: page 5 covers 201 to 250, and the 20 surplus
  // records are cut. The LinkedIn case gets 100 and then 30 records, with ids p2, p4 up to p260.
  const std::vector<Case> cases = {
      {"30 asks one page of 30 even with more", {"-n", "30"}, {{"1", "30"}}, 1, 1, 30},
      {"default limit 20", {}, {{"1", "20"}}, 1, 1, 20},
      {"200 asks two full pages", {"-n", "200"}, {{"1", "100"}, {"2", "100"}}, 1, 1, 200},
      // The last, smaller request continues right after the 200 collected.
      {"250 ends with page 5 of 50", {"-n", "250"}, {{"1", "100"}, {"2", "100"}, {"5", "50"}}, 1, 1, 250},
      {"230 ends with page 5 of 50, cut to 30", {"-n", "230"},
       {{"1", "100"}, {"2", "100"}, {"5", "50"}}, 1, 1, 230},
      {"a filter with fewer hits stops when there is no next page", {"-n", "200", "-p", "LINKEDIN"},
       {{"1", "100"}, {"2", "100"}}, 2, 2, 130},
      {"more than there is", {"-n", "1000"}, {{"1", "100"}, {"2", "100"}, {"3", "100"}}, 1, 1, 260},
  };
  for (const auto& c : cases) {
    // One content center serves all the cases, so the record is emptied first; otherwise the
    // requests of earlier cases would be compared too.
    cc.ClearRequests();
    std::vector<std::string> args = {"schedule", "query", "--select", "id"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    auto r = box.Run(args);
    ASSERT_EQ(r.exit_code, 0) << c.name << r.err;
    std::vector<std::pair<std::string, std::string>> got;
    // Page and page_size are compared as the strings that were sent. at() throws when a request
    // lacks one of them, so a missing parameter cannot pass unnoticed.
    for (const auto& req : cc.Requests()) got.push_back({req.query.at("page"), req.query.at("page_size")});
    EXPECT_EQ(got, c.want) << c.name;
    std::string want;
    for (int i = 0; i < c.count; ++i) {
      // Blocks are numbered from 1 by their place in the output, while the id follows first and
      // step. In the LinkedIn case block 3 must show p6, from 2 + 2 * 2.
      want += "─── [" + std::to_string(i + 1) + "] ───────────────────────────────\n  ID:        p" +
              std::to_string(c.first + i * c.step) + "\n";
    }
    want += "\n共 " + std::to_string(c.count) + " 条记录\n";
    EXPECT_EQ(r.out, want) << c.name;
  }

  // A limit of zero or less is not an error and does not mean "no limit": the command reports that
  // nothing was found and exits with 0 without asking the content center.
  for (const char* limit : {"0", "-5"}) {
    cc.ClearRequests();
    auto r = box.Run({"schedule", "query", "--limit", limit});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "没有找到符合条件的记录\n");
    EXPECT_TRUE(cc.Requests().empty());
  }
}

TEST_F(ScheduleBlackBox, QueryByIdAndFailures) {
  // The id contains a blank, so the request must arrive with it encoded as %20. The reply holds
  // one post directly in data, without the items list of a paged reply.
  fake_.Route("GET " + std::string(kPosts) + "/fb%201",
              {FakeGateway::Json(200, {{"code", 0}, {"data", Post("fb 1", "One", "Facebook", "待发布", nullptr)}})});
  auto r = box_.Run({"schedule", "query", "--id", "fb 1", "--select", "title"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "─── [1] ───────────────────────────────\n  标题:        One\n\n共 1 条记录\n");

  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string err_head;
  };
  // 2026-4-1 fails for its missing zeros; 2026-04-31 has the right form but names a day that April
  // does not have. In the third case the service answers over HTTP 200 with code 1001, which must
  // still count as a failure, its message trimmed of blanks.
  const std::vector<Case> cases = {
      {"bad --from", {"schedule", "query", "--from", "2026-4-1", "--to", "2026-04-30"},
       "Error: --from 格式无效，应为 YYYY-MM-DD: "},
      {"bad --to", {"schedule", "query", "--from", "2026-04-01", "--to", "2026-04-31"},
       "Error: --to 格式无效，应为 YYYY-MM-DD: "},
      {"service error", {"schedule", "query"}, "Error: 查询失败: 业务错误(code=1001): 配额不足\n"},
  };
  fake_.Route("GET " + std::string(kPosts), {FakeGateway::Json(200, {{"code", 1001}, {"message", " 配额不足 "}})});
  for (const auto& c : cases) {
    auto f = box_.Run(c.args);
    EXPECT_EQ(f.exit_code, 1) << c.name;
    EXPECT_EQ(f.out, "") << c.name;
    // rfind with position 0 can match only at the start, so this tests for a prefix. The remaining
    // text, such as the parser's own detail and the usage, is left out of the comparison.
    EXPECT_EQ(f.err.rfind(c.err_head, 0), 0u) << c.name << ": " << f.err;
    EXPECT_NE(f.err.find("Usage:"), std::string::npos) << c.name;
  }

  box_.WriteFile(BlackBox::kSettingsRel, R"({"oauth": {}})", 0600);
  // Uses limit 0 on purpose. With a token such a run succeeds without a request, so the error here
  // shows that the token is checked before the limit cuts the run short.
  auto no_pat = box_.Run({"schedule", "query", "--limit", "0"});
  EXPECT_EQ(no_pat.exit_code, 1);
  EXPECT_EQ(no_pat.err.rfind("Error: 未配置 PAT，请先执行 vantelo auth login\n", 0), 0u) << no_pat.err;
}

TEST_F(ScheduleBlackBox, ImportCreatesOnePostPerRow) {
  // Row 1 carries keys that must not be sent: 备注, 状态 and an English title beside 标题, which wins.
  // Row 2 has a date with slashes. Row 3 has a date without a time and a null keyword, and both
  // are accepted.
  box_.WriteFile("posts.json", R"([
    {"标题": "春季新品", "发布平台": "linkedin", "发布计划日期": "2026-04-01 09:30", "正文": " 正文 ", "备注": "x",
     "状态": "已发布", "title": "ignored"},
    {"标题": "没有日期", "发布平台": "xing", "发布计划日期": "2026/04/01"},
    {"标题": "午夜", "发布平台": "Facebook", "发布计划日期": "2026-04-02", "关键词": null}
  ])");
  // Two replies for three rows, because row 2 must never reach the service. The second id has
  // blanks around it, and the output is expected to show it just as it was received.
  fake_.Route("POST " + std::string(kPosts), {Ok({{"id", "p-1"}}), Ok({{"id", " p-2 "}})});
  auto r = box_.Run({"schedule", "import", "--file", "posts.json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // A row that fails does not stop the ones after it and does not change the exit code; it shows
  // only in its own line and in the totals. The unusable date is reported as an empty publishDate.
  EXPECT_EQ(r.out,
            "  [1] 导入成功（ID=p-1）\n"
            "  [2] 导入失败（标题=没有日期）: publishDate 不能为空\n"
            "  [3] 导入成功（ID= p-2 ）\n"
            "\n共 3 条，成功 2，失败 1\n");
  auto creates = fake_.RequestsTo(kPosts);
  ASSERT_EQ(creates.size(), 2u);
  EXPECT_EQ(creates[0]["method"], "POST");
  // Every field is sent, empty when the row lacks it, with the keys in alphabetical order. The
  // platform gets its proper spelling, 正文 loses its blanks, and the time gets the offset of the
  // zone set in SetUp.
  EXPECT_EQ(creates[0]["body"],
            R"({"content":"正文","content_type":"","image_url":"","keywords":"","language":"","publish_platform":"LinkedIn",)"
            R"("publish_region":"","scheduled_publish_date":"2026-04-01T09:30:00+08:00","target_audience":"","title":"春季新品",)"
            R"("trending_topic":"","writing_motivation":""})");
  // A date without a time means midnight in the local zone: 2026-04-02 becomes
  // 2026-04-02T00:00:00+08:00.
  EXPECT_NE(creates[1]["body"].get<std::string>().find(R"("scheduled_publish_date":"2026-04-02T00:00:00+08:00")"),
            std::string::npos);
  EXPECT_EQ(creates[0]["headers"]["authorization"], "Bearer rzv_pat");
}

TEST_F(ScheduleBlackBox, ImportLatestAndFileErrors) {
  box_.WriteFile(".zorvik-agent/social-media/content-matrix/old.json", R"([{"标题":"old","发布计划日期":"2026-04-01"}])");
  box_.WriteFile(".zorvik-agent/social-media/content-matrix/new.json", R"([{"标题":"new","发布计划日期":"2026-04-01"}])");
  box_.WriteFile(".zorvik-agent/social-media/content-matrix/newest.txt", "[]");
  const std::string dir = box_.Path(".zorvik-agent/social-media/content-matrix");
  // Moves old.json far into the past. Two files written one right after the other could have the
  // same modification time, and which one is the latest would then be left to chance. The .txt
  // file is newer still but must be passed over for its extension.
  struct timespec times[2] = {{1700000000, 0}, {1700000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir + "/old.json").c_str(), times, 0), 0);
  fake_.Route("POST " + std::string(kPosts), {Ok({{"id", "p-9"}})});
  // --latest takes precedence: ignored.json does not exist, and the run still succeeds with
  // new.json.
  auto r = box_.Run({"schedule", "import", "-l", "--file", "ignored.json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "使用最新文件: " + dir + "/new.json\n  [1] 导入成功（ID=p-9）\n\n共 1 条，成功 1，失败 0\n");

  box_.WriteFile("number.json", R"([{"标题":"x","发布计划日期":20260401}])");
  box_.WriteFile("empty.json", "[]");
  box_.WriteFile("null.json", "null");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string err_head;
  };
  // A number in place of the date text fails the whole file as unreadable JSON, not just its row,
  // unlike the slash date of the previous test. A top-level null is treated like an empty array.
  const std::vector<Case> cases = {
      {"no file", {"schedule", "import"}, "Error: 请指定 --file 或 --latest\n"},
      {"missing file", {"schedule", "import", "--file", "nope.json"}, "Error: 读取文件失败: "},
      {"a number", {"schedule", "import", "--file", "number.json"}, "Error: JSON 解析失败: "},
      {"empty array", {"schedule", "import", "--file", "empty.json"}, "Error: 文件中没有记录\n"},
      {"top-level null", {"schedule", "import", "--file", "null.json"}, "Error: 文件中没有记录\n"},
  };
  // A bad file is reported before the missing token.
  box_.WriteFile(BlackBox::kSettingsRel, R"({})", 0600);
  for (const auto& c : cases) {
    auto f = box_.Run(c.args);
    EXPECT_EQ(f.exit_code, 1) << c.name;
    EXPECT_EQ(f.err.rfind(c.err_head, 0), 0u) << c.name << ": " << f.err;
  }
  // A separate home with no matrix folder. The box of the fixture already has files there, so
  // --latest would find one.
  BlackBox bare;
  auto latest = bare.Run({"schedule", "import", "--latest"});
  EXPECT_EQ(latest.exit_code, 1);
  EXPECT_EQ(latest.err.rfind("Error: 未找到选题矩阵文件: no matrix files found\n", 0), 0u) << latest.err;
}

TEST_F(ScheduleBlackBox, UpdateUploadsALocalImageThenSendsEachRequestInOrder) {
  // The hex escape ends at P, which is not a hex digit, so the first byte is 0x89 followed by
  // "PNG-bytes". The extension is in capitals to show that the content type is found regardless of
  // case.
  box_.WriteFile("shots/cover.PNG", "\x89PNG-bytes");
  fake_.Route("POST " + std::string(kUpload),
              {FakeGateway::Json(200, {{"url", "https://cdn.example/cover.png"}, {"object_key", "k/cover.png"}})});
  fake_.Route("PUT " + std::string(kPosts) + "/fb_1", {Ok()});
  auto r = box_.Run({"schedule", "update", "--id", "fb_1", "--image-url", "shots/cover.PNG", "--image-prompt",
                     "blue studio", "--is-overall-passed", " TRUE ", "--inspection-items",
                     R"([{"ID":"c1","name":"合规","is_passed":true,"description":"ok"}])", "-s", " 已发布 ",
                     "--content", "新正文"},
                    [&] {
                      // The image is given by a relative path, so the program has to run from the
                      // folder that holds shots/.
                      BlackBox::Options o;
                      o.cwd = box_.home();
                      return o;
                    }());
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out,
            "正在上传本地文件到 OSS: shots/cover.PNG\n上传成功: https://cdn.example/cover.png\n更新成功：ID fb_1\n");
  auto reqs = fake_.Requests();
  // One upload and three updates. The upload comes first because the last update needs the address
  // it returns; the prompt, the inspection result and the plain fields then go out as separate PUT
  // requests.
  ASSERT_EQ(reqs.size(), 4u);
  EXPECT_EQ(reqs[0]["path"], kUpload);
  EXPECT_EQ(reqs[0]["headers"]["authorization"], "Bearer rzv_pat");
  const auto& parts = reqs[0]["form"]["parts"];
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[0]["value"], "cover.PNG");
  EXPECT_EQ(parts[1]["value"], "image/png");
  EXPECT_EQ(parts[2]["headers"]["content-disposition"], "form-data; name=\"file\"; filename=\"cover.PNG\"");
  // Compared in base64 because the first byte is not valid UTF-8 and could not be held as JSON
  // text. It decodes to the ten bytes written above.
  EXPECT_EQ(parts[2]["value_b64"], "iVBORy1ieXRlcw==");
  for (size_t i = 1; i < 4; ++i) EXPECT_EQ(reqs[i]["method"], "PUT");
  EXPECT_EQ(reqs[1]["body"], R"({"image_prompt":"blue studio"})");
  // Both inspection flags share one request. The key ID was accepted and is sent as id, " TRUE "
  // became the boolean true, and each item keeps the order id, name, is_passed, description.
  EXPECT_EQ(reqs[2]["body"],
            R"({"inspection_items":[{"id":"c1","name":"合规","is_passed":true,"description":"ok"}],"is_overall_passed":true})");
  EXPECT_EQ(reqs[3]["body"], R"({"content":"新正文","image_url":"https://cdn.example/cover.png","status":"已发布"})");
}

TEST_F(ScheduleBlackBox, UpdateRefusalsAndPartialWrites) {
  fake_.Route("PUT " + std::string(kPosts) + "/fb_1", {Ok()});
  box_.WriteFile("dir/keep", "");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string err_head;
    size_t puts;  // requests that reached the content center
  };
  // Refusals found before anything is sent leave the count at 0, even when another flag is valid,
  // as with the bad verdict next to --content. A refused status is found later: the prompt has
  // already been stored by then, and that one request stays in effect. Values made only of blanks
  // count as not given.
  const std::vector<Case> cases = {
      {"empty id", {"schedule", "update", "--id", ""}, "Error: --id 必填\n", 0},
      {"no field", {"schedule", "update", "--id", "fb_1", "--status", "  ", "--content", " "},
       "Error: 请至少提供一个更新字段\n", 0},
      {"bad verdict", {"schedule", "update", "--id", "fb_1", "--is-overall-passed", "yes", "--content", "x"},
       "Error: --is-overall-passed 仅支持 true 或 false: invalid bool\n", 0},
      {"null items alone", {"schedule", "update", "--id", "fb_1", "--inspection-items", "null"},
       "Error: 请至少提供 --is-overall-passed 或 --inspection-items\n", 0},
      {"items not an array", {"schedule", "update", "--id", "fb_1", "--inspection-items", "{\"id\":1}"},
       "Error: --inspection-items 必须是合法 JSON 数组: ", 0},
      {"refused status after the prompt", {"schedule", "update", "--id", "fb_1", "--image-prompt", "p", "--status", "待发布"},
       "Error: 更新失败: cli 不支持的更新状态: 待发布\n", 1},
      {"a folder as image", {"schedule", "update", "--id", "fb_1", "--image-url", "dir"},
       "Error: 上传文件到 OSS 失败: 读取文件失败: ", 0},
  };
  size_t before = 0;
  for (const auto& c : cases) {
    BlackBox::Options o;
    o.cwd = box_.home();
    auto r = box_.Run(c.args, o);
    EXPECT_EQ(r.exit_code, 1) << c.name;
    EXPECT_EQ(r.err.rfind(c.err_head, 0), 0u) << c.name << ": " << r.err;
    const size_t now = fake_.Requests().size();
    // The fake keeps requests from all earlier cases, so each case is judged by the difference.
    // Uploads count as well, which shows that the folder was turned down before any upload.
    EXPECT_EQ(now - before, c.puts) << c.name;
    before = now;
  }
  // Leaving --id out is caught by the flag parser, with its own English message, while an empty
  // --id in the first case gets the message of the command.
  auto missing = box_.Run({"schedule", "update", "--content", "x"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.err.rfind("Error: required flag(s) \"id\" not set\n", 0), 0u) << missing.err;

  // An address is stored as it is, without an upload; an empty items list is sent.
  auto r = box_.Run({"schedule", "update", "--id", "fb_1", "--image-url", "https://cdn.example/x.png",
                     "--inspection-items", "[]"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "更新成功：ID fb_1\n");
  auto reqs = fake_.Requests();
  EXPECT_EQ(reqs[reqs.size() - 2]["body"], R"({"inspection_items":[]})");
  EXPECT_EQ(reqs.back()["body"], R"({"image_url":"https://cdn.example/x.png"})");
}

TEST_F(ScheduleBlackBox, UpdateFailsWhenTheUploadReplyHasNoAddress) {
  box_.WriteFile("cover.png", "png");
  fake_.Route("POST " + std::string(kUpload), {FakeGateway::Json(200, {{"object_key", "k"}, {"url", ""}})});
  BlackBox::Options o;
  o.cwd = box_.home();
  // The progress line comes out before the upload, so it stays on standard output although the run
  // fails. The valid status must not be written either: without an address, no update is sent at
  // all.
  auto r = box_.Run({"schedule", "update", "--id", "fb_1", "--image-url", "cover.png", "--status", "已发布"}, o);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "正在上传本地文件到 OSS: cover.png\n");
  EXPECT_EQ(r.err.rfind("Error: 上传文件到 OSS 失败: 上传响应缺少 url\n", 0), 0u) << r.err;
  for (const auto& req : fake_.Requests()) EXPECT_NE(req["method"], "PUT");
}

// The current date in a zone of fixed offset, as YYYY-MM-DD.
std::string TodayAt(int offset_hours) {
  // Shifts the clock by the offset and then reads it as UTC, which gives the local date without
  // touching TZ in the test process. It holds only for zones that do not change their offset
  // during the year.
  std::time_t t = std::time(nullptr) + offset_hours * 3600;
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return buf;
}

TEST_F(ScheduleBlackBox, ScheduleStatsUsesTheMonthAndDayOfTheZone) {
  // Kiritimati (+14) and Pago Pago (-11) are a day or more apart at any hour.
  for (const auto& [zone, offset] : {std::pair{"Pacific/Kiritimati", 14}, std::pair{"Pacific/Pago_Pago", -11}}) {
    const std::string sign = offset > 0 ? "+" : "-";
    // Builds the offset text for the dates, +14:00 or -11:00; a one-digit offset would get a
    // leading zero.
    const std::string off = sign + (std::abs(offset) < 10 ? "0" : "") + std::to_string(std::abs(offset)) + ":00";
    // The program reads the zone's day itself: should the day turn during a run, the run is made
    // again on the new day, so the posts are dated by the day the program saw.
    std::string today;
    std::unique_ptr<FakeGateway> gateway;
    RunResult r;
    for (int attempt = 1; attempt <= 3; ++attempt) {
      today = TodayAt(offset);
      // Each attempt gets a new gateway and a new box, so the request count checked below belongs
      // to the last run alone. The gateway is declared outside the loop because its record is read
      // after it.
      gateway = std::make_unique<FakeGateway>();
      BlackBox box;
      box.Setenv("QUISP_GATEWAY_BASE_URL", gateway->BaseURL());
      box.Setenv("TZ", zone);
      box.WriteFile(BlackBox::kSettingsRel, R"({"oauth": {"pat_token": "rzv_pat"}})", 0600);
      // The two dated posts sit on the first and last second of the day, and both must count as
      // today. The third has no date: it counts for the month, 3 in all, but not for today.
      gateway->Route("GET " + std::string(kPosts),
                     {Page({Post("a", "早", "LinkedIn", "待发布", today + "T00:00:00" + off),
                            Post("b", "晚", "LinkedIn", "已驳回", today + "T23:59:59" + off)},
                           1, 100, 102),
                      Page({Post("c", "", "", "", nullptr)}, 2, 100, 102)});
      r = box.Run({"schedule", "stats"});
      if (TodayAt(offset) == today) break;
    }
    const FakeGateway& fake = *gateway;
    ASSERT_EQ(r.exit_code, 0) << zone << r.err;
    EXPECT_NE(r.out.find("\n排期统计（" + today.substr(0, 7) + "，共 3 条）\n"), std::string::npos) << zone << r.out;
    // A rejected post is planned but neither published nor pending, hence 2 planned, 0 published,
    // 1 pending and 1 rejected.
    EXPECT_NE(r.out.find("\n今日执行（" + today + "）\n  计划发布         2\n  已发布          0\n  待处理          1\n"
                         "  已驳回          1\n"),
              std::string::npos)
        << zone << r.out;
    EXPECT_NE(r.out.find("  00:00 | LinkedIn   | 待发布      | a                | 早\n"), std::string::npos) << zone << r.out;
    auto reqs = fake.RequestsTo(kPosts);
    ASSERT_EQ(reqs.size(), 2u) << zone;
    // The first eight characters keep the year, month and last dash, so 2026-04-15 gives
    // 2026-04-01, the start of the month in the tested zone.
    EXPECT_EQ(Q(reqs[0], "scheduled_start_date"), today.substr(0, 8) + "01") << zone;
    EXPECT_EQ(Q(reqs[0], "page_size"), "100");
    EXPECT_EQ(Q(reqs[1], "page"), "2");
  }
}

}  // namespace
}  // namespace vantelo::cmd
