// The `browser` group and its session commands: start, close and stop of the managed session.
#include <nlohmann/json.hpp>

#include "base/json.h"
#include "browser/session/session.h"
#include "cmd/browser/errors.h"
#include "cmd/browser/runtime.h"
#include "cmd/commands.h"

namespace vantelo::cmd {

namespace {

namespace bs = browser::session;

// Shared by close and stop, which both treat a session that is not open as success and explain it
// with this text.
constexpr const char* kNotRunningMessage = "managed browser session is not running";

// Words are quoted as JSON strings, so a quote mark or line break inside one is escaped and the
// message stays on one line.
std::string Quote(const std::string& s) { return base::QuoteJsonString(s, false); }

base::Err PrintResult(cli::Command& cmd, const base::Json& result) {
  cmd.Out() << base::EncodeJson(result, base::JsonForm::kStdout);
  // Output may sit in a buffer until this point. Flushing before the check turns a late write
  // failure, such as a closed pipe, into an error instead of a false success.
  cmd.Out().flush();
  if (!cmd.Out()) return reportBrowserCommandError(cmd, base::NewError("write result: output stream failed"));
  return nullptr;
}

// The session commands take no arguments. The parser's own refusal would be silent (these commands
// silence its errors), so they check for themselves and say what was wrong.
base::Err RefuseArgs(cli::Command& cmd, const std::vector<std::string>& args) {
  // Call this only with a nonempty list: the first word is read directly and is the only one named
  // in the message.
  return reportBrowserCommandError(
      cmd, base::NewError("unknown command " + Quote(args[0]) + " for " + Quote(cmd.CommandPath())));
}

base::Err RunStart(cli::Command& cmd, const std::vector<std::string>& args) {
  if (!args.empty()) return RefuseArgs(cmd, args);
  const auto ctx = base::Context::Background();
  auto rt = browserRuntimeLoader(cmd.Err());
  if (!rt) return reportBrowserCommandError(cmd, rt.error());
  auto lock = lockBrowserSession(*rt, cmd.Err());
  if (!lock) return reportBrowserCommandError(cmd, lock.error());
  // The lock is already held here, and stays held through the probe until the result is printed.
  auto session = rt->manager->Start(ctx, rt->settings);
  if (!session) return reportBrowserCommandError(cmd, session.error());
  // Readiness is reported, not required: a session that starts but is not yet open still prints
  // success as true, with ready as false. Only a probe that itself fails makes the command fail.
  auto ready = managedBrowserSessionReady(ctx, *rt->runner);
  if (!ready) return reportBrowserCommandError(cmd, ready.error());
  // The session stays open and the browser running after the program ends.
  return PrintResult(cmd, base::Json{{"command", "start"},
                                     {"success", true},
                                     {"provider", (*session)->Provider()},
                                     {"session", bs::kSessionName},
                                     {"ready", *ready}});
}

// Ends the tool's session and leaves the browser itself running; RunStop is the command that also
// ends the browser.
base::Err RunClose(cli::Command& cmd, const std::vector<std::string>& args) {
  if (!args.empty()) return RefuseArgs(cmd, args);
  const auto ctx = base::Context::Background();
  auto rt = loadBrowserRuntime(cmd.Err());
  if (!rt) return reportBrowserCommandError(cmd, rt.error());
  auto lock = lockBrowserSession(*rt, cmd.Err());
  if (!lock) return reportBrowserCommandError(cmd, lock.error());
  auto ready = managedBrowserSessionReady(ctx, *rt->runner);
  // A probe that fails for another reason than "not open" (the browser went away under the
  // session) does not stop the close: the tool session is closed all the same.
  if (ready && !*ready) {
    return PrintResult(cmd, base::Json{{"command", "close"},
                                       {"success", true},
                                       {"closed", false},
                                       {"message", kNotRunningMessage},
                                       {"session", bs::kSessionName}});
  }
  // Reached when the probe said the session is open and also when the probe failed, so closing can
  // clear up a session whose browser has gone.
  if (auto err = rt->manager->CloseManagedSession(ctx)) return reportBrowserCommandError(cmd, err);
  return PrintResult(
      cmd, base::Json{{"command", "close"}, {"success", true}, {"closed", true}, {"session", bs::kSessionName}});
}

base::Err RunStop(cli::Command& cmd, const std::vector<std::string>& args) {
  if (!args.empty()) return RefuseArgs(cmd, args);
  const auto ctx = base::Context::Background();
  auto rt = loadBrowserRuntime(cmd.Err());
  if (!rt) return reportBrowserCommandError(cmd, rt.error());
  auto lock = lockBrowserSession(*rt, cmd.Err());
  if (!lock) return reportBrowserCommandError(cmd, lock.error());
  // Resolved before the probe because the provider decides what a failed probe means.
  const std::string provider = settings::ResolveProvider(rt->settings);
  auto ready = managedBrowserSessionReady(ctx, *rt->runner);
  // With local Chrome a failed probe ends the command. With AdsPower it does not, because the
  // provider can be told to stop the browser without an open session.
  if (!ready && provider == bs::kProviderLocalChrome) return reportBrowserCommandError(cmd, ready.error());
  if (ready && *ready) {
    // Stop belongs to the session object, and Start is how this code obtains one, so it is called
    // even though the probe has just found the session open.
    auto session = rt->manager->Start(ctx, rt->settings);
    if (!session) return reportBrowserCommandError(cmd, session.error());
    if (auto err = (*session)->Stop(ctx)) return reportBrowserCommandError(cmd, err);
    return PrintResult(cmd, base::Json{{"command", "stop"},
                                       {"success", true},
                                       {"stopped", true},
                                       {"provider", (*session)->Provider()},
                                       {"session", bs::kSessionName}});
  }
  // No session is known to be open here, yet the AdsPower browser may still be running, so the
  // provider is asked directly.
  if (provider == bs::kProviderAdsPower) {
    if (auto err = rt->manager->StopProvider(ctx, rt->settings)) return reportBrowserCommandError(cmd, err);
    return PrintResult(cmd, base::Json{{"command", "stop"},
                                       {"success", true},
                                       {"stopped", true},
                                       {"provider", bs::kProviderAdsPower},
                                       {"session", bs::kSessionName}});
  }
  // With the probe answering "not open", local Chrome ends here with stopped as false, whereas
  // AdsPower has already returned with stopped as true. Finding nothing to stop is still a
  // success.
  return PrintResult(cmd, base::Json{{"command", "stop"},
                                     {"success", true},
                                     {"stopped", false},
                                     {"message", kNotRunningMessage},
                                     {"session", bs::kSessionName}});
}

// Gives the session commands the same settings, so a new one gets the silent-parser behaviour that
// their handlers count on.
cli::Command& AddSessionCommand(cli::Command& browser, const char* use, const char* short_help, const char* long_help,
                                cli::RunFunc run) {
  auto& cmd = browser.AddCommand(use, short_help);
  cmd.long_help = long_help;
  cmd.group_id = "session";
  // A stricter rule here would let the parser refuse extra words before RefuseArgs could report
  // them.
  cmd.args = cli::ArbitraryArgs();
  cmd.silence_errors = true;
  cmd.silence_usage = true;
  cmd.run = std::move(run);
  return cmd;
}

}  // namespace

void RegisterBrowserCommands(cli::Command& root) {
  auto& browser = root.AddCommand("browser", "浏览器自动化命令");
  browser.silence_usage = true;
  // Lets an unknown word reach the group's handler, which names it in an error.
  browser.args = cli::ArbitraryArgs();
  browser.run = [](cli::Command& cmd, const std::vector<std::string>& args) -> base::Err {
    if (args.empty()) {
      cmd.Out() << cmd.HelpString();
      return nullptr;
    }
    // Returned as a plain error because the group, unlike its session commands, does not silence
    // the parser's error line.
    return base::NewError("unknown command " + Quote(args[0]) + " for " + Quote(cmd.CommandPath()));
  };
  // These ids are what the subcommands put in group_id; a new id used there needs a matching entry
  // here.
  browser.AddGroup("session", "Session Commands:");
  browser.AddGroup("navigation", "Navigation Commands:");
  browser.AddGroup("interaction", "Interaction Commands:");
  browser.AddGroup("tabs", "Tab Commands:");
  browser.AddGroup("diagnostics", "Diagnostics Commands:");
  AddSessionCommand(browser, "start", "Start and attach a managed browser session",
                    "Start and attach a managed browser session using the configured provider (local Chrome or "
                    "AdsPower).",
                    RunStart);
  AddSessionCommand(browser, "close", "Close the managed browser session",
                    "Close only the managed browser session without stopping the underlying browser instance.",
                    RunClose);
  AddSessionCommand(browser, "stop", "Stop the underlying browser instance",
                    "Stop the underlying browser instance in a provider-aware way after closing the managed session.",
                    RunStop);
  AddBrowserAtomicCommands(browser);
  AddBrowserLinkedInCommands(browser);
  AddBrowserFacebookCommands(browser);
}

}  // namespace vantelo::cmd
