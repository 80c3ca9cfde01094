/*
 * Publishes one Facebook post by reading text snapshots of the page and acting on the element
 * references found in them. RunFacebookPost is the entry and keeps a fixed order: input checks,
 * home page, composer, text, images, Post button. The page stages look for their control in a new
 * snapshot and wait between looks; a stage that fails ends the run with its error. The helpers
 * share one Run, which carries the context, core, pause function and log.
 */
#include "browser/platform/facebook/post.h"

#include <sys/stat.h>

#include <filesystem>
#include <ostream>

#include "base/clock.h"
#include "base/strings.h"
#include "browser/core/text.h"
#include "browser/platform/facebook/vocabulary.h"

namespace vantelo::browser::platform::facebook {

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr milliseconds kLongPause = seconds(10);

void RealSleep(milliseconds d) { base::SystemClock().sleep(d); }

// Holds the context by reference and the core and log as plain pointers, owning none of them, so a
// Run must not outlive the RunFacebookPost call that builds it.
struct Run {
  const base::Context& ctx;
  PostWorkflowCore* core;
  SleepFunc sleep;
  std::ostream* log;  // null: discarded

  void Pause(milliseconds d) const { sleep(d); }
  // A failed snapshot reads as a page that shows nothing: each reader then finds nothing.
  std::string Snap() const { return core->Snapshot(ctx).first; }
  /// A step of the run, for a person watching (core/progress.h).
  void Step(const std::string& text) const { core->Steps().Step(text); }
  void Log(const std::string& line) const {
    if (log == nullptr) return;
    *log << line;
    log->flush();
  }
};

// Types the text by up to three methods, each checked by a snapshot (an enabled Post button and
// the text's fingerprint on the page). A later method first clears the box, so the text is never
// entered twice.
base::Err TypeFacebookPostText(const Run& run, const std::string& ref, const std::string& text) {
  struct Method {
    const char* name;
    std::function<base::Err()> apply;
  };
  const std::vector<Method> methods = {
      // The tool's "type" types into the focused element; the composer focuses its box on opening.
      {"type命令", [&] { return run.core->RunCommand(run.ctx, "type", {"--", text}, true).second; }},
      {"TypeText", [&] { return run.core->TypeText(run.ctx, ref, text, false); }},
      {"fill命令", [&] { return run.core->RunCommand(run.ctx, "fill", {"--", ref, text}, true).second; }},
  };
  base::Err last;
  for (size_t i = 0; i < methods.size(); ++i) {
    run.Log(std::string("[FB-TYPE] 尝试方法: ") + methods[i].name + "\n");
    // A later method starts on an empty box. A box that could not be cleared may still hold what
    // the earlier method typed, and typing again would enter the text twice: the ladder ends.
    if (i > 0) {
      if (auto [out, err] = run.core->RunCommand(run.ctx, "fill", {"--", ref, ""}, true); err) {
        return base::Wrap("failed to input post text into facebook composer", err);
      }
    }
    // An error is only remembered, because the method may have entered the text before failing. If
    // the text shows and Post is enabled in the snapshot below, the function still succeeds.
    if (auto err = methods[i].apply()) {
      run.Log("[FB-TYPE] 方法失败: " + err->message() + "\n");
      last = err;
    }
    const std::string snapshot = run.Snap();
    auto [post_ref, disabled] = FindPostSubmitRef(snapshot);
    const bool visible = IsTextVisibleInSnapshot(snapshot, text);
    run.Log("[FB-TYPE] 检查: postRef=" + base::QuoteGo(post_ref) + ", postDisabled=" + (disabled ? "true" : "false") +
            ", textVisible=" + (visible ? "true" : "false") + "\n");
    if (!post_ref.empty() && !disabled && visible) {
      run.Log("[FB-TYPE] 文本输入成功\n");
      return nullptr;
    }
  }
  run.Log("[FB-TYPE] 所有输入方法都失败\n");
  // The error kept is the latest one a method returned, not always the final method's: if the
  // first fails and the others return no error but miss the check, the first one's error is
  // reported.
  if (last) return base::Wrap("failed to input post text into facebook composer", last);
  return base::NewError("failed to input post text into facebook composer");
}

// Pauses between looks but not after the last, so 8 tries pause for at most 7 x 10 = 70 seconds.
// An enabled button is returned at once; otherwise the last look's result is, which lets the
// caller tell a missing button (empty reference) from a disabled one (true).
std::pair<std::string, bool> WaitForFacebookPostButton(const Run& run, int tries) {
  if (tries <= 0) tries = 1;
  std::pair<std::string, bool> found{"", false};
  for (int attempt = 0; attempt < tries; ++attempt) {
    found = FindPostSubmitRef(run.Snap());
    if (!found.first.empty() && !found.second) return found;
    if (attempt + 1 < tries) run.Pause(kLongPause);
  }
  return found;
}

// Makes at most two attempts, shared by both kinds of failure: a missing button on the first and a
// failed upload on the second use them up. The button is looked up anew each time.
base::Err UploadFacebookImage(const Run& run, const std::string& path) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    const std::string button = FindRef(LabelsFor("photo_video"), run.Snap());
    if (button.empty()) {
      if (attempt == 0) {
        run.Pause(kLongPause);
        continue;
      }
      return base::NewError("could not find photo/video button for image upload");
    }
    if (run.core->UploadFile(run.ctx, path, button)) return nullptr;
    std::string reason = base::TrimSpaceCopy(run.core->LastUploadError());
    if (attempt == 0) {
      run.Pause(kLongPause);
      continue;
    }
    if (reason.empty()) reason = "unknown reason";
    return base::NewError("failed to upload image " + std::filesystem::path(path).filename().string() + ": " + reason);
  }
  return nullptr;
}

}  // namespace

base::Ordered ToJson(const PostResult& result) {
  base::Ordered out = base::Ordered::object();
  out["success"] = result.Success;
  out["uncertain"] = result.Uncertain;
  if (!result.Screenshot.empty()) out["screenshot"] = result.Screenshot;
  if (!result.PostURL.empty()) out["post_url"] = result.PostURL;
  return out;
}

base::Err CheckImagePaths(const std::vector<std::string>& images) {
  for (const auto& path : images) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      return base::NewError("image file not found: " + path);
    }
  }
  return nullptr;
}

bool ContainsAnyLoadMarker(std::string_view snapshot) {
  if (snapshot.find("Facebook") == std::string_view::npos) return false;
  for (const char* word : {"Search", "Home", "搜索", "主頁", "首页"}) {
    if (snapshot.find(word) != std::string_view::npos) return true;
  }
  return false;
}

// One matching fingerprint is enough, so a page that breaks the text over several lines can still
// match on a single line. Blank text has no fingerprints and gives false.
bool IsTextVisibleInSnapshot(std::string_view snapshot, std::string_view text) {
  for (const auto& fp : BuildFacebookPostTextFingerprints(text)) {
    if (snapshot.find(fp) != std::string_view::npos) return true;
  }
  return false;
}

// The labels include both quotation marks, so the whole button name must match, in any letter
// case: button "Boost post" does not. A disabled button is only noted while the search goes on, as
// an enabled one may stand further down.
std::pair<std::string, bool> FindPostSubmitRef(std::string_view snapshot) {
  static const std::vector<std::string> kPostButtons = {"button \"post\"", "button \"发帖\"", "button \"發帖\"",
                                                        "button \"发布\"", "button \"發布\""};
  std::string disabled_ref;
  for (const auto& line : SnapshotLines(snapshot)) {
    if (!LineMatchesAny(line, kPostButtons)) continue;
    std::string ref = ExtractRef(line);
    if (ref.empty()) continue;
    if (base::ToLowerUnicode(line).find("[disabled]") == std::string::npos) return {ref, false};
    if (disabled_ref.empty()) disabled_ref = ref;
  }
  if (!disabled_ref.empty()) return {disabled_ref, true};
  return {"", false};
}

std::pair<PostResult, base::Err> RunFacebookPost(const base::Context& ctx, PostWorkflowCore* core,
                                                 const PostInput& input, const PostOptions& options) {
  if (core == nullptr) return {{}, base::NewError("缺少 facebook workflow core")};
  const std::string text = NormalizeFacebookPostText(input.Text);
  if (base::TrimSpace(text).empty()) return {{}, base::NewError("text 不能为空")};
  // A missing image is refused before the page is touched: a post without it cannot be undone.
  if (auto err = CheckImagePaths(input.Images)) return {{}, err};
  const Run run{ctx, core, options.Sleep ? options.Sleep : SleepFunc(RealSleep),
                options.Log};

  run.Log("[FB-POST] 开始，文本长度: " + std::to_string(base::RuneCount(text)) + " 字符\n");
  run.Step("打开 Facebook 主页");
  if (auto err = core->Navigate(ctx, HomePageURL())) return {{}, err};
  run.Log("[FB-POST] 导航到 Facebook 主页\n");
  run.Pause(kLongPause);
  // Running out of looks is not an error: the search for the composer's entry below decides. With
  // the pause before the loop this waits up to 6 x 10 = 60 seconds.
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (ContainsAnyLoadMarker(run.Snap())) break;
    run.Pause(kLongPause);
  }

  const std::string entry = FindRef(LabelsFor("create_post"), run.Snap());
  if (entry.empty()) return {{}, base::NewError("could not find post creation button")};
  run.Step("打开发帖框");
  if (!core->ClickWithRetry(ctx, entry, 3)) return {{}, base::NewError("failed to click post creation button")};
  run.Pause(kLongPause);
  // An empty snapshot also ends this wait, since it holds no loading mark; the textbox search
  // below then does its own waiting.
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (run.Snap().find("status \"Loading...\"") == std::string::npos) break;
    run.Pause(kLongPause);
  }

  std::string snapshot = run.Snap();
  std::string textbox = FindTextbox(snapshot);
  // The snapshot is overwritten on each of the six retries, so the debug file holds the page that
  // was searched last.
  for (int retry = 0; textbox.empty() && retry < 6; ++retry) {
    run.Pause(kLongPause);
    snapshot = run.Snap();
    textbox = FindTextbox(snapshot);
  }
  if (textbox.empty()) {
    const std::string saved = SaveDebugSnapshot(snapshot, "textbox_not_found");
    return {{}, base::NewError("could not find textbox in post dialog (debug snapshot saved to: " + saved + ")")};
  }
  run.Log("[FB-POST] 找到 textbox ref: " + textbox + "\n");
  run.Step(core::TypingStep("帖子", text));
  if (auto err = TypeFacebookPostText(run, textbox, text)) return {{}, err};
  run.Log("[FB-POST] 文本输入完成\n");
  run.Pause(kLongPause);

  // A failed image returns before Post is pressed, so the post does not go out with that image
  // missing.
  for (size_t i = 0; i < input.Images.size(); ++i) {
    const std::string& image = input.Images[i];
    run.Step(core::UploadStep(i, input.Images.size(), std::filesystem::path(image).filename().string()));
    if (auto err = UploadFacebookImage(run, image)) return {{}, err};
    run.Pause(kLongPause);
  }

  auto [post_ref, disabled] = WaitForFacebookPostButton(run, 8);
  if (post_ref.empty()) return {{}, base::NewError("could not find post submit button")};
  if (disabled) {
    return {{}, base::NewError("post submit button is disabled; text input or image upload may have failed")};
  }
  run.Step("点击发布");
  // After a failed click a new snapshot decides. A Post button still there, enabled or disabled,
  // means failure, and so does an empty snapshot, which proves nothing; a page without the button
  // counts as published.
  const bool clicked = core->ClickWithRetry(ctx, post_ref, 3);
  run.Pause(seconds(5));
  // A click that reports a failure may still have pressed the button: while the composer still
  // shows it, the post did not go out.
  if (const std::string after = clicked ? "" : run.Snap();
      !clicked && (base::TrimSpaceCopy(after).empty() || !FindPostSubmitRef(after).first.empty())) {
    return {{}, base::NewError("failed to click post submit button")};
  }
  PostResult result;
  result.Success = true;
  return {result, nullptr};
}

}  // namespace vantelo::browser::platform::facebook
