// `message save`: one private-message reply record, in DingTalk or in the local SQLite file.

#include "cmd/commands.h"
#include "cmd/records/reply_save.h"
#include "cmd/records/reply_stores.h"

namespace vantelo::cmd {

namespace {

// Filled by position like the comment kind, with the private-message variables and texts. The
// third value is false here and true there, so the two tables are not interchangeable.
const ReplySaveKind kMessageSave{
    "DINGTALK_PRIVATE_MESSAGE_REPLY_BASE_ID",
    "DINGTALK_PRIVATE_MESSAGE_REPLY_TABLE_ID",
    false,
    "读取私信存储 backend 失败",
    "设置解析后的私信回复 base ID 失败",
    "设置解析后的私信回复 table ID 失败",
    "写入私信回复保存结果失败",
};

base::Err RunMessageSave(cli::Command& cmd) {
  // The shared RunReplySave chooses the backend and calls back with it; only the record and its
  // save function are particular to messages. `cmd` is captured by reference and must outlive the
  // callback.
  return RunReplySave(cmd, kMessageSave, [&](const std::string& backend, const storage::dingtalk::DingTalkConfig& cfg) {
    storage::PrivateMessageReplyRecord r;
    r.message_content = cmd.GetString("message-content");
    r.platform_source = cmd.GetString("platform-source");
    r.sender = cmd.GetString("sender");
    r.reply_account = cmd.GetString("reply-account");
    r.reply_content = cmd.GetString("reply-content");
    // A message record carries a single time, the moment of saving, read from its own replaceable
    // clock rather than from the comment one.
    r.created_time = ReplyTimeText(nowPrivateMessageReplyTime());
    return SavePrivateMessageReply(backend, cfg, r);
  });
}

}  // namespace

void RegisterMessageCommands(cli::Command& parent) {
  auto& message = parent.AddCommand("message", "私信回复记录管理");
  // Lets `private-message-reply save` reach the same command.
  message.aliases = {"private-message-reply"};
  // The two examples show the same command; the platform in the settings file, not a flag, decides
  // where each record goes.
  message.long_help =
      "管理社媒私信回复记录。\n\n示例:\n"
      "  # 当 ~/.zorvik-agent/social-media/settings.json 中 platform=dingtalk 时，写入钉钉多维表\n"
      "  vantelo message save \\\n"
      "    --message-content \"你好，想了解报价\" \\\n"
      "    --platform-source LinkedIn \\\n"
      "    --sender \"Jane Doe\" \\\n"
      "    --reply-account \"Acme Official\" \\\n"
      "    --reply-content \"您好，报价单已发送到您的邮箱\"\n\n"
      "  # 当 platform 不是 dingtalk 时，写入 sqlite 默认文件\n"
      "  vantelo message save \\\n"
      "    --message-content \"Do you ship to Canada?\" \\\n"
      "    --platform-source Facebook \\\n"
      "    --sender \"John Roe\" \\\n"
      "    --reply-account \"Acme Store\" \\\n"
      "    --reply-content \"Yes, we do.\"";
  auto& save = message.AddCommand("save", "保存私信回复记录");
  // Adds the target options shared with `comment save`, ahead of the record's own fields.
  AddReplyTargetFlags(save);
  // Each row becomes a required flag with an empty default. The names must match the GetString
  // calls in RunMessageSave, which look them up by text, so a renamed flag has to change in both
  // places.
  for (const auto& [name, help] : {std::pair{"message-content", "私信内容"}, std::pair{"platform-source", "平台来源"},
                                   std::pair{"sender", "发送人"},
                                   std::pair{"reply-account", "回复账号（支持 recordId / 账号名称 / 账号ID）"},
                                   std::pair{"reply-content", "回复内容"}}) {
    save.Flags().String(name, "", "", help);
    save.Flags().MarkRequired(name);
  }
  save.run = [](cli::Command& cmd, const std::vector<std::string>&) { return RunMessageSave(cmd); };
}

}  // namespace vantelo::cmd
