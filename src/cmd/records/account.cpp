// `account save`: one of the company's social-media accounts into the DingTalk AI tables.

#include "base/json.h"
#include "base/strings.h"
#include "cmd/commands.h"
#include "cmd/records/record_saves.h"
#include "output/output.h"

namespace vantelo::cmd {

namespace {

base::Err RunAccountSave(cli::Command& cmd) {
  const std::string name = cmd.GetString("account-name");
  const std::string id = cmd.GetString("account-id");
  const std::string platform = cmd.GetString("platform");
  const std::string status = cmd.GetString("status");
  // Trimming serves this test only: an id of spaces counts as missing, while an accepted value is
  // stored as typed.
  if (base::TrimSpace(name).empty() && base::TrimSpace(id).empty()) {
    return base::NewError("至少提供一个账号标识：--account-name 或 --account-id");
  }
  // Configuration problems are reported before a store is built.
  auto cfg = LoadConfiguredDingTalkConfig();
  if (!cfg) return cfg.error();
  auto store = newAccountStorage(*cfg);
  if (!store) return base::Wrap("初始化存储失败", store.error());
  storage::MediaAccount account;
  account.id = id;
  account.account_name = name;
  // The default is filled in here because the flag's own default is empty; an explicit blank such
  // as "  " therefore also becomes 活跃.
  account.status = base::TrimSpace(status).empty() ? "活跃" : status;
  account.platform = platform;
  // The store gets a pointer to a local, valid only until this function returns.
  auto record_id = (*store)->SaveMediaAccount(base::Context::Background(), &account);
  if (!record_id) return record_id.error();
  // The new record's id is the command's whole result, so a script can pick it up from
  // `record_id`.
  base::Ordered data = base::Ordered::object();
  data["record_id"] = *record_id;
  return output::Write(cmd.Out(), cmd.Err(), data);
}

}  // namespace

void RegisterAccountCommands(cli::Command& parent) {
  auto& account = parent.AddCommand("account", "账号管理命令");
  auto& save = account.AddCommand("save", "保存社媒账号");
  save.args = cli::NoArgs();
  save.Flags().String("account-name", "", "", "账号名称");
  save.Flags().String("account-id", "", "", "账号 ID");
  save.Flags().String("platform", "", "", "平台");
  // The default named in this help text is applied by RunAccountSave; change both together.
  save.Flags().String("status", "", "", "账号状态，默认 活跃");
  save.run = [](cli::Command& cmd, const std::vector<std::string>&) { return RunAccountSave(cmd); };
}

}  // namespace vantelo::cmd
