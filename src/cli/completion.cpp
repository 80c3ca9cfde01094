// The generated `help` command, the `completion` group with its shell scripts, and the hidden
// completion-request command the scripts call: "<prog> __complete <words...>" prints one candidate
// per line ("word" or "word<TAB>description") and then ":<directive>".

#include <algorithm>
#include <cctype>
#include <iostream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/strings.h"
#include "cli/cli.h"
#include "cli/parser.h"

namespace vantelo::cli {

using base::Err;

namespace {

// Both names reach the same command; the second is its alias and asks for candidates without
// descriptions. The zsh, fish and PowerShell scripts receive one of them through @REQ@, but the
// bash script spells out `__completeNoDesc` itself, so a rename has to be made there too.
constexpr const char* kCompleteCmd = "__complete";
constexpr const char* kCompleteNoDescCmd = "__completeNoDesc";

// Directive bits of the completion protocol.
constexpr int kDirectiveError = 1;
// The scripts test these bits by literal number, such as `directive & 2` in bash, so a value
// changed here must be changed in their text as well.
constexpr int kDirectiveNoSpace = 2;
// The bit that Complete sets: if there are no candidates, the shell must not fall back to file
// names.
constexpr int kDirectiveNoFileComp = 4;
// With this bit the candidates are read as file extensions, not as words to insert.
constexpr int kDirectiveFilterFileExt = 8;
// With this bit the scripts for bash, zsh and fish ignore the candidates and offer folders.
constexpr int kDirectiveFilterDirs = 16;
constexpr int kDirectiveKeepOrder = 32;

// Turns the bits into text for the message on the error stream: 6 gives
// "ShellCompDirectiveNoSpace, ShellCompDirectiveNoFileComp", and 0, which has no bit to name,
// gives "ShellCompDirectiveDefault".
std::string DirectiveNames(int d) {
  std::vector<std::string> names;
  if (d & kDirectiveError) names.push_back("ShellCompDirectiveError");
  if (d & kDirectiveNoSpace) names.push_back("ShellCompDirectiveNoSpace");
  if (d & kDirectiveNoFileComp) names.push_back("ShellCompDirectiveNoFileComp");
  if (d & kDirectiveFilterFileExt) names.push_back("ShellCompDirectiveFilterFileExt");
  if (d & kDirectiveFilterDirs) names.push_back("ShellCompDirectiveFilterDirs");
  if (d & kDirectiveKeepOrder) names.push_back("ShellCompDirectiveKeepOrder");
  if (names.empty()) names.push_back("ShellCompDirectiveDefault");
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) out += (i ? ", " : "") + names[i];
  return out;
}


// A shell-safe identifier made from the program name.
std::string Ident(const std::string& name) {
  // "my-tool" becomes "my_tool", which can stand inside a shell function name. The cast matters
  // because std::isalnum is undefined for negative values, which a plain char can hold for
  // non-ASCII bytes.
  std::string out;
  for (char c : name) out += (std::isalnum(static_cast<unsigned char>(c)) || c == '_') ? c : '_';
  return out;
}

// Appends the long form, the short form, both or neither, depending on the prefix. For a flag
// "output" with shorthand "o", "-" matches both forms, "--o" just the long one and "-o" just the
// short one. An empty prefix also matches both, which lets required flags be offered before
// anything is typed.
void AddFlagNameCompletions(const Flag& f, const std::string& to_complete, std::vector<std::string>* out) {
  if (f.hidden) return;
  std::string long_name = "--" + f.name;
  if (long_name.starts_with(to_complete)) out->push_back(long_name + "\t" + f.usage);
  if (!f.shorthand.empty()) {
    std::string short_name = "-" + f.shorthand;
    if (short_name.starts_with(to_complete)) out->push_back(short_name + "\t" + f.usage);
  }
}

// Sorts its own copy of the list, so the caller's order is kept; the pointers still refer to the
// command's own flags.
std::vector<const Flag*> SortedByName(std::vector<const Flag*> flags) {
  std::sort(flags.begin(), flags.end(), [](const Flag* a, const Flag* b) { return a->name < b->name; });
  return flags;
}

// Lists required flags not given yet, inherited ones before local ones, each group by name. It
// reads `changed`, so for a command that parses flags, Parser::ParseFlags must have run on the
// words first.
std::vector<std::string> RequiredFlagCompletions(Command& cmd, const std::string& to_complete) {
  std::vector<std::string> out;
  for (auto* list : {&Parser::InheritedFlags, &Parser::LocalFlags}) {
    for (const Flag* f : SortedByName((*list)(cmd))) {
      if (f->required && !f->changed) AddFlagNameCompletions(*f, to_complete, &out);
    }
  }
  return out;
}

// A lone "-" and a bare "--" are not flags: the long form needs at least three characters and the
// short form at least two, with a second character other than '-'.
bool IsFlagWord(const std::string& s) {
  return (s.size() >= 3 && s[0] == '-' && s[1] == '-') || (s.size() >= 2 && s[0] == '-' && s[1] != '-');
}

// Each item is "word" or "word<TAB>description". The default directive 0 with no items tells the
// shell to complete file names, so returning an untouched result is how Complete gives up.
struct Completions {
  std::vector<std::string> items;
  int directive = 0;
};

// `words` are the finished words before the cursor and `to_complete` is the partial one, possibly
// empty. The steps are: find the command, rule out a pending flag value, parse the flags, then
// gather flags, subcommands and argument candidates. Failures are not reported as errors; they
// return the empty result, so the shell falls back to file names. The action of the command being
// completed is not run.
Completions Complete(Command& root, const std::vector<std::string>& words, const std::string& to_complete) {
  Completions result;
  Parser::Found found = Parser::Find(root, words);
  if (found.err) return result;
  Command& cmd = *found.cmd;
  std::vector<std::string> rest = found.rest;
  std::vector<std::string> positional;
  bool flag_completion = true;
  if (!cmd.disable_flag_parsing) {
    // Completing the value of a flag: nothing to offer but file names.
    if (!to_complete.empty() && to_complete[0] == '-' && to_complete.find('=') != std::string::npos) return result;
    // A word that does not start with '-' may be the value of the flag before it. After "--output"
    // with a string flag, the result stays empty and the shell offers file names. A bool flag does
    // not take the next word, so completion goes on; "--output=x" already carries its value and is
    // passed over by the '=' test.
    if (to_complete.empty() || to_complete[0] != '-') {
      if (!rest.empty() && IsFlagWord(rest.back()) && rest.back().find('=') == std::string::npos) {
        const std::string& prev = rest.back();
        // In a group of short flags such as "-abc", the last letter is the one that could take the
        // next word, so "c" is looked up. IsFlagWord has already ensured that the word is long
        // enough for both substr calls.
        Flag* f = prev.starts_with("--") ? Parser::LookupLong(cmd, prev.substr(2))
                                         : Parser::LookupShort(cmd, prev.substr(prev.size() - 1));
        if (!f) return result;
        if (f->type != FlagType::kBool) return result;
      }
    }
    // Stays negative unless the parser meets a bare "--". After that marker words are arguments,
    // so flag names are no longer offered.
    int dash_at = -1;
    // Besides filling `positional`, this step records which flags were given; the `changed` tests
    // below depend on it, so it must come before them.
    if (Parser::ParseFlags(cmd, rest, &positional, &dash_at)) return result;
    flag_completion = dash_at < 0;
  } else {
    // A passthrough command receives its words verbatim, so all of them count as arguments,
    // including those that look like flags.
    positional = rest;
  }

  // Missing required flags take priority: while one matches the prefix, optional flags are held
  // back.
  if (flag_completion && !to_complete.empty() && to_complete[0] == '-') {
    result.items = RequiredFlagCompletions(cmd, to_complete);
    if (result.items.empty()) {
      for (auto* list : {&Parser::InheritedFlags, &Parser::LocalFlags}) {
        for (const Flag* f : SortedByName((*list)(cmd))) {
          // A flag already given is not offered again, except a string slice, which may be
          // repeated.
          if (!f->changed || f->type == FlagType::kStringSlice) AddFlagNameCompletions(*f, to_complete, &result.items);
        }
      }
    }
    // Set even when no flag matches, so that a mistyped flag does not bring up file names.
    result.directive = kDirectiveNoFileComp;
    // A passthrough command goes on, because for it a word starting with '-' may be an ordinary
    // argument that `complete_args` knows about.
    if (!cmd.disable_flag_parsing) return result;
  }

  // Looks at the local set alone: a persistent flag before a subcommand still leaves subcommands
  // on offer, while a local flag or a positional argument ends them.
  bool local_flag_given = false;
  for (auto& f : cmd.Flags().all()) local_flag_given = local_flag_given || f->changed;
  if (positional.empty() && !local_flag_given) {
    for (Command* sub : Parser::SortedChildren(cmd)) {
      // "help" is accepted by name as well, so that it is offered whatever IsAvailable says of it,
      // unless it is hidden.
      if (Parser::IsAvailable(*sub) || (sub->Name() == "help" && !sub->hidden)) {
        if (sub->Name().starts_with(to_complete)) result.items.push_back(sub->Name() + "\t" + sub->short_help);
        // Set outside the prefix test: where a command has subcommands to offer, a word matching
        // none of them yields nothing instead of file names.
        result.directive = kDirectiveNoFileComp;
      }
    }
  }
  // Offers missing required flags for an empty word too, since "--name" starts with the empty
  // prefix. A word such as "fi" matches no flag name and adds nothing here.
  if (flag_completion) {
    auto required = RequiredFlagCompletions(cmd, to_complete);
    result.items.insert(result.items.end(), required.begin(), required.end());
  }
  // The callback gets the partial word and is expected to filter by it, as its results are passed
  // on unfiltered. Having a callback turns off file names even if it returns nothing; without one,
  // and with no subcommands to offer, the directive stays 0 and file names are completed.
  if (cmd.complete_args) {
    auto extra = cmd.complete_args(cmd, positional, to_complete);
    result.items.insert(result.items.end(), extra.begin(), extra.end());
    result.directive = kDirectiveNoFileComp;
  }
  return result;
}

// ---- Scripts

std::string Fill(const std::string& s, const std::string& prog, const std::string& id, const std::string& req) {
  // Replaces the placeholders in one pass from left to right. Inserted text is not scanned again,
  // so a program name that contains "@ID@" would stay as it is. Near the end of the text, compare
  // uses the shorter remainder, so it does not read past it. With fmt, the many braces in the
  // scripts would all have to be doubled.
  std::string out;
  for (size_t i = 0; i < s.size();) {
    if (s.compare(i, 6, "@PROG@") == 0) {
      out += prog;
      i += 6;
    } else if (s.compare(i, 4, "@ID@") == 0) {
      out += id;
      i += 4;
    } else if (s.compare(i, 5, "@REQ@") == 0) {
      out += req;
      i += 5;
    } else {
      out += s[i++];
    }
  }
  return out;
}


std::string BashScript(const std::string& prog, bool descriptions) {
  (void)descriptions;  // bash shows no descriptions
  // The function names use the identifier while the registration uses the real name: for "my-tool"
  // the script defines `__my_tool_complete` and registers it for `my-tool`.
  std::string id = Ident(prog);
  // Bash may split "--output=fi" into three words, so the script joins them before the request and
  // later cuts "--output=" off the replies, since bash replaces just the part after '='. The
  // directive is the text after the last colon of the output, which is why it must be printed
  // last. If it is not a number, 0 is used. Replies are filtered by prefix in the script.
  std::string s = R"SCRIPT(# bash completion for @PROG@                                -*- shell-script -*-
#
# Load it with:  source <(@PROG@ completion bash)

# Puts back together the words before the cursor that bash split at '=' and ':', and removes
# simple quoting. Sets the arrays/variables words, cword and cur.
__@ID@_get_words() {
    local line="${COMP_LINE:0:COMP_POINT}" i w trimmed n
    words=()
    for ((i = 0; i <= COMP_CWORD; i++)); do
        w="${COMP_WORDS[i]}"
        trimmed="${line#"${line%%[![:space:]]*}"}"
        n=${#words[@]}
        if ((i > 0 && ${#trimmed} == ${#line} && n > 0)) &&
            [[ $w == [=:]* || ${words[n-1]} == *[=:] ]]; then
            words[n-1]="${words[n-1]}$w"
        else
            words+=("$w")
        fi
        line="${trimmed#"$w"}"
    done
    for ((i = 0; i < ${#words[@]}; i++)); do
        w="${words[i]}"
        case "$w" in
            \'*) w="${w#\'}"; w="${w%\'}" ;;
            \"*) w="${w#\"}"; w="${w%\"}" ;;
            *) w="${w//\\/}" ;;
        esac
        words[i]="$w"
    done
    cword=$((${#words[@]} - 1))
    cur="${words[cword]}"
}

__@ID@_complete() {
    local -a words
    local cword cur out directive line prog prefix i
    __@ID@_get_words
    prog="${words[0]}"
    [[ $prog == "~/"* ]] && prog="$HOME/${prog#"~/"}"
    out=$("$prog" __completeNoDesc "${words[@]:1}" 2>/dev/null)
    directive=0
    if [[ $out == *:* ]]; then
        directive="${out##*:}"
        out="${out%:*}"
    fi
    [[ $directive =~ ^[0-9]+$ ]] || directive=0
    COMPREPLY=()
    if ((directive & 1)); then
        return
    fi
    local -a cands=()
    while IFS='' read -r line; do
        [[ -n $line ]] && cands+=("$line")
    done <<<"$out"
    if ((directive & 8)); then
        # File names with one of the given extensions (and folders to walk into).
        local f ext
        while IFS='' read -r f; do
            [[ -z $f ]] && continue
            if [[ -d $f ]]; then
                COMPREPLY+=("$f")
                continue
            fi
            for ext in "${cands[@]}"; do
                [[ $f == *."$ext" ]] && COMPREPLY+=("$f") && break
            done
        done < <(compgen -f -- "$cur")
        compopt -o filenames 2>/dev/null
        return
    fi
    if ((directive & 16)); then
        while IFS='' read -r line; do
            [[ -n $line ]] && COMPREPLY+=("$line")
        done < <(compgen -d -- "$cur")
        compopt -o filenames 2>/dev/null
        return
    fi
    for line in "${cands[@]}"; do
        [[ $line == "$cur"* ]] && COMPREPLY+=("$line")
    done
    # bash replaces only the text after the last '=' or ':' of the word.
    if [[ $cur == *[=:]* ]]; then
        prefix="${cur%"${cur##*[=:]}"}"
        for i in "${!COMPREPLY[@]}"; do
            COMPREPLY[i]="${COMPREPLY[i]#"$prefix"}"
        done
    fi
    if ((directive & 2)); then
        compopt -o nospace 2>/dev/null
    fi
    if ((directive & 32)); then
        compopt -o nosort 2>/dev/null
    fi
    if ((${#COMPREPLY[@]} == 0 && !(directive & 4))); then
        # Nothing to offer: let bash complete file names.
        compopt -o default 2>/dev/null
    else
        compopt +o default 2>/dev/null
    fi
    return 0
}

complete -o default -F __@ID@_complete @PROG@
)SCRIPT";
  // The request name is empty because this text contains no @REQ@.
  return Fill(s, prog, id, "");
}

std::string ZshScript(const std::string& prog, bool descriptions) {
  // "#compdef" must stay the very first line, where zsh's compinit looks for it, so no newline may
  // follow the opening parenthesis. The SCRIPT delimiter is needed because the text contains a
  // parenthesis followed by a quote, which would end a plain raw string. Colons in candidate names
  // are escaped, as _describe splits name and description at the first bare colon.
  const std::string s = R"SCRIPT(#compdef @PROG@
compdef _@ID@ @PROG@

# zsh completion for @PROG@                                 -*- shell-script -*-

_@ID@() {
    local -a args lines completions
    local out directive line name desc prog
    prog="${(Q)words[1]}"
    args=("${(@Q)words[2,CURRENT]}")
    out="$("$prog" @REQ@ "${(@)args}" 2>/dev/null)"
    directive=0
    lines=("${(@f)out}")
    if (( ${#lines} > 0 )) && [[ ${lines[-1]} == :<-> ]]; then
        directive=${lines[-1]#:}
        lines=("${(@)lines[1,-2]}")
    fi
    if (( directive & 1 )); then
        return 1
    fi
    if (( directive & 8 )); then
        local -a globs
        for line in "${lines[@]}"; do
            [[ -n $line ]] && globs+=("*.${line}")
        done
        _files -g "(${(j:|:)globs})"
        return
    fi
    if (( directive & 16 )); then
        _files -/
        return
    fi
    for line in "${lines[@]}"; do
        [[ -z $line ]] && continue
        name="${line%%$'\t'*}"
        name="${name//:/\\:}"
        if [[ $line == *$'\t'* ]]; then
            desc="${line#*$'\t'}"
            completions+=("${name}:${desc}")
        else
            completions+=("${name}")
        fi
    done
    if (( ${#completions} > 0 )); then
        local -a opts
        (( directive & 2 )) && opts+=(-S '')
        if (( directive & 32 )); then
            _describe -V 'completions' completions "${opts[@]}"
        else
            _describe 'completions' completions "${opts[@]}"
        fi
        return
    fi
    if (( directive & 4 )); then
        return 1
    fi
    _files
}

# Run the function only when zsh calls it for completion, not when the file is sourced.
if [ "$funcstack[1]" = "_@ID@" ]; then
    _@ID@ "$@"
fi
)SCRIPT";
  return Fill(s, prog, Ident(prog), descriptions ? kCompleteCmd : kCompleteNoDescCmd);
}

std::string FishScript(const std::string& prog, bool descriptions) {
  // Bits are tested by division and remainder: for directive 6, floor(6 / 4) % 2 is 1, so no paths
  // are offered. Older completions for the program are erased before this one is registered, and
  // `-f` turns off fish's own file completion, so the function has to offer paths itself when bit
  // 4 is clear. Candidates are printed unfiltered, because fish matches them against the current
  // word.
  const std::string s = R"SCRIPT(# fish completion for @PROG@                                -*- shell-script -*-

function __@ID@_complete
    set -l tokens (commandline -opc)
    set -l current (commandline -ct)
    set -l prog $tokens[1]
    set -e tokens[1]
    set -l results ($prog @REQ@ $tokens "$current" 2>/dev/null)
    set -l directive 0
    if test (count $results) -gt 0; and string match -qr '^:[0-9]+$' -- $results[-1]
        set directive (string sub -s 2 -- $results[-1])
        set -e results[-1]
    end
    if test (math "$directive % 2") -eq 1
        return
    end
    if test (math "floor($directive / 8) % 2") -eq 1
        for ext in $results
            __fish_complete_suffix ".$ext"
        end
        return
    end
    if test (math "floor($directive / 16) % 2") -eq 1
        __fish_complete_directories "$current"
        return
    end
    if test (count $results) -gt 0
        printf '%s\n' $results
        return
    end
    if test (math "floor($directive / 4) % 2") -eq 0
        __fish_complete_path "$current"
    end
end

complete -c @PROG@ -e
complete -c @PROG@ -f -a '(__@ID@_complete)'
)SCRIPT";
  return Fill(s, prog, Ident(prog), descriptions ? kCompleteCmd : kCompleteNoDescCmd);
}

std::string PowerShellScript(const std::string& prog, bool descriptions) {
  // An empty word under the cursor has no syntax element, so it is added by hand; otherwise the
  // request would take the previous word for the partial one. The `@(...)` around the call keeps a
  // single output line an array. A lone directive line needs its own branch, since the range 0..-1
  // would select elements instead of none. A missing description is replaced by the name, as the
  // tooltip may not be empty. Returning '' for bit 4 prevents the file name fallback.
  const std::string s = R"SCRIPT(# powershell completion for @PROG@                          -*- shell-script -*-

Register-ArgumentCompleter -CommandName '@PROG@' -ScriptBlock {
    param($WordToComplete, $CommandAst, $CursorPosition)

    $Elements = @()
    foreach ($Element in $CommandAst.CommandElements) {
        if ($Element.Extent.StartOffset -ge $CursorPosition) { break }
        $Elements += $Element.Extent.Text
    }
    $Program = $Elements[0]
    $Words = @()
    if ($Elements.Count -gt 1) { $Words = @($Elements[1..($Elements.Count - 1)]) }
    if ($WordToComplete -eq '') {
        # Older PowerShell drops a plain empty argument when calling a program.
        if ($PSVersionTable.PSVersion -lt [version]'7.3.0' -or $PSNativeCommandArgumentPassing -eq 'Legacy') {
            $Words += '""'
        } else {
            $Words += ''
        }
    }

    $Out = @(& $Program @REQ@ @Words 2>$null)
    $Directive = 0
    if ($Out.Count -gt 0 -and $Out[-1] -match '^:(\d+)$') {
        $Directive = [int]$Matches[1]
        if ($Out.Count -gt 1) { $Out = @($Out[0..($Out.Count - 2)]) } else { $Out = @() }
    }
    if ($Directive -band 1) { return }

    $Results = @()
    foreach ($Line in $Out) {
        if ($Line -eq '') { continue }
        $Parts = $Line -split "`t", 2
        $Name = $Parts[0]
        $Desc = if ($Parts.Count -gt 1 -and $Parts[1] -ne '') { $Parts[1] } else { $Name }
        if ($Name.StartsWith($WordToComplete)) {
            $Text = $Name
            if ($Text -match '\s') { $Text = "'" + $Text.Replace("'", "''") + "'" }
            $Results += [System.Management.Automation.CompletionResult]::new($Text, $Name, 'ParameterValue', $Desc)
        }
    }
    if ($Results.Count -gt 0) { return $Results }
    if ($Directive -band 4) { return '' }
}
)SCRIPT";
  return Fill(s, prog, Ident(prog), descriptions ? kCompleteCmd : kCompleteNoDescCmd);
}

// Adds one shell's subcommand. `script` is a plain function pointer copied into the action, so
// nothing captured can expire before the command runs.
void AddShellCommand(Command& completion, const std::string& shell, const std::string& long_help,
                     std::string (*script)(const std::string&, bool)) {
  auto& c = completion.AddCommand(shell, "Generate the autocompletion script for " + shell);
  c.long_help = long_help;
  c.args = NoArgs();
  c.disable_flags_in_use_line = true;
  // Declared for each shell, bash included, so the subcommands accept the same command line even
  // where the flag has no effect.
  c.Flags().Bool("no-descriptions", "", false, "disable completion descriptions");
  c.run = [script](Command& cmd, const std::vector<std::string>&) -> Err {
    // The program name is read from the root when the command runs. The script alone goes to the
    // output stream, so it can be sourced or redirected directly.
    cmd.Out() << script(cmd.root().Name(), !cmd.GetBool("no-descriptions"));
    return nullptr;
  };
}

}  // namespace

// Handles one request from a script. For the arguments "config" and "sh", "config" is the finished
// word and "sh" the partial one; a subcommand "show" is printed as a candidate line, followed by
// ":4". It returns no error even when nothing could be completed, since the directive line carries
// the outcome.
Err RunCompletionRequest(Command& cmd, const std::vector<std::string>& args, bool with_descriptions) {
  std::vector<std::string> words = args;
  // Calling back() on an empty vector is undefined, so a request without words becomes one with an
  // empty partial word.
  if (words.empty()) words.push_back("");
  std::string to_complete = words.back();
  words.pop_back();
  Completions c = Complete(cmd.root(), words, to_complete);
  for (std::string item : c.items) {
    // Without a tab, find returns npos and substr keeps the whole item.
    if (!with_descriptions) item = item.substr(0, item.find('\t'));
    // The protocol has one candidate per line, so a description of several lines is cut to its
    // first; the rest would be read as further candidates.
    item = base::TrimAsciiSpaceCopy(item.substr(0, item.find('\n')));
    cmd.Out() << item << "\n";
  }
  // Must be the last line on the output stream, because the scripts look for the directive at the
  // end.
  cmd.Out() << ":" << c.directive << "\n";
  // Meant for a person running the request by hand; the scripts discard the error stream.
  cmd.Err() << "Completion ended with directive: " << DirectiveNames(c.directive) << "\n";
  return nullptr;
}

// Each of the three blocks is skipped when the root already has a child with that name or alias,
// which keeps the program's own command. Skipping "completion" also skips its shell subcommands.
void AddGeneratedCommands(Command& root) {
  const std::string name = root.Name();
  if (!root.FindChild("help")) {
    auto& help = root.AddCommand("help [command]", "Help about any command");
    help.long_help = "Help provides help for any command in the application.\nSimply type " + name +
                     " help [path to command] for full details.";
    help.run = [](Command& cmd, const std::vector<std::string>& args) -> Err {
      Command& top = cmd.root();
      Parser::Found found = Parser::Find(top, args);
      // An unknown topic is answered on the error stream with the root's usage, yet the action
      // returns no error, so the run counts as a success. For "foo bar" the message lists both
      // words, each in backquotes.
      if (found.err) {
        std::string list;
        for (size_t i = 0; i < args.size(); ++i) list += (i ? " `" : "`") + args[i] + "`";
        cmd.Err() << "Unknown help topic [" << list << "]\n";
        cmd.Err() << top.UsageString();
        return nullptr;
      }
      cmd.Out() << found.cmd->HelpString();
      return nullptr;
    };
    help.complete_args = [](Command& cmd, const std::vector<std::string>& args, const std::string& to_complete) {
      std::vector<std::string> out;
      Parser::Found found = Parser::Find(cmd.root(), args);
      // Leftover words mean that what was typed before the cursor is not purely a command path, so
      // there is no subcommand to suggest.
      if (found.err || !found.rest.empty()) return out;
      for (Command* sub : Parser::SortedChildren(*found.cmd)) {
        if (!Parser::IsAvailable(*sub) || sub->Name() == "help") continue;
        if (sub->Name().starts_with(to_complete)) out.push_back(sub->Name() + "\t" + sub->short_help);
      }
      return out;
    };
  }

  if (!root.FindChild("completion")) {
    // Has no action of its own, so calling it without a shell name prints its help.
    auto& completion = root.AddCommand("completion", "Generate the autocompletion script for the specified shell");
    completion.long_help = "Generate the autocompletion script for " + name +
                           " for the specified shell.\nSee each sub-command's help for details on how to use the "
                           "generated script.\n";
    completion.args = NoArgs();
    // fmt puts the program name in place of each {0}, so a literal brace in these help texts has
    // to be doubled.
    AddShellCommand(completion, "bash",
                    fmt::format(R"(Generate the autocompletion script for the bash shell.

This script depends on the 'bash-completion' package.
If it is not installed already, you can install it via your OS's package manager.

To load completions in your current shell session:

	source <({0} completion bash)

To load completions for every new session, execute once:

#### Linux:

	{0} completion bash > /etc/bash_completion.d/{0}

#### macOS:

	{0} completion bash > $(brew --prefix)/etc/bash_completion.d/{0}

You will need to start a new shell for this setup to take effect.
)",
                                name),
                    &BashScript);
    // The doubled braces around `fpath[1]` come out as single ones, giving `${fpath[1]}` in the
    // help.
    AddShellCommand(completion, "zsh",
                    fmt::format(R"(Generate the autocompletion script for the zsh shell.

If shell completion is not already enabled in your environment you will need
to enable it.  You can execute the following once:

	echo "autoload -U compinit; compinit" >> ~/.zshrc

To load completions in your current shell session:

	source <({0} completion zsh)

To load completions for every new session, execute once:

#### Linux:

	{0} completion zsh > "${{fpath[1]}}/_{0}"

#### macOS:

	{0} completion zsh > $(brew --prefix)/share/zsh/site-functions/_{0}

You will need to start a new shell for this setup to take effect.
)",
                                name),
                    &ZshScript);
    AddShellCommand(completion, "fish",
                    fmt::format(R"(Generate the autocompletion script for the fish shell.

To load completions in your current shell session:

	{0} completion fish | source

To load completions for every new session, execute once:

	{0} completion fish > ~/.config/fish/completions/{0}.fish

You will need to start a new shell for this setup to take effect.
)",
                                name),
                    &FishScript);
    AddShellCommand(completion, "powershell",
                    fmt::format(R"(Generate the autocompletion script for powershell.

To load completions in your current shell session:

	{0} completion powershell | Out-String | Invoke-Expression

To load completions for every new session, add the output of the above command
to your powershell profile.
)",
                                name),
                    &PowerShellScript);
  }

  if (!root.FindChild(kCompleteCmd)) {
    auto& req = root.AddCommand(std::string(kCompleteCmd) + " [command-line]",
                                "Request shell completion choices for the specified command-line");
    req.long_help = std::string(kCompleteCmd) +
                    " is a special command that is used by the shell completion logic\nto request completion "
                    "choices for the specified command-line.";
    // The alias leads to the same action, which tells the two apart by the name it was called
    // with.
    req.aliases = {kCompleteNoDescCmd};
    req.hidden = true;
    // The words belong to another command's line: without passthrough, a "--help" or "--output"
    // among them would be parsed as a flag of this command instead of reaching Complete.
    req.disable_flag_parsing = true;
    req.disable_flags_in_use_line = true;
    // The scripts send the partial word even when it is empty, so a proper request has at least
    // one argument.
    req.args = MinimumNArgs(1);
    req.run = [](Command& cmd, const std::vector<std::string>& args) -> Err {
      return RunCompletionRequest(cmd, args, cmd.CalledAs() != kCompleteNoDescCmd);
    };
  }
}

}  // namespace vantelo::cli
