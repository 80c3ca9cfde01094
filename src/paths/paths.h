#pragma once
// Home-folder paths and lexical path handling (slash-separated, as on the platforms we build for).

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace vantelo::paths {

/// Where lookups read environment variables and the home folder from: the process itself, or a
/// stand-in that a test or a caller with its own environment gives.
struct Environment {
  /// A variable's value; nullopt when it is unset.
  std::function<std::optional<std::string>(const std::string&)> getenv;
  /// The home folder the system's user database gives; empty when there is none to ask.
  std::function<std::optional<std::string>()> password_home;
};

/// The process's environment, with the system's user database behind an unset $HOME.
Environment ProcessEnvironment();

/// A stand-in whose variables are `getenv`'s, with no user database behind it (the stand-in is
/// the whole world); the process's environment when `getenv` is empty.
Environment EnvironmentOf(std::function<std::optional<std::string>(const std::string&)> getenv);

/// The user's home folder: $HOME; when $HOME is unset, the folder the system's user database
/// records for the user. A $HOME set to nothing, or no answer at all, fails with "$HOME is not
/// defined" (an empty home would quietly put every file below the current folder).
base::Expected<std::string> UserHomeDir();
base::Expected<std::string> UserHomeDir(const Environment& env);

/// The settings file every part of the program shares: the home folder joined with
/// ".zorvik-agent", "social-media" and "settings.json", cleaned. UserHomeDir's error unchanged;
/// each caller puts its own words in front.
base::Expected<std::string> SettingsFilePath();

/// The most the settings file may hold. A real one is well under a kilobyte; every reader of the
/// file refuses a bigger one before reading it (base::ReadInputFile with this bound).
inline constexpr uint64_t kSettingsFileMaxBytes = 1024 * 1024;

/// The user's home folder; a failed lookup gives "获取用户目录失败: <cause>".
base::Expected<std::string> HomeDir();

/// The home folder joined with these elements and cleaned; HomeDir's error unchanged.
base::Expected<std::string> JoinFromHome(const std::vector<std::string>& elems);

/// Lexical clean: repeated separators, "." elements and ".." after a real element removed; ".."
/// at the start of a rooted path dropped; an empty result is ".". Relative stays relative.
std::string Clean(std::string_view path);

/// Joins the non-empty elements with "/" and cleans the result; all empty gives "".
std::string Join(const std::vector<std::string>& elems);

/// The current folder; "getwd: <cause>" when the system cannot give it.
base::Expected<std::string> WorkingDir();

/// The path made absolute against the current folder and cleaned; WorkingDir's error when a
/// relative path meets an unknown current folder.
base::Expected<std::string> AbsolutePath(std::string_view path);

/// AbsolutePath, with the cleaned path as given when the current folder is unknown.
std::string Absolute(std::string_view path);

/// All but the last element, cleaned ("." when there is no folder part).
std::string Dir(std::string_view path);
/// The last element (trailing separators ignored); "." for an empty path, "/" for a root.
std::string Base(std::string_view path);
/// The last element's text from its last dot on, the dot included; "" when it has no dot.
std::string Ext(std::string_view path);

}  // namespace vantelo::paths
