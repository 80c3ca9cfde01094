// `comment save`: one comment-reply record, in DingTalk or in the local SQLite file.

#include "cmd/commands.h"
#include "cmd/records/reply_save.h"
#include "cmd/records/reply_stores.h"

namespace vantelo::cmd {

namespace {

// Filled by position: the base and table variable names, a flag, then the four error texts. The
// strings share one type, so swapping two still compiles and would report the wrong step or read
// the wrong variable.
const ReplySaveKind kCommentSave{
    "DINGTALK_COMMENT_REPLY_BASE_ID",
    "DINGTALK_COMMENT_REPLY_TABLE_ID",
    true,
    "读取回复存储 backend 失败",
    "设置解析后的评论回复 base ID 失败",
    "设置解析后的评论回复 table ID 失败",
    "写入评论回复保存结果失败",
};

base::Err RunCommentSave(cli::Command& cmd) {
  // RunReplySave supplies the backend and configuration; this callback only builds the record and
  // hands it to SaveCommentReply. It captures `cmd` by reference, so it must not be kept beyond
  // this call.
  return RunReplySave(cmd, kCommentSave, [&](const std::string& backend, const storage::dingtalk::DingTalkConfig& cfg) {
    // The clock is read once so that comment_time and created_time hold the same text; two
    // readings could differ.
    const std::string now = ReplyTimeText(nowCommentReplyTime());
    storage::CommentReplyRecord r;
    r.comment_content = cmd.GetString("comment-content");
    r.target_content = cmd.GetString("target-content");
    r.comment_time = now;
    r.platform_source = cmd.GetString("platform-source");
    r.post_id = cmd.GetString("post-id");
    r.reply_account = cmd.GetString("reply-account");
    r.created_time = now;
    r.comment_account = cmd.GetString("comment-account");
    r.source_link = cmd.GetString("source-link");
    return SaveCommentReply(backend, cfg, r);
  });
}

}  // namespace

void RegisterCommentCommands(cli::Command& parent) {
  auto& comment = parent.AddCommand("comment", "评论回复记录管理");
  // The alias makes `comment-reply save` another spelling of `comment save`.
  comment.aliases = {"comment-reply"};
  comment.long_help =
      "管理社媒评论回复记录。\n\n示例:\n"
      "  # 当 ~/.zorvik-agent/social-media/settings.json 中 platform=dingtalk 时，写入钉钉多维表\n"
      "  vantelo comment save \\\n"
      "    --comment-content \"请问有现货吗？\" \\\n"
      "    --target-content \"新品发布\" \\\n"
      "    --platform-source LinkedIn \\\n"
      "    --post-id rec_post_001 \\\n"
      "    --reply-account \"Acme Official\" \\\n"
      "    --comment-account \"Jane Doe\" \\\n"
      "    --source-link \"https://www.linkedin.com/feed/update/urn:li:activity:1\"\n\n"
      "  # 当 platform 不是 dingtalk 时，写入 sqlite 默认文件\n"
      "  vantelo comment save \\\n"
      "    --comment-content \"How much is shipping?\" \\\n"
      "    --target-content \"Spring sale\" \\\n"
      "    --platform-source Facebook \\\n"
      "    --post-id fb_post_001 \\\n"
      "    --reply-account \"Acme Store\" \\\n"
      "    --comment-account \"John Roe\" \\\n"
      "    --source-link \"https://www.facebook.com/acme/posts/1\"";
  auto& save = comment.AddCommand("save", "保存评论回复记录");
  // The same helper serves `message save`, so both commands take the same options for choosing the
  // target.
  AddReplyTargetFlags(save);
  // One row per record field: the loop declares the flag with an empty default and marks it
  // required. A new field needs a row here and a matching GetString line in RunCommentSave.
  // std::pair turns the literals into plain pointers, which gives the rows the single type the
  // braced list needs.
  for (const auto& [name, help] : {std::pair{"comment-content", "评论内容"}, std::pair{"target-content", "被评论内容"},
                                   std::pair{"platform-source", "平台来源"}, std::pair{"post-id", "发帖ID（关联记录ID）"},
                                   std::pair{"reply-account", "回复账号（支持 recordId / 账号名称 / 账号ID）"},
                                   std::pair{"comment-account", "评论账号"}, std::pair{"source-link", "来源链接"}}) {
    save.Flags().String(name, "", "", help);
    save.Flags().MarkRequired(name);
  }
  save.run = [](cli::Command& cmd, const std::vector<std::string>&) { return RunCommentSave(cmd); };
}

}  // namespace vantelo::cmd
