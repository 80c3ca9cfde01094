/*
 * Tests loading and saving the OAuth block of a JSON settings file through real files in a
 * temporary folder. Loading treats an absent file or block as logged out, but reports content of
 * the wrong kind. Saving replaces the "oauth" member and has to carry the other members over. If
 * it can't read or write the document, the old bytes must remain on disk.
 */
#include "patstore/patstore.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>

#include "base/fileio.h"
#include "support/blackbox.h"

namespace vantelo::patstore {
namespace {

namespace fs = std::filesystem;

class PatStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = testing::MakeTempDir("vantelo-patstore-"); }
  void TearDown() override { fs::remove_all(dir_); }
  std::string P(const std::string& rel) const { return dir_ + "/" + rel; }
  std::string Read(const std::string& rel) const { return *base::ReadFile(P(rel)); }
  void Write(const std::string& rel, const std::string& text) const {
    ASSERT_EQ(base::WriteFileInPlace(P(rel), text), nullptr);
  }
  // The mask strips the file type from st_mode and leaves the permission bits, so the result
  // compares directly with values such as 0600.
  mode_t Mode(const std::string& rel) const {
    struct stat st {};
    ::stat(P(rel).c_str(), &st);
    return st.st_mode & 07777;
  }
  std::string dir_;
};

TEST_F(PatStoreTest, MissingFileReadsLoggedOutAndSaveCreatesOnlyTheBlock) {
  auto got = LoadOAuth(P("a/b/settings.json"));
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->client_id, "");
  EXPECT_EQ(got->pat_token, "");
  // Loading must not create the parent folders as a side effect; the save below does that.
  EXPECT_FALSE(base::PathExists(P("a")));
  ASSERT_EQ(SaveOAuth(P("a/b/settings.json"), {}), nullptr);
  EXPECT_EQ(Read("a/b/settings.json"), "{\n\t\"oauth\": {\n\t\t\"client_id\": \"\",\n\t\t\"pat_token\": \"\"\n\t}\n}\n");
  // The file holds a token, so it is readable by its owner alone, while the folder created around
  // it gets ordinary permissions.
  EXPECT_EQ(Mode("a/b/settings.json"), 0600u);
  EXPECT_EQ(Mode("a/b"), 0755u);
}

TEST_F(PatStoreTest, OtherMembersAreKeptAsWrittenAndOauthIsReplacedWhole) {
  Write("s.json",
        "{\"zeta\": {\"b\": 1.50, \"a\": [1e3, \"<tag> & co\"]}, \"oauth\": {\"pat_token\": \"old\", \"extra\": true},"
        " \"browser\": {\"provider\": \"adspower\"}, \"platform\": \"dingtalk\"}");
  ::chmod(P("s.json").c_str(), 0644);
  ASSERT_EQ(SaveOAuth(P("s.json"), {"razereve", "rzv_new"}), nullptr);
  EXPECT_EQ(Read("s.json"),
            "{\n"
            "\t\"browser\": {\n\t\t\"provider\": \"adspower\"\n\t},\n"
            "\t\"oauth\": {\n\t\t\"client_id\": \"razereve\",\n\t\t\"pat_token\": \"rzv_new\"\n\t},\n"
            "\t\"platform\": \"dingtalk\",\n"
            "\t\"zeta\": {\n\t\t\"b\": 1.50,\n\t\t\"a\": [\n\t\t\t1e3,\n\t\t\t\"\\u003ctag\\u003e \\u0026 co\"\n\t\t]\n\t}\n"
            "}\n");
  // The file was 0644 before the save, so this shows that saving tightens the mode of an existing
  // file too.
  EXPECT_EQ(Mode("s.json"), 0600u);
  auto got = LoadOAuth(P("s.json"));
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->pat_token, "rzv_new");
}

TEST_F(PatStoreTest, BlocksThatReadAsLoggedOutAndBlocksThatFail) {
  struct Case {
    std::string content;
    std::string error;  // empty: reads as logged out
  } cases[] = {
      {"", ""},
      {"  \n", ""},
      {"null", ""},
      {"{\"oauth\": null}", ""},
      {"{\"oauth\": {}}", ""},
      {"{\"oauth\": \"\"}", ""},
      {"[1, 2]", "解析配置文件失败: "},
      {"{\"oauth\": 5}", "解析 OAuth 配置失败: "},
      {"{\"oauth\": {\"pat_token\": 7}}", "解析 OAuth 配置失败: "},
  };
  for (const auto& c : cases) {
    Write("s.json", c.content);
    auto got = LoadOAuth(P("s.json"));
    if (c.error.empty()) {
      ASSERT_TRUE(got.ok()) << c.content << ": " << got.error()->message();
      EXPECT_EQ(got->pat_token, "");
    } else {
      ASSERT_FALSE(got.ok()) << c.content;
      // rfind with start position 0 can match only at the beginning, so this is a prefix test; the
      // decoder's detail after the prefix is left open.
      EXPECT_EQ(got.error()->message().rfind(c.error, 0), 0u) << got.error()->message();
    }
  }
}

// A top-level array has no place for an "oauth" member. Saving must report the parse error instead
// of replacing the user's content with a fresh object.
TEST_F(PatStoreTest, FileThatIsNotAnObjectIsLeftUntouched) {
  Write("s.json", "[\"keep me\"]");
  auto e = SaveOAuth(P("s.json"), {"razereve", "rzv_x"});
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->message().rfind("解析配置文件失败: ", 0), 0u);
  EXPECT_EQ(Read("s.json"), "[\"keep me\"]");
}

TEST_F(PatStoreTest, FailedWriteKeepsTheOldFileAndLeavesNoTemporary) {
  const std::string old = "{\"oauth\": {\"client_id\": \"razereve\", \"pat_token\": \"rzv_old\"}}";
  Write("s.json", old);
  // Files may not grow past 64 bytes: the new content cannot be written.
  auto previous = ::signal(SIGXFSZ, SIG_IGN);
  // SIGXFSZ ends the process by default. With it ignored, a write past the limit returns an error
  // that SaveOAuth can report.
  rlimit saved{};
  ::getrlimit(RLIMIT_FSIZE, &saved);
  rlimit small = saved;
  // Lowering the soft limit alone lets the test raise it again later without privileges.
  small.rlim_cur = 64;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // The 200 extra characters push the new document well past 64 bytes. The result is kept in e and
  // checked after the limit and signal handler are restored, so the checks run under normal
  // conditions.
  auto e = SaveOAuth(P("s.json"), {"razereve", "rzv_" + std::string(200, 'x')});
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, previous);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(Read("s.json"), old);
  int entries = 0;
  for (const auto& entry : fs::directory_iterator(dir_)) {
    (void)entry;
    ++entries;
  }
  // The single entry is s.json itself; a second one would be a partly written file left behind.
  EXPECT_EQ(entries, 1);
}

}  // namespace
}  // namespace vantelo::patstore

namespace vantelo::patstore {
namespace {

// A member of another kind is refused with the decoder's own words; null and missing read empty.
TEST_F(PatStoreTest, MembersOfAnotherKindAreRefusedInTheirOwnWords) {
  struct Case {
    const char* oauth;
    const char* want;  // "" when it reads
  };
  // When both members are wrong, client_id is the one reported. The last row reads as logged out
  // although PAT_TOKEN holds a number: member names are matched by exact case here, so that key is
  // simply another member.
  const Case cases[] = {
      {R"({"client_id": 1})", "解析 OAuth 配置失败: json: cannot unmarshal number into field OAuth.client_id of type string"},
      {R"({"pat_token": true})", "解析 OAuth 配置失败: json: cannot unmarshal boolean into field OAuth.pat_token of type string"},
      {R"({"client_id": "c", "pat_token": []})", "解析 OAuth 配置失败: json: cannot unmarshal array into field OAuth.pat_token of type string"},
      {R"({"client_id": {}})", "解析 OAuth 配置失败: json: cannot unmarshal object into field OAuth.client_id of type string"},
      {R"({"client_id": 1.5, "pat_token": 2})", "解析 OAuth 配置失败: json: cannot unmarshal number into field OAuth.client_id of type string"},
      {R"([1])", "解析 OAuth 配置失败: json: cannot unmarshal array into an oauth object"},
      {R"("x")", "解析 OAuth 配置失败: json: cannot unmarshal string into an oauth object"},
      {R"({"client_id": null, "PAT_TOKEN": 1})", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.oauth);
    Write("settings.json", std::string(R"({"oauth": )") + c.oauth + "}");
    auto got = LoadOAuth(P("settings.json"));
    if (*c.want == '\0') {
      ASSERT_TRUE(got.ok()) << got.error()->message();
      EXPECT_EQ(got->client_id, "");
      EXPECT_EQ(got->pat_token, "");
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error()->message(), c.want);
    }
  }
}

}  // namespace
}  // namespace vantelo::patstore
