#pragma once
// The environment file ~/.zorvik-agent/.env, applied to the process environment before the
// command line is looked at. One KEY=value a line; blank lines and lines starting with "#" are
// skipped; an optional leading "export "; one pair of matching quotes around the value removed;
// nothing else interpreted.

#include <string>
#include <string_view>

#include "base/error.h"

namespace vantelo::cmd {

/// The user's home folder joined with ".zorvik-agent" and ".env"; the home lookup's own error.
base::Expected<std::string> VanteloDotEnvPath();

/// Applies the file: a missing file changes nothing; each pair replaces the variable's value at
/// once, and the first failure stops the load (pairs set before it stay set). Only a regular file
/// (links followed) of at most 1 MiB is read, and nothing at the path can make the load wait.
/// Failures: "open dotenv <path>: <cause>" (among them "open <path>: not a regular file (named
/// pipe)" and the like, and "open <path>: file is larger than 1 MiB"), "scan dotenv <path>:
/// <cause>" (a line of 64 KiB or more, a read failure, a folder at the path, a file that grew past
/// 1 MiB while it was read), "parse dotenv <path>: invalid dotenv line: \"<line>\"", "set env
/// from dotenv <path>: <cause>", "close dotenv <path>: <cause>".
base::Err LoadVanteloDotEnv();
/// The same for a given path (tests).
base::Err LoadDotEnvFile(const std::string& path);

struct DotEnvPair {
  std::string key;
  std::string value;
};

/// Parses one line (already known not to be blank or a comment).
base::Expected<DotEnvPair> ParseVanteloDotEnvLine(std::string_view line);

/// Removes one pair of matching double or single quotes around a value of two or more bytes.
std::string StripDotEnvQuotes(std::string_view value);

}  // namespace vantelo::cmd
