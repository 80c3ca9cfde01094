/*
 * Turns a word list into a run of one command in a tree of commands with typed flags. Execute
 * restores flag defaults across the tree, Parser::Find walks from the root to the deepest matching
 * command, and ExecuteFound parses the remaining words, answers help or version, checks arguments,
 * runs a hook, checks required flags and calls the action. Parsed values are stored in the Flag
 * objects themselves, so the getters on Command read what ParseFlags wrote. Lookups go from a
 * command's own flags up through its ancestors' persistent ones, and the output streams come from
 * the root.
 */
#include "cli/cli.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <iostream>
#include <limits>
#include <set>
#include <stdexcept>

#include <fmt/format.h>

#include "base/strings.h"
#include "cli/parser.h"

namespace vantelo::cli {

using base::Err;
using base::NewError;

namespace {

// Lower bound for the name column in help, so short names still line up; longer siblings widen it.
constexpr size_t kMinNamePadding = 11;

// The cast matters: std::isspace has undefined behaviour for a negative char, which bytes above
// 0x7f can be.
std::string TrimRightSpace(std::string s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
  return s;
}


// A byte quoted the way the flag parser's messages show a shorthand letter: 'x'.
std::string QuoteChar(char c) {
  // Going through unsigned char keeps high bytes positive: byte 0xC3 fails the printable test and
  // comes out as '\xc3'.
  auto u = static_cast<unsigned char>(c);
  if (c == '\'') return "'\\''";
  if (c == '\\') return "'\\\\'";
  if (u >= 0x20 && u < 0x7f) return std::string("'") + c + "'";
  return fmt::format("'\\x{:02x}'", u);
}

// Accepts these exact spellings, so "tRUE" or "yes" fails. `*out` is left untouched on failure.
bool ParseBoolText(const std::string& s, bool* out) {
  static const std::set<std::string> kTrue = {"1", "t", "T", "TRUE", "true", "True"};
  static const std::set<std::string> kFalse = {"0", "f", "F", "FALSE", "false", "False"};
  if (kTrue.count(s)) {
    *out = true;
    return true;
  }
  if (kFalse.count(s)) {
    *out = false;
    return true;
  }
  return false;
}

// Underscores may only separate digits (or follow a base prefix).
bool UnderscoresOk(const std::string& text) {
  // `saw` holds the kind of the previous character: '^' start, '0' digit or base prefix, '_'
  // underscore, '!' anything else. So "1_000" and "0x_ff" pass, while "_1", "1__0" and "1_" fail.
  std::string s = text;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s = s.substr(1);
  char saw = '^';
  size_t i = 0;
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0') {
    char p = static_cast<char>(std::tolower(static_cast<unsigned char>(s[1])));
    if (p == 'b' || p == 'o' || p == 'x') {
      i = 2;
      saw = '0';
      hex = p == 'x';
    }
  }
  for (; i < s.size(); ++i) {
    char c = static_cast<char>(std::tolower(static_cast<unsigned char>(s[i])));
    if ((c >= '0' && c <= '9') || (hex && c >= 'a' && c <= 'f')) {
      saw = '0';
      continue;
    }
    if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

// Integer text with an optional sign and base prefix (0x, 0o, 0b, leading 0), digits optionally
// separated by underscores.
Err ParseIntText(const std::string& text, int64_t* out) {
  // Both messages quote the full original text, sign and prefix included, because `s` is cut down
  // along the way.
  auto syntax = [&] { return NewError("strconv.ParseInt: parsing " + Quote(text) + ": invalid syntax"); };
  auto range = [&] { return NewError("strconv.ParseInt: parsing " + Quote(text) + ": value out of range"); };
  if (text.empty()) return syntax();
  std::string s = text;
  bool neg = false;
  if (s[0] == '+' || s[0] == '-') {
    neg = s[0] == '-';
    s = s.substr(1);
    if (s.empty()) return syntax();
  }
  unsigned base = 10;
  bool prefixed = false;
  if (s[0] == '0') {
    // Needing three characters means a prefix without digits is not taken as one: "0x" falls to
    // base 8, where 'x' is rejected as a digit.
    char p = s.size() >= 3 ? static_cast<char>(std::tolower(static_cast<unsigned char>(s[1]))) : '\0';
    if (p == 'b' || p == 'o' || p == 'x') {
      base = p == 'b' ? 2 : p == 'o' ? 8 : 16;
      s = s.substr(2);
    } else {
      // A leading zero alone selects octal, so "017" gives 15 and "08" is a syntax error. Plain
      // "0" leaves no digits here, and `prefixed` lets it through as zero.
      base = 8;
      s = s.substr(1);
    }
    prefixed = true;
  }
  uint64_t value = 0;
  bool underscores = false;
  // The negative range reaches one further than the positive, so -9223372036854775808 is accepted
  // while +9223372036854775808 is out of range.
  const uint64_t limit = neg ? (uint64_t{1} << 63) : (uint64_t{1} << 63) - 1;
  for (char ch : s) {
    unsigned d;
    char c = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (c == '_') {
      underscores = true;
      continue;
    }
    if (c >= '0' && c <= '9') {
      d = static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'z') {
      // Letters map to 10 through 35 whatever the base; the `d >= base` test below then rejects
      // those that don't belong, such as 'g' (16) in hex.
      d = static_cast<unsigned>(c - 'a' + 10);
    } else {
      return syntax();
    }
    if (d >= base) return syntax();
    // Tested before multiplying so `value` can't wrap. In base 10 with the positive limit,
    // 922337203685477580 followed by 7 fits exactly, while followed by 8 it compares against
    // 922337203685477579 and is reported as out of range.
    if (value > (limit - d) / base) return range();
    value = value * base + d;
  }
  if (!prefixed && s.empty()) return syntax();
  // The digit loop skips underscores wherever they stand, so their placement is judged here on the
  // original text. The negation that follows is done unsigned, which keeps the most negative value
  // free of signed overflow.
  if (underscores && !UnderscoresOk(text)) return syntax();
  *out = neg ? static_cast<int64_t>(0 - value) : static_cast<int64_t>(value);
  return nullptr;
}

// One comma-separated record; double-quoted fields may hold commas ("" is a quote inside one).
Err ReadCsvRecord(const std::string& s, std::vector<std::string>* out) {
  out->clear();
  // An empty text is a record of no fields, not one empty field, so an empty slice value yields an
  // empty list.
  if (s.empty()) return nullptr;
  size_t i = 0;
  while (true) {
    std::string field;
    if (i < s.size() && s[i] == '"') {
      ++i;
      bool closed = false;
      while (i < s.size()) {
        if (s[i] == '"') {
          // A doubled quote stands for one literal quote: the text "a""b" inside its outer quotes
          // yields a"b. A single quote closes the field.
          if (i + 1 < s.size() && s[i + 1] == '"') {
            field += '"';
            i += 2;
            continue;
          }
          closed = true;
          ++i;
          break;
        }
        field += s[i++];
      }
      if (!closed) return NewError(fmt::format("parse error on line 1, column {}: extraneous or missing \" in quoted-field", s.size() + 1));
      // After the closing quote the field must end, by a comma or the end of the text; "a"b is
      // refused. Columns in these messages count bytes from 1.
      if (i < s.size() && s[i] != ',') {
        return NewError(fmt::format("parse error on line 1, column {}: extraneous or missing \" in quoted-field", i + 1));
      }
    } else {
      while (i < s.size() && s[i] != ',') {
        if (s[i] == '"') return NewError(fmt::format("parse error on line 1, column {}: bare \" in non-quoted-field", i + 1));
        field += s[i++];
      }
    }
    out->push_back(std::move(field));
    if (i >= s.size()) break;
    ++i;  // the comma
    // A comma at the very end still opens one more field, so "a," gives "a" and an empty string.
    // Without this the loop would also have to tell "finished" from "one empty field left".
    if (i == s.size()) {
      out->push_back("");
      break;
    }
  }
  return nullptr;
}

// Gives "[a,b]", and "[]" for an empty list, the form DefaultIsZero recognises as no default worth
// showing.
std::string SliceText(const std::vector<std::string>& v) { return "[" + base::Join(v, ",") + "]"; }

std::string FlagDisplayName(const Flag& f) {
  if (!f.shorthand.empty()) return "-" + f.shorthand + ", --" + f.name;
  return "--" + f.name;
}

// Converts the text by the flag's type, and marks the flag changed only after success, so a
// rejected value leaves the old one and the `changed` mark as they were.
Err SetFlagValue(Flag& f, const std::string& value) {
  auto invalid = [&](const Err& cause) {
    return NewError("invalid argument " + Quote(value) + " for " + Quote(FlagDisplayName(f)) + " flag: " +
                    cause->message());
  };
  switch (f.type) {
    case FlagType::kString:
      f.string_value = value;
      break;
    case FlagType::kInt: {
      int64_t v = 0;
      if (auto e = ParseIntText(value, &v)) return invalid(e);
      f.int_value = v;
      break;
    }
    case FlagType::kBool: {
      bool b = false;
      if (!ParseBoolText(value, &b)) return invalid(NewError("strconv.ParseBool: parsing " + Quote(value) + ": invalid syntax"));
      f.bool_value = b;
      break;
    }
    case FlagType::kStringSlice: {
      std::vector<std::string> parts;
      if (auto e = ReadCsvRecord(value, &parts)) return invalid(e);
      // The first use replaces the default list and later uses add to it: with default "x", `--tag
      // a,b --tag c` gives a, b, c. This relies on `changed` being cleared by ResetFlags between
      // runs.
      if (!f.changed) {
        f.slice_value = std::move(parts);
      } else {
        f.slice_value.insert(f.slice_value.end(), parts.begin(), parts.end());
      }
      break;
    }
  }
  f.changed = true;
  return nullptr;
}

// Tells FlagUsages when to leave out the "(default ...)" note. It compares the text form, so it
// must agree with what the FlagSet builders write into `default_text`.
bool DefaultIsZero(const Flag& f) {
  switch (f.type) {
    case FlagType::kString:
      return f.default_text.empty();
    case FlagType::kInt:
      return f.default_text.empty() || f.default_text == "0";
    case FlagType::kBool:
      return f.default_text.empty() || f.default_text == "false";
    case FlagType::kStringSlice:
      return f.default_text.empty() || f.default_text == "[]";
  }
  return true;
}

// The value word shown after a flag in help: a back-quoted word of the usage, else the type.
std::pair<std::string, std::string> UnquoteUsage(const Flag& f) {
  const std::string& usage = f.usage;
  auto i = usage.find('`');
  if (i != std::string::npos) {
    auto j = usage.find('`', i + 1);
    if (j != std::string::npos) {
      // The back quotes are dropped but the word stays: usage "read `file` first" gives the value
      // word "file" and the text "read file first". An unpaired back quote is kept as plain text.
      std::string name = usage.substr(i + 1, j - i - 1);
      return {name, usage.substr(0, i) + name + usage.substr(j + 1)};
    }
  }
  switch (f.type) {
    case FlagType::kString:
      return {"string", usage};
    case FlagType::kInt:
      return {"int", usage};
    case FlagType::kBool:
      // A boolean flag shows no value word, matching ParseFlags, which doesn't take the next word
      // as its value.
      return {"", usage};
    case FlagType::kStringSlice:
      return {"strings", usage};
  }
  return {"", usage};
}

// Lays out flags in two passes: the first builds the left parts and finds the widest, the second
// pads them so the descriptions share a column. The pointer list is taken by value because it is
// reordered here.
std::string FlagUsages(std::vector<const Flag*> flags, bool sort = true) {
  if (sort) {
    std::sort(flags.begin(), flags.end(), [](const Flag* a, const Flag* b) { return a->name < b->name; });
  } else {
    // Declaration order; the generated help flag comes after the command's own.
    std::stable_partition(flags.begin(), flags.end(), [](const Flag* f) { return f->name != "help"; });
  }
  std::vector<std::pair<std::string, std::string>> lines;  // head, rest
  size_t maxlen = 0;
  for (const Flag* f : flags) {
    if (f->hidden) continue;
    // Six leading spaces take the place of "  -x, ", so long names line up whether or not a
    // shorthand exists.
    std::string head = f->shorthand.empty() ? "      --" + f->name : "  -" + f->shorthand + ", --" + f->name;
    auto [varname, usage] = UnquoteUsage(*f);
    if (!varname.empty()) head += " " + varname;
    maxlen = std::max(maxlen, head.size() + 1);
    std::string rest = usage;
    if (!DefaultIsZero(*f)) {
      if (f->type == FlagType::kString) {
        rest += " (default " + Quote(f->default_text) + ")";
      } else {
        rest += " (default " + f->default_text + ")";
      }
    }
    lines.emplace_back(std::move(head), std::move(rest));
  }
  std::string out;
  for (auto& [head, rest] : lines) {
    // Matches the column where descriptions start, so continuation lines of a multi-line usage sit
    // under the first. For a widest head of 12, `maxlen` is 13 and the text begins after 15
    // characters.
    std::string indent(maxlen + 2, ' ');
    std::string usage;
    for (char c : rest) {
      usage += c;
      if (c == '\n') usage += indent;
    }
    out += head + " " + std::string(maxlen - head.size(), ' ') + " " + usage + "\n";
  }
  return out;
}

// Widths are counted in bytes. Text already wide enough is returned uncut.
std::string RightPad(const std::string& s, size_t n) {
  return s.size() >= n ? s : s + std::string(n - s.size(), ' ');
}

// Measured over the parent's children, hidden ones included, so siblings get the same column
// width. A root command gets the minimum.
size_t NamePadding(const Command& cmd) {
  size_t n = kMinNamePadding;
  if (cmd.parent()) {
    for (auto& c : cmd.parent()->commands()) n = std::max(n, c->Name().size());
  }
  return n;
}

// Same measure as NamePadding but over full paths, for the help topics list, which prints paths
// rather than names.
size_t CommandPathPadding(const Command& cmd) {
  size_t n = kMinNamePadding;
  if (cmd.parent()) {
    for (auto& c : cmd.parent()->commands()) n = std::max(n, c->CommandPath().size());
  }
  return n;
}

// A topic is a visible command with nothing to run whose children, if it has some, are topics too.
// One runnable or hidden descendant is enough to disqualify it.
bool IsHelpTopic(const Command& cmd) {
  if (cmd.run || cmd.hidden) return false;
  for (auto& c : cmd.commands()) {
    if (!IsHelpTopic(*c)) return false;
  }
  return true;
}

// Listed in help: available commands and the generated help command.
bool Listed(const Command& c) { return Parser::IsAvailable(c) || (c.Name() == "help" && !c.hidden); }

// Edit distance using two rows instead of a full table. After the swap the finished row is in
// `prev`, which is why the result is read from there; with an empty `a` the initial row already
// gives b's length.
size_t Levenshtein(const std::string& a, const std::string& b) {
  std::vector<size_t> prev(b.size() + 1), cur(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) prev[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    cur[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + cost});
    }
    std::swap(prev, cur);
  }
  return prev[b.size()];
}

// Offers children within two edits of the typed word, or starting with it, ignoring ASCII case:
// "logn" is one edit from "login", and "pub" is a prefix of "publish". The result is empty when
// nothing matches, so it can be appended to the message as is.
std::string Suggestions(const Command& cmd, const std::string& typed) {
  std::vector<std::string> names;
  for (Command* c : Parser::SortedChildren(cmd)) {
    std::string name = c->Name();
    if (!Parser::IsAvailable(*c) || name == "help") continue;
    const std::string typed_lower = base::ToLowerAscii(typed);
    const std::string name_lower = base::ToLowerAscii(name);
    if (Levenshtein(typed_lower, name_lower) <= 2 || name_lower.starts_with(typed_lower)) names.push_back(name);
  }
  if (names.empty()) return "";
  std::string out = "\n\nDid you mean this?\n";
  for (auto& n : names) out += "\t" + n + "\n";
  return out;
}

// Index of the first word in `args` that is neither a flag nor a flag's value; -1 when none
// stands before "--".
int FirstPositional(Command& cmd, const std::vector<std::string>& args) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& s = args[i];
    if (s == "--") return -1;
    // A lone "-" or an empty word counts as positional, the same rule ParseFlags applies.
    if (s.size() < 2 || s[0] != '-') return static_cast<int>(i);
    if (s[1] == '-') {
      if (s.find('=') != std::string::npos) continue;
      Flag* f = Parser::LookupLong(cmd, s.substr(2));
      // A flag that takes a value hides the next word, so in `--port 80 login` the answer is the
      // index of "login". An unknown flag is assumed to take one too, which is why the generated
      // flags must be registered before this is called.
      if (!f || f->type != FlagType::kBool) ++i;
    } else if (s.size() == 2) {
      Flag* f = Parser::LookupShort(cmd, s.substr(1));
      if (!f || f->type != FlagType::kBool) ++i;
    }
  }
  return -1;
}

// Applies the command's count rule to the words left after flag parsing. Under kNone the first
// extra word is reported as an unknown command, since a mistyped subcommand ends up here when its
// parent can run.
Err CheckArgs(Command& cmd, const std::vector<std::string>& args) {
  const ArgsRule& r = cmd.args;
  int n = static_cast<int>(args.size());
  switch (r.kind) {
    case ArgsRule::Kind::kArbitrary:
      return nullptr;
    case ArgsRule::Kind::kNone:
      if (n > 0) return NewError("unknown command " + Quote(args[0]) + " for " + Quote(cmd.CommandPath()));
      return nullptr;
    case ArgsRule::Kind::kExact:
      if (n != r.n) return NewError(fmt::format("accepts {} arg(s), received {}", r.n, n));
      return nullptr;
    case ArgsRule::Kind::kMax:
      if (n > r.n) return NewError(fmt::format("accepts at most {} arg(s), received {}", r.n, n));
      return nullptr;
    case ArgsRule::Kind::kMin:
      if (n < r.n) return NewError(fmt::format("requires at least {} arg(s), only received {}", r.n, n));
      return nullptr;
    case ArgsRule::Kind::kRange:
      if (n < r.n || n > r.m) return NewError(fmt::format("accepts between {} and {} arg(s), received {}", r.n, r.m, n));
      return nullptr;
  }
  return nullptr;
}

// Every flag the command accepts, a name shadowing the same name further up.
std::vector<Flag*> AcceptedFlags(Command& cmd) {
  // Sets are added nearest first and the first flag of a name wins, the same order LookupLong
  // uses. A required flag hidden by a nearer one is therefore not demanded.
  std::vector<Flag*> out;
  std::set<std::string> seen;
  auto add = [&](FlagSet& set) {
    for (auto& f : set.all()) {
      if (seen.insert(f->name).second) out.push_back(f.get());
    }
  };
  add(cmd.Flags());
  add(cmd.PersistentFlags());
  for (Command* p = cmd.parent(); p; p = p->parent()) add(p->PersistentFlags());
  return out;
}

Err CheckRequiredFlags(Command& cmd) {
  std::vector<std::string> missing;
  for (Flag* f : AcceptedFlags(cmd)) {
    if (f->required && !f->changed) missing.push_back(f->name);
  }
  if (missing.empty()) return nullptr;
  // Sorted so the message doesn't depend on declaration order or on which level a flag came from.
  std::sort(missing.begin(), missing.end());
  return NewError("required flag(s) \"" + base::Join(missing, "\", \"") + "\" not set");
}

std::string FillVersionTemplate(const Command& cmd) {
  if (cmd.version_template.empty()) return cmd.Name() + " version " + cmd.version + "\n";
  const std::string& t = cmd.version_template;
  // Placeholders are filled by position, not by name: the first "{}" or "%s" becomes the version,
  // the second the commit, and further ones vanish. "tool {} (%s)" with 1.2 and abc gives "tool
  // 1.2 (abc)".
  std::vector<std::string> values = {cmd.version, cmd.commit};
  size_t next = 0;
  std::string out;
  for (size_t i = 0; i < t.size(); ++i) {
    if (i + 1 < t.size() && ((t[i] == '{' && t[i + 1] == '}') || (t[i] == '%' && t[i + 1] == 's'))) {
      if (next < values.size()) out += values[next];
      ++next;
      ++i;
      continue;
    }
    out += t[i];
  }
  return out;
}

// Keeps exceptions from hooks and actions inside Execute by turning them into errors, among them
// the std::logic_error a getter throws for an undefined flag.
Err Guarded(const std::function<Err()>& fn) {
  try {
    return fn();
  } catch (const std::exception& e) {
    return NewError(e.what());
  } catch (...) {
    return NewError("unexpected failure");
  }
}

// What running the command found gave: the error, and whether the command's own action returned
// it (so it had the chance to show it) or the parser, the hook or an exception produced it.
struct Outcome {
  Err err;
  bool from_action = false;
};

// Runs the command found: help, version or a group's help instead when asked, else the checks,
// the hook and the action.
Outcome ExecuteFound(Command& cmd, const std::vector<std::string>& rest) {
  std::vector<std::string> positional;
  if (!cmd.disable_flag_parsing) {
    if (auto e = Parser::ParseFlags(cmd, rest, &positional)) return {e};
    // Help and version are answered before the argument and required-flag checks, so `--help`
    // works on an otherwise incomplete line. A flag syntax error still comes first. The type test
    // covers a command that defines its own "help" flag of another type, whose `bool_value` would
    // mean nothing.
    const Flag* help = Parser::LookupLong(cmd, "help");
    if (help && help->type == FlagType::kBool && help->bool_value) {
      cmd.Out() << cmd.HelpString();
      return {};
    }
    if (!cmd.version.empty()) {
      const Flag* version = Parser::LookupLong(cmd, "version");
      if (version && version->type == FlagType::kBool && version->bool_value) {
        cmd.Out() << FillVersionTemplate(cmd);
        return {};
      }
    }
  } else {
    // With flag parsing off, words such as "--help" reach the action unchanged as ordinary
    // arguments.
    positional = rest;
  }
  // A command with nothing to run shows its help and counts as success.
  if (!cmd.run) {
    cmd.Out() << cmd.HelpString();
    return {};
  }
  if (auto e = CheckArgs(cmd, positional)) return {e};
  // The nearest hook wins and the climb stops there, so a command's own hook replaces its
  // ancestors' instead of adding to them. The hook is given the command being run, not the one
  // that owns it.
  for (Command* p = &cmd; p; p = p->parent()) {
    if (p->persistent_pre_run) {
      RunFunc hook = p->persistent_pre_run;
      if (auto e = Guarded([&] { return hook(cmd, positional); })) return {e};
      break;
    }
  }
  // Comes after the hook, so a hook error is reported ahead of a missing flag.
  if (auto e = CheckRequiredFlags(cmd)) return {e};
  RunFunc run = cmd.run;
  // Set after the action hands back its result, so it stays false when the action throws. Execute
  // uses that to tell an error the action could have shown from one nobody has shown yet.
  bool returned = false;
  Err err = Guarded([&] {
    Err e = run(cmd, positional);
    returned = true;
    return e;
  });
  return {err, returned};
}

// Shows an error of a command that silences errors and never had it in hand (see
// Command::silenced_error_reporter).
void ReportSilenced(Command& cmd, const Err& err) {
  // The nearest reporter up the tree is used and the climb ends with it. With none set, the error
  // is still returned by Execute but not printed.
  for (Command* p = &cmd; p; p = p->parent()) {
    if (p->silenced_error_reporter) {
      auto report = p->silenced_error_reporter;
      report(cmd, err);
      return;
    }
  }
}

}  // namespace

std::string Quote(const std::string& s) { return base::QuoteGo(s); }

// ---- Argument rules

ArgsRule ArbitraryArgs() { return {}; }
// In these rules the first number is the count or lower bound and the second an upper bound, which
// CheckArgs reads for kRange alone; both range ends are allowed.
ArgsRule NoArgs() { return {ArgsRule::Kind::kNone, 0, 0}; }
ArgsRule ExactArgs(int n) { return {ArgsRule::Kind::kExact, n, 0}; }
ArgsRule MaximumNArgs(int n) { return {ArgsRule::Kind::kMax, n, 0}; }
ArgsRule MinimumNArgs(int n) { return {ArgsRule::Kind::kMin, n, 0}; }
ArgsRule RangeArgs(int min, int max) { return {ArgsRule::Kind::kRange, min, max}; }

// ---- FlagSet

Flag& FlagSet::Add(std::unique_ptr<Flag> f) {
  // Checks this set alone, so a command may reuse a name from an ancestor and shadow it. A clash
  // is a programming mistake and throws rather than returning an error.
  if (Lookup(f->name)) throw std::logic_error("flag redefined: " + f->name);
  if (!f->shorthand.empty() && (f->shorthand.size() != 1 || LookupShort(f->shorthand))) {
    throw std::logic_error("bad or repeated shorthand \"" + f->shorthand + "\" for flag " + f->name);
  }
  // The set owns the flag through a pointer, so the returned reference stays valid as more flags
  // are added.
  flags_.push_back(std::move(f));
  return *flags_.back();
}

// The default is kept three ways: as text for help, as a typed value for ResetFlags to restore,
// and as the current value until parsing changes it. The other builders do the same for their
// types.
Flag& FlagSet::String(const std::string& name, const std::string& shorthand, const std::string& def,
                      const std::string& usage) {
  auto f = std::make_unique<Flag>();
  f->name = name;
  f->shorthand = shorthand;
  f->usage = usage;
  f->type = FlagType::kString;
  f->default_text = def;
  f->default_string = def;
  f->string_value = def;
  return Add(std::move(f));
}

Flag& FlagSet::Int(const std::string& name, const std::string& shorthand, int64_t def, const std::string& usage) {
  auto f = std::make_unique<Flag>();
  f->name = name;
  f->shorthand = shorthand;
  f->usage = usage;
  f->type = FlagType::kInt;
  f->default_text = std::to_string(def);
  f->default_int = def;
  f->int_value = def;
  return Add(std::move(f));
}

Flag& FlagSet::Bool(const std::string& name, const std::string& shorthand, bool def, const std::string& usage) {
  auto f = std::make_unique<Flag>();
  f->name = name;
  f->shorthand = shorthand;
  f->usage = usage;
  f->type = FlagType::kBool;
  f->default_text = def ? "true" : "false";
  f->default_bool = def;
  f->bool_value = def;
  return Add(std::move(f));
}

Flag& FlagSet::StringSlice(const std::string& name, const std::string& shorthand, const std::vector<std::string>& def,
                           const std::string& usage) {
  auto f = std::make_unique<Flag>();
  f->name = name;
  f->shorthand = shorthand;
  f->usage = usage;
  f->type = FlagType::kStringSlice;
  f->default_text = SliceText(def);
  f->default_slice = def;
  f->slice_value = def;
  return Add(std::move(f));
}

Flag* FlagSet::Lookup(const std::string& name) {
  for (auto& f : flags_) {
    if (f->name == name) return f.get();
  }
  return nullptr;
}

const Flag* FlagSet::Lookup(const std::string& name) const {
  for (auto& f : flags_) {
    if (f->name == name) return f.get();
  }
  return nullptr;
}

Flag* FlagSet::LookupShort(const std::string& shorthand) {
  if (shorthand.empty()) return nullptr;
  for (auto& f : flags_) {
    if (f->shorthand == shorthand) return f.get();
  }
  return nullptr;
}

// Hiding affects help output; the flag still parses. The name must already be in this set, or it
// throws.
void FlagSet::MarkHidden(const std::string& name) {
  Flag* f = Lookup(name);
  if (!f) throw std::logic_error("no such flag: " + name);
  f->hidden = true;
}

// Enforced by CheckRequiredFlags, which looks at whether the flag was given, so a default value
// does not satisfy it.
void FlagSet::MarkRequired(const std::string& name) {
  Flag* f = Lookup(name);
  if (!f) throw std::logic_error("no such flag: " + name);
  f->required = true;
}

// ---- Command

Command& Command::AddCommand(std::unique_ptr<Command> child) {
  if (!child) throw std::logic_error("null command");
  if (child.get() == this) throw std::logic_error("command can't be a child of itself");
  // The parent owns its children, and the child holds a plain back pointer that paths, flag
  // lookups and streams climb. The parent must therefore outlive its use through a child.
  child->parent_ = this;
  children_.push_back(std::move(child));
  return *children_.back();
}

Command& Command::AddCommand(std::string use, std::string short_help) {
  return AddCommand(std::make_unique<Command>(std::move(use), std::move(short_help)));
}

void Command::AddGroup(std::string id, std::string title) { groups_.push_back({std::move(id), std::move(title)}); }

Command& Command::root() {
  Command* c = this;
  while (c->parent_) c = c->parent_;
  return *c;
}

// `use` may carry argument hints after the name: "login [user]" is named "login".
std::string Command::Name() const {
  auto i = use.find(' ');
  return i == std::string::npos ? use : use.substr(0, i);
}

std::string Command::CommandPath() const {
  if (parent_) return parent_->CommandPath() + " " + Name();
  return Name();
}

// Two passes, so a real name beats an alias of an earlier sibling.
Command* Command::FindChild(const std::string& name) const {
  for (auto& c : children_) {
    if (c->Name() == name) return c.get();
  }
  for (auto& c : children_) {
    for (auto& a : c->aliases) {
      if (a == name) return c.get();
    }
  }
  return nullptr;
}

// Must search in the same order as Parser::LookupLong; otherwise a getter could read a different
// flag from the one the command line set.
const Flag* Command::FindFlag(const std::string& name) const {
  if (auto* f = local_flags_.Lookup(name)) return f;
  if (auto* f = persistent_flags_.Lookup(name)) return f;
  for (const Command* p = parent_; p; p = p->parent_) {
    if (auto* f = p->persistent_flags_.Lookup(name)) return f;
  }
  return nullptr;
}

namespace {
// Throws on an unknown name or the wrong type, since each type has its own value field and the
// others would just hold something unrelated.
const Flag& MustFlag(const Command& cmd, const std::string& name, FlagType type, const char* kind) {
  const Flag* f = cmd.FindFlag(name);
  if (!f) throw std::logic_error("flag accessed but not defined: " + name);
  if (f->type != type) throw std::logic_error("trying to get " + std::string(kind) + " value of flag " + name);
  return *f;
}
}  // namespace

std::string Command::GetString(const std::string& name) const {
  return MustFlag(*this, name, FlagType::kString, "string").string_value;
}
int64_t Command::GetInt(const std::string& name) const { return MustFlag(*this, name, FlagType::kInt, "int").int_value; }
bool Command::GetBool(const std::string& name) const { return MustFlag(*this, name, FlagType::kBool, "bool").bool_value; }
std::vector<std::string> Command::GetStringSlice(const std::string& name) const {
  return MustFlag(*this, name, FlagType::kStringSlice, "stringSlice").slice_value;
}

bool Command::Changed(const std::string& name) const {
  const Flag* f = FindFlag(name);
  if (!f) throw std::logic_error("flag accessed but not defined: " + name);
  return f->changed;
}

// Streams are taken from the root's settings, falling back to the standard ones when null;
// settings on a child are not consulted.
std::ostream& Command::Out() {
  auto* s = root().io_.out;
  return s ? *s : std::cout;
}
std::ostream& Command::Err() {
  auto* s = root().io_.err;
  return s ? *s : std::cerr;
}
bool Command::OutIsTerminal() { return root().io_.out_is_terminal; }
bool Command::ErrIsTerminal() { return root().io_.err_is_terminal; }
std::istream& Command::In() {
  auto* s = root().io_.in;
  return s ? *s : std::cin;
}

std::string Command::UseLine() {
  // Must run first: the generated help flag is itself a reason to show "[flags]". That marker is
  // not repeated if `use` already holds it.
  Parser::EnsureDefaultFlags(*this);
  std::string line = parent_ ? parent_->CommandPath() + " " + use : use;
  if (disable_flags_in_use_line) return line;
  bool any_flag = false;
  for (const Flag* f : Parser::LocalFlags(*this)) any_flag = any_flag || !f->hidden;
  for (const Flag* f : Parser::InheritedFlags(*this)) any_flag = any_flag || !f->hidden;
  if (any_flag && line.find("[flags]") == std::string::npos) line += " [flags]";
  return line;
}

std::string Command::UsageString() {
  Parser::EnsureDefaultFlags(*this);
  bool has_subs = Parser::HasAvailableSubCommands(*this);
  std::vector<Command*> cmds = Parser::SortedChildren(*this);
  std::string out = "Usage:";
  if (run) out += "\n  " + UseLine();
  if (has_subs) out += "\n  " + CommandPath() + " [command]";
  if (!aliases.empty()) out += "\n\nAliases:\n  " + Name() + ", " + base::Join(aliases, ", ");
  if (!example.empty()) out += "\n\nExamples:\n" + example;
  if (has_subs) {
    auto line = [&](Command* c) { return "\n  " + RightPad(c->Name(), NamePadding(*c)) + " " + c->short_help; };
    if (groups_.empty()) {
      out += "\n\nAvailable Commands:";
      for (Command* c : cmds) {
        if (Listed(*c)) out += line(c);
      }
    } else {
      std::set<std::string> ids;
      for (auto& g : groups_) {
        ids.insert(g.id);
        out += "\n\n" + g.title;
        for (Command* c : cmds) {
          if (c->group_id == g.id && Listed(*c)) out += line(c);
        }
      }
      // Collects listed children whose group id matches no declared group, so a misspelt or empty
      // id still shows up in help.
      std::string extra;
      for (Command* c : cmds) {
        if (!ids.count(c->group_id) && Listed(*c)) extra += line(c);
      }
      if (!extra.empty()) out += "\n\nAdditional Commands:" + extra;
    }
  }
  auto local = Parser::LocalFlags(*this);
  auto inherited = Parser::InheritedFlags(*this);
  std::string local_text = TrimRightSpace(FlagUsages(local, sort_flags));
  std::string inherited_text = TrimRightSpace(FlagUsages(inherited, sort_flags));
  if (!local_text.empty()) out += "\n\nFlags:\n" + local_text;
  if (!inherited_text.empty()) out += "\n\nGlobal Flags:\n" + inherited_text;
  std::string topics;
  for (Command* c : cmds) {
    if (IsHelpTopic(*c)) topics += "\n  " + RightPad(c->CommandPath(), CommandPathPadding(*c)) + " " + c->short_help;
  }
  if (!topics.empty()) out += "\n\nAdditional help topics:" + topics;
  if (has_subs) out += "\n\nUse \"" + CommandPath() + " [command] --help\" for more information about a command.";
  return out + "\n";
}

// Prefers the long description and falls back to the short one. Usage is added when the command
// can run or has children, so a bare help topic prints its text alone.
std::string Command::HelpString() {
  Parser::EnsureDefaultFlags(*this);
  std::string text = TrimRightSpace(long_help.empty() ? short_help : long_help);
  std::string out;
  if (!text.empty()) out += text + "\n\n";
  if (run || !children_.empty()) out += UsageString();
  return out;
}

// ---- Parser

Flag* Parser::LookupLong(Command& cmd, const std::string& name) {
  // Own local flags, own persistent flags, then ancestors' persistent flags, nearest first. An
  // ancestor's local flags are not seen, so a root's local `help` doesn't serve its children.
  if (auto* f = cmd.local_flags_.Lookup(name)) return f;
  if (auto* f = cmd.persistent_flags_.Lookup(name)) return f;
  for (Command* p = cmd.parent_; p; p = p->parent_) {
    if (auto* f = p->persistent_flags_.Lookup(name)) return f;
  }
  return nullptr;
}

Flag* Parser::LookupShort(Command& cmd, const std::string& shorthand) {
  if (auto* f = cmd.local_flags_.LookupShort(shorthand)) return f;
  if (auto* f = cmd.persistent_flags_.LookupShort(shorthand)) return f;
  for (Command* p = cmd.parent_; p; p = p->parent_) {
    if (auto* f = p->persistent_flags_.LookupShort(shorthand)) return f;
  }
  return nullptr;
}

// Safe to repeat: once added, a flag is found by the lookup and not added again. A shorthand
// already in use, say -v for "verbose", is left alone and the generated flag has just its long
// name.
void Parser::EnsureDefaultFlags(Command& cmd) {
  if (!LookupLong(cmd, "help")) {
    cmd.local_flags_.Bool("help", LookupShort(cmd, "h") ? "" : "h", false, "help for " + cmd.Name());
  }
  if (!cmd.version.empty() && !LookupLong(cmd, "version")) {
    cmd.local_flags_.Bool("version", LookupShort(cmd, "v") ? "" : "v", false, "version for " + cmd.Name());
  }
}

std::vector<const Flag*> Parser::LocalFlags(Command& cmd) {
  std::vector<const Flag*> out;
  std::set<std::string> seen;
  for (auto& f : cmd.local_flags_.all()) {
    if (seen.insert(f->name).second) out.push_back(f.get());
  }
  for (auto& f : cmd.persistent_flags_.all()) {
    if (seen.insert(f->name).second) out.push_back(f.get());
  }
  return out;
}

std::vector<const Flag*> Parser::InheritedFlags(Command& cmd) {
  std::vector<const Flag*> out;
  std::set<std::string> seen;
  // Starting with the command's own names keeps an overridden flag out of the "Global Flags"
  // section.
  for (auto& f : cmd.local_flags_.all()) seen.insert(f->name);
  for (auto& f : cmd.persistent_flags_.all()) seen.insert(f->name);
  for (Command* p = cmd.parent_; p; p = p->parent_) {
    for (auto& f : p->persistent_flags_.all()) {
      if (seen.insert(f->name).second) out.push_back(f.get());
    }
  }
  return out;
}

// Values live in the tree, so a second run would otherwise inherit the first one's flags: lists
// would grow and required flags would already look given. Recursion covers the whole subtree.
void Parser::ResetFlags(Command& cmd) {
  for (FlagSet* set : {&cmd.local_flags_, &cmd.persistent_flags_}) {
    for (auto& f : set->all()) {
      f->changed = false;
      f->string_value = f->default_string;
      f->int_value = f->default_int;
      f->bool_value = f->default_bool;
      f->slice_value = f->default_slice;
    }
  }
  for (auto& c : cmd.children_) ResetFlags(*c);
}

// Recurses together with HasAvailableSubCommands: a group counts as available if a visible path
// below it leads to something runnable.
bool Parser::IsAvailable(const Command& cmd) {
  if (cmd.hidden) return false;
  return static_cast<bool>(cmd.run) || HasAvailableSubCommands(cmd);
}

bool Parser::HasAvailableSubCommands(const Command& cmd) {
  for (auto& c : cmd.children_) {
    if (IsAvailable(*c)) return true;
  }
  return false;
}

std::vector<Command*> Parser::SortedChildren(const Command& cmd) {
  std::vector<Command*> out;
  for (auto& c : cmd.children_) out.push_back(c.get());
  std::stable_sort(out.begin(), out.end(), [](Command* a, Command* b) { return a->Name() < b->Name(); });
  return out;
}

Parser::Found Parser::Find(Command& root, const std::vector<std::string>& args) {
  Found found;
  found.cmd = &root;
  found.rest = args;
  SetCalledAs(root, root.Name());
  // Goes down one level per matched word and removes just that word, leaving flags in place for
  // ParseFlags: `--debug login x` selects "login" and keeps `--debug x`. A command that does its
  // own flag parsing ends the descent.
  while (!found.cmd->disable_flag_parsing) {
    // Needed before FirstPositional: were -h still unknown, `-h login` would take "login" as its
    // value and miss the subcommand.
    EnsureDefaultFlags(*found.cmd);
    int idx = FirstPositional(*found.cmd, found.rest);
    if (idx < 0) break;
    Command* child = found.cmd->FindChild(found.rest[static_cast<size_t>(idx)]);
    if (!child) break;
    SetCalledAs(*child, found.rest[static_cast<size_t>(idx)]);
    found.rest.erase(found.rest.begin() + idx);
    found.cmd = child;
  }
  Command& cmd = *found.cmd;
  // A leftover word is an error here when the command can't run. For a runnable one it may be an
  // argument, so CheckArgs decides later.
  if (!cmd.run && !cmd.disable_flag_parsing) {
    int idx = FirstPositional(cmd, found.rest);
    if (idx >= 0) {
      const std::string& word = found.rest[static_cast<size_t>(idx)];
      found.err = NewError("unknown command " + Quote(word) + " for " + Quote(cmd.CommandPath()) + Suggestions(cmd, word));
    }
  }
  return found;
}

// Fills flags and appends the remaining words to `positional`, which must not be null and is not
// cleared. Flags and words may mix. Parsing stops at the first error, and flags set before it keep
// their values.
Err Parser::ParseFlags(Command& cmd, const std::vector<std::string>& args, std::vector<std::string>* positional,
                       int* dash_at) {
  EnsureDefaultFlags(cmd);
  if (dash_at) *dash_at = -1;
  size_t i = 0;
  while (i < args.size()) {
    const std::string& s = args[i++];
    if (s.size() < 2 || s[0] != '-') {
      positional->push_back(s);
      continue;
    }
    if (s[1] == '-') {
      if (s.size() == 2) {
        // Records how many positionals came before "--"; everything after it is taken literally,
        // dashes included. The mark stays -1 when there is no "--".
        if (dash_at) *dash_at = static_cast<int>(positional->size());
        positional->insert(positional->end(), args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
        break;
      }
      std::string name = s.substr(2);
      if (name[0] == '-' || name[0] == '=') return NewError("bad flag syntax: " + s);
      std::string value;
      bool has_value = false;
      // Splits at the first '=', so `--filter=a=b` gives the value "a=b", and `--name=` sets an
      // empty value instead of taking the next word.
      if (auto eq = name.find('='); eq != std::string::npos) {
        value = name.substr(eq + 1);
        name = name.substr(0, eq);
        has_value = true;
      }
      Flag* f = LookupLong(cmd, name);
      if (!f) return NewError("unknown flag: --" + name);
      if (!has_value) {
        // A bare boolean means true and doesn't look at the next word: `--debug false` leaves
        // "false" as a positional, while `--debug=false` turns it off.
        if (f->type == FlagType::kBool) {
          value = "true";
        } else if (i < args.size()) {
          // The next word is taken even if it starts with a dash, so `--count -5` works.
          value = args[i++];
        } else {
          return NewError("flag needs an argument: " + s);
        }
      }
      if (auto e = SetFlagValue(*f, value)) return e;
      continue;
    }
    // Letters can be bundled until one takes a value, which uses up the rest: with boolean v and
    // integer n, `-vn5` sets v, then n to 5. `-n=5` and `-n 5` give the same n.
    std::string shorts = s.substr(1);
    while (!shorts.empty()) {
      char c = shorts[0];
      Flag* f = LookupShort(cmd, std::string(1, c));
      if (!f) return NewError("unknown shorthand flag: " + QuoteChar(c) + " in -" + shorts);
      std::string value;
      std::string next = shorts.substr(1);
      if (shorts.size() > 2 && shorts[1] == '=') {
        value = shorts.substr(2);
        next.clear();
      } else if (f->type == FlagType::kBool) {
        value = "true";
      } else if (shorts.size() > 1) {
        value = shorts.substr(1);
        next.clear();
      } else if (i < args.size()) {
        value = args[i++];
      } else {
        return NewError("flag needs an argument: " + QuoteChar(c) + " in -" + shorts);
      }
      if (auto e = SetFlagValue(*f, value)) return e;
      shorts = next;
    }
  }
  return nullptr;
}

// ---- Execute

Err Execute(Command& root, const std::vector<std::string>& args) {
  // Comes first so the tree can be run again with clean flags.
  Parser::ResetFlags(root);
  Parser::Found found = Parser::Find(root, args);
  Command& cmd = *found.cmd;
  // When no command was settled on, a short hint replaces the full usage text, which is printed
  // for later errors.
  if (found.err) {
    if (!cmd.silence_errors) {
      cmd.Err() << "Error: " << base::ShowControls(found.err->message()) << "\n"
                << "Run '" << cmd.CommandPath() << " --help' for usage.\n";
    } else {
      ReportSilenced(cmd, found.err);
    }
    cmd.Err().flush();
    return found.err;
  }
  Outcome outcome = ExecuteFound(cmd, found.rest);
  const Err& err = outcome.err;
  if (err) {
    // An error may carry a peer's text: its control characters are shown, never sent raw.
    if (!cmd.silence_errors) {
      // An action's own error is not reported again when errors are silenced, as the action
      // already had it; parser, hook and exception errors go to the reporter instead.
      cmd.Err() << "Error: " << base::ShowControls(err->message()) << "\n";
    } else if (!outcome.from_action) {
      ReportSilenced(cmd, err);
    }
    if (!cmd.silence_usage) cmd.Err() << cmd.UsageString() << "\n";
    cmd.Err().flush();
  }
  cmd.Out().flush();
  return err;
}

}  // namespace vantelo::cli
