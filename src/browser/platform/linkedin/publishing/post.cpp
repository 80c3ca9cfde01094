/*
 * Drives the browser through publishing one LinkedIn post: open the feed, open the dialog, clear
 * and fill the editor, add images, press Post, then check the page and capture the address.
 * PostToLinkedIn holds the sequence, and Run bundles the context, core, log and sleep that its
 * steps share. Element references come from snapshots, so steps take a fresh snapshot before
 * looking up the next control. The outcome is raised as the run advances, which lets a run that
 * stops midway still report how far the post got.
 */
#include "browser/platform/linkedin/publishing/post.h"

#include <sys/stat.h>


#include "base/clock.h"
#include "base/strings.h"
#include "browser/core/snapshot.h"
#include "browser/core/text.h"
#include "browser/platform/linkedin/publishing/post_url.h"

namespace vantelo::browser::platform::linkedin {

namespace {

using std::chrono::milliseconds;
using Core = core::LinkedInPostWorkflowCore;

const std::string kRule(60, '=');

const std::vector<std::string> kPostSuccessIndicators = {"post successful", "posted successfully",
                                                         "your post is live", "post published", "view post"};
const std::vector<std::string> kPostFeedMarkers = {"button \"start a post\"", "feed updates"};
// Matched as lower-cased substrings by hasAnyMarker. The closing quote matters: `button "post"`
// does not match a button whose label merely starts with "post".
const std::vector<std::string> kImagePreviewIndicators = {
    "button \"edit image\"",  "button \"edit photo\"",  "button \"edit media preview\"",
    "button \"delete image\"", "button \"delete photo\"", "button \"remove image\"",
    "button \"remove photo\"", "button \"remove media\"", "button \"post\""};
// The image editor's button that adds one more image.
const std::vector<std::string> kEditorAddPatterns = {"button \"Add\"", "Add"};
constexpr const char* kMessagingDialogMarker = "Close your conversation";

constexpr int kClickTries = 3;
constexpr int kMaxNextClicks = 3;
// Looks are 2 s apart after a click that reported success, so the checks add up to 20 s of pauses
// to the 5 s wait before them.
constexpr int kPublishChecks = 10;

const std::vector<std::string>& Patterns(const std::string& role) {
  return core::LinkedInPostElementPatterns().at(role);
}

std::string FeedURL() { return LinkedInSiteRoot() + "/feed/"; }

std::string BaseName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // A path ending in a slash has no last part and is returned whole: "a/b.png" gives "b.png", "a/"
  // gives "a/".
  return name.empty() ? path : name;
}

// One run of the workflow: its core, log and sleep.
class Run {
 public:
  // The context and core are held by reference, so both must outlive the Run. Without a sleep hook
  // in the options the system clock's sleep is used.
  Run(const base::Context& ctx, Core& core, const PostOptions& options) : ctx_(ctx), core_(core), out_(options.Out) {
    sleep_ = options.Sleep ? options.Sleep : base::SystemClock().sleep;
  }

  void Line(const std::string& line) {
    if (out_ == nullptr) return;
    *out_ << line << "\n";
    // Flushed line by line so that progress shows during the long pauses between steps.
    out_->flush();
  }
  /// A step of the run, for a person watching (core/progress.h).
  void Step(const std::string& text) { core_.Steps().Step(text); }
  void Preview(const std::string& snapshot, size_t size) {
    Line("DEBUG: Snapshot preview:\n" + std::string(base::FirstRunes(snapshot, size)));
  }
  void Sleep(milliseconds d) { sleep_(d); }

  // The error is dropped here and in SnapFull: a failed snapshot is just text in which nothing may
  // be found, and the callers' retries or "not found" branches deal with it.
  std::string Snap() { return core_.Snapshot(ctx_).first; }
  std::string SnapFull() { return core_.SnapshotFull(ctx_).first; }
  std::string Find(const std::vector<std::string>& patterns, const std::string& snapshot) {
    return core_.FindElement(patterns, snapshot);
  }
  bool Click(const std::string& ref) { return core_.ClickWithRetry(ctx_, ref, kClickTries); }
  std::string Screenshot() { return extractScreenshotPath(core_.RunCommand(ctx_, "screenshot", {}, false).first); }

  /// WaitForElement, then `full_retry` looks at full snapshots, `interval` apart.
  std::string FindWithFullFallback(const std::vector<std::string>& patterns, milliseconds timeout,
                                   milliseconds interval, int full_retry) {
    if (std::string ref = core_.WaitForElement(ctx_, patterns, timeout, interval); !ref.empty()) return ref;
    for (int i = 0; i < full_retry; ++i) {
      // Full snapshots are tried after the plain wait has run out. A pause follows each miss, the
      // last one included, so three retries at 1000 ms add 3 s of pauses before the empty result.
      if (std::string ref = Find(patterns, SnapFull()); !ref.empty()) return ref;
      Sleep(interval);
    }
    return "";
  }

  /// Polls plain snapshots for the markers, one step apart, until `timeout` worth of steps.
  std::pair<bool, std::string> WaitForMarkers(const std::vector<std::string>& markers, milliseconds timeout,
                                              milliseconds interval) {
    if (timeout.count() <= 0) return {false, ""};
    const milliseconds step = interval.count() > 0 ? interval : milliseconds(1000);
    std::string last;
    // Time is counted in steps, not read from a clock: 12000 ms at 2000 ms gives six snapshots, at
    // 0, 2, 4, 6, 8 and 10 s, and the time the snapshots take comes on top. The last snapshot is
    // handed back on a miss too, for diagnosis.
    for (milliseconds elapsed{0}; elapsed < timeout; elapsed += step) {
      last = Snap();
      if (hasAnyMarker(last, markers)) return {true, last};
      Sleep(step);
    }
    return {false, last};
  }

  /// The post_button reference in a fresh plain snapshot, else in a fresh full one. `plain`
  /// receives the plain snapshot.
  std::string FindPostButtonAgain(std::string* plain) {
    *plain = Snap();
    std::string ref = Find(Patterns("post_button"), *plain);
    if (ref.empty()) ref = Find(Patterns("post_button"), SnapFull());
    return ref;
  }

  // Clicks the close control of each open conversation listed in one snapshot and tells whether at
  // least one click succeeded. A marker line without a reference cannot be clicked and is passed
  // over.
  bool CloseMessagingDialogs() {
    const std::string snapshot = Snap();
    if (snapshot.find(kMessagingDialogMarker) == std::string::npos) return false;
    Line("   Found open messaging dialog(s), closing...");
    int closed = 0;
    for (const auto& line : core::SplitLines(snapshot)) {
      if (line.find(kMessagingDialogMarker) == std::string::npos || line.find("[ref=") == std::string::npos) continue;
      const std::string ref = core::FirstRef(line);
      if (!ref.empty() && Click(ref)) {
        Sleep(milliseconds(500));
        ++closed;
      }
    }
    if (closed == 0) return false;
    Line("   Closed " + std::to_string(closed) + " messaging dialog(s)");
    Sleep(milliseconds(1000));
    return true;
  }

  void CloseBrowserWithBuffer() {
    Sleep(milliseconds(5000));
    // The tab clean-up never fails, and the count of tabs it closed is not reported.
    (void)core_.CleanupTabs(ctx_, 1);
  }

  /// Runs the clean-up and gives the outcome known so far.
  PostResult Finish(const PostResult& result) {
    CloseBrowserWithBuffer();
    return result;
  }

  // Public because AddImages calls the core directly for uploads and needs the context for that.
  const base::Context& ctx_;
  Core& core_;

 private:
  std::ostream* out_;
  std::function<void(milliseconds)> sleep_;
};

// kContinue also covers the case where no image was uploaded; it means the run may go on to
// publishing, not that the images are in place.
enum class ImageStep { kContinue, kFinished };

// Adds the images and leaves the image editor. kFinished when the preview could not be
// confirmed (the run is over).
ImageStep AddImages(Run& run, const std::vector<std::string>& images) {
  run.Line("\n5. Uploading " + std::to_string(images.size()) + " image(s)...");
  std::vector<std::string> valid;
  for (const auto& path : images) {
    struct stat st {};
    // Missing files are dropped before the loop, so index 0 below is the first file that exists.
    // That index decides which button is looked for.
    if (::stat(path.c_str(), &st) == 0) valid.push_back(path);
  }
  if (valid.size() < images.size()) {
    run.Line("   WARNING: " + std::to_string(images.size() - valid.size()) + " image(s) not found, skipping");
  }
  const std::string n = std::to_string(valid.size());
  int uploaded = 0;
  for (size_t i = 0; i < valid.size(); ++i) {
    run.Line("   Uploading " + std::to_string(i + 1) + "/" + n + ": " + BaseName(valid[i]));
    run.Step(core::UploadStep(i, valid.size(), BaseName(valid[i])));
    const std::string snapshot = run.Snap();
    // The first upload starts from the dialog's media button. It leads into the image editor,
    // where further images are added through the editor's own button.
    const std::string trigger = run.Find(i == 0 ? Patterns("add_media") : kEditorAddPatterns, snapshot);
    if (trigger.empty()) {
      if (i == 0) {
        run.Line("   ERROR: Could not find 'Add media' button");
      } else {
        run.Line("   WARNING: Could not find 'Add' button in editing mode");
        run.Line("   Only uploaded " + std::to_string(uploaded) + "/" + n + " image(s)");
      }
      // Stops the uploads but not the run: images already added are kept, and the rest are given
      // up.
      break;
    }
    if (!run.core_.UploadFile(run.ctx_, valid[i], trigger)) {
      run.Line("   WARNING: Failed to upload " + valid[i]);
      if (const std::string detail = run.core_.LastUploadError(); !base::TrimAsciiSpaceCopy(detail).empty()) {
        run.Line("   Detail: " + detail);
      }
      // A failed upload also ends the loop, so later images are not tried after it.
      break;
    }
    run.Sleep(milliseconds(3000));
    ++uploaded;
  }
  run.Line("   Uploaded " + std::to_string(uploaded) + "/" + n + " image(s)");
  // With nothing uploaded there is no editor to leave, and the post goes on with its text alone.
  if (uploaded == 0) return ImageStep::kContinue;

  run.Line("   Exiting image editing mode...");
  bool returned = false;
  // Each round looks for the Post button before clicking Next, so the loop ends as soon as the
  // dialog is back. After the third click the loop ends without another look, and the preview
  // check below decides.
  for (int clicks = 0; clicks < kMaxNextClicks;) {
    const std::string snapshot = run.Snap();
    if (!run.Find(Patterns("post_submit"), snapshot).empty()) {
      run.Line("   Returned to post dialog");
      returned = true;
      break;
    }
    const std::string next = core::FindEditorNextButtonRef(snapshot);
    // Neither a Post button nor a Next button is visible, so further rounds have nothing to click;
    // the preview check takes over.
    if (next.empty()) break;
    ++clicks;
    run.Line("   Clicking Next (" + std::to_string(clicks) + "/3)...");
    run.Click(next);
    run.Sleep(milliseconds(4000));
  }
  if (returned) return ImageStep::kContinue;

  run.Line("   Verifying image preview is present on the post dialog...");
  // Reached when the Post button was not seen again. A preview marker within the wait is accepted
  // as proof that the dialog is back with its image.
  auto [found, last] = run.WaitForMarkers(kImagePreviewIndicators, milliseconds(12000), milliseconds(2000));
  if (found) {
    run.Line("   Image preview indicators detected");
    return ImageStep::kContinue;
  }
  const std::string screenshot = run.Screenshot();
  run.Line("   ERROR: Could not confirm image preview after returning to the post dialog");
  if (base::ToLowerUnicode(last).find("file chooser") != std::string::npos) {
    run.Line("   Hint: detected pending file chooser; upload step likely failed while handling file chooser.");
  }
  run.Line("   Screenshot: " + screenshot);
  run.Preview(last, 1200);
  // Ends the run before Post is pressed, so a post is not sent out when its images could not be
  // confirmed.
  return ImageStep::kFinished;
}

}  // namespace

bool hasAnyMarker(const std::string& snapshot, const std::vector<std::string>& markers) {
  // Both sides are lower-cased, so markers may be written in either case.
  const std::string lower = base::ToLowerUnicode(snapshot);
  for (const auto& m : markers) {
    if (lower.find(base::ToLowerUnicode(m)) != std::string::npos) return true;
  }
  return false;
}

// Takes the path out of the tool's output in three ways: the target of a Markdown link, else the
// text after the last colon, else the whole trimmed output. "- [Screenshot of
// viewport](out/a.png)" gives "out/a.png", and "Saved: a.png" gives "a.png".
std::string extractScreenshotPath(const std::string& output) {
  const std::string trimmed = base::TrimAsciiSpaceCopy(output);
  // The tool prints the file as a Markdown link: "- [Screenshot of viewport](path)".
  if (const size_t open = trimmed.find("]("); open != std::string::npos) {
    // An empty target "]()" is refused and falls through to the colon rule.
    if (const size_t close = trimmed.find(')', open + 2); close != std::string::npos && close > open + 2) {
      return trimmed.substr(open + 2, close - open - 2);
    }
  }
  const size_t colon = trimmed.rfind(':');
  if (colon == std::string::npos) return trimmed;
  return base::TrimAsciiSpaceCopy(trimmed.substr(colon + 1));
}

// Returns an error for a null core and for failures to navigate, clear the editor or type; these
// returns skip the tab clean-up. Other handled failures, such as a missing button or an
// unconfirmed post, come back with a null error, so the caller must read the Outcome and not rely
// on the error alone.
std::pair<PostResult, base::Err> PostToLinkedIn(const base::Context& ctx, core::LinkedInPostWorkflowCore* core,
                                                const PostInput& input, const PostOptions& options) {
  PostResult local;
  // What is known so far; every later failure (an exception included) reports it.
  PostResult& result = options.Progress != nullptr ? *options.Progress : local;
  // Clears whatever a caller-supplied Progress held, so an early return cannot report the outcome
  // of a previous run.
  result = PostResult{};
  if (core == nullptr) return {result, base::NewError("缺少 LinkedIn workflow core")};
  Run run(ctx, *core, options);
  // Checked before the browser is touched, so empty text opens no page and needs no clean-up.
  if (base::TrimAsciiSpaceCopy(input.Text).empty()) {
    run.Line("ERROR: Post text cannot be empty");
    return {result, nullptr};
  }

  run.Line(kRule);
  run.Line("LinkedIn Post Automation");
  run.Line(kRule);
  run.Line("\n1. Opening LinkedIn feed...");
  run.Step("打开 LinkedIn 首页");
  if (auto err = core->Navigate(ctx, FeedURL())) return {result, err};
  run.Sleep(milliseconds(3000));
  // Done before the post button is looked for; the run goes on whether or not a dialog was closed.
  run.CloseMessagingDialogs();

  run.Line("2. Opening post dialog...");
  run.Step("打开发帖对话框");
  const std::string button = run.FindWithFullFallback(Patterns("post_button"), milliseconds(15000),
                                                      milliseconds(1000), 3);
  if (button.empty()) {
    run.Line("ERROR: Could not find 'Start a post' button");
    run.Line("Hint: Make sure you are logged into LinkedIn");
    run.Preview(run.SnapFull(), 1800);
    return {run.Finish(result), nullptr};
  }
  run.Line("   Found post button: " + button);
  if (!run.Click(button)) {
    std::string plain;
    // The first reference failed, so a new one is looked up in fresh snapshots instead of clicking
    // the old one again.
    const std::string again = run.FindPostButtonAgain(&plain);
    if (again.empty() || !run.Click(again)) {
      run.Line("ERROR: Failed to click post button");
      run.Preview(plain, 1200);
      return {run.Finish(result), nullptr};
    }
  }
  run.Sleep(milliseconds(2000));

  run.Line("3. Waiting for post dialog...");
  std::string textbox = run.FindWithFullFallback(Patterns("post_textbox"), milliseconds(10000), milliseconds(1000), 2);
  if (textbox.empty()) {
    run.Line("   Post dialog not detected, retrying click once...");
    std::string plain;
    const std::string again = run.FindPostButtonAgain(&plain);
    // The click may have succeeded without the dialog showing. One more click is made on a fresh
    // reference, and the textbox is waited for again just if that click works.
    if (!again.empty() && run.Click(again)) {
      run.Sleep(milliseconds(2000));
      textbox = run.FindWithFullFallback(Patterns("post_textbox"), milliseconds(8000), milliseconds(1000), 2);
    }
  }
  if (textbox.empty()) {
    run.Line("ERROR: Post dialog did not open");
    run.Preview(run.Snap(), 1200);
    return {run.Finish(result), nullptr};
  }
  run.Line("   Found textbox: " + textbox);

  run.Line("4. Typing post content...");
  run.Step(core::TypingStep("帖子", input.Text));
  // LinkedIn puts the text of an earlier run that was never posted back into the editor; typed
  // after it, both would go out.
  if (auto err = core->RunCommand(ctx, "fill", {"--", textbox, ""}, true).second) {
    // An editor that could not be cleared stops the run before typing, so old and new text are not
    // mixed.
    return {result, base::Wrap("clear post editor", err)};
  }
  if (auto err = core->TypeText(ctx, textbox, input.Text, false)) return {result, err};
  run.Sleep(milliseconds(1000));

  // AddImages runs just when images were given. When it reports kFinished the Outcome has not been
  // raised yet, since nothing was submitted.
  if (!input.Images.empty() && AddImages(run, input.Images) == ImageStep::kFinished) {
    return {run.Finish(result), nullptr};
  }

  run.Line("\n6. Publishing post...");
  // Taken after typing and uploads, because the references seen earlier belong to an older state
  // of the dialog.
  const std::string dialog = run.Snap();
  const std::string submit = run.Find(Patterns("post_submit"), dialog);
  if (submit.empty()) {
    run.Line("ERROR: Could not find 'Post' button");
    run.Preview(dialog, 1000);
    return {run.Finish(result), nullptr};
  }
  run.Line("   Found Post button: " + submit);
  // From the click on, the post may be out: a click that reports a failure may still have
  // landed (a run that timed out after pressing, or a retry failing because the first press
  // closed the dialog).
  result.Outcome = PostOutcome::kUncertain;
  run.Step("点击发布");
  const bool clicked = run.Click(submit);
  // A click reported as successful gets the full number of looks. A failed one gets a single look
  // without pauses, enough to notice that the post went out after all.
  int checks = kPublishChecks;
  if (clicked) {
    run.Line("7. Waiting for post to publish...");
    run.Sleep(milliseconds(5000));
    run.Line("8. Verifying post submission...");
  } else {
    run.Line("ERROR: Failed to click Post button");
    run.Line("   The click may still have gone through; checking the page once...");
    checks = 1;
  }
  run.Step("检查帖子是否已发布");

  std::string final_snapshot;
  bool successful = false;
  bool on_feed = false;
  for (int check = 1; check <= checks; ++check) {
    final_snapshot = run.Snap();
    successful = hasAnyMarker(final_snapshot, kPostSuccessIndicators);
    on_feed = hasAnyMarker(final_snapshot, kPostFeedMarkers);
    // Either sign is enough: a success message, or the feed showing again because the dialog has
    // closed. The snapshot that ended the loop is kept for the address search and for diagnostics.
    if (successful || on_feed) break;
    if (clicked) run.Sleep(milliseconds(2000));
  }
  run.Line("   Screenshot: " + run.Screenshot());
  run.Line("\n" + kRule);
  if (!successful && !on_feed) {
    run.Line("WARNING: Post status uncertain - tabs will be cleaned after diagnostics");
    run.Line(clicked ? "  (No success confirmation found after extended wait)"
                     : "  (The Post click reported a failure and no success confirmation was found)");
    run.Preview(final_snapshot, 1200);
    // Called directly, not through Finish, so that the closing rule is printed after the clean-up.
    // The Outcome stays kUncertain.
    run.CloseBrowserWithBuffer();
    run.Line(kRule);
    return {result, nullptr};
  }
  result.Outcome = PostOutcome::kPublishedWithoutURL;
  // The Outcome is raised before the address search, so an exception during that search still
  // leaves "published" in the caller's Progress.
  run.Line("Post published successfully!");
  run.Line(successful ? "  (Success toast detected)" : "  (Post dialog closed, returned to feed)");

  run.Line("\n9. Capturing published post URL...");
  run.Step("读取帖子地址");
  // The last snapshot is passed as a seed, so an address already visible in it is found without
  // another browser action. The search's pauses go through the run's own sleep hook.
  const std::string url = captureLinkedInPostURL(ctx, *core, options.Out, [&run](milliseconds d) { run.Sleep(d); },
                                                 {final_snapshot});
  if (url.empty()) {
    run.Line("ERROR: Post was published but failed to capture the post URL");
    run.Preview(final_snapshot, 1200);
    return {run.Finish(result), nullptr};
  }
  run.Line("   Post URL: " + url);
  // Written before the clean-up, whose 5 s pause and tab closing could be interrupted; the address
  // is then already in Progress.
  result = PostResult{PostOutcome::kPublished, url};

  run.Line("\n10. Cleaning up tabs...");
  run.Step("关闭本次打开的标签页");
  run.CloseBrowserWithBuffer();
  run.Line(kRule);
  return {result, nullptr};
}

}  // namespace vantelo::browser::platform::linkedin
