#pragma once
// The mirror of LinkedIn queue tasks into the AI tables: make sure the base is complete, upsert
// the profile's row in "社媒账号" and the task's row in "评论回复" or "私信回复", keyed by
// "本地任务ID".

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "dingtalksync/payload.h"
#include "dingtalksync/schema.h"
#include "dingtalksync/service_adapter.h"

namespace vantelo::dingtalksync {

using ensureSyncFunc =
    std::function<base::Expected<EnsureResult>(SyncService*, const std::string& settings_path, const std::string& base_name)>;
using nowFunc = std::function<std::chrono::system_clock::time_point()>;

/// Mirrors one comment task. `event` is "scan" or "act"; `raw` is the payload's JSON.
base::Err SyncLinkedInComments(SyncService* service, const std::string& settings_path, const std::string& event,
                               std::string_view raw);
/// Mirrors one message task.
base::Err SyncLinkedInMessages(SyncService* service, const std::string& settings_path, const std::string& event,
                               std::string_view raw);

base::Err syncLinkedInCommentsWithDeps(SyncService* service, const std::string& settings_path,
                                       const std::string& event, std::string_view raw, const ensureSyncFunc& ensure,
                                       const nowFunc& now);
base::Err syncLinkedInMessagesWithDeps(SyncService* service, const std::string& settings_path,
                                       const std::string& event, std::string_view raw, const ensureSyncFunc& ensure,
                                       const nowFunc& now);

/// One table of the base as the mirror sees it.
struct tableDescriptor {
  std::string id;
  std::string name;
  std::map<std::string, std::string> field_ids;  // column name -> field id
};

/// An instant in whole seconds: every year 0000-9999 an RFC 3339 text can name fits.
using SyncTime = std::chrono::time_point<std::chrono::system_clock, std::chrono::seconds>;

/// The instant of an RFC 3339 text with a numeric offset or "Z" (fractions allowed, dropped);
/// "empty time value" for a blank text.
base::Expected<SyncTime> parseSyncTime(std::string_view value);
/// "YYYY-MM-DD HH:mm" in UTC of the first candidate that parses; empty when none does.
std::string formatPseudoTime(const std::vector<std::string>& values);
/// The same form for an instant.
std::string formatPseudoTime(SyncTime t);
std::string formatPseudoTime(std::chrono::system_clock::time_point t);
/// The texts that are not blank, unchanged and in order.
std::vector<std::string> filterEmpty(const std::vector<std::string>& values);

}  // namespace vantelo::dingtalksync
