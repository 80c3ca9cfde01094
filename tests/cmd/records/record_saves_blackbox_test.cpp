// Black-box runs of `lead save` and `account save` against the dws stand-in.
#include <gtest/gtest.h>

#include <sstream>

#include "base/json.h"
#include "support/blackbox.h"

namespace vantelo::cmd {
namespace {

using base::Json;
using testing::BlackBox;
using testing::FakesDir;

// Each test starts with a base and tables already created by the real ensure command, and with an
// empty dws log.
class RecordSaves : public ::testing::Test {
 protected:
  void SetUp() override {
    box_.PrependPath(FakesDir());
    box_.Setenv("FAKE_DWS_STATE", box_.Path("dws-state.json"));
    box_.Setenv("FAKE_DWS_LOG", box_.Path("dws-log.jsonl"));
    box_.Setenv("TZ", "Asia/Shanghai");
    // platform is not "dingtalk": these commands use DingTalk all the same.
    box_.WriteFile(BlackBox::kSettingsRel, R"({"platform":"sqlite","dingtalk":{"client_id":"cid","client_secret":"sec"}})");
    // This must run after the settings are written and before any save: without it there is no
    // base, and the saves are refused as in Refusals below.
    auto r = box_.Run({"dingtalk", "ensure", "aitable"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // Drops the entries made by the setup, so that whatever is in the log afterwards comes from
    // the test's own commands.
    box_.WriteFile("dws-log.jsonl", "");
  }
  // A table's rows as column name -> cell.
  std::vector<Json> Rows(const std::string& name) {
    // Reads the state file again on each call, so it shows the rows as they are after the latest
    // command.
    std::vector<Json> out;
    const Json state = Json::parse(box_.ReadFile("dws-state.json"));
    for (const auto& t : state["bases"][0]["tables"]) {
      if (t["tableName"] != name) continue;
      for (const auto& rec : t["records"]) {
        Json row = Json::object();
        for (const auto& f : t["fields"]) {
          const std::string id = f["fieldId"];
          // Cells are stored under field ids; the names are put back here. A field without a cell
          // is left out of the row, not set to null.
          if (rec["cells"].contains(id)) row[f["fieldName"].get<std::string>()] = rec["cells"][id];
        }
        row["recordId"] = rec["recordId"];
        out.push_back(row);
      }
    }
    return out;
  }
  BlackBox box_;
};

TEST_F(RecordSaves, AccountThenALeadLinkedToIt) {
  auto acc = box_.Run({"account", "save", "--account-name", "Acme Official", "--platform", "LinkedIn"});
  ASSERT_EQ(acc.exit_code, 0) << acc.err;
  auto accounts = Rows("社媒账号");
  ASSERT_EQ(accounts.size(), 1u);
  // The record id is taken from the stored row, so the output check below proves that the printed
  // id is the saved one.
  const std::string rec = accounts[0]["recordId"];
  EXPECT_EQ(acc.out, "{\n  \"success\": true,\n  \"data\": {\n    \"record_id\": \"" + rec + "\"\n  }\n}\n");
  // No --status was given, so this is the default.
  EXPECT_EQ(accounts[0]["状态"], "活跃");
  EXPECT_EQ(accounts[0]["账号名称"], "Acme Official");

  // Two rules in one run: a progress status of blanks only falls back to the default, and the
  // account is found although its letters differ in case from the stored name.
  auto lead = box_.Run({"lead", "save", "--contact", "jane@example.com", "--platform", "LinkedIn",
                        "--progress-status", "  ", "--social-account", "acme official"});
  ASSERT_EQ(lead.exit_code, 0) << lead.err;
  EXPECT_EQ(lead.out, "{\n  \"success\": true\n}\n");
  auto leads = Rows("潜在客户表");
  ASSERT_EQ(leads.size(), 1u);
  EXPECT_EQ(leads[0]["联系方式"], "jane@example.com");
  EXPECT_EQ(leads[0]["跟进状态"], "新接触");
  // The link cell holds the account's record id, not the name that was typed.
  EXPECT_EQ(leads[0]["所属社媒账号"], Json({{"linkedRecordIds", {rec}}}));
}

// Lowering ASCII letters alone would not be enough: the names use Ł, Ő and full-width letters.
TEST_F(RecordSaves, ALeadFindsItsAccountWhateverTheLetterCase) {
  struct Case {
    std::string stored, given;
  };
  const Case cases[] = {{"Łukasz Nowak", "łukasz nowak"}, {"ŐRS Kft", "őrs kft"}, {"ＡＣＭＥ", "ａｃｍｅ"}};
  // The accounts pile up in the table from case to case, so the later leads must pick theirs from
  // among several.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    auto acc = box_.Run({"account", "save", "--account-name", c.stored, "--platform", "LinkedIn"});
    ASSERT_EQ(acc.exit_code, 0) << acc.err;
    std::string rec;
    for (const auto& row : Rows("社媒账号")) {
      if (row["账号名称"] == c.stored) rec = row["recordId"];
    }
    auto lead = box_.Run({"lead", "save", "--contact", "x@example.com", "--social-account", c.given});
    ASSERT_EQ(lead.exit_code, 0) << lead.err;
    // The lead just saved is expected to be the last row.
    EXPECT_EQ(Rows("潜在客户表").back()["所属社媒账号"], Json({{"linkedRecordIds", {rec}}}));
  }
}

// A status with some text is stored exactly as given, including the blanks around it; only one
// made of blanks alone gives way to the default, as in the first test.
TEST_F(RecordSaves, StatusesKeepTheirBlanks) {
  auto acc = box_.Run({"account", "save", "--account-id", "acct-9", "--status", " 暂停 "});
  ASSERT_EQ(acc.exit_code, 0) << acc.err;
  EXPECT_EQ(Rows("社媒账号")[0]["状态"], " 暂停 ");
  auto lead = box_.Run({"lead", "save", "--platform", "Facebook", "--progress-status", " 已报价 "});
  ASSERT_EQ(lead.exit_code, 0) << lead.err;
  EXPECT_EQ(Rows("潜在客户表")[0]["跟进状态"], " 已报价 ");
}

TEST_F(RecordSaves, Refusals) {
  struct Case {
    const char* name;
    std::string settings;  // empty: keep the fixture's
    std::vector<std::string> args;
    std::string err_head;
  };
  // Order matters: a written settings file stays for the following cases, so those that rely on
  // the fixture's settings come first.
  const std::vector<Case> cases = {
      {"no lead field", "", {"lead", "save", "--contact", "  "},
       "Error: 至少提供一个线索字段：--account-id、--contact、--platform、--progress-status、--social-account\n"},
      {"no account identifier", "", {"account", "save", "--platform", "LinkedIn"},
       "Error: 至少提供一个账号标识：--account-name 或 --account-id\n"},
      {"positional argument", "", {"lead", "save", "extra", "--contact", "x"}, "Error: unknown command \"extra\" for \"vantelo lead save\"\n"},
      {"no base", R"({"dingtalk":{"client_id":"cid","client_secret":"sec"}})", {"lead", "save", "--contact", "x"},
       "Error: 未初始化数据表\n"},
      {"no secret", R"({"dingtalk":{"client_id":"cid","base_id":"base1"}})", {"account", "save", "--account-id", "x"},
       "Error: 未初始化钉钉配置\n"},
  };
  for (const auto& c : cases) {
    if (!c.settings.empty()) box_.WriteFile(BlackBox::kSettingsRel, c.settings);
    auto r = box_.Run(c.args);
    EXPECT_EQ(r.exit_code, 1) << c.name;
    EXPECT_EQ(r.out, "") << c.name;
    // Only the start of stderr is compared, so text after the error line does not matter.
    EXPECT_EQ(r.err.rfind(c.err_head, 0), 0u) << c.name << ": " << r.err;
  }
  // The log is still empty after all the cases, so each refusal came before dws was called.
  EXPECT_EQ(box_.ReadFile("dws-log.jsonl"), "");
}

}  // namespace
}  // namespace vantelo::cmd
