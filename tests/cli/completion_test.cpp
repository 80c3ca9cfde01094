/*
 * Checks command-line completion from three sides: the raw answers of the request command, the
 * text of the generated scripts, and those scripts run in real shells. The first two run in
 * process through Exec, which executes a fresh NewSynthTree and captures its streams. For the
 * third, a wrapper named synth starts this same binary with VANTELO_CLI_COMPLETION_CHILD set, and
 * a namespace-scope initializer answers from the same tree and exits before main. A change to
 * NewSynthTree therefore shifts the expected lists of the protocol tests and of the shell tests
 * alike.
 */
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/process.h"
#include "cli/cli.h"
#include "support/blackbox.h"
#include "support/wait_until.h"

namespace vantelo::cli {
namespace {

using ::testing::HasSubstr;

// The tree the completion tests complete against; the same tree answers the shell when this test
// binary is started as the stand-in program "synth" (see RunAsChild below).
std::unique_ptr<Command> NewSynthTree() {
  auto root = std::make_unique<Command>("synth", "Completion test tree");
  // A null base::Err means success. config and browser get no run function and serve as groups for
  // their subcommands.
  auto noop = [](Command&, const std::vector<std::string>&) -> base::Err { return nullptr; };
  // Persistent flags reach the commands below, so --debug turns up among the candidates for say
  // and for config set.
  root->PersistentFlags().Bool("debug", "", false, "debug output");
  auto& config = root->AddCommand("config", "Manage settings");
  // In "config -f x.json s" the word x.json belongs to -f, so s must still be completed as a
  // subcommand and give set and show.
  config.PersistentFlags().String("file", "f", "", "settings file");
  config.AddCommand("show", "Show the settings").run = noop;
  auto& set = config.AddCommand("set", "Set a value");
  set.Flags().String("scope", "", "", "scope");
  set.Flags().String("owner", "", "", "owner");
  // Until --scope is given it is the one flag offered for config set; --owner shows up once
  // "--scope s" is on the line.
  set.Flags().MarkRequired("scope");
  set.run = noop;
  auto& say = root->AddCommand("say", "Say something");
  say.Flags().String("text", "t", "", "text to say");
  say.Flags().Bool("dry", "d", false, "dry run");
  // A slice flag may be repeated, so --tags stays among the candidates after "--tags a", while
  // --dry drops out once used.
  say.Flags().StringSlice("tags", "T", {}, "tags");
  say.Flags().String("hidden-flag", "", "", "hidden");
  say.Flags().MarkHidden("hidden-flag");
  say.run = noop;
  auto& browser = root->AddCommand("browser", "Drive the browser");
  auto& open = browser.AddCommand("open", "Open a page");
  open.disable_flag_parsing = true;
  open.run = noop;
  auto& secret = root->AddCommand("secret", "Hidden");
  // Keeps secret out of the root's candidates, which the first protocol case lists in full.
  secret.hidden = true;
  secret.run = noop;
  AddGeneratedCommands(*root);
  return root;
}

// When started by the shell tests as "synth", this binary answers with the tree above and exits
// before any test runs.
[[maybe_unused]] const bool kRanAsChild = [] {
  // In an ordinary test run the variable is unset and the initializer ends here. When it is set,
  // the lambda leaves through std::_Exit, so main is not reached. <iostream> is included above,
  // which makes std::cout and std::cerr usable this early.
  if (!std::getenv("VANTELO_CLI_COMPLETION_CHILD")) return false;
  // argc and argv are not at hand before main, so the arguments come from /proc, where each one is
  // followed by a NUL byte.
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> argv;
  std::string cur;
  for (char c : all) {
    // Pushing on the NUL even when cur is empty keeps empty arguments: "prog\0__complete\0\0"
    // gives prog, __complete and an empty word. That empty word stands for a cursor after a space,
    // and losing it would ask for a different completion.
    if (c == '\0') {
      argv.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  auto root = NewSynthTree();
  // Drops the program name. The check for an empty argv keeps begin() + 1 from passing end() when
  // /proc gave nothing.
  std::vector<std::string> args(argv.begin() + (argv.empty() ? 0 : 1), argv.end());
  auto err = Execute(*root, args);
  // std::_Exit does not flush C++ streams, so output still buffered here would be lost to the
  // calling shell.
  std::cout.flush();
  std::cerr.flush();
  std::_Exit(base::ExitCodeForError(err));
  return true;
}();

struct RunResult {
  base::Err err;
  std::string out, err_text;
};

// Builds a new tree for each call, so flags parsed in one run cannot carry over into the next.
RunResult Exec(const std::vector<std::string>& args) {
  auto root = NewSynthTree();
  std::ostringstream out, err;
  root->SetIO({&out, &err, nullptr});
  RunResult r;
  r.err = Execute(*root, args);
  r.out = out.str();
  r.err_text = err.str();
  return r;
}

// The last argument is the word being completed, possibly empty; the ones before it are finished
// words. The answer has one candidate per line, with a tab and a description under __complete and
// bare under __completeNoDesc, then a colon and the directive number. With :4 the shell adds no
// file names, with :0 it may.
TEST(CliCompletion, RequestCommandAnswersInTheShellProtocol) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  // A required flag is offered even for an empty word: config set "" gives --scope with :0, while
  // config set -- gives it with :4. Where a flag has a shorthand, that follows its long form, and
  // a word of "--" leaves the shorthands out.
  const std::vector<Case> cases = {
      {{"__complete", ""},
       "browser\tDrive the browser\ncompletion\tGenerate the autocompletion script for the specified shell\n"
       "config\tManage settings\nhelp\tHelp about any command\nsay\tSay something\n:4\n"},
      {{"__completeNoDesc", "co"}, "completion\nconfig\n:4\n"},
      {{"__complete", "config", "s"}, "set\tSet a value\nshow\tShow the settings\n:4\n"},
      {{"__completeNoDesc", "config", "-f", "x.json", "s"}, "set\nshow\n:4\n"},
      {{"__completeNoDesc", "config", "--file=x.json", "s"}, "set\nshow\n:4\n"},
      {{"__complete", "say", "--t"}, "--tags\ttags\n--text\ttext to say\n:4\n"},
      {{"__completeNoDesc", "say", "-"}, "--debug\n--dry\n-d\n--help\n-h\n--tags\n-T\n--text\n-t\n:4\n"},
      // Flags already given are not offered again, except repeatable ones.
      {{"__completeNoDesc", "say", "--dry", "--tags", "a", "--"}, "--debug\n--help\n--tags\n--text\n:4\n"},
      // Values of flags: left to the shell's file names.
      {{"__complete", "say", "--text", ""}, ":0\n"},
      {{"__complete", "say", "-t", "ab"}, ":0\n"},
      {{"__complete", "say", "--text="}, ":0\n"},
      {{"__complete", "say", "--dry", ""}, ":0\n"},
      // Required flags are offered first.
      {{"__completeNoDesc", "config", "set", ""}, "--scope\n:0\n"},
      {{"__completeNoDesc", "config", "set", "--"}, "--scope\n:4\n"},
      {{"__completeNoDesc", "config", "set", "--scope", "s", "--"}, "--debug\n--file\n--help\n--owner\n:4\n"},
      // After "--" no flag is completed.
      {{"__completeNoDesc", "say", "--", "-"}, ":0\n"},
      {{"__completeNoDesc", "help", "co"}, "completion\nconfig\n:4\n"},
      {{"__completeNoDesc", "help", "config", ""}, "set\nshow\n:4\n"},
      {{"__completeNoDesc", "completion", ""}, "bash\nfish\npowershell\nzsh\n:4\n"},
      {{"__completeNoDesc", "bogus", ""}, ":0\n"},
  };
  for (const auto& c : cases) {
    std::string trace;
    // The brackets make empty arguments visible in a failure message, as in [__complete][].
    for (auto& a : c.args) trace += "[" + a + "]";
    SCOPED_TRACE(trace);
    RunResult r = Exec(c.args);
    EXPECT_EQ(r.err, nullptr) << r.err_text;
    EXPECT_EQ(r.out, c.out);
  }
  // The directive's readable name goes to the error stream, apart from the protocol lines a script
  // has to parse.
  RunResult r = Exec({"__complete", "co"});
  EXPECT_EQ(r.err_text, "Completion ended with directive: ShellCompDirectiveNoFileComp\n");
}

TEST(CliCompletion, RequestAndShellCommandsRunTheRootHook) {
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"__complete", ""}, {"completion", "bash"}, {"completion", "zsh"}}) {
    // Built by hand rather than through Exec, because the hook has to be set between building the
    // tree and executing it.
    auto root = NewSynthTree();
    std::ostringstream out, err;
    root->SetIO({&out, &err, nullptr});
    root->persistent_pre_run = [](Command&, const std::vector<std::string>&) -> base::Err {
      return base::NewError("missing setting");
    };
    auto e = Execute(*root, args);
    ASSERT_NE(e, nullptr);
    // The hook fails before anything is printed, so a shell that sources this output gets no
    // partial script.
    EXPECT_EQ(out.str(), "");
    EXPECT_THAT(err.str(), ::testing::StartsWith("Error: missing setting\n"));
  }
  // The completion group itself only prints its help.
  auto root = NewSynthTree();
  std::ostringstream out, err;
  root->SetIO({&out, &err, nullptr});
  bool hook_ran = false;
  root->persistent_pre_run = [&](Command&, const std::vector<std::string>&) -> base::Err {
    hook_ran = true;
    return nullptr;
  };
  ASSERT_EQ(Execute(*root, {"completion"}), nullptr);
  EXPECT_FALSE(hook_ran);
  EXPECT_THAT(out.str(), HasSubstr("Available Commands:\n  bash        Generate the autocompletion script for bash\n"));
}

// Compares text alone and needs no shell installed. It is the one check here of the powershell
// script, and it still covers zsh and fish where their shell tests are skipped.
TEST(CliCompletion, ScriptsCallTheRequestCommand) {
  struct Case {
    std::string shell;
    std::vector<std::string> needles;
  };
  const std::vector<Case> cases = {
      {"bash", {"__completeNoDesc", "complete -o default -F __synth_complete synth"}},
      {"zsh", {"#compdef synth", "__complete \"${(@)args}\"", "_describe"}},
      {"fish", {"$prog __complete $tokens \"$current\"", "complete -c synth -f -a '(__synth_complete)'"}},
      {"powershell", {"Register-ArgumentCompleter -CommandName 'synth'", "& $Program __complete @Words"}},
  };
  for (const auto& c : cases) {
    RunResult r = Exec({"completion", c.shell});
    ASSERT_EQ(r.err, nullptr);
    for (auto& n : c.needles) EXPECT_THAT(r.out, HasSubstr(n)) << c.shell;
  }
  EXPECT_THAT(Exec({"completion", "zsh", "--no-descriptions"}).out, HasSubstr("__completeNoDesc \"${(@)args}\""));
  RunResult help = Exec({"completion", "bash", "--help"});
  // The needle runs from the usage line straight into Flags, so a suffix after "synth completion
  // bash" would break the match.
  EXPECT_THAT(help.out, HasSubstr("Usage:\n  synth completion bash\n\nFlags:\n"));
  EXPECT_THAT(help.out, HasSubstr("source <(synth completion bash)"));
}

// Runs the generated scripts in real shells, with this binary standing in as "synth" on PATH.
class ShellCompletion : public ::testing::Test {
 protected:
  // The temporary folder serves as working directory, HOME and first PATH entry. The link is
  // resolved here because inside the wrapper /proc/self/exe would name the shell, not this binary.
  void SetUp() override {
    dir_ = vantelo::testing::MakeTempDir("vantelo-cli-shell-");
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string wrapper = dir_ + "/synth";
    {
      // The inner block closes the file before a shell runs it; an executable still open for
      // writing cannot be started on Linux. The variable is set for the exec'd binary alone, and
      // "$@" passes empty words on intact.
      std::ofstream f(wrapper);
      f << "#!/bin/sh\nVANTELO_CLI_COMPLETION_CHILD=1 exec '" << self << "' \"$@\"\n";
    }
    std::filesystem::permissions(wrapper, std::filesystem::perms::owner_all);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Writes the script the program prints for this shell; gives its path.
  std::string Script(const std::string& shell) {
    // EXPECT rather than ASSERT, since ASSERT needs a function returning void. The unnamed stream
    // below closes at the end of its statement, so the file is complete when the path is returned.
    RunResult r = Exec({"completion", shell});
    EXPECT_EQ(r.err, nullptr);
    std::string path = dir_ + "/synth." + shell;
    std::ofstream(path) << r.out;
    return path;
  }

  // Non-empty output lines of the shell run with these arguments.
  std::vector<std::string> Shell(const std::string& program, const std::vector<std::string>& args) {
    base::ProcessRequest req;
    req.program = program;
    req.args = args;
    req.dir = dir_;
    const char* path = std::getenv("PATH");
    // The temporary folder comes first, so the name synth in a script finds the wrapper, and HOME
    // points away from the user's own shell settings.
    req.env = {"PATH=" + dir_ + ":" + (path ? path : "/usr/bin:/bin"), "HOME=" + dir_};
    // A shell that starts slowly on a busy machine still finishes; only a hang is cut off.
    req.timeout = vantelo::testing::kHangLimit;
    auto res = base::RunProcess(req);
    EXPECT_EQ(res.exit_code, 0) << res.err;
    std::vector<std::string> out;
    std::istringstream in(res.out);
    for (std::string l; std::getline(in, l);) {
      // With no candidates, bash's printf still prints one bare newline; skipping empty lines
      // turns that into an empty list.
      if (!l.empty()) out.push_back(l);
    }
    return out;
  }

  // bash: COMPREPLY for these COMP_WORDS, the cursor at the end of `line`.
  std::vector<std::string> Bash(const std::string& line, const std::vector<std::string>& words) {
    // After -c and the body, "bash" becomes $0, the script $1 and the line $2; shift 2 leaves the
    // words. COMP_CWORD is the last index, so synth and co give 1. Exit code 9 makes a script that
    // cannot be sourced fail the check in Shell.
    std::vector<std::string> args = {
        "--norc", "--noprofile", "-c",
        "source \"$1\" || exit 9; COMP_LINE=\"$2\"; COMP_POINT=${#COMP_LINE}; shift 2; COMP_WORDS=(\"$@\"); "
        "COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); __synth_complete; printf '%s\\n' \"${COMPREPLY[@]}\"",
        "bash", bash_script_, line};
    args.insert(args.end(), words.begin(), words.end());
    return Shell("bash", args);
  }

  // bash_script_ is filled by the test, not by SetUp, and must be set before Bash is called.
  std::string dir_, bash_script_;
};

TEST_F(ShellCompletion, BashCompletesCommandsAndFlags) {
  bash_script_ = Script("bash");
  using V = std::vector<std::string>;
  EXPECT_EQ(Bash("synth ", {"synth", ""}), (V{"browser", "completion", "config", "help", "say"}));
  EXPECT_EQ(Bash("synth co", {"synth", "co"}), (V{"completion", "config"}));
  EXPECT_EQ(Bash("synth config sh", {"synth", "config", "sh"}), (V{"show"}));
  EXPECT_EQ(Bash("synth say --te", {"synth", "say", "--te"}), (V{"--text"}));
  EXPECT_EQ(Bash("synth say -", {"synth", "say", "-"}),
            (V{"--debug", "--dry", "-d", "--help", "-h", "--tags", "-T", "--text", "-t"}));
  // bash splits "--file=a.json" into three words; the script joins them again.
  EXPECT_EQ(Bash("synth config --file=a.json s", {"synth", "config", "--file", "=", "a.json", "s"}),
            (V{"set", "show"}));
  // bash leaves quotes in COMP_WORDS, so the script has to remove them before it asks for
  // candidates.
  EXPECT_EQ(Bash("synth 'config' s", {"synth", "'config'", "s"}), (V{"set", "show"}));
  EXPECT_EQ(Bash("synth bogus ", {"synth", "bogus", ""}), V{});
  // A flag value has no candidates, so COMPREPLY stays empty; the script's "-o default" then lets
  // bash offer file names.
  EXPECT_EQ(Bash("synth say --text=", {"synth", "say", "--text", "="}), V{});
}

TEST_F(ShellCompletion, ZshOffersDescribedCandidates) {
  if (base::LookPath("zsh").empty()) GTEST_SKIP() << "zsh is not installed";
  std::string script = Script("zsh");
  // zsh's completion system is replaced by stand-ins that print what they are given.
  const std::string body =
      "compdef(){}; _describe(){ local a=$2; [[ $1 == -V ]] && a=$3; print -rl -- \"${(@P)a}\"; }; "
      "_files(){ print -r -- FILES; }; source \"$1\"; shift; words=(\"$@\"); CURRENT=$#; _synth";
  using V = std::vector<std::string>;
  // -f skips the startup files. zsh arrays count from 1, so CURRENT=$# marks the last word: 2 for
  // synth and co.
  EXPECT_EQ(Shell("zsh", {"-f", "-c", body, "zsh", script, "synth", "co"}),
            (V{"completion:Generate the autocompletion script for the specified shell", "config:Manage settings"}));
  EXPECT_EQ(Shell("zsh", {"-f", "-c", body, "zsh", script, "synth", "say", "--t"}),
            (V{"--tags:tags", "--text:text to say"}));
  EXPECT_EQ(Shell("zsh", {"-f", "-c", body, "zsh", script, "synth", "say", "--text", ""}), V{"FILES"});
}

TEST_F(ShellCompletion, FishOffersDescribedCandidates) {
  if (base::LookPath("fish").empty()) GTEST_SKIP() << "fish is not installed";
  std::string script = Script("fish");
  using V = std::vector<std::string>;
  // complete -C makes fish print its candidates for the line, so here the shell's own completion
  // engine runs the script. -N skips the user's configuration.
  auto complete = [&](const std::string& line) {
    return Shell("fish", {"-N", "-c", "source $argv[1]; complete -C $argv[2]", script, line});
  };
  EXPECT_EQ(complete("synth co"),
            (V{"completion\tGenerate the autocompletion script for the specified shell", "config\tManage settings"}));
  EXPECT_EQ(complete("synth config -f x s"), (V{"set\tSet a value", "show\tShow the settings"}));
  EXPECT_EQ(complete("synth say --t"), (V{"--tags\ttags", "--text\ttext to say"}));
}

}  // namespace
}  // namespace vantelo::cli
