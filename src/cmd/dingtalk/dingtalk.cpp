/*
 * Builds the dingtalk command tree and connects its leaves to replaceable runners. The auth leaves
 * pass their arguments and streams on, while the ensure and sync leaves create a service for each
 * run, call a runner and print a JSON summary only on success. The paths and runners are shared
 * globals read when a command runs, not when it is registered, so a value replaced after
 * registration still takes effect. They are not synchronized and should be set before commands
 * run.
 */
#include "cmd/dingtalk/dingtalk.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <iostream>
#include <iterator>
#include <sstream>

#include "base/json.h"
#include "base/strings.h"
#include "cmd/commands.h"
#include "cmd/write_json.h"
#include "dingtalksync/mirror.h"

namespace vantelo::cmd {

std::string dingtalkSettingsPath;
std::string dingtalkDWSPath;

std::function<std::unique_ptr<dingtalksync::SyncService>(const std::string&)> newDingtalkSyncService =
    [](const std::string& dws_path) -> std::unique_ptr<dingtalksync::SyncService> {
  return dingtalksync::NewSyncService(dws_path);
};

std::function<base::Expected<dingtalksync::EnsureResult>(dingtalksync::SyncService*, const std::string&,
                                                        const std::string&)>
    ensureAITableRunner = [](dingtalksync::SyncService* service, const std::string& path, const std::string& name) {
      return dingtalksync::EnsureAITable(service, path, name);
    };

std::function<base::Err(dingtalksync::CommandRequest, const dingtalksync::CommandRunner&)> authRunner =
    [](dingtalksync::CommandRequest req, const dingtalksync::CommandRunner& runner) {
      return dingtalksync::RunAuthCommand(std::move(req), runner);
    };

syncRunner linkedinCommentsSyncRunner = [](dingtalksync::SyncService* s, const std::string& path,
                                           const std::string& event, std::string_view payload) {
  return dingtalksync::SyncLinkedInComments(s, path, event, payload);
};
syncRunner linkedinMessagesSyncRunner = [](dingtalksync::SyncService* s, const std::string& path,
                                           const std::string& event, std::string_view payload) {
  return dingtalksync::SyncLinkedInMessages(s, path, event, payload);
};

namespace {

// The process's own standard input is read through its descriptor: the stream layer would take
// a read failure (a folder, a closed descriptor) for the end of an empty input.
base::Expected<std::string> readStandardInput() {
  std::string data;
  char buf[65536];
  while (true) {
    const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n < 0) {
      // A read interrupted by a signal has transferred nothing, so it is simply repeated.
      if (errno == EINTR) continue;
      // Data read before the failure is dropped, so a truncated payload is never taken for a
      // complete one.
      return base::ErrnoError("read /dev/stdin", errno);
    }
    if (n == 0) return data;
    data.append(buf, static_cast<size_t>(n));
  }
}

// Gives the whole input without surrounding blanks. Input that is empty or only blanks is an
// error, so a sync never starts without a payload.
base::Expected<std::string> readSyncPayload(std::istream& in) {
  std::string data;
  // Compares addresses: only the real std::cin takes the descriptor route, and a substituted
  // stream is read through its iterators. Input already buffered by std::cin would be missed, so
  // nothing should read from it earlier.
  if (&in == &std::cin) {
    auto read = readStandardInput();
    if (!read.ok()) return base::Wrap("read sync payload", read.error());
    data = std::move(*read);
  } else {
    data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // Only bad() signals a failure here; reaching the end of the stream is the normal way out.
    if (in.bad()) return base::Wrap("read sync payload", base::NewError("input stream failed"));
  }
  std::string trimmed = base::TrimSpaceCopy(data);
  if (trimmed.empty()) return base::NewError("sync payload is required via stdin");
  return trimmed;
}

std::unique_ptr<cli::Command> newAuthLeafCommand(const std::string& action) {
  auto c = std::make_unique<cli::Command>(action, "透传 dws auth " + action);
  // Flags typed after the action belong to dws, so they must arrive in args instead of being
  // parsed, and possibly refused, by this command.
  c->disable_flag_parsing = true;
  c->run = [action](cli::Command& cmd, const std::vector<std::string>& args) -> base::Err {
    dingtalksync::CommandRequest req;
    req.settings_path = dingtalkSettingsPath;
    req.dws_path = dingtalkDWSPath;
    req.action = action;
    req.args = args;
    // Of the four auth actions, only login is marked interactive.
    req.interactive = action == "login";
    // The request borrows the command's streams by address, so it must not be used after the
    // command is gone.
    req.stdin_stream = &cmd.In();
    req.stdout_stream = &cmd.Out();
    req.stderr_stream = &cmd.Err();
    return authRunner(std::move(req), nullptr);
  };
  return c;
}

// Takes a function that returns the runner instead of the runner itself. A runner copied at
// registration would stay fixed even if the global were replaced later.
std::unique_ptr<cli::Command> newSyncLeafCommand(const std::string& target, std::function<syncRunner()> provider) {
  auto c = std::make_unique<cli::Command>(target, "同步 " + target + " 到钉钉 AITable");
  c->Flags().String("event", "", "", "同步触发事件（scan 或 act）");
  c->Flags().MarkRequired("event");
  c->run = [target, provider](cli::Command& cmd, const std::vector<std::string>&) -> base::Err {
    // The payload is read and checked before the service is created, so missing input fails
    // without any service work.
    auto payload = readSyncPayload(cmd.In());
    if (!payload.ok()) return payload.error();
    syncRunner runner = provider();
    // The service is owned here and lives until the command returns; the runner gets only a raw
    // pointer and must not keep it.
    auto service = newDingtalkSyncService(dingtalkDWSPath);
    const std::string event = cmd.GetString("event");
    if (auto e = runner(service.get(), dingtalkSettingsPath, event, *payload)) return e;
    base::Ordered out = base::Ordered::object();
    out["command"] = "sync";
    out["event"] = event;
    out["status"] = "ok";
    out["target"] = target;
    return WriteJSON(cmd.Out(), out);
  };
  return c;
}

}  // namespace

void RegisterDingTalkCommands(cli::Command& parent) {
  auto& group = parent.AddCommand("dingtalk", "钉钉工作台与 AITable 相关命令");

  auto& auth = group.AddCommand("auth", "透传 dws auth 认证命令");
  for (const char* action : {"login", "logout", "reset", "status"}) auth.AddCommand(newAuthLeafCommand(action));

  auto& ensure = group.AddCommand("ensure", "确保钉钉 AITable 资源存在");
  auto& aitable = ensure.AddCommand("aitable", "确保 AI社媒运营 多维表存在");
  aitable.Flags().String("name", "", dingtalksync::kDefaultBaseName, "目标 AITable 名称");
  aitable.run = [](cli::Command& cmd, const std::vector<std::string>&) -> base::Err {
    auto service = newDingtalkSyncService(dingtalkDWSPath);
    auto result = ensureAITableRunner(service.get(), dingtalkSettingsPath, cmd.GetString("name"));
    // On failure nothing is written to the output, so a printed summary means that the runner
    // succeeded.
    if (!result.ok()) return result.error();
    base::Ordered out = base::Ordered::object();
    out["added_fields"] = result->added_fields;
    out["base_id"] = result->base_id;
    out["command"] = "ensure";
    out["created_base"] = result->created_base;
    out["created_tables"] = result->created_tables;
    out["schema_mismatches"] = result->schema_mismatches;
    out["target"] = "aitable";
    return WriteJSON(cmd.Out(), out);
  };

  auto& sync = group.AddCommand("sync", "将本地 LinkedIn 状态镜像同步到钉钉 AITable");
  // The lambda reads the global on each call, which lets a replacement made after registration
  // reach this leaf.
  sync.AddCommand(newSyncLeafCommand("linkedin-comments", [] { return linkedinCommentsSyncRunner; }));
  sync.AddCommand(newSyncLeafCommand("linkedin-messages", [] { return linkedinMessagesSyncRunner; }));
}

}  // namespace vantelo::cmd
