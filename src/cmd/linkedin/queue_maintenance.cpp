// `browser linkedin comments compact|stats` and `browser linkedin messages compact|stats`: upkeep
// of the two queues that works on the queue files alone and never starts a browser.

#include <string>

#include "base/error.h"
#include "browser/platform/linkedin/comments/comment_state_store.h"
#include "browser/platform/linkedin/messages/message_state_store.h"
#include "cmd/browser/errors.h"
#include "cmd/commands.h"
#include "cmd/linkedin/queue_commands.h"

namespace vantelo::cmd {

namespace li = browser::platform::linkedin;

namespace {

/// The queue groups carry `--state-root` as a persistent flag, so it may stand before or after the
/// subcommand's name.
void EnsureStateRootFlag(cli::Command& group, const std::string& usage) {
  if (group.PersistentFlags().Lookup("state-root") == nullptr) {
    group.PersistentFlags().String("state-root", "", "", usage);
  }
}

}  // namespace

void AddLinkedInQueueMaintenanceCommands(cli::Command& comments, cli::Command& messages) {
  EnsureStateRootFlag(comments, "评论状态目录（可选）");
  EnsureStateRootFlag(messages, "私信状态目录（可选）");

  auto& comments_compact = AddSilentCommand(comments, "compact", "压缩评论状态分片");
  comments_compact.Flags().Int("retention-days", "", 30, "分片保留天数");
  comments_compact.run = [](cli::Command& cmd, const std::vector<std::string>&) -> base::Err {
    auto store = li::NewCommentStateStore(cmd.GetString("state-root"));
    return RunCommentCompact(cmd.Out(), cmd.Err(), store, cmd.GetInt("retention-days"));
  };

  auto& comments_stats = AddSilentCommand(comments, "stats", "查看评论任务状态统计");
  comments_stats.run = [](cli::Command& cmd, const std::vector<std::string>&) -> base::Err {
    auto store = li::NewCommentStateStore(cmd.GetString("state-root"));
    return RunCommentStats(cmd.Out(), cmd.Err(), store);
  };

  auto& messages_compact = AddSilentCommand(messages, "compact", "压缩私信状态分片");
  messages_compact.Flags().Int("retention-days", "", 30, "分片保留天数");
  messages_compact.run = [](cli::Command& cmd, const std::vector<std::string>&) -> base::Err {
    auto store = li::NewMessageStateStore(cmd.GetString("state-root"));
    return RunMessageCompact(cmd.Out(), cmd.Err(), store, cmd.GetInt("retention-days"));
  };

  auto& messages_stats = AddSilentCommand(messages, "stats", "查看私信任务状态统计");
  messages_stats.run = [](cli::Command& cmd, const std::vector<std::string>&) -> base::Err {
    auto store = li::NewMessageStateStore(cmd.GetString("state-root"));
    return RunMessageStats(cmd.Out(), cmd.Err(), store);
  };
}

}  // namespace vantelo::cmd
