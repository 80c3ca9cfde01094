// `browser linkedin comments scan|consume|act`: the comment queue's page steps, each run inside
// the managed browser session after the LinkedIn login check. The result is printed first; the
// mirror of scanned and acted tasks runs after it and only ever warns.

#include <string>
#include <vector>

#include "base/error.h"
#include "browser/platform/linkedin/comments/comment_act_claims.h"
#include "browser/platform/linkedin/comments/comment_workflows.h"
#include "cmd/browser/errors.h"
#include "cmd/browser/runtime.h"
#include "cmd/commands.h"
#include "cmd/linkedin/act_command.h"
#include "cmd/linkedin/queue_commands.h"

namespace vantelo::cmd {

namespace li = browser::platform::linkedin;

namespace {

// The comment queue of the command's --state-root, whose sweep asks the browser session's lock.
li::CommentStateStore CommentStoreOf(cli::Command& cmd) {
  auto store = li::NewCommentStateStore(cmd.GetString("state-root"));
  store.browser_held_elsewhere = browserSessionHeldElsewhereProbe();
  return store;
}

}  // namespace

void AddLinkedInCommentsCommands(cli::Command& comments) {
  auto& scan = AddSilentCommand(comments, "scan", "扫描评论通知并入队");
  scan.Flags().Int("max-cards", "", 20, "最多扫描卡片数");
  scan.run = [](cli::Command& cmd, const std::vector<std::string>&) -> base::Err {
    return RunCommentScan(QueueCommandGlueOf(cmd), CommentStoreOf(cmd), cmd.GetInt("max-cards"));
  };

  auto& consume = AddSilentCommand(comments, "consume", "消费待处理评论任务");
  consume.Flags().Int("limit", "", 1, "每次消费任务数");
  consume.run = [](cli::Command& cmd, const std::vector<std::string>&) -> base::Err {
    return RunCommentConsume(QueueCommandGlueOf(cmd), CommentStoreOf(cmd), cmd.GetInt("limit"));
  };

  auto& act = AddSilentCommand(comments, "act", "执行评论回复动作");
  AddActFlags(act);
  SetActLongHelp(act, "ERROR: reply action requires --text");
  act.run = [](cli::Command& cmd, const std::vector<std::string>&) -> base::Err {
    const auto input = ActInputOf<li::CommentActInput>(cmd);
    return RunActCommand<li::CommentActClaims>(
        cmd, CommentStoreOf(cmd), input, li::PrecheckCommentAct, li::ActOnComment,
        [glue = QueueCommandGlueOf(cmd)](const li::CommentActResult& r) { return ReportCommentAct(glue, r); });
  };
}

}  // namespace vantelo::cmd
