#pragma once
// The `browser facebook` leaves that drive a page: post, find-post-url, comments list|buttons|
// reply and messages list|unread|reply. Each reads its flags and arguments, refuses what it can
// before the browser opens, runs its workflow in the managed session after the login check, and
// prints the result as JSON. Failures are "ERROR: ..." lines on standard error and exit code 1.

#include <functional>
#include <ostream>

#include "base/context.h"
#include "base/error.h"
#include "cli/cli.h"
#include "cmd/browser/platform_session.h"

namespace vantelo::cmd {

/// How every leaf runs its action in the browser: runFacebookWithSession unless a test replaces it.
/// The steps go to the progress sink given (null: nowhere).
using FacebookSessionFunc = std::function<base::Err(const base::Context& ctx, std::ostream& err_out, bool need_browser,
                                                    const PlatformAction&, browser::core::Progress* progress)>;
extern FacebookSessionFunc runFacebookWithSessionCommand;

void AddFacebookPostCommands(cli::Command& facebook);      // post.cpp: post, find-post-url
void AddFacebookCommentsCommands(cli::Command& comments);  // comments.cpp: list, buttons, reply
void AddFacebookMessagesCommands(cli::Command& messages);  // comments.cpp: list, unread, reply

/// Prints "ERROR: <text>" and gives the exit-code error (code 1).
base::Err FacebookCommandFailure(cli::Command& cmd, const std::string& text);

}  // namespace vantelo::cmd
