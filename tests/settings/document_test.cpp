/*
 * Follows a settings Document from bytes to disk and back. Text comes in through Parse or Load, is
 * changed by UpdateSocialSettings, UpdateSettingsPatch or SetMember, and goes out through Encode
 * or Write. The two merge tests compare the raw text of a member rather than its decoded value, so
 * a change in spacing or member order fails them too. Error texts are often matched only by their
 * leading words, which tell the failing step; the cause follows them. Tests that touch the disk
 * work in a folder of their own from MakeTempDir.
 */
#include "settings/document.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "base/fileio.h"
#include "support/blackbox.h"

namespace vantelo::settings {
namespace {

using base::Ordered;

// Checks with EXPECT because ASSERT returns without a value and would not compile in a function
// that returns a Document. After a failed parse the caller goes on with a never-loaded Document.
Document MustParse(std::string_view text) {
  auto d = Document::Parse(text);
  EXPECT_TRUE(d.ok()) << (d.ok() ? "" : d.error()->message());
  return d.ok() ? *d : Document{};
}

TEST(DocumentTest, LoadTreatsMissingEmptyAndNullAsEmpty) {
  const std::string dir = testing::MakeTempDir();
  // A missing file gives a document that counts as loaded, unlike a default-constructed one, so it
  // can be updated and written to create the file.
  auto missing = Document::Load(dir + "/nope.json");
  ASSERT_TRUE(missing.ok());
  EXPECT_TRUE(missing->loaded());
  EXPECT_TRUE(missing->empty());
  EXPECT_EQ(missing->Encode(), "{}");
  for (const char* text : {"", "  \n\t", "null", " null \n"}) {
    auto d = Document::Parse(text);
    ASSERT_TRUE(d.ok()) << text;
    EXPECT_TRUE(d->empty()) << text;
  }
  std::filesystem::remove_all(dir);
}

TEST(DocumentTest, LoadRefusesWhatIsNotAnObjectOrCannotBeRead) {
  auto list = Document::Parse("[1, 2]");
  ASSERT_FALSE(list.ok());
  // rfind with position 0 can match only at the start of the string, so comparing its result with
  // 0 means "starts with".
  EXPECT_EQ(list.error()->message().rfind("解析配置文件失败: ", 0), 0u) << list.error()->message();
  auto garbage = Document::Parse("{\"a\": ");
  ASSERT_FALSE(garbage.ok());
  EXPECT_EQ(garbage.error()->message().rfind("解析配置文件失败: ", 0), 0u);

  // A folder at the path is not "missing": a later write must never replace what it could not read.
  const std::string dir = testing::MakeTempDir();
  auto folder = Document::Load(dir);
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error()->message().rfind("读取配置文件失败: ", 0), 0u) << folder.error()->message();
  // Root may read a file whatever its permission bits say, so mode 0000 proves something only for
  // other users.
  if (::geteuid() != 0) {
    const std::string path = dir + "/settings.json";
    ASSERT_EQ(base::WriteFileInPlace(path, "{\"a\":1}", 0000), nullptr);
    auto unreadable = Document::Load(path);
    ASSERT_FALSE(unreadable.ok());
    EXPECT_EQ(unreadable.error()->message().rfind("读取配置文件失败: ", 0), 0u);
  }
  std::filesystem::remove_all(dir);
}

TEST(DocumentTest, ParseAndDecodeErrorsNameTheFileTheyCameFrom) {
  const std::string dir = testing::MakeTempDir();
  const std::string path = dir + "/settings.json";
  const std::string prefix = "解析配置文件失败: ";
  // Each error is the one the bytes alone give, with the path put between the words and the cause.
  for (const std::string content : {"{\"a\": ", "[1, 2]", "{\"browser\": [", "\"text\""}) {
    SCOPED_TRACE(content);
    ASSERT_EQ(base::WriteFileInPlace(path, content), nullptr);
    auto alone = Document::Parse(content);
    auto loaded = Document::Load(path);
    ASSERT_FALSE(alone.ok());
    ASSERT_FALSE(loaded.ok());
    // Cutting off the prefix leaves the bare cause, from which the expected text with the path in
    // the middle is built.
    const std::string cause = alone.error()->message().substr(prefix.size());
    EXPECT_EQ(loaded.error()->message(), prefix + path + ": " + cause);
  }
  // A member that only fails when it is decoded.
  ASSERT_EQ(base::WriteFileInPlace(path, R"({"other": {"n": 1e400}})"), nullptr);
  // 1e400 is beyond the largest double, about 1.8e308, yet loading succeeds: the number is
  // converted only when its member is decoded.
  auto doc = Document::Load(path);
  ASSERT_TRUE(doc.ok()) << doc.error()->message();
  EXPECT_EQ(doc->source(), path);
  Ordered all;
  auto e = doc->DecodeSocialSettings(&all);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->message().rfind(prefix + path + ": ", 0), 0u) << e->message();
  // Decoding one named member must report the file just as decoding the whole document does.
  e = doc->DecodeMembers({"other"}, &all);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->message().rfind(prefix + path + ": ", 0), 0u) << e->message();
  // Bytes that came from no file keep the words alone.
  auto parsed = Document::Parse(R"({"other": {"n": 1e400}})");
  ASSERT_TRUE(parsed.ok());
  e = parsed->DecodeSocialSettings(&all);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->message().rfind(prefix, 0), 0u);
  // The path of the earlier file serves as the text that must be absent: a parsed document has no
  // source to name.
  EXPECT_EQ(e->message().find(path), std::string::npos);
  std::filesystem::remove_all(dir);
}

TEST(DocumentTest, LoadReadsAFileOfOneMebibyteAndRefusesOneByteMoreOrAPipe) {
  const std::string dir = testing::MakeTempDir();
  const std::string path = dir + "/settings.json";
  const std::string head = "{\"platform\": \"sqlite\", \"pad\": \"", tail = "\"}";
  // The padding fills the file to the exact limit: head has 31 bytes and tail 2, so 1048576 - 33 =
  // 1048543 letters go between them.
  const std::string full = head + std::string(1024 * 1024 - head.size() - tail.size(), 'x') + tail;
  ASSERT_EQ(full.size(), 1024u * 1024u);
  ASSERT_EQ(base::WriteFileInPlace(path, full), nullptr);
  auto doc = Document::Load(path);
  ASSERT_TRUE(doc.ok()) << doc.error()->message();
  EXPECT_EQ(doc->Raw("platform").value_or(""), "\"sqlite\"");

  // The extra byte is a newline after the closing brace, which is still valid JSON, so only the
  // size can be the reason for the refusal.
  ASSERT_EQ(base::WriteFileInPlace(path, full + "\n"), nullptr);
  doc = Document::Load(path);
  ASSERT_FALSE(doc.ok());
  EXPECT_EQ(doc.error()->message(), "读取配置文件失败: open " + path + ": file is larger than 1 MiB");

  // mkfifo fails on a path that exists, so the oversized file has to go first.
  std::filesystem::remove(path);
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  // No process opens the pipe for writing, so an ordinary blocking open for reading would hang the
  // test here instead of returning an error.
  doc = Document::Load(path);
  ASSERT_FALSE(doc.ok());
  EXPECT_EQ(doc.error()->message(), "读取配置文件失败: open " + path + ": not a regular file (named pipe)");
  std::filesystem::remove_all(dir);
}

TEST(DocumentTest, EncodeKeepsUnknownMembersByteForByteAndReindentsWithTabs) {
  auto d = MustParse(R"({"zeta":{"b":1.50,"a":[1,2e3,{}],"s":"<&>\u00e9"},"alpha" : true, "browser":{"x":[]}})");
  EXPECT_EQ(d.Encode(),
            "{\n"
            "\t\"alpha\": true,\n"
            "\t\"browser\": {\n"
            "\t\t\"x\": []\n"
            "\t},\n"
            "\t\"zeta\": {\n"
            "\t\t\"b\": 1.50,\n"
            "\t\t\"a\": [\n"
            "\t\t\t1,\n"
            "\t\t\t2e3,\n"
            "\t\t\t{}\n"
            "\t\t],\n"
            "\t\t\"s\": \"\\u003c\\u0026\\u003e\\u00e9\"\n"
            "\t}\n"
            "}");
  EXPECT_EQ(d.Encode({.final_newline = true}).back(), '\n');
  // Reading the written form back gives the same form.
  EXPECT_EQ(MustParse(d.Encode()).Encode(), d.Encode());
}

TEST(DocumentTest, OperationsOnADocumentNeverLoadedFail) {
  Document d;
  // An update needs a loaded document even when the given object is empty and would change
  // nothing.
  EXPECT_EQ(d.UpdateSettingsPatch(Ordered::object())->message(), "配置文档未初始化");
  EXPECT_EQ(d.UpdateSocialSettings(Ordered::object())->message(), "配置文档未初始化");
  // The message is about the document and not the path, although the folder does not exist either.
  EXPECT_EQ(d.Write("/nonexistent/x")->message(), "配置文档未初始化");
  Ordered target = {{"keep", 1}};
  // Decoding is no error here. It leaves the target as the caller filled it, so values set
  // beforehand survive.
  EXPECT_EQ(d.DecodeSocialSettings(&target), nullptr);
  EXPECT_EQ(target, (Ordered{{"keep", 1}}));
}

TEST(DocumentTest, UpdatesRefuseValuesThatAreNotObjects) {
  auto d = MustParse("{}");
  // These words lack the 文件 of the Parse and Load errors: the fault lies in the value passed in,
  // not in the contents of a file.
  auto e = d.UpdateSettingsPatch(Ordered::array({1}));
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->message().rfind("解析配置失败: ", 0), 0u);
  ASSERT_NE(d.UpdateSocialSettings("text"), nullptr);
}

// The deep merge that ignores empty values, on a nested document.
TEST(DocumentTest, UpdateSocialSettingsNeverLetsEmptyValuesOverwrite) {
  // The spaces after the colons are part of the test. An object that gets merged comes back
  // compact and with sorted keys, while one that is left alone keeps its spaces and its order, as
  // extra does with z before a.
  const char* stored = R"({
    "dingtalk": {"client_id": "cid", "client_secret": "sec", "extra": {"z": 1, "a": 2}},
    "browser": {"provider": "local-chrome", "adspower": {"enabled": true, "user_id": "u1"}, "kept": [1]},
    "oauth": {},
    "platform": "dingtalk",
    "unknown": {"b": 2, "a": 1}
  })";
  struct Case {
    const char* name;
    Ordered update;
    const char* member;
    const char* want;  // compact expected raw text of `member`
  };
  // Empty here means "" or null; false is a real value. In the first case client_id "" is skipped
  // and base_id added, so dingtalk is rebuilt compact around the raw text of extra. In the third
  // case nothing is left to store, so dingtalk keeps even its spaces. A null for the missing
  // top-level newkey is stored, but a null for the missing base_id inside the stored dingtalk is
  // not.
  const std::vector<Case> cases = {
      {"empty client_id keeps the stored one, base_id is added",
       {{"dingtalk", {{"client_id", ""}, {"base_id", "b1"}}}},
       "dingtalk",
       R"({"base_id":"b1","client_id":"cid","client_secret":"sec","extra":{"z": 1, "a": 2}})"},
      {"false overwrites a stored true, deep members merge",
       {{"browser", {{"adspower", {{"enabled", false}}}}}},
       "browser",
       R"({"adspower":{"enabled":false,"user_id":"u1"},"kept":[1],"provider":"local-chrome"})"},
      {"an incoming object with only empty members changes nothing",
       {{"dingtalk", {{"client_id", ""}, {"base_id", nullptr}}}},
       "dingtalk",
       R"({"client_id": "cid", "client_secret": "sec", "extra": {"z": 1, "a": 2}})"},
      {"an empty incoming value leaves a stored one",
       {{"platform", ""}},
       "platform",
       R"("dingtalk")"},
      {"an empty stored object is filled",
       {{"oauth", {{"pat_token", "rzv_x"}}}},
       "oauth",
       R"({"pat_token":"rzv_x"})"},
      {"a missing member is filled even by an empty value",
       {{"newkey", nullptr}},
       "newkey",
       "null"},
      {"an object replaces a text",
       {{"platform", {{"a", 1}}}},
       "platform",
       R"({"a":1})"},
      {"nested empty values below an object change nothing there",
       {{"dingtalk", {{"extra", {{"z", ""}}}, {"base_id", "b"}}}},
       "dingtalk",
       R"({"base_id":"b","client_id":"cid","client_secret":"sec","extra":{"z": 1, "a": 2}})"},
  };
  for (const auto& c : cases) {
    // Parsed afresh for each case, so no case sees what an earlier one stored.
    auto d = MustParse(stored);
    ASSERT_EQ(d.UpdateSocialSettings(c.update), nullptr) << c.name;
    ASSERT_TRUE(d.Raw(c.member).has_value()) << c.name;
    EXPECT_EQ(*d.Raw(c.member), c.want) << c.name;
    // Members not named in the update are untouched, raw and all.
    EXPECT_EQ(*d.Raw("unknown"), R"({"b": 2, "a": 1})") << c.name;
  }
}

// The merge patch that stores every given value and deletes nothing, on a nested document.
TEST(DocumentTest, UpdateSettingsPatchStoresEverythingGivenAndDeletesNothing) {
  // adspower holds mine and browser holds custom to show that members the patch does not name
  // survive at both depths.
  const char* stored = R"({
    "oauth": {"client_id": "other", "note": "x"},
    "browser": {"provider": "local-chrome", "adspower": {"enabled": false, "api_base": "http://h:1", "user_id": "old", "mine": 7},
                "playwright_cli": {"timeout_sec": 30, "binary": "pw"}, "custom": {"b": 1, "a": 2}},
    "top": "text"
  })";
  struct Case {
    const char* name;
    Ordered patch;
    const char* member;
    const char* want;
  };
  // Objects merge member by member at each depth; other values replace what was there. In the
  // second case adspower takes the three given members, "" included, and keeps mine, so it is
  // rebuilt with sorted keys, while custom and playwright_cli keep their spaces. Over the text in
  // top there is nothing to merge with, so the result holds just the given member.
  const std::vector<Case> cases = {
      {"only pat_token given keeps client_id and unknown members",
       {{"oauth", {{"pat_token", "rzv_1"}}}},
       "oauth",
       R"({"client_id":"other","note":"x","pat_token":"rzv_1"})"},
      {"empty text and false are stored; untouched members keep their raw text",
       {{"browser", {{"provider", "adspower"}, {"adspower", {{"enabled", true}, {"api_base", ""}, {"user_id", "u"}}}}}},
       "browser",
       R"({"adspower":{"api_base":"","enabled":true,"mine":7,"user_id":"u"},"custom":{"b": 1, "a": 2},"playwright_cli":{"timeout_sec": 30, "binary": "pw"},"provider":"adspower"})"},
      {"null is stored as null",
       {{"oauth", nullptr}},
       "oauth",
       "null"},
      {"null inside an object is stored",
       {{"oauth", {{"client_id", nullptr}}}},
       "oauth",
       R"({"client_id":null,"note":"x"})"},
      {"an object over a text starts from no members",
       {{"top", {{"a", ""}}}},
       "top",
       R"({"a":""})"},
      {"a list replaces whatever was there",
       {{"browser", Ordered::array()}},
       "browser",
       "[]"},
  };
  for (const auto& c : cases) {
    auto d = MustParse(stored);
    ASSERT_EQ(d.UpdateSettingsPatch(c.patch), nullptr) << c.name;
    ASSERT_TRUE(d.Raw(c.member).has_value()) << c.name;
    EXPECT_EQ(*d.Raw(c.member), c.want) << c.name;
  }
}

TEST(DocumentTest, DecodeGivesTheWholeDocument) {
  auto d = MustParse(R"({"b": {"y": 1, "x": [true]}, "a": "t"})");
  Ordered got;
  ASSERT_EQ(d.DecodeSocialSettings(&got), nullptr);
  // The expected text has a before b, the order in which Encode puts top-level members, while y
  // stays before x inside b as in the input.
  EXPECT_EQ(got, Ordered::parse(R"({"a": "t", "b": {"y": 1, "x": [true]}})"));
}

TEST(DocumentTest, WriteReplacesTheFileAtomicallyWithOwnerOnlyMode) {
  const std::string dir = testing::MakeTempDir();
  // Neither deep nor er exists yet: Load takes the path as a missing file, and Write has to create
  // both folders.
  const std::string path = dir + "/deep/er/settings.json";
  auto d = Document::Load(path);
  ASSERT_TRUE(d.ok());
  ASSERT_EQ(d->Write(path), nullptr);
  EXPECT_EQ(*base::ReadFile(path), "{}");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also carries.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // An existing world-readable file ends up 0600, and is a new inode (never written in place).
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // A new file put in place of the old one has another inode number, while writing into the old
  // one would keep it. A reader that has the old file open therefore never sees half-written
  // contents.
  const ino_t before = st.st_ino;
  auto again = Document::Load(path);
  ASSERT_EQ(again->SetMember("oauth", Ordered{{"client_id", "razereve"}, {"pat_token", "rzv_a"}}), nullptr);
  ASSERT_EQ(again->Write(path, {.final_newline = true}), nullptr);
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_NE(st.st_ino, before);
  EXPECT_EQ(*base::ReadFile(path), "{\n\t\"oauth\": {\n\t\t\"client_id\": \"razereve\",\n\t\t\"pat_token\": \"rzv_a\"\n\t}\n}\n");
  // No temporary file is left behind.
  int entries = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir + "/deep/er")) ++entries;
  // The one entry is settings.json itself.
  EXPECT_EQ(entries, 1);
  std::filesystem::remove_all(dir);
}

TEST(DocumentTest, WriteFailureNamesTheSettingsFile) {
  const std::string dir = testing::MakeTempDir();
  ASSERT_EQ(base::WriteFileInPlace(dir + "/file", "x"), nullptr);
  auto d = Document::Parse("{}");
  // The parent of the target is a regular file, so the folder cannot be created. This fails for
  // root too, which a permission bit would not ensure.
  auto e = d->Write(dir + "/file/settings.json");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->message().rfind("写入配置文件失败: ", 0), 0u) << e->message();
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vantelo::settings
