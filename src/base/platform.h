#pragma once
// What differs by operating system, kept as data chosen by one seam. The POSIX forms are the ones
// that run here; the others are the same data for their systems, tested as data.

#include <cstdint>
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

/// One listening TCP socket of the machine's socket tables.
struct ListeningSocket {
  /// Its local address in the usual text form ("127.0.0.1", "0.0.0.0", "::1", "::",
  /// "::ffff:127.0.0.1").
  std::string address;
  int port = 0;
  /// The user that opened it.
  long uid = -1;
  /// The socket's inode number, as a process's descriptor names it ("socket:[<inode>]").
  std::uint64_t inode = 0;
};

/// The listening TCP sockets of this machine's network, IPv4 and IPv6 (read from /proc/net/tcp
/// and /proc/net/tcp6; a machine without IPv6 has no second table). An error when the IPv4 table
/// cannot be read, as on a system without /proc.
Expected<std::vector<ListeningSocket>> ListeningTCPSockets();
/// The listening sockets of one image of /proc/net/tcp (`ipv6` false) or /proc/net/tcp6; lines
/// it cannot read are skipped.
std::vector<ListeningSocket> ParseListeningSockets(const std::string& table, bool ipv6);
/// The inodes of the sockets process `pid` holds open, ascending, each once (read from
/// /proc/<pid>/fd). A process that is gone holds none; an error when its descriptors cannot be
/// read (another user's process, a system without /proc).
Expected<std::vector<std::uint64_t>> SocketInodesOf(int pid);

/// Makes a write past the file-size limit (`ulimit -f`) fail with its error (EFBIG) instead of
/// ending the process: the command then reports the failed write and removes its temporary file.
/// Programs we start get the default action back (see base::Run).
void IgnoreFileSizeLimitSignal();

/// When `fd` is a terminal, turns its echo off and gives the function that turns it back on;
/// otherwise gives an empty function and changes nothing.
std::function<void()> DisableTerminalEcho(int fd);

}  // namespace vantelo::base
