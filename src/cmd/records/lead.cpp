// `lead save`: one sales lead into the DingTalk AI tables.

#include "base/strings.h"
#include "cmd/commands.h"
#include "cmd/records/record_saves.h"
#include "output/output.h"

namespace vantelo::cmd {

namespace {

base::Err RunLeadSave(cli::Command& cmd) {
  const std::string account_id = cmd.GetString("account-id");
  const std::string contact = cmd.GetString("contact");
  const std::string platform = cmd.GetString("platform");
  const std::string progress = cmd.GetString("progress-status");
  const std::string social = cmd.GetString("social-account");
  bool any = false;
  // One non-blank field is enough: a contact of spaces with platform "LinkedIn" passes, five blank
  // fields do not. The loop goes over pointers to avoid copying the strings.
  for (const std::string* v : {&account_id, &contact, &platform, &progress, &social}) {
    if (!base::TrimSpace(*v).empty()) any = true;
  }
  if (!any) {
    return base::NewError(
        "至少提供一个线索字段：--account-id、--contact、--platform、--progress-status、--social-account");
  }
  // Input is checked before the configuration, so an empty command gets the field error even on a
  // machine that is not set up.
  auto cfg = LoadConfiguredDingTalkConfig();
  if (!cfg) return cfg.error();
  auto store = newLeadStorage(*cfg);
  if (!store) return base::Wrap("初始化存储失败", store.error());
  storage::Lead lead;
  lead.account_id = account_id;
  lead.contact = contact;
  lead.platform = platform;
  // Applied after the check above, so the default alone cannot make an otherwise empty lead count
  // as filled.
  lead.progress_status = base::TrimSpace(progress).empty() ? "新接触" : progress;
  lead.social_account = social;
  // The time comes from a replaceable clock, which lets a caller fix it.
  lead.create_time = nowLeadCreateTime();
  // SaveLead reports only success or failure, so there is no record id to print and the result
  // below carries no data.
  if (auto err = (*store)->SaveLead(base::Context::Background(), &lead)) return err;
  return output::Write(cmd.Out(), cmd.Err(), std::nullopt);
}

}  // namespace

void RegisterLeadCommands(cli::Command& parent) {
  auto& lead = parent.AddCommand("lead", "线索管理命令");
  auto& save = lead.AddCommand("save", "保存线索");
  save.args = cli::NoArgs();
  save.Flags().String("account-id", "", "", "账号 ID");
  save.Flags().String("contact", "", "", "联系方式");
  save.Flags().String("platform", "", "", "平台");
  // RunLeadSave supplies this default; the flag itself starts empty.
  save.Flags().String("progress-status", "", "", "跟进状态，默认 新接触");
  save.Flags().String("social-account", "", "", "所属社媒账号");
  save.run = [](cli::Command& cmd, const std::vector<std::string>&) { return RunLeadSave(cmd); };
}

}  // namespace vantelo::cmd
