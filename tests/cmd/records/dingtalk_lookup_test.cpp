// Base and table lookup by name for the reply saves, over a scripted lookup service.
#include "cmd/records/dingtalk_lookup.h"

#include <gtest/gtest.h>

#include <optional>

namespace vantelo::cmd {
namespace {

using dingtalk::Base;
using dingtalk::TableInfo;

// Answers from the three optionals and logs each call before it looks at them, so a failed call
// appears in the log too. The tests can then compare both the result and the exact sequence of
// requests.
struct ScriptedLookup : DingtalkLookupService {
  std::optional<std::vector<Base>> search;  // nullopt: the search fails
  std::optional<std::vector<Base>> list;    // nullopt: the list fails
  std::optional<std::vector<TableInfo>> tables;
  // Mutable because the overridden methods are const but still have to record their calls.
  mutable std::vector<std::string> calls;

  base::Expected<std::vector<Base>> ListBases() const override {
    calls.push_back("list");
    if (!list) return base::NewError("list failed");
    return *list;
  }
  base::Expected<std::vector<TableInfo>> ListTables(const std::string& base_id) const override {
    calls.push_back("tables " + base_id);
    if (!tables) return base::NewError("tables failed");
    return *tables;
  }
  base::Expected<std::vector<Base>> SearchBases(const std::string& query) const override {
    calls.push_back("search " + query);
    if (!search) return base::NewError("search failed");
    return *search;
  }
};

// Flattens a result into one string, so a table row needs a single expected value. The "id " and
// "error " prefixes keep an id from passing as a message with the same text.
std::string Outcome(const base::Expected<std::string>& r) { return r ? "id " + *r : "error " + r.error()->message(); }

// The order is search first, and the full list only when the search fails; an empty search result
// is a final answer. For "SALES" the search gives "Sales" and "sales-2", and the case-folded match
// picks b1 without a list call.
TEST(DingtalkLookup, BaseByName) {
  struct Case {
    const char* name;
    std::optional<std::vector<Base>> search;
    std::optional<std::vector<Base>> list;
    const char* target;
    std::string want;
    // Part of the expectation: an extra or missing request fails the case even if the id is right.
    // A blank name must cause no request at all.
    std::vector<std::string> calls;
  };
  // Candidates and ids in the messages are sorted, not left in service order: "A-2" then "A-1"
  // from the service is reported as "A-1,A-2", which keeps the text stable.
  const std::vector<Case> cases = {
      {"case-folded exact match wins", std::vector<Base>{{"b1", "Sales"}, {"b2", "sales-2"}}, std::nullopt, "SALES",
       "id b1", {"search SALES"}},
      {"single search result whatever its name", std::vector<Base>{{"b9", "Sales 2026 (copy)"}}, std::nullopt,
       "Sales", "id b9", {"search Sales"}},
      {"no exact match among several", std::vector<Base>{{"x", "A-2"}, {"y", "A-1"}}, std::nullopt, "A",
       "error 文档名匹配不唯一：A（候选=A-1,A-2）", {"search A"}},
      {"several exact matches", std::vector<Base>{{"b2", "Ops"}, {"a1", "Ops"}}, std::nullopt, "Ops",
       "error 文档名存在多个精确匹配：Ops（baseIDs=a1,b2）", {"search Ops"}},
      {"empty search result, no list call", std::vector<Base>{}, std::vector<Base>{{"b1", "Other"}}, "Ops",
       "error 未找到匹配文档：Ops", {"search Ops"}},
      {"name is trimmed", std::vector<Base>{{"b1", "Ops"}}, std::nullopt, "  Ops ", "id b1", {"search Ops"}},
      {"failed search: the list serves its exact match", std::nullopt,
       std::vector<Base>{{"b1", "Other"}, {"b2", "ops"}}, "Ops", "id b2", {"search Ops", "list"}},
      // The full list is not an answer to a name: its only base is not taken when the name differs.
      {"failed search: a lone unrelated base is not guessed", std::nullopt, std::vector<Base>{{"b1", "Finance"}},
       "Ops", "error 未找到匹配文档：Ops", {"search Ops", "list"}},
      {"failed search and list: the search error", std::nullopt, std::nullopt, "Ops", "error search failed",
       {"search Ops", "list"}},
      {"blank name", std::nullopt, std::nullopt, "  ", "error base name is required", {}},
  };
  for (const auto& c : cases) {
    // A new service for each case, so the call log starts empty.
    ScriptedLookup svc;
    svc.search = c.search;
    svc.list = c.list;
    EXPECT_EQ(Outcome(ResolveBaseIDByName(svc, c.target)), c.want) << c.name;
    EXPECT_EQ(svc.calls, c.calls) << c.name;
  }
}

// A lone table is taken whatever its name, as with a lone search result: "Sheet1" serves for
// "评论回复" and gives t7. With several tables one must match apart from letter case; "X" and "x" both
// match "X", so neither is chosen.
TEST(DingtalkLookup, TableByName) {
  struct Case {
    const char* name;
    std::optional<std::vector<TableInfo>> tables;
    const char* base;
    const char* table;
    std::string want;
  };
  // The last two cases have an empty table list but report the blank argument, so the arguments
  // are checked before the list is judged.
  const std::vector<Case> cases = {
      {"exact", std::vector<TableInfo>{{0, "t1", "评论回复"}, {0, "t2", "私信回复"}}, "b1", "评论回复", "id t1"},
      {"case-folded", std::vector<TableInfo>{{0, "t1", "Replies"}, {0, "t2", "Leads"}}, "b1", "replies", "id t1"},
      {"only table", std::vector<TableInfo>{{0, "t7", "Sheet1"}}, "b1", "评论回复", "id t7"},
      {"ambiguous", std::vector<TableInfo>{{0, "t1", "B"}, {0, "t2", "A"}}, "b1", "C", "error 表名匹配不唯一：C（候选=A,B）"},
      {"duplicates", std::vector<TableInfo>{{0, "t2", "X"}, {0, "t1", "x"}}, "b1", "X",
       "error 表名存在多个精确匹配：X（tableIDs=t1,t2）"},
      {"no tables", std::vector<TableInfo>{}, "b1", "X", "error base b1 下无可用数据表"},
      {"listing fails", std::nullopt, "b1", "X", "error tables failed"},
      {"no base", std::vector<TableInfo>{}, " ", "X", "error base id is required"},
      {"no name", std::vector<TableInfo>{}, "b1", " ", "error table name is required"},
  };
  for (const auto& c : cases) {
    ScriptedLookup svc;
    svc.tables = c.tables;
    EXPECT_EQ(Outcome(ResolveTableIDByName(svc, c.base, c.table)), c.want) << c.name;
  }
}

TEST(DingtalkLookup, TargetIDs) {
  ScriptedLookup svc;
  svc.search = std::vector<Base>{{"bx", "Ops"}};
  svc.tables = std::vector<TableInfo>{{0, "tx", "评论回复"}, {0, "ty", "私信回复"}};

  // Ids win over names, and without names the service is never asked.
  auto ids = ResolveDingTalkTargetIDs(svc, " b1 ", " t1 ", "Ops", "私信回复");
  ASSERT_TRUE(ids);
  EXPECT_EQ(ids->base_id, "b1");
  EXPECT_EQ(ids->table_id, "t1");
  EXPECT_TRUE(svc.calls.empty());

  // The base must be resolved first, because its id is needed to list the tables: "Ops" gives bx,
  // and bx goes into the second request.
  ids = ResolveDingTalkTargetIDs(svc, "", "", "Ops", "私信回复");
  ASSERT_TRUE(ids);
  EXPECT_EQ(ids->base_id, "bx");
  EXPECT_EQ(ids->table_id, "ty");
  EXPECT_EQ(svc.calls, (std::vector<std::string>{"search Ops", "tables bx"}));

  // A table name alone can't be looked up, as tables are listed per base, so this is refused with
  // a message of its own.
  auto missing = ResolveDingTalkTargetIDs(svc, "", "", "", "私信回复");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error()->message(), "使用表名时，需同时提供 base id 或文档名");

  svc.search = std::vector<Base>{};
  // The failed step is named in front of the inner message, so the caller can tell a base lookup
  // from a table lookup.
  auto no_base = ResolveDingTalkTargetIDs(svc, "", "", "Nope", "");
  ASSERT_FALSE(no_base);
  EXPECT_EQ(no_base.error()->message(), "根据文档名解析 base id 失败: 未找到匹配文档：Nope");

  svc.tables = std::vector<TableInfo>{};
  // The base id is given and only the table is looked up by name, which separates this error from
  // the base error above.
  auto no_table = ResolveDingTalkTargetIDs(svc, "b1", "", "", "X");
  ASSERT_FALSE(no_table);
  EXPECT_EQ(no_table.error()->message(), "根据表名解析 table id 失败: base b1 下无可用数据表");
}

}  // namespace
}  // namespace vantelo::cmd
