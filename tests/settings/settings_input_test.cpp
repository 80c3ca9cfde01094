// The settings file as a hand edit or another program may leave it: every reader answers with
// its own message, members nobody reads are never refused, and the writer keeps links, its own
// wording and a tidy folder.
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <csignal>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "base/fileio.h"
#include "cmd/config/settings.h"
#include "dingtalksync/settings.h"
#include "patstore/patstore.h"
#include "settings/document.h"
#include "settings/settings.h"
#include "settings/social.h"
#include "support/blackbox.h"

namespace vantelo::settings {
namespace {

namespace fs = std::filesystem;

// Gives lists nested to the given depth, the innermost one empty: Deep(3) is [[[]]].
std::string Deep(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

class SettingsInputTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = testing::MakeTempDir(); path_ = dir_ + "/settings.json"; }
  void TearDown() override { fs::remove_all(dir_); }
  // A failed ASSERT in here leaves only this helper, not the test that called it.
  void Write(const std::string& content) { ASSERT_EQ(base::WriteFileInPlace(path_, content), nullptr); }
  std::string dir_, path_;
};

TEST_F(SettingsInputTest, EveryReaderTakesAByteOrderMarkAndIgnoresMembersItDoesNotRead) {
  // Holds one value for each reader called below, so each can prove that it read its own member
  // despite the odd one beside it.
  const std::string known =
      R"("platform":"dingtalk","dingtalk":{"client_id":"id","client_secret":"s"},"oauth":{"pat_token":"rzv_a"},)"
      R"("browser":{"provider":"adspower"})";
  struct Case {
    std::string name;
    std::string content;
  };
  const Case cases[] = {
      {"byte-order mark", "\xEF\xBB\xBF{" + known + "}"},
      {"huge number in an unread member", "{" + known + R"(,"extra":{"n":1e400,"m":[-1E+999]}})"},
      {"invalid UTF-8 in an unread member", "{" + known + ",\"extra\":\"\xFF\xFE\"}"},
      // Deep, and still small enough once rewritten with one tab per level to be read again.
      {"deep unread member", "{" + known + ",\"extra\":" + Deep(500) + "}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Write(c.content);
    auto doc = Document::Load(path_);
    // Loading has to succeed first: the odd values sit in extra, which stays raw text that none of
    // the readers decodes.
    ASSERT_TRUE(doc.ok()) << doc.error()->message();
    auto browser = LoadBrowserSettings(*doc);
    ASSERT_TRUE(browser.ok()) << browser.error()->message();
    EXPECT_EQ(browser->provider, "adspower");
    auto app = cmd::LoadAppSettingsFromDocument(*doc);
    ASSERT_TRUE(app.ok()) << app.error()->message();
    EXPECT_EQ(app->platform, "dingtalk");
    auto social = LoadSocialSettings(path_);
    ASSERT_TRUE(social.ok()) << social.error()->message();
    EXPECT_EQ(social->oauth.pat_token, "rzv_a");
    auto oauth = patstore::LoadOAuth(path_);
    ASSERT_TRUE(oauth.ok()) << oauth.error()->message();
    EXPECT_EQ(oauth->pat_token, "rzv_a");
    auto sync = dingtalksync::LoadSettings(path_);
    ASSERT_TRUE(sync.ok()) << sync.error()->message();
    EXPECT_EQ(sync->dingtalk.client_id, "id");
    // A rewrite carries the unread member through as written.
    ASSERT_EQ(patstore::SaveOAuth(path_, {"razereve", "rzv_b"}), nullptr);
    const std::string after = *base::ReadFile(path_);
    // The file now starts with the brace itself, so a byte-order mark is not carried over, and
    // browser comes first because top-level members are sorted.
    EXPECT_EQ(after.rfind("{\n\t\"browser\"", 0), 0u) << after.substr(0, 40);
    if (c.content.find("1e400") != std::string::npos) EXPECT_NE(after.find("1e400"), std::string::npos);
    // find compares bytes, so it also works on text that is not valid UTF-8. The check applies
    // just to the case whose input had these bytes.
    if (c.content.find("\xFF\xFE") != std::string::npos) EXPECT_NE(after.find("\xFF\xFE"), std::string::npos);
    EXPECT_EQ(patstore::LoadOAuth(path_)->pat_token, "rzv_b");
  }
}

TEST_F(SettingsInputTest, AReadMemberThatDoesNotDecodeIsThatReadersError) {
  struct Case {
    std::string name;
    std::string content;
    std::string want;  // message start
  };
  // The failures come at two stages. Nesting beyond 10000 levels is refused by Load, under the
  // words for the whole file and with its path. The number 1e400 passes Load as raw text and fails
  // when LoadBrowserSettings decodes the port, under the words for browser settings.
  const Case cases[] = {
      {"deep member", R"({"extra":)" + Deep(10001) + "}",
       "解析配置文件失败: " + path_ + ": JSON nested deeper than 10000 levels"},
      {"deep browser", R"({"browser":{"x":)" + Deep(20000) + "}}",
       "解析配置文件失败: " + path_ + ": JSON nested deeper than 10000 levels"},
      {"huge port", R"({"browser":{"local_chrome":{"remote_debugging_port":1e400}}})", "解析浏览器配置失败: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Write(c.content);
    auto doc = Document::Load(path_);
    // Takes the error of whichever stage failed; the wanted prefix then shows which one it was.
    base::Err err = doc.ok() ? LoadBrowserSettings(*doc).error() : doc.error();
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->message().rfind(c.want, 0), 0u) << err->message();
    if (doc.ok()) continue;  // the token store reads no browser member
    // The token store refuses to write over what it could not read.
    EXPECT_NE(patstore::SaveOAuth(path_, {"razereve", "rzv_b"}), nullptr);
    // The refused save must leave the file as it was, byte for byte; otherwise a file that a user
    // could still repair by hand would be lost.
    EXPECT_EQ(*base::ReadFile(path_), c.content);
  }
}

TEST_F(SettingsInputTest, NoWriterLeavesAFileTheReadersWouldRefuse) {
  // A few kilobytes in, megabytes once every level has its own indented lines.
  const std::string content = R"({"oauth":{"pat_token":"rzv_a"},"extra":)" + Deep(1500) + "}";
  Write(content);
  auto doc = Document::Load(path_);
  ASSERT_TRUE(doc.ok()) << doc.error()->message();
  // Indentation grows with the square of the depth. The lists of Deep(1500) open and close on
  // lines with up to 1500 tabs, about 2.25 million tabs in all, against a limit of 1048576 bytes.
  // Deep(500) in the test above comes to about 250000 and fits.
  ASSERT_GT(doc->Encode().size(), 1024u * 1024u);
  // The message names the settings file rather than a temporary one, and the token store passes it
  // on in the same words.
  const std::string want = "写入配置文件失败: write " + path_ + ": file is larger than 1 MiB";
  auto e = doc->Write(path_);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->message(), want);
  e = patstore::SaveOAuth(path_, {"razereve", "rzv_b"});
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->message(), want);
  // The size is refused before the old file is replaced, so the token stored earlier can still be
  // read.
  EXPECT_EQ(*base::ReadFile(path_), content);
  EXPECT_EQ(patstore::LoadOAuth(path_)->pat_token, "rzv_a");
}

TEST_F(SettingsInputTest, ALinkedSettingsFileStaysALink) {
  fs::create_directories(dir_ + "/real");
  const std::string target = dir_ + "/real/settings.json";
  ASSERT_EQ(base::WriteFileInPlace(target, R"({"platform":"sqlite"})"), nullptr);
  // A relative link is resolved from the folder that holds it, so this one leads to the file in
  // real.
  ASSERT_EQ(::symlink("real/settings.json", path_.c_str()), 0);
  ASSERT_EQ(patstore::SaveOAuth(path_, {"razereve", "rzv_l"}), nullptr);
  // Renaming a temporary file onto path_ would replace the link with a regular file and leave the
  // target stale. The new contents must therefore go to the file the link leads to.
  EXPECT_TRUE(fs::is_symlink(path_));
  EXPECT_EQ(fs::read_symlink(path_), "real/settings.json");
  EXPECT_NE(base::ReadFile(target)->find("rzv_l"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(SettingsInputTest, TheNextWriteRemovesTemporaryFilesOlderThanAMinute) {
  struct Leftover {
    std::string name;
    int age_sec;
    bool removed;
  };
  // Both the name and the age decide: 61 seconds is just past the minute and 5 is well within it,
  // while the last two are old enough but do not start with settings.json.tmp-.
  const Leftover files[] = {
      {"settings.json.tmp-123", 3600, true},
      {"settings.json.tmp-456", 61, true},
      {"settings.json.tmp-789", 5, false},     // a writer may still be busy with it
      {"other.json.tmp-123", 3600, false},     // another file's
      {"settings.json.bak", 3600, false},
  };
  const auto now = ::time(nullptr);
  for (const auto& f : files) {
    const std::string p = dir_ + "/" + f.name;
    ASSERT_EQ(base::WriteFileInPlace(p, "x"), nullptr);
    // Sets access and modification time back, so the test need not wait for the files to age.
    struct timeval times[2] = {{now - f.age_sec, 0}, {now - f.age_sec, 0}};
    ASSERT_EQ(::utimes(p.c_str(), times), 0);
  }
  // This document came from no file, so the path given to Write alone decides which leftovers
  // belong to it.
  auto doc = Document::Parse("{}");
  ASSERT_EQ(doc->Write(path_), nullptr);
  for (const auto& f : files) EXPECT_EQ(fs::exists(dir_ + "/" + f.name), !f.removed) << f.name;
  EXPECT_EQ(*base::ReadFile(path_), "{}");
}

TEST_F(SettingsInputTest, TheTokenStoreKeepsItsOwnWriteMessages) {
  // A file-size limit makes the write of the temporary file fail (root passes every permission).
  std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct rlimit small = saved;
  // Both texts are longer than 16 bytes, so their writes hit the limit. The kernel then sends
  // SIGXFSZ, which by default ends the process; with the signal ignored, the write returns an
  // error instead. Lowering just the soft limit lets an ordinary user raise it again.
  small.rlim_cur = 16;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto err = patstore::SaveOAuth(path_, {"razereve", "rzv_" + std::string(100, 'x')});
  auto doc_err = Document::Parse(R"({"platform":"a very long platform name"})")->Write(path_);
  // The limit holds for the whole process, so it is lifted before the results are checked: an
  // ASSERT that returned earlier would leave it in force for the tests that follow.
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);
  std::signal(SIGXFSZ, SIG_DFL);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->message().rfind("写入临时配置文件失败: write " + dir_ + "/settings.json.tmp-", 0), 0u) << err->message();
  ASSERT_NE(doc_err, nullptr);
  EXPECT_EQ(doc_err->message().rfind("写入配置文件失败: write ", 0), 0u) << doc_err->message();
  EXPECT_FALSE(fs::exists(path_));
  int entries = 0;
  for ([[maybe_unused]] auto& e : fs::directory_iterator(dir_)) ++entries;
  // The temporary file whose write failed must be gone too, not just the settings file absent.
  EXPECT_EQ(entries, 0);
}

}  // namespace
}  // namespace vantelo::settings
