// `browser linkedin messages scan|consume|act` and the group's own older fetch-or-reply mode
// (`--fetch`, `--reply`). Each handler reads its flags, runs one workflow inside the managed,
// logged-in browser session, prints the result as JSON and hands scan and act payloads to the
// mirror.

#include <ostream>
#include <string>

#include "base/context.h"
#include "base/strings.h"
#include "base/unicode.h"
#include "browser/platform/linkedin/messages/message_act_claims.h"
#include "browser/platform/linkedin/messages/message_workflows.h"
#include "cmd/browser/errors.h"
#include "cmd/browser/platform_session.h"
#include "cmd/browser/runtime.h"
#include "cmd/commands.h"
#include "cmd/linkedin/act_command.h"
#include "cmd/linkedin/queue_commands.h"
#include "cmd/write_json.h"

namespace vantelo::cmd {

namespace li = browser::platform::linkedin;

namespace {

// The message queue of the command's --state-root, whose sweep asks the browser session's lock.
li::MessageStateStore StoreOf(cli::Command& cmd) {
  auto store = li::NewMessageStateStore(cmd.GetString("state-root"));
  store.browser_held_elsewhere = browserSessionHeldElsewhereProbe();
  return store;
}

/// Prints a usage error of the older mode and ends with exit code 2, before any browser starts.
base::Err UsageError(cli::Command& cmd, const std::string& line) {
  cmd.Err() << line << "\n";
  cmd.Err().flush();
  return BrowserExitCodeError(2);
}

base::Err RunLegacyMode(cli::Command& cmd) {
  const bool fetch = cmd.GetBool("fetch");
  const bool reply = cmd.GetBool("reply");
  if (!fetch && !reply) {
    cmd.Out() << cmd.HelpString();
    cmd.Out().flush();
    return nullptr;
  }
  if (fetch && reply) return UsageError(cmd, "ERROR: --fetch 与 --reply 不能同时使用");
  const li::MessageStateStore store = StoreOf(cmd);
  const base::Context ctx = base::Context::Background();
  if (fetch) {
    const int limit = static_cast<int>(cmd.GetInt("limit"));
    return runLinkedInWithSession(ctx, cmd.Err(), true, [&](browser::core::Core& core) -> base::Err {
      auto result = li::LegacyFetchMessages(ctx, &core, store, limit);
      if (!result) return result.error();
      return WriteJSON(cmd.Out(), li::ToJson(*result));
    });
  }
  const std::string conversation = cmd.GetString("conversation-id");
  const std::string text = cmd.GetString("text");
  if (base::TrimSpace(conversation).empty() || base::TrimSpace(text).empty()) {
    return UsageError(cmd, "error: --reply requires --conversation-id and --text");
  }
  // Bytes that are not UTF-8 would reach the message box as U+FFFD.
  if (auto err = base::RefuseInvalidUtf8("--text", text)) return wrapBrowserCommandError(cmd.Err(), err);
  return runLinkedInWithSession(ctx, cmd.Err(), true, [&](browser::core::Core& core) -> base::Err {
    auto sent = li::LegacyReplyMessage(ctx, &core, store, conversation, text);
    if (!sent) return sent.error();
    return *sent ? nullptr : BrowserExitCodeError(1);
  });
}

}  // namespace

void AddLinkedInMessageCommands(cli::Command& messages) {
  messages.silence_errors = true;
  messages.silence_usage = true;
  if (messages.PersistentFlags().Lookup("state-root") == nullptr) {
    messages.PersistentFlags().String("state-root", "", "", "私信状态目录（可选）");
  }
  messages.Flags().Bool("fetch", "", false, "兼容模式：抓取待回复私信");
  messages.Flags().Bool("reply", "", false, "兼容模式：回复指定会话");
  messages.Flags().String("conversation-id", "", "", "兼容模式：会话 ID");
  messages.Flags().String("text", "", "", "兼容模式：回复文本");
  messages.Flags().Int("limit", "", 10, "兼容模式：抓取上限");
  messages.run = [](cli::Command& cmd, const std::vector<std::string>&) -> base::Err { return RunLegacyMode(cmd); };

  auto& scan = AddSilentCommand(messages, "scan", "扫描未读私信并入队");
  scan.Flags().Int("max-conversations", "", 20, "最多扫描会话数");
  scan.run = [](cli::Command& cmd, const std::vector<std::string>&) -> base::Err {
    return RunMessageScan(QueueCommandGlueOf(cmd), StoreOf(cmd), static_cast<int>(cmd.GetInt("max-conversations")));
  };

  auto& consume = AddSilentCommand(messages, "consume", "消费待处理私信任务");
  consume.Flags().Int("limit", "", 1, "每次消费任务数");
  consume.run = [](cli::Command& cmd, const std::vector<std::string>&) -> base::Err {
    return RunMessageConsume(QueueCommandGlueOf(cmd), StoreOf(cmd), static_cast<int>(cmd.GetInt("limit")));
  };

  auto& act = AddSilentCommand(messages, "act", "执行私信动作");
  AddActFlags(act);
  SetActLongHelp(act, "error.reason 为 reply_text_required");
  act.run = [](cli::Command& cmd, const std::vector<std::string>&) -> base::Err {
    const auto input = ActInputOf<li::MessageActInput>(cmd);
    return RunActCommand<li::MessageActClaims>(
        cmd, StoreOf(cmd), input, li::PrecheckMessageAct, li::ActOnMessage,
        [glue = QueueCommandGlueOf(cmd)](const li::MessageActResult& r) { return ReportMessageAct(glue, r); });
  };
}

}  // namespace vantelo::cmd
