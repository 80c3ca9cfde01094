#pragma once
// `vantelo browser linkedin post`: publishes one post with optional images inside the managed
// browser session and prints the workflow's progress log on standard output.
//
// Exit codes: 0 published and its address printed; 1 certainly not published (bad input, no
// session, not logged in, the page flow stopped before "Post"); 3 published or possibly
// published but not confirmed with an address — a caller must not simply retry, or the post
// may go out twice.

#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "browser/core/progress.h"
#include "browser/platform/linkedin/publishing/post.h"

namespace vantelo::cmd {

/// Exit code of a post that went out (or may have) without a confirmed address.
inline constexpr int kLinkedInPostUnconfirmedExitCode = 3;

/// Runs the publishing workflow in the managed session (with the LinkedIn login check, closing
/// the session afterwards), telling its steps to `steps` (null: nowhere). Gives the workflow's
/// outcome (kNotPublished when it never ran) and the session glue's or the workflow's error.
using LinkedInPostCommandFunc = std::function<std::pair<browser::platform::linkedin::PostOutcome, base::Err>(
    const base::Context& ctx, std::ostream& out, std::ostream& err_out, const std::string& text,
    const std::vector<std::string>& images, browser::core::Progress* steps)>;

std::pair<browser::platform::linkedin::PostOutcome, base::Err> executeLinkedInPostCommand(
    const base::Context& ctx, std::ostream& out, std::ostream& err_out, const std::string& text,
    const std::vector<std::string>& images, browser::core::Progress* steps);

/// Replaceable body of the command; defaults to executeLinkedInPostCommand.
extern LinkedInPostCommandFunc runLinkedInPostCommand;

/// The workflow's waits in executeLinkedInPostCommand; empty (the default): real sleeping.
extern std::function<void(std::chrono::milliseconds)> linkedInPostSleepHook;

/// Checks that every image is a readable regular file; the error names the first that is not.
base::Err checkLinkedInPostImages(const std::vector<std::string>& images);

/// The exit code of a finished run: 0 for kPublished, 1 for kNotPublished, 3 otherwise.
int linkedInPostExitCode(browser::platform::linkedin::PostOutcome outcome);

}  // namespace vantelo::cmd
