/*
 * Takes an inquiry from the command line, posts it as JSON to the gateway and passes the decoded
 * reply to the output writer. Registration binds the flags to RunInquiry, which prints the help
 * for a bare call and otherwise hands over to SubmitInquiry. Failures come back as returned
 * errors, and RunInquiry prints them itself.
 */
#include "base/context.h"
#include "base/strings.h"
#include "cmd/commands.h"
#include "cmd/gateway/client.h"
#include "cmd/gateway/output.h"
#include "output/output.h"

namespace vantelo::cmd {

namespace {

constexpr const char* kInquiryPath = "/api/quisp/social/inquiry/add";

// Both required values are checked after trimming, so an --email of only spaces is refused before
// any request is sent. With both missing, the email error is the one reported.
base::Err SubmitInquiry(cli::Command& cmd) {
  const std::string name = base::TrimSpaceCopy(cmd.GetString("name"));
  const std::string email = base::TrimSpaceCopy(cmd.GetString("email"));
  const std::string message = base::TrimSpaceCopy(cmd.GetString("message"));
  const std::string url = base::TrimSpaceCopy(cmd.GetString("url"));
  if (email.empty()) return base::NewError("--email 不能为空");
  if (message.empty()) return base::NewError("--message 不能为空");
  base::Json req = {{"email", email}, {"message", message}};
  // Optional fields are left out of the request when blank, not sent as empty strings.
  if (!name.empty()) req["name"] = name;
  if (!url.empty()) req["url"] = url;
  auto reply = PostGatewayJSON(base::Context::Background(), ResolveGatewayBaseURL(""), kInquiryPath, req);
  if (!reply) return base::Wrap("提交询盘失败", reply.error());
  auto data = DecodeGatewayReply(*reply);
  if (!data) return base::Wrap("解析询盘响应失败", data.error());
  return output::Write(cmd.Out(), cmd.Err(), *data, cmd.GetString("output"));
}

base::Err RunInquiry(cli::Command& cmd) {
  bool any = false;
  // Any one flag counts as use: --output alone leads to the missing email error, not to the help.
  for (const char* flag : {"name", "email", "message", "url", "output"}) any = any || cmd.Changed(flag);
  if (!any) {
    cmd.Out() << cmd.HelpString();
    return nullptr;
  }
  auto err = SubmitInquiry(cmd);
  // The parser stays silent for this command; its failures are still said on standard error.
  if (err) cmd.Err() << "Error: " << base::ShowControls(err->message()) << "\n";
  return err;
}

}  // namespace

void RegisterInquiryCommand(cli::Command& parent) {
  auto& c = parent.AddCommand("inquiry", "记录询盘信息");
  c.long_help =
      "记录询盘信息。\n\n"
      "必填：\n"
      "  --email    询盘人邮箱\n"
      "  --message  询盘内容\n"
      "可选：\n"
      "  --name     询盘人姓名\n"
      "  --url      来源页面 URL";
  c.args = cli::NoArgs();
  c.silence_errors = true;
  c.silence_usage = true;
  auto& f = c.Flags();
  f.String("name", "", "", "询盘人姓名（可选）");
  f.String("email", "", "", "询盘人邮箱（必填）");
  f.String("message", "", "", "询盘内容（必填）");
  f.String("url", "", "", "来源页面 URL（可选）");
  f.String("output", "o", "", "输出文件路径");
  c.run = [](cli::Command& cmd, const std::vector<std::string>&) { return RunInquiry(cmd); };
}

}  // namespace vantelo::cmd
