#pragma once
// Publishing one LinkedIn post (a text and optionally images) on the account logged in to the
// managed browser session, the way a person would: open the feed, "Start a post", type the
// text, add each image through the media button and the image editor, leave the editor with
// "Next", click "Post", watch the page for proof that the post went out, capture the new
// post's address and close the tabs the run opened.
//
// Every step is written to a numbered progress log on `PostOptions::Out`; page trouble is a
// log line and an outcome, not an error. Every wait goes through `PostOptions::Sleep`.

#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "browser/core/views.h"

namespace vantelo::browser::platform::linkedin {

/// What to publish.
struct PostInput {
  /// Typed as given, character for character; refused when blank after trimming.
  std::string Text;
  /// Local image files, in the order they are added; may be empty.
  std::vector<std::string> Images;
};

/// How a publishing run ended.
enum class PostOutcome {
  /// Seen published, and its address captured.
  kPublished,
  /// Certainly not published: the run stopped before "Post" was clicked.
  kNotPublished,
  /// Seen published, but its address was not found.
  kPublishedWithoutURL,
  /// "Post" was clicked, or its click may have gone through (it reported a failure), but no
  /// proof either way showed up.
  kUncertain,
};

struct PostResult {
  PostOutcome Outcome = PostOutcome::kNotPublished;
  /// The canonical post address; set only for kPublished.
  std::string URL;
  bool Published() const { return Outcome == PostOutcome::kPublished; }
};

struct PostOptions {
  /// Receives the progress log; null: the log is discarded.
  std::ostream* Out = nullptr;
  /// Every wait of the workflow; empty: real sleeping.
  std::function<void(std::chrono::milliseconds)> Sleep;
  /// Kept up to date while the run goes (kNotPublished until "Post" is clicked, kUncertain from
  /// then on until the page shows the post went out), so a caller knows what happened also when
  /// the run ends by an exception. Null: not kept.
  PostResult* Progress = nullptr;
};

/// Publishes the post. Errors only for a missing core ("缺少 LinkedIn workflow core"), a failed
/// navigation to the feed, a failed clearing of the editor ("clear post editor: ...") and a
/// failed typing run (the navigation and typing errors unchanged); the outcome is then
/// kNotPublished. The editor is emptied before typing: LinkedIn puts an unsent draft back into it.
std::pair<PostResult, base::Err> PostToLinkedIn(const base::Context& ctx, core::LinkedInPostWorkflowCore* core,
                                                const PostInput& input, const PostOptions& options);

// Pieces of the workflow, exposed for their tests.

/// Whether the lower-cased snapshot contains one of the lower-cased markers.
bool hasAnyMarker(const std::string& snapshot, const std::vector<std::string>& markers);
/// The log text of a screenshot run's output: the file of its Markdown link when it prints one
/// ("- [Screenshot of viewport](path)"), else the trimmed output, or the part after its last
/// colon when it holds one.
std::string extractScreenshotPath(const std::string& output);

}  // namespace vantelo::browser::platform::linkedin
