/*
 * Turns document and table names into the ids the reply saves need. ResolveDingTalkTargetIDs
 * settles the base first, because a table can only be looked up inside a known base. Names are
 * trimmed, candidates come from the lookup service, and PickByName applies one matching rule to
 * bases and tables alike. Failures come back as errors that list the competing ids or names, so
 * the user can choose.
 */
#include "cmd/records/dingtalk_lookup.h"

#include <algorithm>

#include "base/strings.h"

namespace vantelo::cmd {

namespace {

// Takes a copy to sort, so the message reads the same whatever order the service returned.
std::string JoinSorted(std::vector<std::string> items) {
  std::sort(items.begin(), items.end());
  return base::Join(items, ",");
}

// One rule for bases and tables: a single exact (case-folded) match, else the single candidate.
struct Candidate {
  std::string id;
  std::string name;
};

// The wording that differs between bases and tables; PickByName appends the target and the
// candidates.
struct MatchMessages {
  std::string exact_many;  // "<prefix>%s（<ids label>=%s）"
  std::string ids_label;
  std::string ambiguous;
};

// For target "leads", candidates "Leads" (b1) and "LEADS" (b2) both match and give the error
// listing b1,b2. A lone "Leads" is also accepted for the target "lea", while "Leads" with "Leads
// 2" is ambiguous for it. An empty list would end in the ambiguity error, so callers rule it out
// first.
base::Expected<std::string> PickByName(const std::string& target, const std::vector<Candidate>& candidates,
                                       const MatchMessages& msgs) {
  std::vector<std::string> exact;
  for (const auto& c : candidates) {
    // Identical spelling gets no preference over a match that differs only in case.
    if (c.name == target || base::EqualFold(c.name, target)) exact.push_back(c.id);
  }
  if (exact.size() == 1) return exact[0];
  if (exact.size() > 1) {
    return base::NewError(msgs.exact_many + target + "（" + msgs.ids_label + "=" + JoinSorted(exact) + "）");
  }
  if (candidates.size() == 1) return candidates[0].id;
  std::vector<std::string> names;
  for (const auto& c : candidates) names.push_back(c.name);
  return base::NewError(msgs.ambiguous + target + "（候选=" + JoinSorted(names) + "）");
}

const MatchMessages kBaseMessages{"文档名存在多个精确匹配：", "baseIDs", "文档名匹配不唯一："};
const MatchMessages kTableMessages{"表名存在多个精确匹配：", "tableIDs", "表名匹配不唯一："};

}  // namespace

base::Expected<DingTalkTargetIDs> ResolveDingTalkTargetIDs(const DingtalkLookupService& service,
                                                          const std::string& base_id, const std::string& table_id,
                                                          const std::string& base_name,
                                                          const std::string& table_name) {
  // Trimming comes first, so an id of spaces counts as absent and the name is used instead.
  DingTalkTargetIDs ids{base::TrimSpaceCopy(base_id), base::TrimSpaceCopy(table_id)};
  // This lookup runs even when a table id was given: each id is filled on its own. With neither id
  // nor name the field stays empty and no error is raised.
  if (ids.base_id.empty() && !base::TrimSpace(base_name).empty()) {
    auto found = ResolveBaseIDByName(service, base_name);
    if (!found) return base::Wrap("根据文档名解析 base id 失败", found.error());
    ids.base_id = *found;
  }
  if (ids.table_id.empty() && !base::TrimSpace(table_name).empty()) {
    // Reached when neither a base id nor a base name was given, since a failed base lookup has
    // already returned.
    if (ids.base_id.empty()) return base::NewError("使用表名时，需同时提供 base id 或文档名");
    auto found = ResolveTableIDByName(service, ids.base_id, table_name);
    if (!found) return base::Wrap("根据表名解析 table id 失败", found.error());
    ids.table_id = *found;
  }
  return ids;
}

base::Expected<std::string> ResolveBaseIDByName(const DingtalkLookupService& service, const std::string& name) {
  const std::string target = base::TrimSpaceCopy(name);
  if (target.empty()) return base::NewError("base name is required");
  auto searched = service.SearchBases(target);
  // A search that succeeded is final, even when empty; the full list is not consulted then.
  if (searched) return ResolveBaseIDFromCandidates(target, *searched);
  auto listed = service.ListBases();
  // The caller sees the search's error, not the listing's, as the search was the question asked.
  if (!listed) return searched.error();
  // The full list is no answer to the name: keep only the bases that carry it.
  std::vector<dingtalk::Base> named;
  for (const auto& b : *listed) {
    if (b.base_name == target || base::EqualFold(b.base_name, target)) named.push_back(b);
  }
  // These are all name matches, so PickByName's single-candidate rule cannot pick an unrelated
  // base here.
  return ResolveBaseIDFromCandidates(target, named);
}

base::Expected<std::string> ResolveBaseIDFromCandidates(const std::string& target,
                                                        const std::vector<dingtalk::Base>& candidates) {
  if (candidates.empty()) return base::NewError("未找到匹配文档：" + target);
  std::vector<Candidate> list;
  for (const auto& b : candidates) list.push_back({b.base_id, b.base_name});
  return PickByName(target, list, kBaseMessages);
}

base::Expected<std::string> ResolveTableIDByName(const DingtalkLookupService& service, const std::string& base_id,
                                                 const std::string& name) {
  const std::string base = base::TrimSpaceCopy(base_id);
  const std::string target = base::TrimSpaceCopy(name);
  if (base.empty()) return base::NewError("base id is required");
  if (target.empty()) return base::NewError("table name is required");
  auto tables = service.ListTables(base);
  if (!tables) return tables.error();
  // Tells an empty base apart from a name that fits several tables.
  if (tables->empty()) return base::NewError("base " + base + " 下无可用数据表");
  std::vector<Candidate> list;
  for (const auto& t : *tables) list.push_back({t.table_id, t.table_name});
  return PickByName(target, list, kTableMessages);
}

}  // namespace vantelo::cmd
