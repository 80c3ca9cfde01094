/*
 * Runs EnsureAITable against a FakeSyncService to check how a base is brought to the five-table
 * schema: created when the settings hold no id, completed when parts are missing, left alone when
 * whole. EnsureTest keeps a settings file in a temporary folder, and the base_id in it ties one
 * run to the next, since a run stores the id there and a later run works on that base. The fake's
 * call list, added fields and failure switches show what a run did or stop it at a chosen step.
 */
#include "dingtalksync/schema.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "base/fileio.h"
#include "support/blackbox.h"
#include "support/fake_sync_service.h"

namespace vantelo::dingtalksync {
namespace {

using testing::FakeSyncService;

class EnsureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testing::MakeTempDir("vantelo-dt-ensure-");
    path_ = dir_ + "/settings.json";
    WriteSettings("");
  }
  // Write permission is restored first, because a test may have left the folder read-only and its
  // contents could not be deleted then.
  void TearDown() override {
    ::chmod(dir_.c_str(), 0755);
    std::filesystem::remove_all(dir_);
  }
  void WriteSettings(const std::string& base_id) {
    std::string s = R"({"platform":"dingtalk","dingtalk":{"client_id":"a","client_secret":"b")";
    // Without an id the member is left out entirely, which is how settings look before the first
    // run.
    if (!base_id.empty()) s += R"(,"base_id":")" + base_id + "\"";
    s += "}}";
    ASSERT_FALSE(base::WriteFileInPlace(path_, s, 0600));
  }
  std::string StoredBaseID() {
    auto j = base::Json::parse(*base::ReadFile(path_));
    return j["dingtalk"].value("base_id", "");
  }
  // A complete base, built by one reconciliation.
  std::string BuildComplete(FakeSyncService& svc) {
    auto r = EnsureAITable(&svc, path_, "");
    EXPECT_TRUE(r.ok()) << r.error()->message();
    // Forgets the building run, so that a test counts only the calls and columns of the run it
    // checks.
    svc.calls.clear();
    svc.added_fields.clear();
    return r.ok() ? r->base_id : "";
  }
  std::string dir_, path_;
};

TEST(SchemaTest, CanonicalShape) {
  auto s = canonicalSchema();
  ASSERT_EQ(s.size(), 5u);
  std::vector<std::string> names;
  for (const auto& t : s) names.push_back(t.name);
  EXPECT_EQ(names, (std::vector<std::string>{"社媒账号", "内容矩阵", "潜在客户表", "评论回复", "私信回复"}));
  EXPECT_EQ(s[1].initial_fields.size(), 16u);
  EXPECT_EQ(s[3].initial_fields.size(), 12u);
  EXPECT_EQ(s[4].initial_fields[6].name, "未读条数");
  EXPECT_EQ(s[4].initial_fields[6].type, "number");
  // Field 7 of the comment table carries a display format, which must reach the request; a field
  // without settings must give null, not an empty object.
  auto req = toFieldCreateRequest(s[3].initial_fields[7], "");
  EXPECT_EQ(req.config, base::Json({{"formatter", "YYYY-MM-DD HH:mm"}}));
  EXPECT_TRUE(toFieldCreateRequest(s[0].initial_fields[0], "").config.is_null());
  // Every link points to an earlier table.
  for (size_t i = 0; i < s.size(); ++i) {
    // A link column needs the id of the table it points to, so the schema's order has to put the
    // target first. The search below relies on each link key naming a table of the schema.
    for (const auto& f : s[i].deferred_fields) {
      size_t target = 0;
      while (s[target].key != f.link_table_key) ++target;
      EXPECT_LT(target, i) << f.name;
    }
  }
  // Fresh data on every call.
  s[0].initial_fields[1].config["options"].clear();
  // The line above emptied the options in one copy; a shared object would show 0 here instead of
  // 4.
  EXPECT_EQ(canonicalSchema()[0].initial_fields[1].config["options"].size(), 4u);
}

TEST_F(EnsureTest, FreshBaseGetsFiveTablesAndTheirLinks) {
  FakeSyncService svc;
  auto r = EnsureAITable(&svc, path_, "");
  ASSERT_TRUE(r.ok()) << r.error()->message();
  EXPECT_TRUE(r->created_base);
  EXPECT_EQ(r->created_tables, 5);
  // The four are the link columns, which are added only after the tables exist; the plain columns
  // come with table creation and are not counted.
  EXPECT_EQ(r->added_fields, 4);
  EXPECT_EQ(r->schema_mismatches, 0);
  EXPECT_EQ(svc.bases.at(0).name, "AI社媒运营");
  EXPECT_EQ(StoredBaseID(), r->base_id);
  EXPECT_EQ(svc.calls.size(), 15u);
  auto* accounts = svc.TableByName(r->base_id, "社媒账号");
  auto* matrix = svc.TableByName(r->base_id, "内容矩阵");
  // The link columns are sent in one batch per table that has them: four columns in three batches,
  // the second with two.
  ASSERT_EQ(svc.added_fields.size(), 3u);
  ASSERT_EQ(svc.added_fields[1].size(), 2u);
  EXPECT_EQ(svc.added_fields[1][0].field_name, "回复账号");
  // The link is given by the real id of the created table, not by the key the schema uses.
  EXPECT_EQ(svc.added_fields[1][0].config, base::Json({{"linkedTableId", accounts->id}, {"multiple", false}}));
  EXPECT_EQ(svc.added_fields[1][1].config["linkedTableId"], matrix->id);
  EXPECT_EQ(svc.added_fields[0][0].field_name, "所属社媒账号");
}

TEST_F(EnsureTest, CompleteBaseCreatesNothingAndCountsMismatches) {
  FakeSyncService svc;
  auto id = BuildComplete(svc);
  auto before = *base::ReadFile(path_);
  auto* msg = svc.TableByName(id, "私信回复");
  // A different column type counts as one mismatch. The emptied config, the extra column and the
  // extra table that follow do not count, so the total stays at 1.
  for (auto& f : msg->fields) if (f.field_name == "未读条数") f.type = "text";
  for (auto& f : svc.TableByName(id, "社媒账号")->fields) if (f.field_name == "平台") f.config = base::Json::object();
  svc.TableByName(id, "内容矩阵")->fields.push_back({"x", "用户列", "text", nullptr});
  svc.Base(id)->tables.push_back({"tblX", "用户表", {}, {}});
  // The settings already name a base, so the name passed here creates nothing.
  auto r = EnsureAITable(&svc, path_, "ignored");
  ASSERT_TRUE(r.ok()) << r.error()->message();
  EXPECT_FALSE(r->created_base);
  EXPECT_EQ(r->created_tables, 0);
  EXPECT_EQ(r->added_fields, 0);
  EXPECT_EQ(r->schema_mismatches, 1);
  // One read of the base and one for each schema table, with no writes; the user's own table is
  // not read.
  EXPECT_EQ(svc.calls, (std::vector<std::string>{"GetBase", "GetTable", "GetTable", "GetTable", "GetTable", "GetTable"}));
  // With the id already stored, the settings file must come out byte for byte the same.
  EXPECT_EQ(*base::ReadFile(path_), before);
}

TEST_F(EnsureTest, OnlyTheMissingColumnIsAdded) {
  FakeSyncService svc;
  auto id = BuildComplete(svc);
  auto& fields = svc.TableByName(id, "评论回复")->fields;
  // Removes a link column, so the run has to find the id of a table that already exists instead of
  // one it has just made.
  fields.erase(std::remove_if(fields.begin(), fields.end(), [](auto& f) { return f.field_name == "发帖ID"; }),
               fields.end());
  auto r = EnsureAITable(&svc, path_, "");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->added_fields, 1);
  ASSERT_EQ(svc.added_fields.size(), 1u);
  EXPECT_EQ(svc.added_fields[0][0].field_name, "发帖ID");
  EXPECT_EQ(svc.added_fields[0][0].config["linkedTableId"], svc.TableByName(id, "内容矩阵")->id);
}

TEST_F(EnsureTest, NamesMatchExactlyAndTheLaterDuplicateWins) {
  FakeSyncService svc;
  WriteSettings("base1");
  svc.bases.push_back({"base1", "mine", {}});
  // The trailing space makes this a different name, so a proper 社媒账号 is created beside it. Only
  // 评论回复 is found, which leaves 5 - 1 = 4 tables to create.
  svc.bases[0].tables.push_back({"t-space", "社媒账号 ", {}, {}});
  svc.bases[0].tables.push_back({"t-first", "评论回复", {}, {}});
  svc.bases[0].tables.push_back({"t-second", "评论回复", {}, {}});
  auto r = EnsureAITable(&svc, path_, "");
  ASSERT_TRUE(r.ok()) << r.error()->message();
  EXPECT_EQ(r->created_tables, 4);
  EXPECT_TRUE(svc.Table("base1", "t-first")->fields.empty());
  // The later duplicate receives the 12 plain columns and the 2 links, 14 in all, while the
  // earlier one is left empty.
  EXPECT_EQ(svc.Table("base1", "t-second")->fields.size(), 14u);
  EXPECT_TRUE(svc.Table("base1", "t-space")->fields.empty());
}

TEST_F(EnsureTest, FailedTableCreationStopsAndTheNextRunCarriesOn) {
  FakeSyncService svc;
  svc.failures["CreateTable"] = base::NewExitCodeError("dws command failed: exit status 3", 3);
  // Two tables come before this one in the schema, so exactly two exist when the run stops.
  svc.fail_on_name = "潜在客户表";
  auto r = EnsureAITable(&svc, path_, "");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error()->message(), "create table 潜在客户表: dws command failed: exit status 3");
  EXPECT_EQ(base::ExitCodeForError(r.error()), 3);
  EXPECT_EQ(svc.bases[0].tables.size(), 2u);
  svc.failures.clear();
  auto again = EnsureAITable(&svc, path_, "");
  ASSERT_TRUE(again.ok());
  // The first run stored the base id before it failed, so this one continues in the same base and
  // makes only the 3 remaining tables.
  EXPECT_FALSE(again->created_base);
  EXPECT_EQ(again->created_tables, 3);
  EXPECT_EQ(svc.bases.size(), 1u);
}

TEST_F(EnsureTest, TableIdsMissingFromCreationAreReadBack) {
  FakeSyncService svc;
  // Creation then reports no table ids, but the links need them, so the base is read a second time
  // to look them up.
  svc.omit_table_ids = true;
  auto r = EnsureAITable(&svc, path_, "");
  ASSERT_TRUE(r.ok()) << r.error()->message();
  EXPECT_EQ(r->added_fields, 4);
  EXPECT_EQ(svc.Count("GetBase"), 2);
  EXPECT_EQ(svc.added_fields[0][0].config["linkedTableId"], svc.TableByName(r->base_id, "社媒账号")->id);
}

TEST_F(EnsureTest, FailuresAndTheirMessages) {
  {
    FakeSyncService svc;
    // A stored id that no longer leads to a base is an error. It is neither replaced by a new base
    // nor erased from the settings.
    WriteSettings("nope");
    auto r = EnsureAITable(&svc, path_, "");
    EXPECT_EQ(r.error()->message(), "base nope not found");
    EXPECT_EQ(svc.Count("CreateBase"), 0);
    EXPECT_EQ(StoredBaseID(), "nope");
  }
  {
    FakeSyncService svc;
    // Removes the unknown id, because only settings without one lead to base creation.
    WriteSettings("");
    svc.failures["CreateBase"] = base::NewError("dws error: {}");
    EXPECT_EQ(EnsureAITable(&svc, path_, "").error()->message(), "create base: dws error: {}");
  }
  {
    FakeSyncService svc;
    auto id = BuildComplete(svc);
    WriteSettings(id);
    // The base still lists the table, but reading it fails, and the run must not create a second
    // one of that name.
    svc.hidden_tables = {svc.TableByName(id, "内容矩阵")->id};
    EXPECT_EQ(EnsureAITable(&svc, path_, "").error()->message(), "table 内容矩阵 not found");
  }
  FakeSyncService svc;
  EXPECT_EQ(EnsureAITable(nullptr, path_, "").error()->message(), "aitable service is required");
  // Only the start is compared, as the rest depends on the system's error text.
  EXPECT_EQ(EnsureAITable(&svc, dir_ + "/none.json", "").error()->message().rfind("read settings: ", 0), 0u);
}

TEST_F(EnsureTest, UnwritableSettingsCreateNoBase) {
  if (::geteuid() == 0) GTEST_SKIP() << "root can write into a read-only folder";
  FakeSyncService svc;
  // Without write permission on the folder no file can be created or replaced in it. The run has
  // to notice this before CreateBase, or a base would exist whose id is recorded nowhere.
  ASSERT_EQ(::chmod(dir_.c_str(), 0555), 0);
  auto r = EnsureAITable(&svc, path_, "");
  ::chmod(dir_.c_str(), 0755);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(svc.Count("CreateBase"), 0);
}

TEST_F(EnsureTest, ABaseWhoseIdCannotBeSavedIsReusedNotMultiplied) {
  // The settings can be rewritten before the base is made, but not after: a folder takes the
  // file's place while the base is created.
  struct SaveBreaker : FakeSyncService {
    std::string path;
    // The base is really created first and its id returned as usual, so only the later saving of
    // that id fails.
    base::Expected<std::string> CreateBase(const std::string& name) override {
      auto id = FakeSyncService::CreateBase(name);
      std::filesystem::remove(path);
      std::filesystem::create_directories(path + "/x");  // a folder where the file was
      return id;
    }
  } breaker;
  breaker.path = path_;
  auto first = EnsureAITable(&breaker, path_, "");
  ASSERT_FALSE(first.ok());
  EXPECT_EQ(breaker.Count("CreateBase"), 1);
  // The settings come back (say the user fixes them): the base made before is used, not a new one.
  std::filesystem::remove_all(path_);
  // These settings contain no id, so the earlier base has to be recognised by other means. A
  // second CreateBase would also put the folder back and make this run fail.
  WriteSettings("");
  auto second = EnsureAITable(&breaker, path_, "");
  ASSERT_TRUE(second.ok()) << second.error()->message();
  EXPECT_EQ(breaker.Count("CreateBase"), 1);
  EXPECT_EQ(breaker.bases.size(), 1u);
  EXPECT_EQ(StoredBaseID(), breaker.bases[0].id);
}

}  // namespace
}  // namespace vantelo::dingtalksync
