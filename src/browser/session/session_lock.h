#pragma once
// One browser command at a time per managed session. Every command that starts, attaches or drives
// the managed browser holds the session's lock from before its first tool run until after its
// close, so a second command (an agent scanning while it acts, a cron scan, a second agent) never
// closes the session or stops Chrome under a command that is still using it. The lock is an flock
// on an open descriptor: the kernel frees it when the holder ends, a killed one included.
//
// The lock file is "<session name>.session.lock" in the tool's workspace folder
// (~/.zorvik-agent/browser/workspace/social-browser.session.lock), owner-only; while held it
// holds the holder's process id in decimal and a line feed, so a waiter can name it.

#include <chrono>
#include <ostream>
#include <string>

#include "base/clock.h"
#include "base/error.h"
#include "base/file_lock.h"

namespace vantelo::browser::session {

/// How long a command waits for the session (10 minutes); replaceable for tests.
extern std::chrono::milliseconds browserSessionLockWait;

/// "<workspace>/<session name>.session.lock".
std::string browserSessionLockPath(const std::string& workspace_dir, const std::string& session_name);

/// Takes the session lock at `path` for the rest of the command. While another command holds it,
/// writes one line to `err_out` ("waiting for browser session social-browser: another vantelo
/// command (pid N) is using it") and waits up to browserSessionLockWait; then fails with
/// "browser session social-browser is still in use by another vantelo command (pid N) after 10
/// minutes; nothing was done, run the command again once it has finished". An empty path takes no
/// lock (a runtime of a test's own). Other errors: the lock file's. The wait is measured and slept
/// on `clock`.
base::Expected<base::FileLock> acquireBrowserSessionLock(const std::string& path, const std::string& session_name,
                                                         std::ostream& err_out,
                                                         const base::Clock& clock = base::SystemClock());

/// Whether a command of another process holds the session lock at `path` now: the lock is taken
/// and the pid the file holds is not ours (a command of ours holding it is this one). Only a
/// moment's try of the lock, given back at once; false when the path is empty, no lock file is
/// there or it cannot be opened.
bool browserSessionHeldElsewhere(const std::string& path);

}  // namespace vantelo::browser::session
