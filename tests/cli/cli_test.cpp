/*
 * Drives the command-line parser with a small command tree and checks what runs, in which order,
 * and what is printed. Tree sends its actions and the root's hook to one event list; a test sets
 * an error or changes a command, calls Run, then compares the returned error, the events, the
 * streams and the flag values. The order pinned down is flags, argument count, hook, required
 * flags, action. Help and version flags end the run before the hook, while the help command goes
 * through it. Silencing set on a command does not pass to its children.
 */
#include "cli/cli.h"

#include <iostream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vantelo::cli {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// The bar goes between words only, so the words a and -- give a|--. An empty list and a list of
// one empty word both give an empty string.
std::string JoinWords(const std::vector<std::string>& v) {
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) out += (i ? "|" : "") + v[i];
  return out;
}

// A small tree with every kind of command the parser knows, recording what runs.
struct Tree {
  std::unique_ptr<Command> root = std::make_unique<Command>("prog", "A test program");
  std::ostringstream out, err;
  std::vector<std::string> events;
  // Null lets the hook pass. This error and the next are read while the command runs, so a test
  // sets them before Run.
  base::Err hook_error;
  base::Err action_error;
  Command* ran = nullptr;
  std::vector<std::string> ran_args;

  // The returned function holds this, so a Tree must stay where it was built. It records first and
  // returns action_error after, which is why events list an action that then fails.
  RunFunc Recorder(const std::string& name) {
    return [this, name](Command& cmd, const std::vector<std::string>& args) -> base::Err {
      events.push_back(name);
      ran = &cmd;
      ran_args = args;
      return action_error;
    };
  }

  Tree() {
    root->version = "1.2.3";
    root->commit = "abc123";
    root->version_template = "version: %s\ncommit_id: %s\n";
    root->PersistentFlags().Bool("debug", "", false, "debug output");
    // Commands with no nearer hook get this one, called with the command about to run, so the
    // event carries the full path, as in hook:prog config show.
    root->persistent_pre_run = [this](Command& cmd, const std::vector<std::string>&) -> base::Err {
      events.push_back("hook:" + cmd.CommandPath());
      return hook_error;
    };

    auto& config = root->AddCommand("config", "Manage settings");
    config.silence_usage = true;
    // The backquoted word in the usage text becomes the value's name in the help, which prints
    // --file path and then settings path without the quotes.
    config.PersistentFlags().String("file", "f", "", "settings `path`");
    auto& show = config.AddCommand("show", "Show the settings");
    show.args = NoArgs();
    show.Flags().Int("limit", "", 20, "how many");
    show.run = Recorder("show");
    auto& set = config.AddCommand("set <key> <value>", "Set one value");
    set.args = ExactArgs(2);
    set.Flags().String("scope", "", "", "scope of the value");
    set.Flags().String("owner", "", "", "owner");
    // Marked in the order scope, owner, but the error for missing flags lists them sorted, owner
    // first.
    set.Flags().MarkRequired("scope");
    set.Flags().MarkRequired("owner");
    set.run = Recorder("set");

    auto& say = root->AddCommand("say [words...]", "Say something");
    say.aliases = {"speak", "talk"};
    say.Flags().String("text", "t", "hi", "text to say");
    say.Flags().Int("count", "n", 1, "repetitions");
    say.Flags().StringSlice("tags", "T", {"x", "y"}, "tags");
    say.Flags().Bool("dry", "d", false, "dry run");
    say.Flags().Bool("all", "a", false, "all");
    say.Flags().String("secret", "", "", "hidden flag");
    say.Flags().MarkHidden("secret");
    say.run = Recorder("say");

    auto& browser = root->AddCommand("browser", "Drive the browser");
    browser.silence_usage = true;
    auto& open = browser.AddCommand("open <url>", "Open a page");
    // With parsing off, the words after the command's name go to the action as they stand, --help
    // and -- included.
    open.disable_flag_parsing = true;
    open.silence_errors = true;
    open.silence_usage = true;
    open.run = Recorder("open");
    auto& start = browser.AddCommand("start", "Start the browser");
    start.silence_errors = true;
    start.silence_usage = true;
    start.run = Recorder("start");

    auto& range = root->AddCommand("range", "Arguments in a range");
    range.args = RangeArgs(1, 2);
    range.run = Recorder("range");
    auto& atleast = root->AddCommand("atleast", "At least two arguments");
    atleast.args = MinimumNArgs(2);
    atleast.run = Recorder("atleast");
    auto& atmost = root->AddCommand("atmost", "At most one argument");
    atmost.args = MaximumNArgs(1);
    atmost.run = Recorder("atmost");

    auto& secret = root->AddCommand("secret", "Hidden command");
    secret.hidden = true;
    secret.run = Recorder("secret");

    AddGeneratedCommands(*root);
    root->SetIO({&out, &err, nullptr});
  }

  // args holds the words after the program's name. The same tree can be run again: flags go back
  // to their defaults, while events and the streams keep what earlier runs added.
  base::Err Run(const std::vector<std::string>& args) { return Execute(*root, args); }
};

// ---- Flag forms

struct FlagCase {
  std::vector<std::string> args;
  std::string text;
  int64_t count;
  std::string tags;
  bool dry;
  bool all;
  std::string positional;
};

TEST(CliFlags, FormsAndValues) {
  // A flag that wants a value takes the next word even when it looks like a flag, so -t --dry sets
  // text to --dry. In a group of letters the first one that wants a value takes the rest: -dn5
  // turns dry on and sets count to 5. A bool does not take the next word, so --dry false leaves
  // dry on and false as an argument; its value needs the form --dry=false. The first -- ends the
  // flags and is dropped, a second one stays as an argument.
  const std::vector<FlagCase> cases = {
      {{"say"}, "hi", 1, "x|y", false, false, ""},
      {{"say", "--text", "-hello"}, "-hello", 1, "x|y", false, false, ""},
      {{"say", "-t", "--dry"}, "--dry", 1, "x|y", false, false, ""},
      {{"say", "--text=a=b"}, "a=b", 1, "x|y", false, false, ""},
      {{"say", "--text="}, "", 1, "x|y", false, false, ""},
      {{"say", "-thi there"}, "hi there", 1, "x|y", false, false, ""},
      {{"say", "-t=v"}, "v", 1, "x|y", false, false, ""},
      {{"say", "one", "--text", "v", "two"}, "v", 1, "x|y", false, false, "one|two"},
      {{"say", "--", "--text", "v", "-d"}, "hi", 1, "x|y", false, false, "--text|v|-d"},
      {{"say", "a", "--", "--"}, "hi", 1, "x|y", false, false, "a|--"},
      {{"say", "-"}, "hi", 1, "x|y", false, false, "-"},
      {{"say", "-da"}, "hi", 1, "x|y", true, true, ""},
      {{"say", "-dn", "5"}, "hi", 5, "x|y", true, false, ""},
      {{"say", "-dn5"}, "hi", 5, "x|y", true, false, ""},
      {{"say", "-n=7"}, "hi", 7, "x|y", false, false, ""},
      {{"say", "--count", "-3"}, "hi", -3, "x|y", false, false, ""},
      {{"say", "--count=0x1F"}, "hi", 31, "x|y", false, false, ""},
      {{"say", "--count=1_000"}, "hi", 1000, "x|y", false, false, ""},
      {{"say", "--dry=false"}, "hi", 1, "x|y", false, false, ""},
      {{"say", "--dry=true", "-a=false"}, "hi", 1, "x|y", true, false, ""},
      {{"say", "--dry", "false"}, "hi", 1, "x|y", true, false, "false"},
      {{"say", "-d", "word"}, "hi", 1, "x|y", true, false, "word"},
      {{"say", "--tags", "a,b", "-T", "c", "--tags=d"}, "hi", 1, "a|b|c|d", false, false, ""},
      {{"say", "--tags", "\"a,b\",c"}, "hi", 1, "a,b|c", false, false, ""},
      {{"say", "--tags", ""}, "hi", 1, "", false, false, ""},
      {{"speak", "--text", "alias"}, "alias", 1, "x|y", false, false, ""},
  };
  for (const auto& c : cases) {
    Tree t;
    SCOPED_TRACE(JoinWords(c.args));
    ASSERT_EQ(t.Run(c.args), nullptr) << t.err.str();
    ASSERT_NE(t.ran, nullptr);
    EXPECT_EQ(t.ran->GetString("text"), c.text);
    EXPECT_EQ(t.ran->GetInt("count"), c.count);
    // The first --tags drops the default x,y and later ones add to it, so a,b then c then d gives
    // a|b|c|d. Values split as CSV does, which keeps the quoted a,b together.
    EXPECT_EQ(JoinWords(t.ran->GetStringSlice("tags")), c.tags);
    EXPECT_EQ(t.ran->GetBool("dry"), c.dry);
    EXPECT_EQ(t.ran->GetBool("all"), c.all);
    EXPECT_EQ(JoinWords(t.ran_args), c.positional);
  }
}

TEST(CliFlags, ChangedTellsWhetherGiven) {
  Tree t;
  ASSERT_EQ(t.Run({"say", "--text", "hi", "--debug"}), nullptr);
  // text was given its default value hi and still counts as given; Changed tells about the command
  // line, not about the value.
  EXPECT_TRUE(t.ran->Changed("text"));
  EXPECT_TRUE(t.ran->Changed("debug"));
  EXPECT_FALSE(t.ran->Changed("count"));
  EXPECT_TRUE(t.ran->GetBool("debug"));
  // A second run on the same tree starts from the defaults again.
  ASSERT_EQ(t.Run({"say"}), nullptr);
  EXPECT_FALSE(t.ran->Changed("text"));
  EXPECT_EQ(t.ran->GetString("text"), "hi");
  EXPECT_FALSE(t.ran->GetBool("debug"));
  // An unknown flag name or the wrong type is a mistake in the program, not in the user's input,
  // so the getter throws instead of returning an error.
  EXPECT_THROW(t.ran->GetString("nope"), std::logic_error);
  EXPECT_THROW(t.ran->GetInt("text"), std::logic_error);
}

TEST(CliFlags, ParseErrors) {
  // The letter errors quote the group from the failing letter on: -dxa takes d, stops at x and
  // reports -xa. The count made of nines does not fit 64 bits, whose largest signed value is
  // 9223372036854775807, and is told apart from text that is no number. The version flags exist on
  // the root alone, so config show refuses both -v and --version.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"say", "--text"}, "flag needs an argument: --text"},
      {{"say", "-t"}, "flag needs an argument: 't' in -t"},
      {{"say", "-dt"}, "flag needs an argument: 't' in -t"},
      {{"say", "--nope"}, "unknown flag: --nope"},
      {{"say", "--nope=1"}, "unknown flag: --nope"},
      {{"say", "-x"}, "unknown shorthand flag: 'x' in -x"},
      {{"say", "-dxa"}, "unknown shorthand flag: 'x' in -xa"},
      {{"say", "---x"}, "bad flag syntax: ---x"},
      {{"say", "--count", "x"},
       "invalid argument \"x\" for \"-n, --count\" flag: strconv.ParseInt: parsing \"x\": invalid syntax"},
      {{"config", "show", "--limit", "12a"},
       "invalid argument \"12a\" for \"--limit\" flag: strconv.ParseInt: parsing \"12a\": invalid syntax"},
      {{"say", "--count=99999999999999999999"},
       "invalid argument \"99999999999999999999\" for \"-n, --count\" flag: strconv.ParseInt: parsing "
       "\"99999999999999999999\": value out of range"},
      {{"say", "--count="}, "invalid argument \"\" for \"-n, --count\" flag: strconv.ParseInt: parsing \"\": invalid syntax"},
      {{"say", "--dry=maybe"},
       "invalid argument \"maybe\" for \"-d, --dry\" flag: strconv.ParseBool: parsing \"maybe\": invalid syntax"},
      {{"config", "show", "-v"}, "unknown shorthand flag: 'v' in -v"},
      {{"config", "show", "--version"}, "unknown flag: --version"},
  };
  for (const auto& [args, message] : cases) {
    Tree t;
    SCOPED_TRACE(JoinWords(args));
    auto e = t.Run(args);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->message(), message);
    EXPECT_THAT(t.err.str(), HasSubstr("Error: " + message + "\n"));
    EXPECT_TRUE(t.events.empty()) << "the hook must not run on a flag error";
  }
}

TEST(CliFlags, PersistentFlagsBeforeOrAfterTheSubcommand) {
  // While looking for the subcommand the parser has to know that --file takes a value; otherwise
  // f.json in config --file f.json show would be taken for a subcommand's name.
  const std::vector<std::vector<std::string>> cases = {
      {"config", "--file", "f.json", "show"}, {"config", "show", "--file", "f.json"},
      {"config", "-f", "f.json", "show"},     {"config", "--file=f.json", "show"},
      {"config", "-ff.json", "show"},         {"--debug", "config", "show", "-f", "f.json"},
  };
  for (const auto& args : cases) {
    Tree t;
    SCOPED_TRACE(JoinWords(args));
    ASSERT_EQ(t.Run(args), nullptr) << t.err.str();
    EXPECT_THAT(t.events, ElementsAre("hook:prog config show", "show"));
    EXPECT_EQ(t.ran->GetString("file"), "f.json");
    EXPECT_TRUE(t.ran->Changed("file"));
    EXPECT_EQ(t.ran->GetInt("limit"), 20);
  }
}

// ---- Order of checks

struct OrderCase {
  std::vector<std::string> args;
  bool hook_fails;
  std::vector<std::string> events;
  std::string error;  // "" for success
};

TEST(CliOrder, ArgsThenHookThenRequiredFlagsThenAction) {
  // config set k v lacks both flags: the two arguments pass, the hook is logged, then the missing
  // flags stop it before set runs. When the hook fails as well, its error is the one returned, so
  // it comes before the flag check. An empty value still counts as given, so --scope with an empty
  // word and --owner= let the action run.
  const std::vector<OrderCase> cases = {
      {{"config", "set", "k"}, false, {}, "accepts 2 arg(s), received 1"},
      {{"config", "set", "k", "v"}, false, {"hook:prog config set"}, "required flag(s) \"owner\", \"scope\" not set"},
      {{"config", "set", "k", "v", "--scope", "s"}, false, {"hook:prog config set"}, "required flag(s) \"owner\" not set"},
      {{"config", "set", "k", "v"}, true, {"hook:prog config set"}, "hook failed"},
      {{"config", "set", "k", "v", "--scope", "", "--owner="}, false, {"hook:prog config set", "set"}, ""},
      {{"config", "show", "extra"}, false, {}, "unknown command \"extra\" for \"prog config show\""},
      {{"range"}, false, {}, "accepts between 1 and 2 arg(s), received 0"},
      {{"range", "a", "b", "c"}, false, {}, "accepts between 1 and 2 arg(s), received 3"},
      {{"range", "a", "b"}, false, {"hook:prog range", "range"}, ""},
      {{"atleast", "a"}, false, {}, "requires at least 2 arg(s), only received 1"},
      {{"atleast", "a", "b", "c"}, false, {"hook:prog atleast", "atleast"}, ""},
      {{"atmost", "a", "b"}, false, {}, "accepts at most 1 arg(s), received 2"},
      {{"atmost"}, false, {"hook:prog atmost", "atmost"}, ""},
      {{"say"}, true, {"hook:prog say"}, "hook failed"},
  };
  for (const auto& c : cases) {
    Tree t;
    SCOPED_TRACE(JoinWords(c.args));
    if (c.hook_fails) t.hook_error = base::NewError("hook failed");
    auto e = t.Run(c.args);
    // An argument-count error must leave this list empty, since that check comes before the hook.
    EXPECT_EQ(t.events, c.events);
    if (c.error.empty()) {
      EXPECT_EQ(e, nullptr) << t.err.str();
    } else {
      ASSERT_NE(e, nullptr);
      EXPECT_EQ(e->message(), c.error);
    }
  }
}

TEST(CliOrder, NearestHookWins) {
  Tree t;
  Command* config = t.root->FindChild("config");
  // This hook replaces the root's for the commands below config and is not added to it, so no
  // hook:prog entry appears. It gets the command being run, show, not config.
  config->persistent_pre_run = [&](Command& cmd, const std::vector<std::string>&) -> base::Err {
    t.events.push_back("config-hook:" + cmd.Name());
    return nullptr;
  };
  ASSERT_EQ(t.Run({"config", "show"}), nullptr);
  EXPECT_THAT(t.events, ElementsAre("config-hook:show", "show"));
}

TEST(CliOrder, ActionErrorsAndExceptionsComeBack) {
  Tree t;
  // The code 3 travels inside the error and comes back through Execute. The usage is printed as
  // well, because say silences nothing.
  t.action_error = base::NewExitCodeError("boom", 3);
  auto e = t.Run({"say"});
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(base::ExitCodeForError(e), 3);
  EXPECT_THAT(t.err.str(), HasSubstr("Error: boom\nUsage:\n  prog say [words...] [flags]\n"));

  Tree t2;
  // Execute turns the thrown exception into an error with the text of what(), so the caller sees
  // it like an error the action returned.
  t2.root->FindChild("say")->run = [](Command&, const std::vector<std::string>&) -> base::Err {
    throw std::runtime_error("thrown");
  };
  auto e2 = t2.Run({"say"});
  ASSERT_NE(e2, nullptr);
  EXPECT_EQ(e2->message(), "thrown");
}

// ---- Help and version never run the hook

struct HelpCase {
  std::vector<std::string> args;
  std::string expected_start;
};

TEST(CliHelp, HelpVersionAndGroupsPrintWithoutHook) {
  // A command with no action, such as the root or config, prints its help when called bare and
  // returns no error. In config --help show the flag stands before the name, yet the help is that
  // of show, so the command is found before the flag is acted on.
  const std::vector<HelpCase> cases = {
      {{}, "A test program\n\nUsage:\n  prog [command]\n"},
      {{"--help"}, "A test program\n\nUsage:\n"},
      {{"-h"}, "A test program\n\nUsage:\n"},
      {{"--debug", "--help"}, "A test program\n\nUsage:\n"},
      {{"config"}, "Manage settings\n\nUsage:\n  prog config [command]\n"},
      {{"config", "-f", "x"}, "Manage settings\n\nUsage:\n  prog config [command]\n"},
      {{"config", "show", "--help"}, "Show the settings\n\nUsage:\n  prog config show [flags]\n"},
      {{"config", "--help", "show"}, "Show the settings\n\nUsage:\n  prog config show [flags]\n"},
      {{"config", "set", "-h"}, "Set one value\n\nUsage:\n  prog config set <key> <value> [flags]\n"},
      {{"say", "a", "b", "--help"}, "Say something\n\nUsage:\n"},
      {{"completion"}, "Generate the autocompletion script for prog for the specified shell.\n"},
      {{"--version"}, "version: 1.2.3\ncommit_id: abc123\n"},
      {{"-v"}, "version: 1.2.3\ncommit_id: abc123\n"},
  };
  for (const auto& c : cases) {
    Tree t;
    // A run that reached the hook would log it and fail, so both the null result and the empty
    // events prove it was skipped.
    t.hook_error = base::NewError("hook must not run");
    SCOPED_TRACE(JoinWords(c.args));
    EXPECT_EQ(t.Run(c.args), nullptr) << t.err.str();
    EXPECT_TRUE(t.events.empty());
    EXPECT_EQ(t.out.str().substr(0, c.expected_start.size()), c.expected_start) << t.out.str();
    EXPECT_EQ(t.err.str(), "");
  }
}

TEST(CliHelp, VersionIsExact) {
  Tree t;
  ASSERT_EQ(t.Run({"--version"}), nullptr);
  EXPECT_EQ(t.out.str(), "version: 1.2.3\ncommit_id: abc123\n");
  Tree braces;
  // The template may mark its places with {} as well as with %s; either way the version fills the
  // first and the commit the second.
  braces.root->version_template = "version: {}\ncommit_id: {}\n";
  ASSERT_EQ(braces.Run({"-v"}), nullptr);
  EXPECT_EQ(braces.out.str(), "version: 1.2.3\ncommit_id: abc123\n");
}

TEST(CliHelp, NoVersionFlagWithoutVersion) {
  Tree t;
  // An empty version means the root has no version flag at all: it is refused as unknown and left
  // out of the help.
  t.root->version.clear();
  auto e = t.Run({"--version"});
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->message(), "unknown flag: --version");
  Tree t2;
  t2.root->version.clear();
  (void)t2.Run({"--help"});  // only the help text is looked at
  EXPECT_THAT(t2.out.str(), Not(HasSubstr("--version")));
}

TEST(CliHelp, RootHelpLayout) {
  Tree t;
  ASSERT_EQ(t.Run({"--help"}), nullptr);
  // Commands come sorted by name, not in the order they were added, and the hidden secret is
  // missing. A flag without a letter is indented so that its long name lines up with the others.
  EXPECT_EQ(t.out.str(),
            "A test program\n"
            "\n"
            "Usage:\n"
            "  prog [command]\n"
            "\n"
            "Available Commands:\n"
            "  atleast     At least two arguments\n"
            "  atmost      At most one argument\n"
            "  browser     Drive the browser\n"
            "  completion  Generate the autocompletion script for the specified shell\n"
            "  config      Manage settings\n"
            "  help        Help about any command\n"
            "  range       Arguments in a range\n"
            "  say         Say something\n"
            "\n"
            "Flags:\n"
            "      --debug     debug output\n"
            "  -h, --help      help for prog\n"
            "  -v, --version   version for prog\n"
            "\n"
            "Use \"prog [command] --help\" for more information about a command.\n");
}

TEST(CliHelp, LeafHelpLayout) {
  Tree t;
  // long_help takes the place of the short line, and its blank lines at the end are cut, leaving
  // one before Usage.
  t.root->FindChild("say")->long_help = "Says the words.\nMore lines.\n\n";
  t.root->FindChild("say")->example = "  prog say --text hello";
  ASSERT_EQ(t.Run({"say", "--help"}), nullptr);
  // Flags are sorted by long name and the hidden secret is left out. Defaults such as 1, [x,y] and
  // the quoted hi are shown, a bool's false is not. The root's --debug goes under Global Flags,
  // with a column width of its own.
  EXPECT_EQ(t.out.str(),
            "Says the words.\n"
            "More lines.\n"
            "\n"
            "Usage:\n"
            "  prog say [words...] [flags]\n"
            "\n"
            "Aliases:\n"
            "  say, speak, talk\n"
            "\n"
            "Examples:\n"
            "  prog say --text hello\n"
            "\n"
            "Flags:\n"
            "  -a, --all            all\n"
            "  -n, --count int      repetitions (default 1)\n"
            "  -d, --dry            dry run\n"
            "  -h, --help           help for say\n"
            "  -T, --tags strings   tags (default [x,y])\n"
            "  -t, --text string    text to say (default \"hi\")\n"
            "\n"
            "Global Flags:\n"
            "      --debug   debug output\n");
}

TEST(CliHelp, GroupWithPersistentFlagAndLeafShowingItAsGlobal) {
  Tree t;
  ASSERT_EQ(t.Run({"config"}), nullptr);
  // file is declared on config, so it is listed under Flags here and under Global Flags in the
  // help of show.
  EXPECT_EQ(t.out.str(),
            "Manage settings\n"
            "\n"
            "Usage:\n"
            "  prog config [command]\n"
            "\n"
            "Available Commands:\n"
            "  set         Set one value\n"
            "  show        Show the settings\n"
            "\n"
            "Flags:\n"
            "  -f, --file path   settings path\n"
            "  -h, --help        help for config\n"
            "\n"
            "Global Flags:\n"
            "      --debug   debug output\n"
            "\n"
            "Use \"prog config [command] --help\" for more information about a command.\n");
  Tree t2;
  ASSERT_EQ(t2.Run({"config", "show", "-h"}), nullptr);
  EXPECT_EQ(t2.out.str(),
            "Show the settings\n"
            "\n"
            "Usage:\n"
            "  prog config show [flags]\n"
            "\n"
            "Flags:\n"
            "  -h, --help        help for show\n"
            "      --limit int   how many (default 20)\n"
            "\n"
            "Global Flags:\n"
            "      --debug       debug output\n"
            "  -f, --file path   settings path\n");
}

TEST(CliHelp, HelpGroupsAndAdditionalCommands) {
  Command root("tool", "Tool");
  // Groups print in the order they are added here, and inside a group commands are sorted: beta is
  // added first but alpha is printed first.
  root.AddGroup("core", "Core Commands:");
  root.AddGroup("extra", "Extra Commands:");
  auto noop = [](Command&, const std::vector<std::string>&) -> base::Err { return nullptr; };
  auto& b = root.AddCommand("beta", "Beta");
  b.group_id = "core";
  b.run = noop;
  auto& a = root.AddCommand("alpha", "Alpha");
  a.group_id = "core";
  a.run = noop;
  auto& z = root.AddCommand("zeta", "Zeta");
  z.group_id = "extra";
  z.run = noop;
  // With no group_id it lands under Additional Commands, next to the generated completion and
  // help.
  root.AddCommand("loose", "Loose").run = noop;
  auto& h = root.AddCommand("hidden-one", "Hidden");
  h.hidden = true;
  h.run = noop;
  AddGeneratedCommands(root);
  std::ostringstream out, err;
  root.SetIO({&out, &err, nullptr});
  ASSERT_EQ(Execute(root, {}), nullptr);
  EXPECT_EQ(out.str(),
            "Tool\n"
            "\n"
            "Usage:\n"
            "  tool [command]\n"
            "\n"
            "Core Commands:\n"
            "  alpha       Alpha\n"
            "  beta        Beta\n"
            "\n"
            "Extra Commands:\n"
            "  zeta        Zeta\n"
            "\n"
            "Additional Commands:\n"
            "  completion  Generate the autocompletion script for the specified shell\n"
            "  help        Help about any command\n"
            "  loose       Loose\n"
            "\n"
            "Flags:\n"
            "  -h, --help   help for tool\n"
            "\n"
            "Use \"tool [command] --help\" for more information about a command.\n");
}

TEST(CliHelp, HelpCommandRunsTheHookThenPrintsTheNamedCommand) {
  Tree t;
  ASSERT_EQ(t.Run({"help", "config", "show"}), nullptr);
  // Unlike the --help flag, the help command is run as a command, so the hook comes first.
  EXPECT_THAT(t.events, ElementsAre("hook:prog help"));
  EXPECT_THAT(t.out.str(), testing::StartsWith("Show the settings\n\nUsage:\n  prog config show [flags]\n"));

  Tree t2;
  // A failing hook therefore stops the help too: the error and the usage of help itself go to
  // stderr and stdout stays empty.
  t2.hook_error = base::NewError("缺少环境变量 X");
  auto e = t2.Run({"help"});
  ASSERT_NE(e, nullptr);
  EXPECT_THAT(t2.err.str(), testing::StartsWith("Error: 缺少环境变量 X\nUsage:\n  prog help [command] [flags]\n"));
  EXPECT_EQ(t2.out.str(), "");

  Tree t3;
  // An unknown topic is no failure: the result is null, and the notice goes to stderr followed by
  // a usage text.
  ASSERT_EQ(t3.Run({"help", "nope"}), nullptr);
  EXPECT_THAT(t3.err.str(), testing::StartsWith("Unknown help topic [`nope`]\nUsage:\n"));

  Tree t4;
  ASSERT_EQ(t4.Run({"help"}), nullptr);
  EXPECT_THAT(t4.out.str(), testing::StartsWith("A test program\n\nUsage:\n"));
}

// ---- Passthrough

TEST(CliPassthrough, WordsReachTheActionVerbatim) {
  // A list with --help or -- must arrive whole; if the parser acted on these words, help would be
  // printed or the separator would be lost.
  const std::vector<std::vector<std::string>> cases = {
      {"--help"},
      {"-h", "--", "x"},
      {"https://example.com", "--debug", "-v", "--no-such=1"},
      {},
      {"--", "--"},
  };
  for (const auto& words : cases) {
    Tree t;
    SCOPED_TRACE(JoinWords(words));
    std::vector<std::string> args = {"browser", "open"};
    args.insert(args.end(), words.begin(), words.end());
    ASSERT_EQ(t.Run(args), nullptr) << t.err.str();
    EXPECT_THAT(t.events, ElementsAre("hook:prog browser open", "open"));
    EXPECT_EQ(t.ran_args, words);
    EXPECT_EQ(t.out.str(), "");
  }
}

TEST(CliPassthrough, FlagsBeforeTheNameArePassedToo) {
  Tree t;
  ASSERT_EQ(t.Run({"browser", "--debug", "open", "x"}), nullptr) << t.err.str();
  // Taking the name open out of the words leaves --debug and x, in that order, and both go to the
  // action.
  EXPECT_THAT(t.ran_args, ElementsAre("--debug", "x"));
}

// ---- Error printing and silencing

TEST(CliErrors, UnknownCommands) {
  struct Case {
    std::vector<std::string> args;
    std::string stderr_text;
  };
  // In config -f a nope the word a is the flag's value, so nope is the unknown name. Suggestions
  // come from near misspellings, confg for config, and from beginnings, s for set and show. The
  // hint to run --help is printed for browser and config too, although they silence their usage.
  const std::vector<Case> cases = {
      {{"bogus"}, "Error: unknown command \"bogus\" for \"prog\"\nRun 'prog --help' for usage.\n"},
      {{"browser", "x"}, "Error: unknown command \"x\" for \"prog browser\"\nRun 'prog browser --help' for usage.\n"},
      {{"config", "-f", "a", "nope"},
       "Error: unknown command \"nope\" for \"prog config\"\nRun 'prog config --help' for usage.\n"},
      {{"confg"},
       "Error: unknown command \"confg\" for \"prog\"\n\nDid you mean this?\n\tconfig\n\nRun 'prog --help' for usage.\n"},
      {{"config", "s"},
       "Error: unknown command \"s\" for \"prog config\"\n\nDid you mean this?\n\tset\n\tshow\n\nRun 'prog config --help' "
       "for usage.\n"},
  };
  for (const auto& c : cases) {
    Tree t;
    SCOPED_TRACE(JoinWords(c.args));
    auto e = t.Run(c.args);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(base::ExitCodeForError(e), 1);
    EXPECT_EQ(t.err.str(), c.stderr_text);
    EXPECT_EQ(t.out.str(), "");
    EXPECT_TRUE(t.events.empty());
  }
}

TEST(CliErrors, SilencingBelongsToTheFailingCommandOnly) {
  struct Case {
    std::vector<std::string> args;
    bool prints_error;
    bool prints_usage;
  };
  const std::vector<Case> cases = {
      // config silences its usage, its subcommand show does not.
      {{"config", "--bogus"}, true, false},
      {{"config", "show", "--bogus"}, true, true},
      // browser silences usage; start silences both.
      {{"browser", "--bogus"}, true, false},
      {{"browser", "start", "--bogus"}, false, false},
      {{"browser", "start"}, false, false},
      {{"say", "--bogus"}, true, true},
  };
  for (const auto& c : cases) {
    Tree t;
    // Reached only by browser start; the other cases already fail while their flags are parsed.
    t.action_error = base::NewError("action failed");
    SCOPED_TRACE(JoinWords(c.args));
    auto e = t.Run(c.args);
    ASSERT_NE(e, nullptr);
    // Silent output is an empty string, where find returns npos, so the comparison with 0 is
    // false.
    EXPECT_EQ(t.err.str().find("Error: ") == 0, c.prints_error) << t.err.str();
    EXPECT_EQ(t.err.str().find("Usage:\n") != std::string::npos, c.prints_usage) << t.err.str();
    EXPECT_EQ(t.out.str(), "");
  }
}

TEST(CliErrors, RootSilencingDoesNotPassDown) {
  Tree t;
  t.root->silence_errors = true;
  t.root->silence_usage = true;
  ASSERT_NE(t.Run({"say", "--bogus"}), nullptr);
  EXPECT_THAT(t.err.str(), testing::StartsWith("Error: unknown flag: --bogus\nUsage:\n  prog say"));
  Tree t2;
  t2.root->silence_errors = true;
  t2.root->silence_usage = true;
  ASSERT_NE(t2.Run({"--bogus"}), nullptr);
  ASSERT_NE(t2.Run({"bogus"}), nullptr);
  // The stream keeps the text of both runs, so one check covers the bad flag and the unknown
  // command.
  EXPECT_EQ(t2.err.str(), "");
}

// A silenced command's reporter sees what the command never had in hand (the parser's refusals,
// an exception) and never an error the action returned: that one is the action's to show.
TEST(CliErrors, SilencedCommandsReportWhatTheyNeverSaw) {
  struct Case {
    std::vector<std::string> args;
    std::string reported;  // empty: the reporter is not called
  };
  const std::vector<Case> cases = {
      {{"browser", "start", "--bogus"}, "start: unknown flag: --bogus"},
      {{"browser", "start", "-x"}, "start: unknown shorthand flag: 'x' in -x"},
      {{"browser", "start"}, ""},  // the action's own error
      {{"browser", "--bogus"}, ""},  // browser does not silence errors: the parser prints it
  };
  for (const auto& c : cases) {
    Tree t;
    t.action_error = base::NewError("action failed");
    std::vector<std::string> reported;
    // Set on the root but called for start too; cmd is the command that failed, hence the start:
    // prefix in the table.
    t.root->silenced_error_reporter = [&](Command& cmd, const base::Err& err) {
      reported.push_back(cmd.Name() + ": " + err->message());
    };
    SCOPED_TRACE(JoinWords(c.args));
    ASSERT_NE(t.Run(c.args), nullptr);
    // Comparing the whole list also catches a reporter called twice for one failure.
    EXPECT_EQ(reported, c.reported.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.reported});
  }
  // An exception that ends the action is reported; the nearest reporter up the tree wins.
  Tree t;
  std::vector<std::string> reported;
  t.root->silenced_error_reporter = [&](Command&, const base::Err& err) { reported.push_back("root: " + err->message()); };
  // browser stands between start and the root, so its reporter is called and the root's is not.
  t.root->FindChild("browser")->silenced_error_reporter = [&](Command&, const base::Err& err) {
    reported.push_back("browser: " + err->message());
  };
  // The action throws instead of returning, so this error is reported, unlike the action_error in
  // the table above.
  t.root->FindChild("browser")->FindChild("start")->run = [](Command&, const std::vector<std::string>&) -> base::Err {
    throw std::runtime_error("probe answer unreadable");
  };
  auto e = t.Run({"browser", "start"});
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(base::ExitCodeForError(e), 1);
  EXPECT_EQ(reported, std::vector<std::string>{"browser: probe answer unreadable"});
  EXPECT_EQ(t.err.str(), "");
}

TEST(CliErrors, ErrorThenUsageOnStderr) {
  Tree t;
  auto e = t.Run({"config", "show", "x"});
  ASSERT_NE(e, nullptr);
  // NoArgs words a surplus argument as an unknown command. The usage is printed although config
  // silences its own, because show is the command that failed, and a blank line closes it.
  EXPECT_EQ(t.err.str(),
            "Error: unknown command \"x\" for \"prog config show\"\n"
            "Usage:\n"
            "  prog config show [flags]\n"
            "\n"
            "Flags:\n"
            "  -h, --help        help for show\n"
            "      --limit int   how many (default 20)\n"
            "\n"
            "Global Flags:\n"
            "      --debug       debug output\n"
            "  -f, --file path   settings path\n"
            "\n");
}

TEST(CliTree, NamesPathsAndLookups) {
  Tree t;
  // talk is an alias; the lookup accepts it, and Name still gives the first word of the use line.
  Command* say = t.root->FindChild("talk");
  ASSERT_NE(say, nullptr);
  EXPECT_EQ(say->Name(), "say");
  EXPECT_EQ(say->CommandPath(), "prog say");
  EXPECT_EQ(&say->root(), t.root.get());
  EXPECT_EQ(t.root->FindChild("nope"), nullptr);
  ASSERT_EQ(t.Run({"talk"}), nullptr);
  // CalledAs keeps the word that was typed, where Name gives say.
  EXPECT_EQ(t.ran->CalledAs(), "talk");
  // A shorthand longer than one letter is refused when the flag is defined, and so is a second
  // flag of the same long name, even with another type.
  EXPECT_THROW(t.root->Flags().String("debug2", "dd", "", ""), std::logic_error);
  t.root->Flags().String("dup", "", "", "");
  EXPECT_THROW(t.root->Flags().Int("dup", "", 0, ""), std::logic_error);
}

TEST(CliIO, StreamsComeFromTheRoot) {
  Tree t;
  Command* show = t.root->FindChild("config")->FindChild("show");
  show->Out() << "o";
  show->Err() << "e";
  EXPECT_EQ(t.out.str(), "o");
  EXPECT_EQ(t.err.str(), "e");
  // Never given streams, so it falls back to the standard ones. Addresses are compared because
  // they must be the very same stream objects.
  Command lone("lone", "");
  EXPECT_EQ(&lone.Out(), &std::cout);
  EXPECT_EQ(&lone.Err(), &std::cerr);
  EXPECT_EQ(&lone.In(), &std::cin);
}

}  // namespace
}  // namespace vantelo::cli
