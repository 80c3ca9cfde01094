#pragma once
// Internals of the command-line parser shared by its two source files (parsing and completion).
// Not for use outside src/cli/.

#include <string>
#include <vector>

#include "base/error.h"
#include "cli/cli.h"

namespace vantelo::cli {

/// Go-style double-quoted text ("a\"b"), as the parser's messages quote words.
std::string Quote(const std::string& s);

class Parser {
 public:
  struct Found {
    Command* cmd = nullptr;           // deepest command reached (never null)
    std::vector<std::string> rest;    // the words that are not part of the command path
    base::Err err;                    // unknown subcommand of a group
  };

  /// Walks the command path in `args`: words that are not flags (nor flag values) select children
  /// by name or alias; persistent flags may stand before or after the subcommand name. Stops at a
  /// passthrough command, at "--" and at the first word that names no child.
  static Found Find(Command& root, const std::vector<std::string>& args);

  /// Parses `args` against every flag `cmd` accepts; positional words (and everything after
  /// "--") go to `positional`. `dash_at`, when given, receives the count of positional words seen
  /// before "--" (-1 without one).
  static base::Err ParseFlags(Command& cmd, const std::vector<std::string>& args, std::vector<std::string>* positional,
                              int* dash_at = nullptr);

  /// The flag `cmd` accepts under this long name or one-letter shorthand (local flags first, then
  /// its own persistent flags, then its ancestors' persistent flags); null when none.
  static Flag* LookupLong(Command& cmd, const std::string& name);
  static Flag* LookupShort(Command& cmd, const std::string& shorthand);

  /// Adds the implicit `-h/--help` flag (and `-v/--version` where a version is set).
  static void EnsureDefaultFlags(Command& cmd);

  /// Flags listed under "Flags:" (local and own persistent) and "Global Flags:" (inherited).
  static std::vector<const Flag*> LocalFlags(Command& cmd);
  static std::vector<const Flag*> InheritedFlags(Command& cmd);

  /// Restores every flag of the tree to its declared default.
  static void ResetFlags(Command& cmd);

  static void SetCalledAs(Command& cmd, std::string name) { cmd.called_as_ = std::move(name); }

  /// Whether the command would be listed in its parent's help.
  static bool IsAvailable(const Command& cmd);
  static bool HasAvailableSubCommands(const Command& cmd);
  /// Children sorted by name.
  static std::vector<Command*> SortedChildren(const Command& cmd);
};

/// Candidates for the completion-request command, printed in the shell protocol.
base::Err RunCompletionRequest(Command& cmd, const std::vector<std::string>& args, bool with_descriptions);

}  // namespace vantelo::cli
