#pragma once
// What a killed act leaves running in the browser: the tool's session server finishes a typing
// run even when the command that asked for it was killed, so until that typing's last possible key
// no command of any kind may touch the page. An act marks its typing beside the session lock
// ("<session name>.typing.json" in the tool's workspace: the process id, the latest end in
// milliseconds since the epoch and what was being typed) while a typing run of its own may go on;
// whichever command takes the session lock next and finds a mark whose end has not passed ends the
// tool's session (which stops the run, leaving an attached browser open) or, when that fails,
// waits until the end, before its first page action. A mark that is there but cannot be read, or
// parsed, or tells no end counts as such a typing: the session is ended all the same, or, when that
// fails, the command waits as long as any marked typing may run.

#include <chrono>
#include <functional>
#include <optional>
#include <ostream>
#include <string>

#include "base/clock.h"
#include "base/disk.h"
#include "base/error.h"

namespace vantelo::browser::session {

/// The longest a marked typing may run after its mark was written: no act marks a longer one (its
/// records promise at most this much, see the LinkedIn acts' typing records).
inline constexpr std::chrono::seconds kLongestMarkedTyping{840};

/// "<workspace>/<session name>.typing.json", beside the lock at `lock_path`.
std::string browserTypingMarkPath(const std::string& lock_path);

/// Marks (until is set and ahead) or unmarks (otherwise) a typing run of this process in the
/// mark beside the session lock this process holds. Nothing when it holds none. Fails when a mark
/// cannot be written: the act must then not start the typing it was to mark. `until` is a time of
/// `clock` (the act's own clock), and it is that clock which says whether it is ahead. The mark is
/// written and removed on `disk`.
base::Err noteBrowserTyping(const std::string& what, std::optional<std::chrono::system_clock::time_point> until,
                            const base::Clock& clock, base::Disk* disk = base::RealDisk());
/// The same on the real clock.
base::Err noteBrowserTyping(const std::string& what, std::optional<std::chrono::system_clock::time_point> until);

/// The line that says a typing of `what` ("comment task <id>") was stopped by ending the tool's
/// session, and the one that says it is waited for, `seconds` more.
void SayTypingStopped(std::ostream& err, const std::string& what);
void SayTypingWaitedFor(std::ostream& err, long long seconds, const std::string& what);

/// Hooks of settleBrowserTyping.
struct BrowserTypingSettle {
  /// Ends the tool's session; true when the end is confirmed.
  std::function<bool()> end_tool_session;
  /// The time the mark's end is compared with, and the wait until it.
  base::Clock clock = base::SystemClock();
  /// Where the mark is read and removed.
  base::Disk* disk = base::RealDisk();
};

/// Called right after the session lock at `lock_path` was taken: makes sure no typing of an
/// earlier command is still running. A mark of this process, or one whose end has passed, is
/// removed; a mark whose `what` is `leave_what` (an act that settles its own earlier typing) is
/// left to it; otherwise the tool's session is ended and "an earlier act of <what> may still be
/// typing into the page: ended the browser tool's session to stop it" goes to `err_out`, or, when
/// the end is not confirmed, "waiting <N> s before touching the page: an earlier act of <what> may
/// still be typing into it and the browser tool's session could not be ended" and a wait until
/// the mark's end. Then the mark is removed. A mark that cannot be read (a read error), does not
/// parse or has no "until_ms" may be a live typing's: the tool's session is ended, "an earlier act
/// may still be typing into the page (its typing mark <path> cannot be read): ended the browser
/// tool's session to stop it" goes to `err_out`, and only then is the mark removed; when the end is
/// not confirmed, "waiting 840 s before touching the page: an earlier act may still be typing into
/// it (its typing mark <path> cannot be read) and the browser tool's session could not be ended",
/// a wait of kLongestMarkedTyping, and the mark is left in place. A missing mark is nothing. The
/// lock's path is kept for noteBrowserTyping.
void settleBrowserTyping(const std::string& lock_path, std::ostream& err_out, const BrowserTypingSettle& hooks,
                         const std::string& leave_what = "");

}  // namespace vantelo::browser::session
