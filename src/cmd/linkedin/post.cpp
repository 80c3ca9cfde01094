/*
 * Turns a command line into one publishing run and an exit code. The handler collects the text and
 * image paths and rejects bad input before any session is opened, then calls the workflow through
 * the replaceable runLinkedInPostCommand. The workflow writes its outcome into a result object
 * that executeLinkedInPostCommand owns, so outcome and error come back as two separate values. The
 * handler weighs both, because an error after the post was sent must end differently from one
 * before it.
 */
#include "cmd/linkedin/post.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "base/unicode.h"
#include "browser/core/text.h"
#include "cmd/browser/errors.h"
#include "cmd/browser/platform_session.h"
#include "cmd/browser/progress_lines.h"
#include "cmd/commands.h"
#include "output/output.h"

namespace vantelo::cmd {

namespace li = browser::platform::linkedin;

namespace {

constexpr const char* kPostLongHelp =
    "发布 LinkedIn 帖子\n"
    "\n"
    "Image paths may follow --images as further arguments: --images a.png b.png.\n"
    "Every image must be a readable file; a missing one fails before the browser is opened.\n"
    "\n"
    "Exit codes:\n"
    "  0  the post was published and its address printed (\"   Post URL: ...\")\n"
    "  1  the post was not published (bad input, no browser session, not logged in, or the\n"
    "     page flow stopped before the post was sent)\n"
    "  3  the post was sent (or may have been) but the run could not confirm it with its\n"
    "     address, or failed after sending it; check the account before publishing it again";

std::string JoinBlank(const std::vector<std::string>& words) {
  std::string out;
  for (const auto& w : words) out += (out.empty() ? "" : " ") + w;
  return out;
}

}  // namespace

std::function<void(std::chrono::milliseconds)> linkedInPostSleepHook;

// Paths are checked in the order given and the first bad one ends the loop. An empty list passes,
// so a post with text alone takes the same route.
base::Err checkLinkedInPostImages(const std::vector<std::string>& images) {
  for (const auto& path : images) {
    struct stat st {};
    // stat follows symbolic links, so a link to a regular file is accepted and a dangling one
    // counts as not found.
    if (::stat(path.c_str(), &st) != 0) {
      // Kept at once, since building the message string may itself change errno.
      const int saved = errno;
      if (saved == ENOENT || saved == ENOTDIR) return base::NewError("image file not found: " + path);
      return base::NewError("image file cannot be read: " + path + ": " + std::strerror(saved));
    }
    // Tested before the open below: opening a FIFO for reading would block until a writer appears.
    if (!S_ISREG(st.st_mode)) return base::NewError("image path is not a file: " + path);
    // stat succeeds without read permission on the file, so only an actual open shows that it can
    // be read.
    std::ifstream in(path, std::ios::binary);
    if (!in) return base::NewError("image file cannot be read: " + path + ": " + std::strerror(errno));
  }
  return nullptr;
}

int linkedInPostExitCode(li::PostOutcome outcome) {
  switch (outcome) {
    case li::PostOutcome::kPublished:
      return 0;
    case li::PostOutcome::kNotPublished:
      return 1;
    case li::PostOutcome::kPublishedWithoutURL:
    case li::PostOutcome::kUncertain:
      return kLinkedInPostUnconfirmedExitCode;
  }
  // Reached only by a value outside the enumerators above; the switch has no default, so a
  // compiler can warn when a new outcome is not handled.
  return 1;
}

std::pair<li::PostOutcome, base::Err> executeLinkedInPostCommand(const base::Context& ctx, std::ostream& out,
                                                                 std::ostream& err_out, const std::string& text,
                                                                 const std::vector<std::string>& images,
                                                                 browser::core::Progress* steps) {
  // The workflow keeps this up to date as it goes, so a run that ends by an exception after the
  // "Post" click still reports that the post may be out.
  li::PostResult progress;
  auto err = runSocialWithSession(ctx, err_out, "linkedin", true, true, false,
                                  [&](browser::core::Core& page) -> base::Err {
                                    li::PostOptions options;
                                    options.Out = &out;
                                    options.Sleep = linkedInPostSleepHook;
                                    options.Progress = &progress;
                                    // Only the error is taken from the returned pair; the outcome
                                    // is read from `progress`, which is also filled when the call
                                    // never returns normally.
                                    return li::PostToLinkedIn(ctx, &page, {text, images}, options).second;
                                  },
                                  steps);
  // If the session could not be opened, the callback never ran and `progress` still holds its
  // initial outcome.
  return {progress.Outcome, err};
}

LinkedInPostCommandFunc runLinkedInPostCommand = executeLinkedInPostCommand;

void AddLinkedInPostCommand(cli::Command& linkedin) {
  auto& c = linkedin.AddCommand("post", "发布 LinkedIn 帖子");
  c.long_help = kPostLongHelp;
  c.silence_errors = true;
  c.silence_usage = true;
  c.Flags().String("text", "", "", "帖子内容");
  c.Flags().MarkRequired("text");
  c.Flags().StringSlice("images", "", {}, "图片路径列表");
  c.run = [](cli::Command& cmd, const std::vector<std::string>& args) -> base::Err {
    auto fail = [&cmd](const std::string& message, int code) {
      output::PrintErrorLine(cmd.Err(), message);
      return BrowserExitCodeError(code);
    };
    const std::string text = cmd.GetString("text");
    std::vector<std::string> images = cmd.GetStringSlice("images");
    if (!args.empty()) {
      // With `--images a.png b.png` the flag takes a.png and b.png arrives as an argument, giving
      // the list a.png, b.png. Without the flag, a stray word is an error and not an image.
      if (!cmd.Changed("images")) return fail("unexpected arguments: " + JoinBlank(args), 1);
      images.insert(images.end(), args.begin(), args.end());
    }
    // Bytes that are not UTF-8 would reach the editor as U+FFFD.
    if (auto err = base::RefuseInvalidUtf8("--text", text)) return fail(err->message(), 1);
    // A missing image must stop the post before anything is published without it.
    if (auto err = checkLinkedInPostImages(images)) return fail(err->message(), 1);

    // The progress log quotes the page (snapshot previews): on a terminal its controls are escaped.
    output::OutsideTextStream out(cmd.Out(), cmd.OutIsTerminal());
    const auto progress = CommandProgress(cmd);
    auto [outcome, err] =
        runLinkedInPostCommand(base::Context::Background(), out, cmd.Err(), text, images, progress.get());
    // Flushed before an error line goes to the other stream, so the log comes first when both
    // share a terminal.
    out.flush();
    // Once the post may have gone out, even a later failure (closing the session) must not
    // read as "not published": a retry would publish it twice.
    const int code = linkedInPostExitCode(outcome) == 0 && err ? kLinkedInPostUnconfirmedExitCode
                                                               : linkedInPostExitCode(outcome);
    // For example, kPublished with an error while closing the session turns 0 into 3, while
    // kNotPublished with an error stays 1.
    if (err) return fail(err->message(), code);
    // An unconfirmed outcome can come without an error, as kPublishedWithoutURL may; the code then
    // ends the run and no error line is printed here.
    if (code != 0) return BrowserExitCodeError(code);
    return nullptr;
  };
}

}  // namespace vantelo::cmd
