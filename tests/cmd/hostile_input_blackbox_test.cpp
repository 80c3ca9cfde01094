// Black-box runs on input a hand edit or a misbehaving peer can produce: each command answers
// with its own message and exit code, writes nothing it should not, and never crashes.
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/blackbox.h"
#include "support/fake_gateway.h"

namespace vantelo::cmd {
namespace {

using nlohmann::json;
using testing::BlackBox;
using testing::FakeGateway;

constexpr const char* kSettings = BlackBox::kSettingsRel;
constexpr const char* kSearch = "/api/quisp/social/search/web";
constexpr const char* kUpload = "/api/quisp/social/storage/uploads";

// `text` with "<PATH>" replaced by the settings file's path.
std::string WithPath(std::string text, const std::string& path) {
  // Replaces the first marker only, six characters long, and returns a text without a marker
  // unchanged.
  if (auto at = text.find("<PATH>"); at != std::string::npos) text.replace(at, 6, path);
  return text;
}

// Deep(3) gives "[[[]]]". The brackets always balance, so when such a text is refused the reason
// is its depth and not its syntax.
std::string Deep(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Encodes three bytes at a time into four characters and pads the rest: "Man" gives "TWFu", "Ma"
// gives "TWE=" and "M" gives "TQ==". An empty input gives an empty string.
std::string Base64(const std::string& in) {
  static const char* k = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  // Written as i + 2 < size because size - 2 would wrap around for inputs shorter than two bytes.
  for (; i + 2 < in.size(); i += 3) {
    // The casts matter for bytes such as 0xFF: a signed char would extend its sign and set the
    // higher bits of v.
    const unsigned v = (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8) |
                       static_cast<unsigned char>(in[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out += k[(v >> s) & 63];
  }
  if (i < in.size()) {
    unsigned v = static_cast<unsigned char>(in[i]) << 16;
    if (i + 1 < in.size()) v |= static_cast<unsigned char>(in[i + 1]) << 8;
    out += k[(v >> 18) & 63];
    out += k[(v >> 12) & 63];
    out += i + 1 < in.size() ? k[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// The reply travels to the fake inside JSON, and the JSON library refuses to write invalid UTF-8.
// Base64 carries such bytes through unchanged.
json RawReply(const std::string& bytes) { return json{{"status", 200}, {"body_b64", Base64(bytes)}}; }

TEST(HostileSettingsTest, ConfigAnswersEachBrokenFileWithItsMessageAndLeavesItAlone) {
  struct Case {
    std::string name;
    std::string content;
    int exit_code;
    std::string err;  // start of standard error; <PATH> stands for the settings file's path
  };
  // The first three rows must be refused, the last three accepted: they hold oddities in places
  // that setting a token has no need to decode. 1e400 is valid JSON but too large for a double.
  const Case cases[] = {
      {"deep member", R"({"other":)" + Deep(10001) + "}", 1,
       "Error: 解析配置文件失败: <PATH>: JSON nested deeper than 10000 levels"},
      {"deep oauth", R"({"oauth":)" + Deep(50000) + "}", 1,
       "Error: 解析配置文件失败: <PATH>: JSON nested deeper than 10000 levels"},
      {"not JSON", "{\"oauth\": ", 1, "Error: 解析配置文件失败: "},
      {"byte-order mark", "\xEF\xBB\xBF{\"platform\": \"sqlite\"}", 0, ""},
      {"huge number nobody reads", R"({"other": {"n": 1e400}})", 0, ""},
      {"invalid UTF-8 nobody reads", "{\"other\": \"\xC3\x28\"}", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BlackBox box;
    box.WriteFile(kSettings, c.content, 0600);
    auto r = box.Run({"config", "--oauth-pat-token", "rzv_new"});
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    EXPECT_EQ(r.err.rfind(WithPath(c.err, box.Path(kSettings)), 0), 0u) << r.err;
    const std::string after = box.ReadFile(kSettings);
    if (c.exit_code != 0) {
      // A refused file must stay byte for byte as it was, so its owner can still repair it by
      // hand.
      EXPECT_EQ(after, c.content);
      // The deep files run to more than 20000 characters, so this limit shows that the message
      // does not quote them.
      EXPECT_LT(r.err.size(), 300u);
      continue;
    }
    EXPECT_NE(after.find("rzv_new"), std::string::npos);
    // A second command on the file just written: it has to be readable again, oddities included.
    auto show = box.Run({"config", "show"});
    if (c.name == "huge number nobody reads") {
      // Showing the whole file must decode every member: its own message, nothing raw.
      EXPECT_EQ(show.exit_code, 1);
      EXPECT_EQ(show.err.rfind("Error: 解析配置文件失败: ", 0), 0u) << show.err;
    } else {
      EXPECT_EQ(show.exit_code, 0) << show.err;
      // The parser behind accept rejects invalid UTF-8, so the stray byte of the last row must not
      // come out raw.
      EXPECT_TRUE(json::accept(show.out)) << show.out;
    }
  }
}

TEST(HostileSettingsTest, BrowserCommandsPrintTheirErrorLineForABrokenFile) {
  struct Case {
    std::string name;
    std::string content;
    std::string err;  // standard error's start (<PATH>: the settings file's path); empty: the file reads and the tool is run
  };
  // Rows with an expected error must stop before the browser tool starts; rows with an empty one
  // must get as far as running it.
  const Case cases[] = {
      {"deep member", R"({"other":)" + Deep(20000) + "}",
       "ERROR: 解析配置文件失败: <PATH>: JSON nested deeper than 10000 levels\n"},
      {"not JSON", "{\"browser\": [", "ERROR: 解析配置文件失败: "},
      {"byte-order mark", "\xEF\xBB\xBF{\"browser\": {}}", ""},
      {"huge number nobody reads", R"({"other": {"n": 1e400}})", ""},
      {"invalid UTF-8 nobody reads", "{\"other\": \"\xC3\x28\"}", ""},
  };
  const std::vector<std::vector<std::string>> commands = {
      {"browser", "linkedin", "comments", "scan"}, {"browser", "linkedin", "messages", "scan"},
      {"browser", "facebook", "post", "--text", "hi"}};
  for (const auto& c : cases) {
    for (const auto& args : commands) {
      SCOPED_TRACE(c.name + ": " + args.back());
      BlackBox box;
      const std::string tool = box.Path("fake-tool");
      std::filesystem::create_directories(tool);
      std::ofstream(tool + "/default.exit") << "1";
      std::ofstream(tool + "/default.err") << "tool stand-in refuses\n";
      box.PrependPath(testing::FakesDir() + "/playwright");
      box.Setenv("FAKE_PLAYWRIGHT_DIR", tool);
      box.WriteFile(kSettings, c.content, 0600);
      auto r = box.Run(args);
      EXPECT_EQ(r.exit_code, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(box.ReadFile(kSettings), c.content);
      const bool tool_ran = std::filesystem::exists(tool + "/log");
      if (c.err.empty()) {
        EXPECT_TRUE(tool_ran) << r.err;
        EXPECT_EQ(r.err.find("解析配置文件失败"), std::string::npos) << r.err;
        continue;
      }
      // The settings are decoded first, so a broken file must never lead to a tool run.
      EXPECT_FALSE(tool_ran);
      // One line of the command's own form, the decode message inside it.
      EXPECT_EQ(r.err.rfind(WithPath(c.err, box.Path(kSettings)), 0), 0u) << r.err;
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
  }
}

TEST(HostileSettingsTest, APatWithAControlCharacterIsNeverStored) {
  // The fourth literal is joined from two pieces because "\x01b" would be read as one hex escape
  // that swallows the b. Besides line breaks, a tab and the DEL byte 0x7F count as control
  // characters.
  for (const std::string token : {std::string("rzv_a\r\nX-Injected: 1"), std::string("rzv_a\nb"),
                                  std::string("rzv_a\x01") + "b", std::string("rzv_a\tb"), std::string("rzv_a\x7F")}) {
    BlackBox box;
    const std::string stored = R"({"oauth": {"client_id": "razereve", "pat_token": "rzv_old"}})";
    box.WriteFile(kSettings, stored, 0600);
    auto r = box.Run({"config", "--oauth-pat-token", token});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "Error: PAT 不能包含控制字符\n");
    // The old token has to survive a refused change.
    EXPECT_EQ(box.ReadFile(kSettings), stored);
  }
}

// Each test gets its own fake gateway and a home with a valid token, so a run fails only because
// of the reply, file name or token that the test itself supplies.
class HostileGatewayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    box_.Setenv("QUISP_GATEWAY_BASE_URL", fake_.BaseURL());
    box_.WriteFile(kSettings, R"({"oauth": {"client_id": "razereve", "pat_token": "rzv_gw"}})", 0600);
  }
  FakeGateway fake_;
  BlackBox box_;
};

TEST_F(HostileGatewayTest, RepliesThatDoNotDecodeGiveTheEnvelope) {
  struct Case {
    std::string name;
    std::string reply;
    bool success;
    std::string want;  // the error's start, or the data's compact form
  };
  // The first two replies cannot be decoded and give an error. The others are repaired: the byte
  // 0xFF becomes the replacement character U+FFFD, written EF BF BD, and the byte-order mark is
  // skipped.
  const Case cases[] = {
      {"deep reply", Deep(100000), false, "解析响应失败: JSON nested deeper than 10000 levels"},
      {"huge number", R"({"n": 1e400})", false, "解析响应失败: "},
      {"invalid UTF-8", "{\"title\": \"a\xFF\"}", true, "{\"title\":\"a\xEF\xBF\xBD\"}"},
      {"byte-order mark", "\xEF\xBB\xBF{\"ok\": 1}", true, "{\"ok\":1}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake_.Route(kSearch, {RawReply(c.reply)});
    auto r = box_.Run({"search", "q"});
    EXPECT_EQ(r.exit_code, c.success ? 0 : 1) << r.out << r.err;
    EXPECT_EQ(r.err.find("Usage"), std::string::npos) << r.err;
    json out;
    // Parsing is strict about UTF-8, so this also proves that the output is valid JSON even when
    // the reply was not.
    ASSERT_NO_THROW(out = json::parse(r.out)) << r.out;
    EXPECT_EQ(out["success"], c.success);
    if (c.success) {
      EXPECT_EQ(out["data"].dump(), c.want);
    } else {
      EXPECT_EQ(out["error"].get<std::string>().rfind(c.want, 0), 0u) << out["error"];
    }
  }
}

TEST_F(HostileGatewayTest, UploadKeepsTheAddressOfAFileWithABadName) {
  const std::string name = "bad\xFFname.txt";
  box_.WriteFile(name, "x");
  fake_.Route(kUpload, {RawReply("{\"object_key\": \"k/\xFE\", \"url\": \"https://cdn.example/k\"}")});
  auto r = box_.Run({"upload-file", "--file", name});
  // By the time the result is printed the file is already uploaded. Failing over an unprintable
  // name would lose the address for good, so the bad bytes are replaced and the url is kept.
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  json out = json::parse(r.out);
  EXPECT_EQ(out["data"]["url"], "https://cdn.example/k");
  EXPECT_EQ(out["data"]["object_key"], "k/\xEF\xBF\xBD");
  EXPECT_EQ(out["data"]["file"], "bad\xEF\xBF\xBDname.txt");
}

TEST_F(HostileGatewayTest, AStoredPatWithAControlCharacterNeverReachesAHeader) {
  // In the raw literal \r\n are JSON escapes, so they become a real line break only when the
  // settings are read. Writing the file directly goes around the check in the config command,
  // which leaves the one made on reading.
  box_.WriteFile(kSettings, R"({"oauth": {"pat_token": "rzv_gw\r\nX-Injected: yes"}})", 0600);
  fake_.Route(kSearch, {FakeGateway::Json(200, {{"ok", true}})});
  auto r = box_.Run({"search", "q"});
  EXPECT_EQ(r.exit_code, 1);
  json out = json::parse(r.out);
  EXPECT_NE(out["error"].get<std::string>().find("读取本地 PAT 配置失败: PAT 不能包含控制字符"), std::string::npos)
      << out["error"];
  // Inside a header value the line break would begin a second header, so the command has to stop
  // before sending any request.
  EXPECT_TRUE(fake_.Requests().empty());
}

// Runs the binary through the shell, so standard input can be what no pipe is.
testing::RunResult RunWithStdin(BlackBox& box, const std::string& redirect, const std::string& args) {
  const std::string out = box.Path("out.txt"), err = box.Path("err.txt");
  // Paths are wrapped in single quotes, so the box's home must not contain one itself. The cd
  // makes "." in a redirect mean that home, and the output goes to files there that are read back
  // afterwards.
  const std::string cmd = "cd '" + box.home() + "' && HOME='" + box.home() + "' PATH=/usr/bin:/bin '" VANTELO_BINARY "' " +
                          args + " " + redirect + " >'" + out + "' 2>'" + err + "'";
  const int status = std::system(cmd.c_str());
  testing::RunResult r;
  // A status that is not a normal exit becomes -1, so it cannot be mistaken for the expected exit
  // code 1.
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = box.ReadFile("out.txt");
  r.err = box.ReadFile("err.txt");
  return r;
}

TEST(HostileSyncInputTest, AnUnreadableStandardInputIsAReadError) {
  struct Case {
    std::string redirect;
    std::string err;
  };
  // A directory can be opened but not read, "<&-" closes the descriptor altogether, and /dev/null
  // reads fine but is empty. The first two must be reported as read errors; only the last may say
  // that the payload is missing.
  const Case cases[] = {
      {"<'.'", "Error: read sync payload: read /dev/stdin: is a directory\n"},
      {"<&-", "Error: read sync payload: read /dev/stdin: bad file descriptor\n"},
      {"</dev/null", "Error: sync payload is required via stdin\n"},
  };
  for (const auto& c : cases) {
    BlackBox box;
    auto r = RunWithStdin(box, c.redirect, "dingtalk sync linkedin-comments --event scan");
    EXPECT_EQ(r.exit_code, 1) << c.redirect;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << r.err;  // usage text may follow
  }
}

}  // namespace
}  // namespace vantelo::cmd
