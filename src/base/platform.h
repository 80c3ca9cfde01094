#pragma once
// What differs by operating system, kept as data chosen by one seam. The POSIX forms are the ones
// that run here; the others are the same data for their systems, tested as data.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace vantelo::base {

enum class OSKind { kLinux, kMacOS, kWindows };

/// The system this build runs on.
OSKind CurrentOS();

/// A program and the arguments that come before the address when opening an address in the
/// user's default browser.
struct URLOpener {
  std::string program;
  std::vector<std::string> args;
};

/// Windows: rundll32 url.dll,FileProtocolHandler; macOS: open; others: xdg-open.
URLOpener URLOpenerFor(OSKind os);

/// The argument list that opens `url`: the opener's arguments, then the address as one argument.
std::vector<std::string> URLOpenerArgs(const URLOpener& opener, const std::string& url);

/// Opens an address in the default browser without waiting for it, never through a shell. Only a
/// failure to start the opener is an error.
Err OpenURLInBrowser(const std::string& url);

/// The home folder the system's user database records for the real user (the password database
/// here); nullopt when it has no entry or records no folder.
std::optional<std::string> PasswordDatabaseHome();

/// Whether the process's standard output is a terminal.
bool StdoutIsTerminal();
/// Whether the process's standard error is a terminal.
bool StderrIsTerminal();

/// When `fd` is a terminal, turns its echo off and gives the function that turns it back on;
/// otherwise gives an empty function and changes nothing.
std::function<void()> DisableTerminalEcho(int fd);

}  // namespace vantelo::base
