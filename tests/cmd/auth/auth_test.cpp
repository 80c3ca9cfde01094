// Black-box runs of the auth commands against the loopback stand-in of the OAuth portal.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "httpclient/url.h"
#include "oauthpat/pkce.h"
#include "support/blackbox.h"
#include "support/fake_gateway.h"
#include "support/wait_until.h"

namespace vantelo::cmd {
namespace {

using nlohmann::json;
using testing::BlackBox;
using testing::FakeGateway;
using namespace std::chrono_literals;

class AuthTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The trailing slash has to be trimmed by the program: the expected links join the base
    // address and /pats with a single slash.
    box_.Setenv("ZORVIK_OAUTH_BASE_URL", fake_.BaseURL() + "/");
    box_.Setenv("VANTELO_FAKE_OPEN_LOG", box_.Path("opened.log"));
    box_.PrependPath(testing::FakesDir() + "/url-opener");
  }
  static json Out(const testing::RunResult& r) { return json::parse(r.out); }
  /// The addresses the URL opener was given (each run must pass exactly one argument).
  std::vector<std::string> Opened() const {
    std::vector<std::string> out;
    // No log means that no opener has recorded yet, which is a normal state while OpenedOnce is
    // polling.
    if (!box_.Exists("opened.log")) return out;
    std::istringstream in(box_.ReadFile("opened.log"));
    std::string count, url;
    // A record is two lines, the argument count and then the address. A count whose address is not
    // written yet ends the loop and is left for a later reading.
    while (std::getline(in, count) && std::getline(in, url)) {
      EXPECT_EQ(count, "1");
      out.push_back(url);
    }
    return out;
  }
  /// The opener runs detached and may record after the program has ended: waits until it has
  /// been given `count` addresses.
  std::vector<std::string> OpenedOnce(size_t count) const {
    std::vector<std::string> got;
    // got keeps the latest reading, so after a time-out the caller compares, and shows, whatever
    // had been recorded.
    testing::WaitUntil([&] { return (got = Opened()).size() >= count; });
    return got;
  }

  // Declared before box_ and so destroyed after it.
  FakeGateway fake_;
  BlackBox box_;
};

TEST_F(AuthTest, StatusWithoutAFileCreatesNothing) {
  auto r = box_.Run({"auth", "status"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "{\n  \"success\": true,\n  \"data\": {\n    \"logged_in\": false,\n    \"client_id\": \"razereve\",\n"
                   "    \"pat_url\": \"" + fake_.BaseURL() + "/pats?client_id=razereve\"\n  }\n}\n");
  // Status only reads: neither the settings nor their folder may come into being.
  EXPECT_FALSE(box_.Exists(".zorvik-agent"));

  // The token "x" lacks the rzv_ prefix that login demands, yet status counts it as logged in.
  box_.WriteFile(BlackBox::kSettingsRel, R"({"oauth": {"client_id": " ", "pat_token": "x"}})");
  EXPECT_EQ(Out(box_.Run({"auth", "status"}))["data"]["logged_in"], true);
  // A base address with another scheme gives an empty link instead of one a user might open.
  box_.Setenv("ZORVIK_OAUTH_BASE_URL", "javascript:alert(1)");
  EXPECT_EQ(Out(box_.Run({"auth", "status"}))["data"]["pat_url"], "");
}

TEST_F(AuthTest, LogoutKeepsUnknownKeysSortedAndTabIndentedWithMode0600) {
  // Starts from unsorted keys, unknown members and a mode wider than 0600, so that each change
  // made by the rewrite shows.
  box_.WriteFile(BlackBox::kSettingsRel,
                 "{\"zzz\": {\"n\": 1.0, \"b\": [true, null]}, \"oauth\": {\"client_id\": \"other\", \"pat_token\": "
                 "\"rzv_old\", \"note\": 1}, \"browser\": {\"provider\": \"a&b\"}}",
                 0644);
  auto r = box_.Run({"auth", "logout"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(Out(r), json({{"success", true}, {"data", {{"client_id", "other"}, {"logged_out", true}}}}));
  // Sorting applies to the top level: inside zzz, n stays before b, and 1.0 keeps its form. The
  // oauth object is written anew with its two members, so note is gone, while client_id survives
  // the logout.
  EXPECT_EQ(box_.ReadFile(BlackBox::kSettingsRel),
            "{\n\t\"browser\": {\n\t\t\"provider\": \"a\\u0026b\"\n\t},\n"
            "\t\"oauth\": {\n\t\t\"client_id\": \"other\",\n\t\t\"pat_token\": \"\"\n\t},\n"
            "\t\"zzz\": {\n\t\t\"n\": 1.0,\n\t\t\"b\": [\n\t\t\ttrue,\n\t\t\tnull\n\t\t]\n\t}\n}\n");
  EXPECT_EQ(box_.Mode(BlackBox::kSettingsRel), 0600u);

  // Logging out without a file still writes one and creates the missing folders. The file is
  // private at 0600, the folder has the usual 0755, and no default client_id is filled in.
  auto fresh = box_.Run({"auth", "logout", "--file", "new/dir/s.json"});
  ASSERT_EQ(fresh.exit_code, 0) << fresh.err;
  EXPECT_EQ(box_.ReadFile("new/dir/s.json"), "{\n\t\"oauth\": {\n\t\t\"client_id\": \"\",\n\t\t\"pat_token\": \"\"\n\t}\n}\n");
  EXPECT_EQ(box_.Mode("new/dir/s.json"), 0600u);
  EXPECT_EQ(box_.Mode("new/dir"), 0755u);
}

TEST_F(AuthTest, SettingsThatAreNotAnObjectAreRefusedAndKept) {
  // Valid JSON, but an array, so parsing succeeds and the refusal has to come from the check of
  // its kind.
  box_.WriteFile(BlackBox::kSettingsRel, "[1]");
  for (const char* sub : {"status", "logout", "userinfo"}) {
    auto r = box_.Run({"auth", sub});
    EXPECT_EQ(r.exit_code, 1) << sub;
    // rfind with position 0 tests for a prefix; the detail after it is left open.
    EXPECT_EQ(r.err.rfind("Error: 解析配置文件失败: ", 0), 0u) << sub << ": " << r.err;
  }
  // logout normally rewrites the file, so unchanged bytes show that it stopped before writing. The
  // empty request list shows the same for userinfo and the network.
  EXPECT_EQ(box_.ReadFile(BlackBox::kSettingsRel), "[1]");
  EXPECT_TRUE(fake_.Requests().empty());
}

TEST_F(AuthTest, UserinfoAnswers) {
  // The spaces around the token must be trimmed, as the Authorization header below shows.
  box_.WriteFile(BlackBox::kSettingsRel, R"({"oauth": {"pat_token": " rzv_me "}})", 0600);
  // The reply lacks tenant_id and nickname, which come out as 0 and an empty string, and its
  // unknown member extra is left out.
  fake_.Route("GET /v1/userinfo", {FakeGateway::Json(200, {{"email", "me@x"}, {"user_id", 42}, {"extra", 1}})});
  auto ok = box_.Run({"auth", "userinfo"});
  ASSERT_EQ(ok.exit_code, 0) << ok.err;
  EXPECT_EQ(ok.out, "{\n  \"success\": true,\n  \"data\": {\n    \"user_id\": 42,\n    \"tenant_id\": 0,\n"
                    "    \"email\": \"me@x\",\n    \"nickname\": \"\"\n  }\n}\n");
  auto req = fake_.RequestsTo("/v1/userinfo")[0];
  EXPECT_EQ(req["headers"]["authorization"], "Bearer rzv_me");
  EXPECT_EQ(req["headers"]["accept"], "application/json");

  // Routing the same path again changes what the next run is answered.
  fake_.Route("GET /v1/userinfo", {FakeGateway::Text(401, "expired")});
  auto expired = box_.Run({"auth", "userinfo"});
  EXPECT_EQ(expired.exit_code, 1);
  // The usage text is silenced for this command.
  EXPECT_EQ(expired.err, "Error: 当前登录可能已失效，无法查询当前 Zorvik 账号。请重新执行 vantelo auth login\n");

  fake_.Route("GET /v1/userinfo", {FakeGateway::Text(500, "boom")});
  auto broken = box_.Run({"auth", "userinfo"});
  EXPECT_EQ(broken.exit_code, 1);
  EXPECT_EQ(broken.err, "Error: 查询当前 Zorvik 账号失败: HTTP 500\n");
  // Three runs, answered 200, 401 and 500, make three requests; a retry after the 500 would make
  // it four.
  EXPECT_EQ(fake_.RequestsTo("/v1/userinfo").size(), 3u);  // never retried

  // Names under .invalid do not resolve, so the expected text shows a refusal made beforehand and
  // not a failed lookup.
  box_.Setenv("ZORVIK_OAUTH_BASE_URL", "http://portal.example.invalid");
  auto plain = box_.Run({"auth", "userinfo"});
  EXPECT_EQ(plain.exit_code, 1);
  EXPECT_NE(plain.err.find("refusing to send the access token over plain http"), std::string::npos) << plain.err;

  // A null oauth object means not logged in, not broken settings. The plain http address is still
  // set, so this also shows that the missing token is reported first.
  box_.WriteFile(BlackBox::kSettingsRel, R"({"oauth": null})", 0600);
  auto none = box_.Run({"auth", "userinfo"});
  EXPECT_EQ(none.err, "Error: 未登录，无法查询当前 Zorvik 账号。请先执行 vantelo auth login\n");
}

// The userinfo reply's refusals, word for word; null members read as zero and empty.
TEST_F(AuthTest, UserinfoMembersOfAnotherKindAreRefusedInTheirOwnWords) {
  box_.WriteFile(BlackBox::kSettingsRel, R"({"oauth": {"pat_token": "rzv_me"}})", 0600);
  const std::string lead = "Error: 解析当前 Zorvik 账号查询响应失败: json: cannot unmarshal ";
  struct Case {
    const char* body;
    std::string want;
  };
  // 18446744073709551615 is 2^64 - 1, beyond int64, and 4.5 is not whole; both are refused as
  // "number". An array in place of the whole object has wording of its own, as there is no field
  // to name.
  const Case cases[] = {
      {R"({"user_id":"42"})", lead + "string into field user_id of type int64\n"},
      {R"({"user_id":4.5})", lead + "number into field user_id of type int64\n"},
      {R"({"user_id":1,"tenant_id":18446744073709551615})", lead + "number into field tenant_id of type int64\n"},
      {R"({"tenant_id":true})", lead + "boolean into field tenant_id of type int64\n"},
      {R"({"email":7})", lead + "number into field email of type string\n"},
      {R"({"email":"e","nickname":false})", lead + "boolean into field nickname of type string\n"},
      {R"([1])", lead + "array into the userinfo object\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    fake_.Route("GET /v1/userinfo", {FakeGateway::Text(200, c.body)});
    auto r = box_.Run({"auth", "userinfo"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, c.want);
  }
  // user_id and email are null while tenant_id is missing; both kinds of absence give the same
  // zero or empty value.
  fake_.Route("GET /v1/userinfo", {FakeGateway::Text(200, R"({"user_id":null,"email":null,"nickname":"n"})")});
  auto nulls = box_.Run({"auth", "userinfo"});
  ASSERT_EQ(nulls.exit_code, 0) << nulls.err;
  EXPECT_EQ(json::parse(nulls.out)["data"], json({{"user_id", 0}, {"tenant_id", 0}, {"email", ""}, {"nickname", "n"}}));
}

// Tests that need 127.0.0.1:3000 take a lock in the build folder so that no two of them overlap
// (ctest runs each in a process of its own, several at once), and skip only when something else
// holds the port.
class Port3000Test : public AuthTest {
 protected:
  /// The one lock file of every test that listens on or connects to 127.0.0.1:3000.
  static std::string PortLockPath() { return std::string(VANTELO_BUILD_DIR) + "/vantelo-test-port-3000.lock"; }

  // The order matters: the lock first keeps the other port tests out, and only then does a busy
  // port point to a foreign program.
  void SetUp() override {
    AuthTest::SetUp();
    // A flock belongs to the open file description, so a child that inherited the descriptor would
    // keep the lock after this test closed it. O_CLOEXEC prevents that for the programs started
    // here.
    lock_fd_ = ::open(PortLockPath().c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0666);
    ASSERT_GE(lock_fd_, 0);
    // Blocks until the test that holds the lock has finished.
    ASSERT_EQ(::flock(lock_fd_, LOCK_EX), 0);
    auto until = std::chrono::steady_clock::now() + 10s;
    while (!PortFree()) {
      if (std::chrono::steady_clock::now() > until) GTEST_SKIP() << "127.0.0.1:3000 is held by another program";
      std::this_thread::sleep_for(100ms);
    }
  }
  void TearDown() override {
    // Closing the descriptor releases the lock. The file stays, so the next test locks the same
    // one. The descriptor is still -1 if SetUp stopped before opening it.
    if (lock_fd_ >= 0) ::close(lock_fd_);
  }
  /// A plain listening socket on 127.0.0.1:3000 (-1 when it cannot be had).
  static int Listen3000() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // SO_REUSEADDR lets the bind succeed while closed connections of an earlier test linger in
    // TIME_WAIT; another listening socket still makes it fail.
    int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(3000);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 4) != 0) {
      ::close(fd);
      return -1;
    }
    return fd;
  }
  // Finds out by taking the port and giving it back, so the answer holds for that moment; the lock
  // keeps the other port tests from stepping in afterwards.
  static bool PortFree() {
    int fd = Listen3000();
    if (fd < 0) return false;
    ::close(fd);
    return true;
  }
  int lock_fd_ = -1;
};

TEST_F(Port3000Test, CallbackLoginExchangesTheDeliveryCodeAndStoresThePAT) {
  fake_.Route("POST /v1/pats/exchange", {FakeGateway::Json(200, {{"token", "rzv_from_callback"}})});
  // An old client_id, a foreign key and mode 0644 let the final checks show what login replaces,
  // keeps and tightens.
  box_.WriteFile(BlackBox::kSettingsRel, R"({"platform": "dingtalk", "oauth": {"client_id": "old"}})", 0644);
  testing::RunResult result;
  std::atomic<bool> ended{false};
  // Run blocks until the program ends, so it gets a thread while the test plays the browser. Its
  // limit of 4 minutes exceeds the 120 s the program itself waits.
  std::thread run([&] {
    result = box_.Run({"auth", "login"}, {.timeout = std::chrono::minutes(4)});
    ended = true;
  });
  // A failed assertion below still waits for the program, which ends at its own time-out.
  struct Joined {
    std::thread& t;
    ~Joined() {
      // ASSERT leaves the test early, and destroying a thread that is still joinable would
      // terminate the whole process. On the normal path run is already joined, hence the check.
      if (t.joinable()) t.join();
    }
  } joined{run};

  // The address the program opened, as soon as the stand-in opener was given it (or the program
  // ended without opening one).
  std::string portal;
  // Watching ended as well keeps a login that fails early from using up the full wait.
  testing::WaitUntil([&] {
    auto opened = Opened();
    if (!opened.empty()) portal = opened[0];
    return !portal.empty() || ended;
  }, std::chrono::minutes(5));
  if (portal.empty()) {
    // result is written by the thread, so it may be read only after the join.
    run.join();
    FAIL() << "the login never opened the portal page: " << result.out << result.err;
  }
  auto query = httpclient::ParseQuery(portal.substr(portal.find('?') + 1));
  ASSERT_TRUE(query.ok());
  auto& q = *query;
  EXPECT_EQ(portal.substr(0, portal.find('?')), fake_.BaseURL() + "/pats");
  EXPECT_EQ(q["callback_uri"][0], "http://127.0.0.1:3000/callback");
  EXPECT_EQ(q["client_id"][0], "razereve");
  EXPECT_EQ(q["code_challenge_method"][0], "S256");
  // The state differs between runs, so its length is checked here and its value is sent back in
  // the good callback.
  EXPECT_EQ(q["state"][0].size(), 24u);

  httplib::Client cb("127.0.0.1", 3000);
  // The program answers the good callback once the code is exchanged; a busy machine may take a
  // while.
  cb.set_read_timeout(std::chrono::minutes(2));
  // A callback with a foreign state gets 400 and must not end the login: the good one still
  // succeeds, and the single exchange carries dc-42, not evil.
  auto wrong = cb.Get("/callback?delivery_code=evil&state=not-the-state");
  ASSERT_TRUE(wrong);
  EXPECT_EQ(wrong->status, 400);
  auto good = cb.Get(("/callback?delivery_code=dc-42&state=" + q["state"][0]).c_str());
  ASSERT_TRUE(good);
  EXPECT_EQ(good->status, 200);
  run.join();

  ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
  EXPECT_EQ(result.out, "{\n  \"success\": true,\n  \"data\": {\n    \"client_id\": \"razereve\",\n    \"logged_in\": true\n  }\n}\n");
  // Instructions go to the error stream, so standard output stays pure JSON.
  EXPECT_NE(result.err.find("请访问以下链接完成登录：\n" + portal + "\n请在浏览器完成登录，最长等待 120s\n"), std::string::npos)
      << result.err;
  auto ex = fake_.RequestsTo("/v1/pats/exchange");
  ASSERT_EQ(ex.size(), 1u);
  auto body = json::parse(ex[0]["body"].get<std::string>());
  EXPECT_EQ(body["delivery_code"], "dc-42");
  // The verifier sent with the exchange must hash to the challenge in the portal link; this ties
  // the exchange to the login that opened the page.
  EXPECT_EQ(oauthpat::CodeChallengeForVerifier(body["code_verifier"]), q["code_challenge"][0]);
  EXPECT_EQ(box_.ReadFile(BlackBox::kSettingsRel),
            "{\n\t\"oauth\": {\n\t\t\"client_id\": \"razereve\",\n\t\t\"pat_token\": \"rzv_from_callback\"\n\t},\n"
            "\t\"platform\": \"dingtalk\"\n}\n");
  EXPECT_EQ(box_.Mode(BlackBox::kSettingsRel), 0600u);
}

TEST_F(Port3000Test, TakenPortFallsBackToAPastedPAT) {
  // The test itself occupies the port, so the program cannot listen for a callback and has to ask
  // for the token.
  int holder = Listen3000();
  ASSERT_GE(holder, 0);
  box_.Setenv("VANTELO_FAKE_OPEN_FAIL", "1");  // the opener starts but fails: only its start counts
  auto r = box_.Run({"auth", "login", "--file", "cfg/s.json"}, {.stdin_data = "  rzv_pasted  \n"});
  ::close(holder);
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  std::string manual = fake_.BaseURL() + "/pats?client_id=razereve";
  // Compared in full: the notice, the link and the prompt, which has no newline after it.
  EXPECT_EQ(r.err, "127.0.0.1:3000 不可用，已回退到手动输入 PAT\n请访问以下链接获取 PAT：\n" + manual + "\n请输入 PAT: ");
  EXPECT_EQ(OpenedOnce(1), std::vector<std::string>{manual});
  EXPECT_EQ(box_.ReadFile("cfg/s.json"),
            "{\n\t\"oauth\": {\n\t\t\"client_id\": \"razereve\",\n\t\t\"pat_token\": \"rzv_pasted\"\n\t}\n}\n");

  // The port was released after the first run and must be taken again, or the second login would
  // wait for a callback.
  holder = Listen3000();
  ASSERT_GE(holder, 0);
  auto bad = box_.Run({"auth", "login", "--file", "cfg/s.json"}, {.stdin_data = "ghp_wrong\n"});
  ::close(holder);
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_NE(bad.err.find("Error: PAT 必须以 rzv_ 开头\n"), std::string::npos) << bad.err;
  // A refused token leaves the one stored by the first run in place.
  EXPECT_NE(box_.ReadFile("cfg/s.json").find("rzv_pasted"), std::string::npos);
  // The second run's opener too has recorded before the HOME goes.
  EXPECT_EQ(OpenedOnce(2), (std::vector<std::string>{manual, manual}));
}

// Reads what the program writes to its terminal until `want` shows, or else until the terminal
// closes (the program has ended); a hang ends the wait after minutes.
std::string ReadTerminal(int master, std::string* seen, const std::string& want) {
  auto until = std::chrono::steady_clock::now() + testing::kHangLimit;
  while (std::chrono::steady_clock::now() < until) {
    // seen grows across calls and is searched as a whole, so text split between two reads is still
    // found. An empty want reads on until the terminal closes.
    if (!want.empty() && seen->find(want) != std::string::npos) break;
    pollfd p{master, POLLIN, 0};
    // A time-out of 100 ms or an interrupted poll goes round again, so the deadline is checked
    // regularly.
    if (::poll(&p, 1, 100) <= 0) continue;
    char buf[4096];
    ssize_t n = ::read(master, buf, sizeof buf);
    // On Linux, reading the master fails with EIO once the other side is closed, so a negative
    // result is a normal end here, just like 0.
    if (n <= 0) break;
    seen->append(buf, static_cast<size_t>(n));
  }
  return *seen;
}

TEST_F(Port3000Test, PastedPATIsNotEchoedOnATerminal) {
  int holder = Listen3000();
  ASSERT_GE(holder, 0);
  const std::string settings = box_.Path("tty/s.json");
  int master = -1;
  // forkpty makes the new terminal the child's standard input, output and error, so the program
  // finds a real terminal whose echo it has to switch off.
  pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(holder);
    ::clearenv();
    ::setenv("HOME", box_.home().c_str(), 1);
    ::setenv("PATH", (testing::FakesDir() + "/url-opener:/usr/bin:/bin").c_str(), 1);
    ::setenv("ZORVIK_OAUTH_BASE_URL", fake_.BaseURL().c_str(), 1);
    ::setenv("LANG", "C.UTF-8", 1);
    ::setenv("TMPDIR", box_.TempDir().c_str(), 1);
    ::execl(VANTELO_BINARY, VANTELO_BINARY, "auth", "login", "--file", settings.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  std::string seen;
  // Typing before the prompt appears could leave the terminal echoing the token. ReadTerminal also
  // returns when the program ends early, so the prompt is checked again below.
  ReadTerminal(master, &seen, "请输入 PAT: ");
  ASSERT_NE(seen.find("请输入 PAT: "), std::string::npos) << seen;
  const std::string secret = "rzv_do_not_show_me";
  ASSERT_EQ(::write(master, (secret + "\n").data(), secret.size() + 1), static_cast<ssize_t>(secret.size() + 1));
  // Reading to the end before waitpid keeps the program from blocking on a full terminal buffer
  // while the test waits for it.
  ReadTerminal(master, &seen, "");
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(master);
  ::close(holder);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << seen;
  EXPECT_EQ(seen.find(secret), std::string::npos) << seen;
  EXPECT_NE(seen.find("\"logged_in\": true"), std::string::npos) << seen;
  // The token in the file proves that it arrived, so its absence from the screen is not due to
  // lost input.
  EXPECT_NE(box_.ReadFile("tty/s.json").find(secret), std::string::npos);
}

}  // namespace
}  // namespace vantelo::cmd
