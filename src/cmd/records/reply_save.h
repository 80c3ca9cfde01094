#pragma once
// This folder: the record saves (`comment save`, `message save`, `lead save`, `account save`),
// their store hooks and the DingTalk base and table lookup by name they share.
//
// The one road of `comment save` and `message save`: choose the backend from the settings file,
// point the DingTalk store at a base and table given by id or by name, save one record and print
// the backend and the new id.

#include <functional>
#include <memory>
#include <string>

#include "base/error.h"
#include "cli/cli.h"
#include "cmd/records/dingtalk_lookup.h"
#include "storage/dingtalk/config.h"
#include "storage/model.h"
#include "storage/storage.h"
#include "storage/timepoint.h"

namespace vantelo::cmd {

extern std::function<storage::Time()> nowCommentReplyTime;
extern std::function<storage::Time()> nowPrivateMessageReplyTime;
/// The lookup service of the name flags over a `dws` path and credentials.
extern std::function<std::unique_ptr<DingtalkLookupService>(const storage::dingtalk::DingTalkConfig&)>
    newDingtalkLookupService;

/// The time text of a record: RFC 3339, whole seconds, the local zone's offset ("Z" for zero).
std::string ReplyTimeText(const storage::Time& t);

/// The flags every reply save shares, in the order of its help.
void AddReplyTargetFlags(cli::Command& save);

/// What differs between the two saves.
struct ReplySaveKind {
  const char* base_env;   // DINGTALK_..._BASE_ID
  const char* table_env;  // DINGTALK_..._TABLE_ID
  bool set_target_from_flags_first;  // comment save sets both variables before the backend is known
  const char* backend_error;         // "读取...存储 backend 失败"
  const char* set_resolved_base_error;
  const char* set_resolved_table_error;
  const char* print_error;
};

/// Saves through the backend's store: `save` gets the chosen store and gives the new id.
using ReplySaveFunc = std::function<base::Expected<std::string>(const std::string& backend,
                                                                const storage::dingtalk::DingTalkConfig& cfg)>;

base::Err RunReplySave(cli::Command& cmd, const ReplySaveKind& kind, const ReplySaveFunc& save);

}  // namespace vantelo::cmd
