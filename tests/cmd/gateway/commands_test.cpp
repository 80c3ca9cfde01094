// Black-box runs of the gateway commands against the loopback stand-in of the gateway.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/blackbox.h"
#include "support/fake_gateway.h"

namespace vantelo::cmd {
namespace {

using nlohmann::json;
using testing::BlackBox;
using testing::FakeGateway;

// Paths below the base address. Each constant is used both to script the fake's replies and to
// read back the requests it received, so the two cannot drift apart.
constexpr const char* kSearch = "/api/quisp/social/search/web";
constexpr const char* kScrape = "/api/quisp/social/search/scrape";
constexpr const char* kUpload = "/api/quisp/social/storage/uploads";
constexpr const char* kGenerate = "/api/quisp/social/media/images/generate";
constexpr const char* kInquiry = "/api/quisp/social/inquiry/add";

// Gives each test its own fake gateway and its own home folder, joined by the base address
// variable and a settings file with a token. Tests script replies with Route, run the binary
// through box_, then read what the fake recorded.
class GatewayCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    box_.Setenv("QUISP_GATEWAY_BASE_URL", fake_.BaseURL());
    // The token is stored with blanks around it on purpose; the requests must carry "Bearer
    // rzv_gw" without them.
    box_.WriteFile(BlackBox::kSettingsRel, R"({"oauth": {"client_id": "razereve", "pat_token": " rzv_gw "}})", 0600);
  }
  static json Out(const testing::RunResult& r) { return json::parse(r.out); }
  // The fake keeps a request body as a string, so a test can compare the exact bytes sent or parse
  // them here when the order of members does not matter.
  static json Body(const json& request) { return json::parse(request["body"].get<std::string>()); }

  FakeGateway fake_;
  BlackBox box_;
};

TEST_F(GatewayCommandsTest, SearchSendsTheRequestAndRetriesOnceHalfASecondLater) {
  // Replies are used in order: the first attempt gets the 500, the retry gets the hits. Where a
  // list holds a single reply, the fake gives it to every further request.
  fake_.Route("POST " + std::string(kSearch), {FakeGateway::Text(500, "busy"), FakeGateway::Json(200, {{"hits", {1, 2}}})});
  auto r = box_.Run({"search", "ai tools", "--sources", "web, news", "--scrape", "--scrape-formats", "",
                     "--limit", "7", "--timeout", "3", "--tbs", "qdr:w"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "{\n  \"success\": true,\n  \"data\": {\n    \"hits\": [\n      1,\n      2\n    ]\n  }\n}\n");
  auto reqs = fake_.RequestsTo(kSearch);
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0]["body"], reqs[1]["body"]);
  // The list is split at the comma without trimming, so "web, news" yields "web" and " news", and
  // an empty formats flag yields one empty string. The timeout is given in seconds and sent in
  // milliseconds, 3 becoming 3000.
  EXPECT_EQ(reqs[0]["body"],
            R"({"limit":7,"query":"ai tools","scrapeOptions":{"formats":[""]},"sources":["web"," news"],"tbs":"qdr:w","timeout":3000})");
  EXPECT_EQ(reqs[0]["headers"]["authorization"], "Bearer rzv_gw");
  EXPECT_EQ(reqs[0]["headers"]["content-type"], "application/json");
  double gap = reqs[1]["time"].get<double>() - reqs[0]["time"].get<double>();
  // A lower bound only, slightly under the half second, so clock noise does not fail it and a slow
  // machine cannot.
  EXPECT_GE(gap, 0.45);
  EXPECT_NE(r.err.find("msg=开始搜索"), std::string::npos) << r.err;
}

TEST_F(GatewayCommandsTest, SearchFailureIsTheEnvelope) {
  fake_.Route(kSearch, {FakeGateway::Text(502, "bad gateway")});
  auto r = box_.Run({"search", "q"});
  EXPECT_EQ(r.exit_code, 1);
  // The failure goes to standard output as JSON together with exit code 1. A caller parsing the
  // output needs no second format, and the next check makes sure no Error: line is printed beside
  // it.
  EXPECT_EQ(Out(r), json({{"success", false}, {"error", "搜索请求失败: after 1 retries: HTTP 502: bad gateway"}}));
  EXPECT_EQ(r.err.find("Error:"), std::string::npos);
  // The defaults in full: five results and 60 seconds, sent as 60000. Flags that were not given
  // leave no member behind.
  EXPECT_EQ(fake_.RequestsTo(kSearch)[0]["body"], R"({"limit":5,"query":"q","timeout":60000})");

  fake_.Route(kSearch, {FakeGateway::Text(200, "not json")});
  auto bad = box_.Run({"search", "q"});
  EXPECT_EQ(bad.exit_code, 1);
  // Only the start is compared, because the rest is the JSON parser's own wording.
  EXPECT_EQ(Out(bad)["error"].get<std::string>().rfind("解析响应失败: ", 0), 0u);
}

TEST_F(GatewayCommandsTest, NoPatOrAnInsecureGatewaySendsNothing) {
  // A token of blanks counts as no token, so both commands must stop before anything reaches the
  // fake.
  box_.WriteFile(BlackBox::kSettingsRel, R"({"oauth": {"pat_token": "   "}})", 0600);
  auto r = box_.Run({"search", "q"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(Out(r)["error"], "搜索请求失败: 未配置 PAT，请先执行 vantelo auth login");
  auto up = box_.Run({"upload-file", "--file", ".zorvik-agent/social-media/settings.json"});
  EXPECT_EQ(Out(up)["error"], "上传文件失败: 未配置 PAT，请先执行 vantelo auth login");
  EXPECT_TRUE(fake_.Requests().empty());

  box_.WriteFile(BlackBox::kSettingsRel, R"({"oauth": {"pat_token": "rzv_x"}})", 0600);
  // Names under .invalid never resolve, so an attempt to connect would end in a different error.
  // Finding this message shows that the refusal came before any connection.
  box_.Setenv("QUISP_GATEWAY_BASE_URL", "http://gateway.example.invalid/");
  auto plain = box_.Run({"search", "q"});
  EXPECT_EQ(plain.exit_code, 1);
  EXPECT_NE(Out(plain)["error"].get<std::string>().find("refusing to send the access token over plain http"),
            std::string::npos);
}

TEST_F(GatewayCommandsTest, OutputFilesAreNeverOverwritten) {
  fake_.Route(kSearch, {FakeGateway::Json(200, {{"a", "<b>"}})});
  box_.WriteFile("out/result.json", "keep");
  auto plain = box_.Run({"search", "q", "-o", "out/result.json"});
  ASSERT_EQ(plain.exit_code, 0) << plain.out;
  // The taken name gets a number before its extension, and the reply names the file really
  // written.
  EXPECT_EQ(Out(plain), json({{"success", true}, {"file", "out/result(1).json"}}));
  EXPECT_EQ(box_.ReadFile("out/result(1).json"), "{\n  \"a\": \"\\u003cb\\u003e\"\n}");
  auto pretty = box_.Run({"search", "q", "-o", "out/result.json", "--pretty"});
  ASSERT_EQ(pretty.exit_code, 0) << pretty.out;
  // result.json and result(1).json both exist by now, so the next free name is result(2).json.
  // With --pretty the file name sits under data instead of at the top level.
  EXPECT_EQ(Out(pretty), json({{"success", true}, {"data", {{"file", "out/result(2).json"}}}}));
  EXPECT_EQ(box_.ReadFile("out/result(2).json"), "{\n  \"a\": \"\\u003cb\\u003e\"\n}");
  EXPECT_EQ(box_.ReadFile("out/result.json"), "keep");
  // --pretty does not create folders.
  auto nofolder = box_.Run({"search", "q", "-o", "missing/r.json", "--pretty"});
  EXPECT_EQ(nofolder.exit_code, 1);
  EXPECT_EQ(Out(nofolder)["error"].get<std::string>().rfind("写入文件失败: ", 0), 0u);
}

TEST_F(GatewayCommandsTest, ScrapeDeduplicatesKeepsInputOrderAndReportsAFailingAddress) {
  // The first entry matches only requests whose body mentions b.example and fails each of them;
  // the others get the second entry after 100 ms. Address b also waits for its retry, so the three
  // do not finish in the order they were given.
  fake_.Route(kScrape, {{{"if_body_contains", "https://b.example"}, {"status", 500}, {"body", "down"}},
                        FakeGateway::Delayed(FakeGateway::Json(200, {{"markdown", "# page"}}), 100)});
  // Holds an empty line, a blank line, an indented comment, an address with blanks around it and a
  // repeat. Read after the flags, the whole input is a, b, a, c, a, which leaves a, b, c.
  box_.WriteFile("urls.txt", "\n  # comment\n   \n  https://c.example  \nhttps://a.example\n");
  auto r = box_.Run({"scrape", "--url", "https://a.example", "--url", "https://b.example,https://a.example",
                     "--url-file", "urls.txt", "--timeout", "90", "--only-main-content"});
  // One failed address does not fail the run; its error is reported in its own entry.
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  json expected = {{"success", true},
                   {"data",
                    {{"results",
                      {{{"url", "https://a.example"}, {"success", true}, {"data", {{"markdown", "# page"}}}},
                       {{"url", "https://b.example"},
                        {"success", false},
                        {"error", "抓取请求失败: after 1 retries: HTTP 500: down"}},
                       {{"url", "https://c.example"}, {"success", true}, {"data", {{"markdown", "# page"}}}}}}}}};
  // Results must stand in input order, not in the order the replies came.
  EXPECT_EQ(Out(r), expected);
  auto reqs = fake_.RequestsTo(kScrape);
  ASSERT_EQ(reqs.size(), 4u);  // a, c, and b twice
  for (const auto& q : reqs) {
    auto body = Body(q);
    // --timeout 90 arrives as a waitFor of 60000, not 90000, while the timeout member is 120000.
    // The next test passes 0 and gets a waitFor of 0 with the same 120000.
    EXPECT_EQ(body["waitFor"], 60000);
    EXPECT_EQ(body["maxAge"], 172800000);
    EXPECT_EQ(body["timeout"], 120000);
    EXPECT_EQ(body["onlyMainContent"], true);
  }
}

TEST_F(GatewayCommandsTest, ScrapeOneAddressPrintsItsReplyAndConcurrencyBelowOneWorksAsOne) {
  fake_.Route(kScrape, {FakeGateway::Delayed(FakeGateway::Json(200, {{"ok", true}}), 150)});
  auto one = box_.Run({"scrape", "--url", "https://a.example", "--url", "https://a.example", "--timeout", "0"});
  ASSERT_EQ(one.exit_code, 0) << one.out;
  // The same address given twice is one address, so the output is the bare reply without a results
  // list.
  EXPECT_EQ(Out(one), json({{"success", true}, {"data", {{"ok", true}}}}));
  EXPECT_EQ(Body(fake_.RequestsTo(kScrape)[0]), json({{"url", "https://a.example"}, {"waitFor", 0}, {"maxAge", 172800000},
                                                      {"timeout", 120000}}));
  // Each pair is the flag value and the largest number of requests that may be open together; 0
  // and -3 both work as 1.
  for (const auto& [flag, bound] : std::vector<std::pair<std::string, int>>{{"0", 1}, {"-3", 1}, {"2", 2}}) {
    // A new fake for each round, so the peak is counted from this round's requests only.
    FakeGateway fake;
    // With room for two, each reply waits until two requests are out at once, which a client that
    // keeps two going reaches whatever the timing, or until the fourth has come (the last may
    // find its partner answered); one at a time, a reply takes a moment, in which a second
    // request would show.
    const auto ok = FakeGateway::Json(200, {{"ok", true}});
    fake.Route(kScrape, {bound > 1 ? FakeGateway::HeldUntilInFlight(ok, bound, 4) : FakeGateway::Delayed(ok, 150)});
    box_.Setenv("QUISP_GATEWAY_BASE_URL", fake.BaseURL());
    auto r = box_.Run({"scrape", "--url", "u1,u2,u3,u4", "--concurrency", flag});
    ASSERT_EQ(r.exit_code, 0) << flag << r.out << r.err;
    EXPECT_EQ(Out(r)["data"]["results"].size(), 4u);
    int peak = 0;
    for (const auto& q : fake.RequestsTo(kScrape)) peak = std::max(peak, q["in_flight"].get<int>());
    // Equality checks both sides: a higher peak would break the limit, a lower one would mean that
    // the flag has no effect.
    EXPECT_EQ(peak, bound) << "--concurrency " << flag;
  }
}

TEST_F(GatewayCommandsTest, ScrapeInputErrors) {
  auto none = box_.Run({"scrape"});
  EXPECT_EQ(none.exit_code, 1);
  EXPECT_EQ(Out(none)["error"], "请通过 --url 或 --url-file 提供至少一个 URL");
  auto missing = box_.Run({"scrape", "--url-file", "nope.txt"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(Out(missing)["error"], "读取 URL 文件失败: open nope.txt: no such file or directory");
  // Bad input has to be found before the first request goes out.
  EXPECT_TRUE(fake_.Requests().empty());
}

TEST_F(GatewayCommandsTest, UploadFileSendsTheMultipartFields) {
  box_.WriteFile("docs/Report \"Q1\".HTML", "<h1>hi</h1>\n");
  fake_.Route(kUpload, {FakeGateway::Json(200, {{"object_key", "k/1"}, {"url", "https://cdn/x"}, {"content_length", 12}})});
  auto r = box_.Run({"upload-file", "--file", "docs/Report \"Q1\".HTML"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  // The output is compared as text, which fixes the order of members as well. content_length is in
  // the gateway's reply but is not printed.
  EXPECT_EQ(r.out, "{\n  \"success\": true,\n  \"data\": {\n    \"file\": \"docs/Report \\\"Q1\\\".HTML\",\n"
                   "    \"object_key\": \"k/1\",\n    \"url\": \"https://cdn/x\"\n  }\n}\n");
  auto reqs = fake_.RequestsTo(kUpload);
  ASSERT_EQ(reqs.size(), 1u);
  const auto& q = reqs[0];
  EXPECT_EQ(q["headers"]["authorization"], "Bearer rzv_gw");
  std::string ct = q["headers"]["content-type"];
  EXPECT_EQ(ct.rfind("multipart/form-data; boundary=", 0), 0u) << ct;
  const auto& parts = q["form"]["parts"];
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[0]["headers"]["content-disposition"], "form-data; name=\"filename\"");
  // The folder is dropped and the quotes stay as they are in this value; only the header of the
  // file part, checked below, escapes them.
  EXPECT_EQ(parts[0]["value"], "Report \"Q1\".HTML");
  EXPECT_EQ(parts[1]["headers"]["content-disposition"], "form-data; name=\"content_type\"");
  EXPECT_EQ(parts[1]["value"], "text/html; charset=utf-8");
  EXPECT_EQ(parts[2]["headers"]["content-disposition"], "form-data; name=\"file\"; filename=\"Report \\\"Q1\\\".HTML\"");
  EXPECT_EQ(parts[2]["headers"]["content-type"], "text/html; charset=utf-8");
  EXPECT_EQ(parts[2]["value"], "<h1>hi</h1>\n");

  box_.WriteFile("blob", "x");
  fake_.Route(kUpload, {FakeGateway::Json(200, {{"object_key", "k/2"}})});
  auto blob = box_.Run({"upload-file", "--file", "blob"});
  ASSERT_EQ(blob.exit_code, 0);
  // A reply without a url still counts as success, and the member is printed empty, not left out.
  EXPECT_EQ(Out(blob)["data"]["url"], "");
  // "blob" has no extension, so the type falls back to application/octet-stream.
  EXPECT_EQ(fake_.RequestsTo(kUpload).back()["form"]["parts"][1]["value"], "application/octet-stream");
  auto gone = box_.Run({"upload-file", "--file", "nothing.png"});
  EXPECT_EQ(gone.exit_code, 1);
  EXPECT_EQ(Out(gone)["error"].get<std::string>().rfind("读取文件失败: ", 0), 0u);
}

TEST_F(GatewayCommandsTest, ImageGenSavesUploadsAndRefusesAnUnsupportedType) {
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "data";
  const std::string b64 = "iVBORw0KGgpkYXRh";  // the bytes above
  // The type arrives in upper case with blanks around it and must still lead to the extension png
  // and to the plain "image/png" sent with the upload.
  fake_.Route(kGenerate, {FakeGateway::Json(200, {{"image_base64", b64}, {"mime_type", " IMAGE/PNG "}, {"ratio", "16:9"}})});
  fake_.Route(kUpload, {FakeGateway::Json(200, {{"url", "https://cdn/image.png"}})});
  auto r = box_.Run({"image-gen", "--prompt", "a <cat>", "--ratio", " default ", "--output", "imgs/new"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(Out(r), json({{"success", true}, {"data", {{"image_url", "https://cdn/image.png"}}}}));
  // The output flag names a folder, which is created along with its parent; the file in it is
  // called "image" plus the extension taken from the MIME type.
  EXPECT_EQ(box_.ReadFile("imgs/new/image.png"), png);
  EXPECT_EQ(box_.Mode("imgs/new/image.png"), 0644u);
  // Angle brackets are escaped in the request too, and the ratio is trimmed before it is sent.
  EXPECT_EQ(fake_.RequestsTo(kGenerate)[0]["body"], R"({"prompt":"a \u003ccat\u003e","ratio":"default"})");
  const json parts = fake_.RequestsTo(kUpload)[0]["form"]["parts"];
  EXPECT_EQ(parts[0]["value"], "image.png");
  EXPECT_EQ(parts[1]["value"], "image/png");
  // Compared in base64 because the image starts with the byte 0x89, which is not valid UTF-8 and
  // could not stand in a JSON string.
  EXPECT_EQ(parts[2]["value_b64"], "iVBORw0KGgpkYXRh");
  EXPECT_NE(r.err.find("msg=开始生成图片 ratio=\"\""), std::string::npos) << r.err;

  fake_.Route(kGenerate, {FakeGateway::Json(200, {{"image_base64", b64}, {"mime_type", "image/gif"}})});
  auto gif = box_.Run({"image-gen", "--prompt", "p", "--ratio", "1:1", "--output", "~/gif"});
  EXPECT_EQ(gif.exit_code, 1);
  EXPECT_EQ(Out(gif)["error"], "图片保存失败: 不支持的图片 MIME 类型: image/gif");
  // The type is refused before the output folder is made, so a failed run leaves nothing behind.
  EXPECT_FALSE(box_.Exists("gif"));
  fake_.Route(kGenerate, {FakeGateway::Json(200, {{"image_base64", "@@not base64"}, {"mime_type", "image/gif"}})});
  auto broken = box_.Run({"image-gen", "--prompt", "p", "--ratio", "1:1", "--output", "~/gif"});
  // This reply is wrong twice, with broken base64 and an unsupported type. The message names the
  // base64, so decoding comes before the type check.
  EXPECT_EQ(Out(broken)["error"].get<std::string>().rfind("图片保存失败: 解码图片 base64 失败: ", 0), 0u);
  // Still the one upload from the first run: neither failed image got as far as the upload.
  EXPECT_EQ(fake_.RequestsTo(kUpload).size(), 1u);

  fake_.Route(kGenerate, {FakeGateway::Json(200, {{"image_base64", b64}, {"mime_type", "image/webp"}})});
  fake_.Route(kUpload, {FakeGateway::Json(200, json::object())});
  auto home = box_.Run({"image-gen", "--prompt", "p", "--ratio", "1:1", "--output", "~/pics"});
  ASSERT_EQ(home.exit_code, 0) << home.out;
  // An upload reply without a url gives an empty data object, whereas upload-file prints an empty
  // url in the same case.
  EXPECT_EQ(Out(home), json({{"success", true}, {"data", json::object()}}));
  EXPECT_TRUE(box_.Exists("pics/image.webp"));
  EXPECT_EQ(fake_.RequestsTo(kUpload).back()["form"]["parts"][1]["value"], "image/webp");
}

TEST_F(GatewayCommandsTest, InquiryTrimsItsFieldsAndSaysWhyItFails) {
  fake_.Route(kInquiry, {FakeGateway::Json(200, {{"id", 9}})});
  auto r = box_.Run({"inquiry", "--email", "  a@b.example ", "--message", "\thello\n", "--name", "   ", "--url", " https://x/ "});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(Out(r), json({{"success", true}, {"data", {{"id", 9}}}}));
  // Values are trimmed of blanks, tabs and newlines, and the name, blank after trimming, is left
  // out instead of being sent empty.
  EXPECT_EQ(fake_.RequestsTo(kInquiry)[0]["body"], R"({"email":"a@b.example","message":"hello","url":"https://x/"})");

  auto only_email = box_.Run({"inquiry", "--email", "a@b.example"});
  EXPECT_EQ(only_email.exit_code, 1);
  EXPECT_EQ(only_email.out, "");
  // Unlike the search commands, this one reports failure as an Error: line on standard error and
  // keeps standard output empty.
  EXPECT_EQ(only_email.err, "Error: --message 不能为空\n");
  EXPECT_EQ(fake_.RequestsTo(kInquiry).size(), 1u);

  fake_.Route(kInquiry, {FakeGateway::Text(400, "bad email")});
  auto refused = box_.Run({"inquiry", "--email", "x", "--message", "y"});
  EXPECT_EQ(refused.exit_code, 1);
  // The retry count shows that a 400 is tried again just like a server error.
  EXPECT_EQ(refused.err, "Error: 提交询盘失败: after 1 retries: HTTP 400: bad email\n");

  auto help = box_.Run({"inquiry"});
  // With no flags at all the command prints its help and succeeds; only a partly filled call, as
  // above, is an error.
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_EQ(help.out.rfind("记录询盘信息。", 0), 0u) << help.out;
}

// The image reply's refusals, word for word, in the failure envelope.
TEST_F(GatewayCommandsTest, ImageReplyMembersOfAnotherKindAreRefusedInTheirOwnWords) {
  struct Case {
    const char* body;
    const char* want;
  };
  // "aGk=" is valid base64, so the second row can only fail on mime_type. In the third both
  // members are wrong, and image_base64 is the one named although mime_type stands first in the
  // text.
  const Case cases[] = {
      {R"({"image_base64":1})", "解析 gateway 响应失败: json: cannot unmarshal number into field image_base64 of type string"},
      {R"({"image_base64":"aGk=","mime_type":true})", "解析 gateway 响应失败: json: cannot unmarshal boolean into field mime_type of type string"},
      {R"({"mime_type":{},"image_base64":[]})", "解析 gateway 响应失败: json: cannot unmarshal array into field image_base64 of type string"},
      {R"([{}])", "解析 gateway 响应失败: json: cannot unmarshal array into the image reply object"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    // Sent with status 200, so the status check passes and the body alone decides the outcome.
    fake_.Route(kGenerate, {FakeGateway::Text(200, c.body)});
    auto r = box_.Run({"image-gen", "--prompt", "p", "--ratio", "1:1", "--output", "imgs"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(Out(r)["error"], c.want) << r.out;
  }
}

}  // namespace
}  // namespace vantelo::cmd
