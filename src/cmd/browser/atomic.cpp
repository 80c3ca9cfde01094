// The passthrough browser commands: one primitive action of the Playwright tool each, run in the
// managed session with the user's words handed over unchanged.
#include <string>
#include <vector>

#include "browser/session/session.h"
#include "cmd/browser/errors.h"
#include "cmd/browser/runtime.h"

namespace vantelo::cmd {

namespace {

namespace bc = browser::core;

// One row of the command table. The rows are filled by position, so reordering these fields
// changes their meaning; trailing fields a row leaves out take the defaults given here.
struct browserAtomicCommandSpec {
  // The action word handed to the tool, while the first word of Use is what the user types. The
  // two agree in each row of the table.
  const char* Name;
  const char* Use;
  const char* Short;
  const char* Long;
  const char* GroupID;
  int MinArgs = 0;
  // The readiness probe runs only when this is true and SkipReadyCheck is false. The session lock
  // is taken in either case.
  bool RequiresSession = true;
  bool SkipReadyCheck = false;
  // When set, it replaces the passthrough completely: the lock, the probe and the output handling
  // are then its own business. The help and argument-count checks still come first.
  cli::RunFunc CustomRun;
  bool DisableFlagParse = true;
};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
// The table is built on the first call and shared afterwards. Group ids must match those that
// RegisterBrowserCommands adds. The two dialog rows end in "true, true": they need a session but
// skip the probe, so a missing session shows up through the tool run itself.
const std::vector<browserAtomicCommandSpec>& browserAtomicSpecs() {
  static const std::vector<browserAtomicCommandSpec> specs = {
      {"goto", "goto <url>", "Navigate to a url", "Navigate the current managed browser session to a url.",
       "navigation", 1},
      {"snapshot", "snapshot [target] [options]", "Capture page snapshot",
       "Capture a page snapshot from the current managed browser session.", "diagnostics", 0},
      {"eval", "eval <expression> [target]", "Evaluate javascript expression on page or element",
       "Evaluate a javascript expression on the current page or a target element.", "diagnostics", 1},
      {"console", "console [min-level]", "Get recent console messages",
       "Get recent console messages from the current managed browser session.", "diagnostics", 0},
      {"requests", "requests", "Get recent network requests",
       "Get recent network requests from the current managed browser session.", "diagnostics", 0},
      {"run-code", "run-code <code> [options]", "Run playwright code snippet",
       "Run a Playwright code snippet against the current managed browser session.", "diagnostics", 1},
      {"screenshot", "screenshot [target] [options]", "Take page or element screenshot",
       "Take a screenshot of the current page or a specific element.", "diagnostics", 0},
      {"highlight", "highlight <target> [options]", "Highlight an element",
       "Highlight an element in the current managed browser session.", "diagnostics", 1},
      {"click", "click <target> [button]", "Perform click on a web page",
       "Perform a click on the current page using a target ref or selector.", "interaction", 1},
      {"drag", "drag <start-target> <end-target>", "Perform drag and drop between elements",
       "Perform drag and drop between two elements in the current managed browser session.", "interaction", 2},
      {"hover", "hover <target>", "Hover over element on page",
       "Hover over an element on the current page using a target ref or selector.", "interaction", 1},
      {"fill", "fill <target> <text> [options]", "Fill text into editable element",
       "Fill text into an editable element in the current managed browser session.", "interaction", 2},
      {"select", "select <target> <value>", "Select an option in a dropdown",
       "Select an option in a dropdown on the current managed browser session.", "interaction", 2},
      {"check", "check <target>", "Check a checkbox or radio button",
       "Check a checkbox or radio button in the current managed browser session.", "interaction", 1},
      {"uncheck", "uncheck <target>", "Uncheck a checkbox", "Uncheck a checkbox in the current managed browser session.",
       "interaction", 1},
      {"type", "type <text>", "Type text into editable element", "Type text into the currently focused editable element.",
       "interaction", 1},
      {"press", "press <key>", "Press a key on the keyboard",
       "Press a key on the keyboard in the current managed browser session.", "interaction", 1},
      {"go-back", "go-back", "Go back to the previous page",
       "Go back to the previous page in the current managed browser session.", "navigation", 0},
      {"go-forward", "go-forward", "Go forward to the next page",
       "Go forward to the next page in the current managed browser session.", "navigation", 0},
      {"upload", "upload <file>", "Upload one or multiple files", "Upload one or multiple files to the active file chooser.",
       "interaction", 1},
      {"tab-list", "tab-list", "List all tabs", "List all tabs in the current managed browser session.", "tabs", 0},
      {"tab-new", "tab-new [url]", "Create a new tab",
       "Create a new tab in the current managed browser session, optionally navigating to a url.", "tabs", 0},
      {"tab-select", "tab-select <index>", "Select a browser tab",
       "Select a browser tab in the current managed browser session.", "tabs", 1},
      {"tab-close", "tab-close [index]", "Close a browser tab", "Close a browser tab in the current managed browser session.",
       "tabs", 0},
      {"reload", "reload", "Reload the current page", "Reload the current page in the managed browser session.",
       "navigation", 0},
      {"dialog-accept", "dialog-accept [prompt]", "Accept a dialog",
       "Accept a browser dialog in the current managed browser session.", "interaction", 0, true, true},
      {"dialog-dismiss", "dialog-dismiss", "Dismiss a dialog",
       "Dismiss a browser dialog in the current managed browser session.", "interaction", 0, true, true},
  };
  return specs;
}
#pragma GCC diagnostic pop

// Flag parsing is off for these commands, so a help flag arrives as an ordinary word. It counts
// only when it stands alone: "click --help" prints our help, while "click e1 --help" is passed to
// the tool.
bool isBrowserAtomicHelpRequest(const std::vector<std::string>& args) {
  return args.size() == 1 && (args[0] == "--help" || args[0] == "-h");
}

// Failures before the tool runs are reported through reportBrowserCommandError; once it has run,
// its own output comes first and decides whether an extra message is needed.
base::Err runBrowserAtomicPassthrough(cli::Command& cmd, const std::string& action,
                                      const std::vector<std::string>& args, bool requires_session,
                                      bool skip_ready_check) {
  const auto ctx = base::Context::Background();
  auto rt = browserRuntimeLoader(cmd.Err());
  if (!rt) return reportBrowserCommandError(cmd, rt.error());
  // Held through the probe and the action: no other command closes the session meanwhile.
  auto lock = lockBrowserSession(*rt, cmd.Err());
  if (!lock) return reportBrowserCommandError(cmd, lock.error());
  // Without the probe the command goes straight to the tool, which then has to answer for a
  // session that is not open.
  if (requires_session && !skip_ready_check) {
    auto ready = managedBrowserSessionReady(ctx, *rt->runner);
    if (!ready) return reportBrowserCommandError(cmd, ready.error());
    // A failed probe and a probe that answers "not open" are different outcomes: the first reports
    // its own error, the second this hint on what to do.
    if (!*ready) return reportBrowserCommandError(cmd, base::NewError(kSessionNotRunningHint));
  }
  // The prefix selects the managed session by name. The user's words follow the action as separate
  // arguments, so a word with spaces stays one argument.
  auto [result, err] = rt->runner->Run(
      ctx, bc::Command{{std::string("-s=") + browser::session::kSessionName}, action, args, {}, ""});
  // Written before the error is looked at, so a failing run still shows what it printed.
  writeBrowserCommandOutput(cmd.Out(), cmd.Err(), result, cmd.OutIsTerminal());
  if (!err) return nullptr;
  auto blank = [](const std::string& s) { return s.find_first_not_of(" \t\r\n\v\f") == std::string::npos; };
  // What the tool printed is the report; our own line only when it printed nothing.
  if (blank(result.Stdout) && blank(result.Stderr)) return reportBrowserCommandError(cmd, err);
  // The error has empty text and only sets the exit status. For example, a failed run with a
  // message on its error stream ends with status 1 and no second line from us.
  return BrowserExitCodeError(1);
}

void newBrowserAtomicCommand(cli::Command& browser, const browserAtomicCommandSpec& spec) {
  auto& cmd = browser.AddCommand(spec.Use, spec.Short);
  cmd.long_help = spec.Long;
  cmd.group_id = spec.GroupID;
  // The handler prints its own failures, so the parser must add neither an error line nor usage
  // text.
  cmd.silence_errors = true;
  cmd.silence_usage = true;
  // The parser accepts any number of words; the count is checked in the handler, where a refusal
  // can still be printed.
  cmd.args = cli::ArbitraryArgs();
  cmd.disable_flag_parsing = spec.DisableFlagParse;
  // The handler runs after this function has returned, so it keeps its own copy of the row instead
  // of a reference to the parameter.
  const browserAtomicCommandSpec row = spec;
  cmd.run = [row](cli::Command& c, const std::vector<std::string>& args) -> base::Err {
    // This must precede the count check: "drag --help" is one word where two are required and
    // would otherwise be refused instead of showing help.
    if (isBrowserAtomicHelpRequest(args)) {
      c.Out() << c.HelpString();
      return nullptr;
    }
    // Words are counted raw, so options count too. With a minimum of 2, "drag e1" gives 1 and is
    // refused, while "drag e1 e2" gives 2 and runs.
    if (row.MinArgs > 0 && static_cast<int>(args.size()) < row.MinArgs) {
      // Silenced by the parser, so said here.
      return reportBrowserCommandError(c, base::NewError(std::string(row.Name) + " requires at least " +
                                                         std::to_string(row.MinArgs) + " argument(s)"));
    }
    if (row.CustomRun) return row.CustomRun(c, args);
    return runBrowserAtomicPassthrough(c, row.Name, args, row.RequiresSession, row.SkipReadyCheck);
  };
}

}  // namespace

// Adding a primitive action takes only a new table row, unless it needs a CustomRun.
void AddBrowserAtomicCommands(cli::Command& browser) {
  for (const auto& spec : browserAtomicSpecs()) newBrowserAtomicCommand(browser, spec);
}

}  // namespace vantelo::cmd
