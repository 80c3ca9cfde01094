#pragma once
// A small generic command-line parser: nested commands with aliases, persistent and local flags,
// argument rules, generated help, a `help` command and shell completion. It knows nothing of the
// program that uses it.
//
// Order for a runnable command: parse flags -> check argument count -> persistent pre-run hook of
// the nearest ancestor that has one -> check required flags -> action. `-h/--help` and `--version`
// never run the hook; a command without an action prints its help (exit 0) without the hook.

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace vantelo::cli {

class Command;

/// Streams a command tree writes to; every command reads them from its root.
struct IO {
  std::ostream* out = nullptr;  // null: std::cout
  std::ostream* err = nullptr;  // null: std::cerr
  std::istream* in = nullptr;   // null: std::cin
  /// Whether `out` is a terminal, decided once by whoever sets up the streams (the program at its
  /// start; a test as it likes). Text from outside copied to `out` is shown escaped on a terminal
  /// and passed as it is to a pipe or a file.
  bool out_is_terminal = false;
  /// Whether `err` is a terminal, decided the same way: a person may be watching it, so a command
  /// may tell its steps there.
  bool err_is_terminal = false;
};

enum class FlagType { kString, kInt, kBool, kStringSlice };

struct Flag {
  std::string name;
  std::string shorthand;  // one letter or empty
  std::string usage;
  FlagType type = FlagType::kString;
  std::string default_text;  // as shown in help ("" for none)
  bool hidden = false;
  bool required = false;
  // Parsed state.
  bool changed = false;
  std::string string_value;
  int64_t int_value = 0;
  bool bool_value = false;
  std::vector<std::string> slice_value;
  // Declared defaults, restored before each run.
  std::string default_string;
  int64_t default_int = 0;
  bool default_bool = false;
  std::vector<std::string> default_slice;
};

/// Flags of one command: either its local set or its persistent set.
class FlagSet {
 public:
  Flag& String(const std::string& name, const std::string& shorthand, const std::string& def,
               const std::string& usage);
  Flag& Int(const std::string& name, const std::string& shorthand, int64_t def, const std::string& usage);
  Flag& Bool(const std::string& name, const std::string& shorthand, bool def, const std::string& usage);
  /// Repeatable; each value is also split on commas.
  Flag& StringSlice(const std::string& name, const std::string& shorthand, const std::vector<std::string>& def,
                    const std::string& usage);
  Flag* Lookup(const std::string& name);
  const Flag* Lookup(const std::string& name) const;
  Flag* LookupShort(const std::string& shorthand);
  void MarkHidden(const std::string& name);
  void MarkRequired(const std::string& name);
  /// Flags in declaration order.
  const std::vector<std::unique_ptr<Flag>>& all() const { return flags_; }

 private:
  Flag& Add(std::unique_ptr<Flag> f);
  std::vector<std::unique_ptr<Flag>> flags_;
};

/// Argument-count rule.
struct ArgsRule {
  enum class Kind { kArbitrary, kNone, kExact, kMax, kMin, kRange } kind = Kind::kArbitrary;
  int n = 0;
  int m = 0;
};
ArgsRule ArbitraryArgs();
ArgsRule NoArgs();
ArgsRule ExactArgs(int n);
ArgsRule MaximumNArgs(int n);
ArgsRule MinimumNArgs(int n);
ArgsRule RangeArgs(int min, int max);

using RunFunc = std::function<base::Err(Command& cmd, const std::vector<std::string>& args)>;

/// Shell-completion candidates for a command's positional arguments: `args` are the words already
/// given, `to_complete` the partial word. Each candidate is "word" or "word\tdescription".
using CompleteFunc = std::function<std::vector<std::string>(Command& cmd, const std::vector<std::string>& args,
                                                            const std::string& to_complete)>;

struct HelpGroup {
  std::string id;
  std::string title;
};

class Command {
 public:
  Command() = default;
  Command(std::string use, std::string short_help) : use(std::move(use)), short_help(std::move(short_help)) {}
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;

  // Declaration, filled by the program.
  std::string use;         // "name [args]"; the name is the first word
  std::string short_help;
  std::string long_help;
  std::string example;
  std::vector<std::string> aliases;
  std::string group_id;    // help group of this command inside its parent
  bool hidden = false;
  ArgsRule args;
  RunFunc run;                 // null: a group, prints its help
  RunFunc persistent_pre_run;  // runs before any runnable command below (nearest wins)
  /// Shows, for a command that silences errors, an error the command itself never had in hand:
  /// the parser's own refusals (an unknown subcommand, a bad or unknown flag, the argument count,
  /// a missing required flag), an error of the pre-run hook, and an exception that ended the
  /// hook or the action. The nearest command up the tree that has one decides; none: such
  /// errors are not shown. Errors the action returns are the action's to show.
  std::function<void(Command& cmd, const base::Err& err)> silenced_error_reporter;
  bool silence_errors = false; // do not print "Error: ..." for this command (not inherited)
  bool silence_usage = false;  // do not print the usage text on error (not inherited)
  bool sort_flags = true;      // help lists flags by name; false: in declaration order
  /// Passthrough: every word after the command path goes to the action verbatim ("--help" and
  /// "--" included); no flag, not even a persistent one, is parsed.
  bool disable_flag_parsing = false;
  std::string version;           // root only: enables --version/-v
  std::string version_template;  // "{}" (or "%s") placeholders: version then commit
  std::string commit;            // second value for the version template
  bool disable_flags_in_use_line = false;  // no " [flags]" after the use line
  CompleteFunc complete_args;    // candidates for positional arguments (none: file names)

  /// Adds a child and returns it.
  Command& AddCommand(std::unique_ptr<Command> child);
  Command& AddCommand(std::string use, std::string short_help);
  void AddGroup(std::string id, std::string title);

  Command* parent() const { return parent_; }
  Command& root();
  const std::vector<std::unique_ptr<Command>>& commands() const { return children_; }
  const std::vector<HelpGroup>& groups() const { return groups_; }
  /// First word of `use`.
  std::string Name() const;
  /// "vantelo browser start".
  std::string CommandPath() const;
  /// A child by name or alias.
  Command* FindChild(const std::string& name) const;

  FlagSet& Flags() { return local_flags_; }
  FlagSet& PersistentFlags() { return persistent_flags_; }

  // Flag values after parsing: this command's local flags, its own persistent flags, then the
  // persistent flags of its ancestors. Asking for an unknown flag is a programming error (throws).
  std::string GetString(const std::string& name) const;
  int64_t GetInt(const std::string& name) const;
  bool GetBool(const std::string& name) const;
  std::vector<std::string> GetStringSlice(const std::string& name) const;
  /// Whether the flag was given on the command line.
  bool Changed(const std::string& name) const;
  const Flag* FindFlag(const std::string& name) const;

  /// Streams, from the root's IO.
  std::ostream& Out();
  std::ostream& Err();
  std::istream& In();
  /// The root's IO::out_is_terminal.
  bool OutIsTerminal();
  /// The root's IO::err_is_terminal.
  bool ErrIsTerminal();
  void SetIO(IO io) { io_ = io; }

  std::string UsageString();
  std::string HelpString();
  /// "vantelo config show [flags]".
  std::string UseLine();
  /// The name or alias by which the command was invoked in the last run ("" before).
  const std::string& CalledAs() const { return called_as_; }

 private:
  friend class Parser;
  Command* parent_ = nullptr;
  std::vector<std::unique_ptr<Command>> children_;
  std::vector<HelpGroup> groups_;
  FlagSet local_flags_;
  FlagSet persistent_flags_;
  IO io_;
  std::string called_as_;
};

/// Adds the generated `help [command]` command, the `completion` group (bash, zsh, fish,
/// powershell) and the hidden completion-request command "__complete" (alias "__completeNoDesc";
/// a child of the root, since the scripts call "<prog> __complete <words...>") to a root. Call
/// once after the tree is built; a child of the same name already present is kept.
void AddGeneratedCommands(Command& root);

/// Runs the tree with these arguments (without the program name). Prints errors as cobra-style
/// tools do ("Error: " + message, then the usage text, each unless silenced; where errors are
/// silenced, those the command never had in hand go to the silenced-error reporter) and returns
/// the error so the caller can choose the exit code.
base::Err Execute(Command& root, const std::vector<std::string>& args);

}  // namespace vantelo::cli
