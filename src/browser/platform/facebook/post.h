#pragma once
// Publishing one post (a text and optional images) through the composer of Facebook's home page,
// the way a person would: open the home page, open the composer, type the text and check it
// arrived, attach each image through the file chooser, press Post. Success means an accepted
// click on an enabled Post button; the post's address is found afterwards by FindPostURL.

#include <chrono>
#include <functional>
#include <iosfwd>
#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "browser/core/views.h"

namespace vantelo::browser::platform::facebook {

using PostWorkflowCore = core::FacebookPostWorkflowCore;
using SleepFunc = std::function<void(std::chrono::milliseconds)>;

struct PostInput {
  /// The body as the caller gave it; normalised before use.
  std::string Text;
  /// Images to attach, in order. Every one must exist.
  std::vector<std::string> Images;
};

struct PostOptions {
  /// Performs every pause; empty: real sleeping.
  SleepFunc Sleep;
  /// Progress lines (the command passes its error stream); null: discarded.
  std::ostream* Log = nullptr;
};

/// The result of publishing and of the post-address search.
struct PostResult {
  bool Success = false;
  bool Uncertain = false;
  std::string Screenshot;
  std::string PostURL;
};
using FindPostURLResult = PostResult;

/// {"success", "uncertain", "screenshot" (when set), "post_url" (when set)}.
base::Ordered ToJson(const PostResult& result);

/// Fails with "image file not found: <path>" for the first image path that names no regular
/// file (a folder or a missing file).
base::Err CheckImagePaths(const std::vector<std::string>& images);

/// Publishes the post. Errors: "缺少 facebook workflow core", "text 不能为空", the image-path
/// error, the home page's navigation error, "could not find post creation button", "failed to
/// click post creation button", "could not find textbox in post dialog (debug snapshot saved
/// to: ...)", "failed to input post text into facebook composer[: ...]", "could not find
/// photo/video button for image upload", "failed to upload image <name>: <reason>", "could not
/// find post submit button", "post submit button is disabled; ...", "failed to click post submit
/// button".
std::pair<PostResult, base::Err> RunFacebookPost(const base::Context& ctx, PostWorkflowCore* core,
                                                 const PostInput& input, const PostOptions& options = {});

/// Whether the page shows "Facebook" and one of "Search", "Home", "搜索", "主頁", "首页".
bool ContainsAnyLoadMarker(std::string_view snapshot);
/// Whether the snapshot contains one of the text's fingerprints (with case).
bool IsTextVisibleInSnapshot(std::string_view snapshot, std::string_view text);
/// The composer's Post button: the first enabled one, else the first disabled one (disabled
/// true), else an empty reference.
std::pair<std::string, bool> FindPostSubmitRef(std::string_view snapshot);

}  // namespace vantelo::browser::platform::facebook
