// `browser facebook comments list|buttons|reply` and `browser facebook messages list|unread|reply`.

#include "base/strings.h"
#include "base/unicode.h"
#include "browser/platform/facebook/comments.h"
#include "cmd/browser/errors.h"
#include "cmd/facebook/facebook_commands.h"
#include "cmd/write_json.h"

namespace vantelo::cmd {

namespace fb = browser::platform::facebook;

namespace {

// Builds {"<key>": [...], "total": n}, with fb::ToJson chosen by the item type, so comments, reply
// buttons and conversations share one output form. The list starts as an array, so no items gives
// an empty array and a total of 0 rather than null.
template <class Item>
base::Ordered ListJson(const std::string& key, const std::vector<Item>& items) {
  base::Ordered list = base::Ordered::array();
  for (const auto& item : items) list.push_back(fb::ToJson(item));
  base::Ordered out = base::Ordered::object();
  out[key] = std::move(list);
  out["total"] = items.size();
  return out;
}

// Writes the JSON before choosing the exit code, so a reply that did not succeed still prints
// "success": false and then ends with code 1. A failed write is returned at once and takes the
// place of that code.
base::Err ReportReply(cli::Command& cmd, bool success) {
  base::Ordered out = base::Ordered::object();
  out["success"] = success;
  if (auto err = WriteJSON(cmd.Out(), out)) return err;
  return success ? nullptr : BrowserExitCodeError(1);
}

// A reply needs its target and a text of UTF-8 (other bytes would reach the page as U+FFFD); both
// are checked before the browser opens.
std::string CheckReplyArgs(const std::vector<std::string>& args, const std::string& target) {
  // The count is tested first because the lines below index args[0] and args[1]. An empty return
  // means the arguments passed; any other text is the message to print.
  if (args.size() < 2) return target + " and text are required";
  if (base::TrimSpace(args[0]).empty()) return target + " must not be blank";
  if (base::TrimSpace(args[1]).empty()) return "reply text must not be blank";
  if (auto err = base::RefuseInvalidUtf8("reply text", args[1])) return err->message();
  return "";
}

// Hands the page's own Sleep to the workflow, so its waits go through the same function as the
// session's page.
fb::PageOptions PageOptionsOf(const browser::core::Core& page) { return fb::PageOptions{page.Sleep}; }

}  // namespace

// Every leaf here follows one pattern: read the flags, run a workflow inside the session call,
// print its result. The inner lambdas capture ctx, cmd and the local inputs by reference, so the
// session function must run the action before it returns and must not keep it for later.
void AddFacebookCommentsCommands(cli::Command& comments) {
  auto& list = AddSilentCommand(comments, "list", "列出页面评论");
  list.Flags().String("url", "", "", "目标页面 URL");
  list.run = [](cli::Command& cmd, const std::vector<std::string>&) -> base::Err {
    const base::Context ctx = base::Context::Background();
    const std::string url = cmd.GetString("url");
    return runFacebookWithSessionCommand(ctx, cmd.Err(), true, [&](browser::core::Core& page) -> base::Err {
      // Only the items are printed; the snapshot that comes with them is dropped. The error is
      // looked at first, so a failed listing prints no JSON.
      auto [items, snapshot, err] = fb::ListComments(ctx, &page, url, PageOptionsOf(page));
      if (err) return err;
      return WriteJSON(cmd.Out(), ListJson("comments", items));
    }, nullptr);
  };

  auto& buttons = AddSilentCommand(comments, "buttons", "列出回复按钮");
  buttons.Flags().String("url", "", "", "目标页面 URL");
  buttons.run = [](cli::Command& cmd, const std::vector<std::string>&) -> base::Err {
    const base::Context ctx = base::Context::Background();
    const std::string url = cmd.GetString("url");
    return runFacebookWithSessionCommand(ctx, cmd.Err(), true, [&](browser::core::Core& page) -> base::Err {
      auto [items, err] = fb::ListReplyButtons(ctx, &page, url, PageOptionsOf(page));
      if (err) return err;
      return WriteJSON(cmd.Out(), ListJson("items", items));
    }, nullptr);
  };

  auto& reply = AddSilentCommand(comments, "reply <comment> <text>", "回复指定评论");
  reply.Flags().String("url", "", "", "目标页面 URL");
  reply.run = [](cli::Command& cmd, const std::vector<std::string>& args) -> base::Err {
    if (std::string bad = CheckReplyArgs(args, "comment"); !bad.empty()) return FacebookCommandFailure(cmd, bad);
    // Any parse result below 1 is refused here, without opening a browser. The test uses the
    // trimmed argument, while the workflow input below carries it as typed.
    if (fb::ParsePositiveIndex(base::TrimSpace(args[0])) < 1) {
      return FacebookCommandFailure(cmd, "comment must be a positive whole number (as numbered by \"comments buttons\"): " +
                                             base::QuoteGo(args[0]));
    }
    const base::Context ctx = base::Context::Background();
    const fb::CommentsReplyInput input{args[0], args[1], cmd.GetString("url")};
    return runFacebookWithSessionCommand(ctx, cmd.Err(), true, [&](browser::core::Core& page) -> base::Err {
      // Two outcomes are kept apart: err means that the workflow failed and nothing is printed,
      // while ok == false without an error is still reported as JSON and then gives exit code 1.
      auto [ok, err] = fb::ReplyToComment(ctx, &page, input, PageOptionsOf(page));
      if (err) return err;
      return ReportReply(cmd, ok);
    }, nullptr);
  };
}

void AddFacebookMessagesCommands(cli::Command& messages) {
  // One body registers both listing leaves, "list" first and then "unread"; the flag picks the
  // name, the help text and the filter passed to ListConversations.
  for (bool unread : {false, true}) {
    auto& list = AddSilentCommand(messages, unread ? "unread" : "list", unread ? "列出未读会话" : "列出全部会话");
    // The flag is captured by value because this lambda is stored in the command and runs long
    // after the loop variable is gone.
    list.run = [unread](cli::Command& cmd, const std::vector<std::string>&) -> base::Err {
      const base::Context ctx = base::Context::Background();
      return runFacebookWithSessionCommand(ctx, cmd.Err(), true, [&](browser::core::Core& page) -> base::Err {
        auto [items, snapshot, err] = fb::ListConversations(ctx, &page, unread, PageOptionsOf(page));
        if (err) return err;
        return WriteJSON(cmd.Out(), ListJson("conversations", items));
      }, nullptr);
    };
  }

  auto& reply = AddSilentCommand(messages, "reply <conversation> <text>", "回复指定会话");
  reply.run = [](cli::Command& cmd, const std::vector<std::string>& args) -> base::Err {
    // Unlike a comment, a conversation need not be a number: any target that is not blank goes on
    // to the workflow.
    if (std::string bad = CheckReplyArgs(args, "conversation"); !bad.empty()) return FacebookCommandFailure(cmd, bad);
    const base::Context ctx = base::Context::Background();
    const fb::ReplyConversationInput input{args[0], args[1]};
    return runFacebookWithSessionCommand(ctx, cmd.Err(), true, [&](browser::core::Core& page) -> base::Err {
      auto [ok, err] = fb::ReplyToConversation(ctx, &page, input, PageOptionsOf(page));
      if (err) return err;
      return ReportReply(cmd, ok);
    }, nullptr);
  };
}

}  // namespace vantelo::cmd
