// `browser facebook post` and `browser facebook find-post-url`.

#include <filesystem>

#include "base/strings.h"
#include "base/unicode.h"
#include "browser/core/runner.h"
#include "browser/platform/facebook/find_post_url.h"
#include "browser/platform/facebook/post.h"
#include "cmd/browser/errors.h"
#include "cmd/browser/progress_lines.h"
#include "cmd/facebook/facebook_commands.h"
#include "cmd/write_json.h"
#include "paths/paths.h"

namespace vantelo::cmd {

namespace fb = browser::platform::facebook;

namespace {

// Prints the result; an unsuccessful one ends with exit code 1 and nothing more.
base::Err ReportPostResult(cli::Command& cmd, const fb::PostResult& result) {
  // The result is written even when it is unsuccessful, so the caller can read the details next to
  // the exit code.
  if (auto err = WriteJSON(cmd.Out(), fb::ToJson(result))) return err;
  return result.Success ? nullptr : BrowserExitCodeError(1);
}

// The tool names its screenshot relative to its working folder; the caller gets the full path.
std::string AbsoluteScreenshot(const browser::core::Core& page, const std::string& path) {
  // Empty stays empty, which keeps "no screenshot" from turning into the path of the working
  // folder.
  if (path.empty() || std::filesystem::path(path).is_absolute()) return path;
  // Only a Runner has a working folder to join with. For another kind of runner the cast gives
  // null, and the path goes back unchanged, as it does for a blank WorkDir.
  const auto* tool = dynamic_cast<const browser::core::Runner*>(page.Runner.get());
  if (tool == nullptr || base::TrimSpace(tool->WorkDir).empty()) return path;
  return paths::Join({tool->WorkDir, path});
}

}  // namespace

void AddFacebookPostCommands(cli::Command& facebook) {
  auto& post = AddSilentCommand(facebook, "post", "发布 Facebook 帖子");
  post.Flags().String("text", "", "", "帖子内容");
  post.Flags().StringSlice("images", "", {}, "图片路径列表");
  post.Flags().MarkRequired("text");
  post.run = [](cli::Command& cmd, const std::vector<std::string>& args) -> base::Err {
    fb::PostInput input;
    input.Text = cmd.GetString("text");
    input.Images = cmd.GetStringSlice("images");
    // Positional arguments count as further images only when --images was given: "--images a.png
    // b.png" yields a.png from the flag and b.png from here. Without that flag they are most
    // likely an unquoted part of the text, so "--text hello world" is refused with "unexpected
    // arguments: world" instead of posting "hello".
    if (!args.empty()) {
      if (!cmd.Changed("images")) {
        std::string joined;
        for (const auto& a : args) joined += (joined.empty() ? "" : " ") + a;
        return FacebookCommandFailure(cmd, "unexpected arguments: " + joined);
      }
      input.Images.insert(input.Images.end(), args.begin(), args.end());
    }
    // Bytes that are not UTF-8 would reach the composer as U+FFFD.
    if (auto err = base::RefuseInvalidUtf8("--text", input.Text)) return FacebookCommandFailure(cmd, err->message());
    // Checked before the browser opens: a post must never go out without an image it was given.
    if (auto err = fb::CheckImagePaths(input.Images)) return FacebookCommandFailure(cmd, err->message());
    const base::Context ctx = base::Context::Background();
    // Kept in a local for the whole session call, which only borrows the raw pointer; a temporary
    // would be destroyed too early if it were created and released before the call.
    const auto progress = CommandProgress(cmd);
    return runFacebookWithSessionCommand(ctx, cmd.Err(), true, [&](browser::core::Core& page) -> base::Err {
      fb::PostOptions options;
      options.Sleep = page.Sleep;
      // The workflow logs to the command's error stream, which leaves Out holding nothing but the
      // JSON result.
      options.Log = &cmd.Err();
      auto [result, err] = fb::RunFacebookPost(ctx, &page, input, options);
      if (err) return err;
      return ReportPostResult(cmd, result);
    }, progress.get());
  };

  auto& find = AddSilentCommand(facebook, "find-post-url", "查找 Facebook 帖子 URL");
  find.Flags().String("text", "", "", "帖子内容文本（用于定位帖子）");
  find.Flags().MarkRequired("text");
  find.run = [](cli::Command& cmd, const std::vector<std::string>&) -> base::Err {
    const std::string text = cmd.GetString("text");
    // MarkRequired asks for the flag to be present, but --text "" or a value of spaces is present
    // too, so blank text is refused here before a browser opens.
    if (base::TrimSpace(text).empty()) return FacebookCommandFailure(cmd, "--text is required");
    const base::Context ctx = base::Context::Background();
    return runFacebookWithSessionCommand(ctx, cmd.Err(), true, [&](browser::core::Core& page) -> base::Err {
      fb::FindPostURLOptions options;
      options.Sleep = page.Sleep;
      options.Log = &cmd.Err();
      auto [result, err] = fb::RunFacebookFindPostURL(ctx, &page, text, options);
      if (err) return err;
      // Done before printing, since a relative path would be read against the caller's working
      // folder and not the tool's.
      result.Screenshot = AbsoluteScreenshot(page, result.Screenshot);
      return ReportPostResult(cmd, result);
    }, nullptr);
  };
}

}  // namespace vantelo::cmd
