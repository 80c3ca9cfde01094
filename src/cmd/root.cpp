#include <iostream>

#include "base/platform.h"
#include "cmd/commands.h"
#include "cmd/prerun.h"
#include "output/output.h"
#include "version/build_info.h"

namespace vantelo::cmd {

namespace {

constexpr const char* kRootLong =
    "社交媒体工具命令行，用于内容发布与数据统计。\n"
    "\n"
    "环境变量:\n"
    "  QUISP_API_BASE_URL      内部服务 API 地址\n"
    "  QUISP_API_TOKEN         认证令牌\n"
    "  ZORVIK_RUNTIME_ENV      运行环境：dev 使用开发环境默认地址，其他值或未设置使用生产环境默认地址\n"
    "  ZORVIK_OAUTH_BASE_URL   OAuth 门户地址（auth login 优先使用本地回调登录，auth status 也使用该地址），覆盖默认值\n"
    "  QUISP_GATEWAY_BASE_URL  网关地址（search、scrape、image-gen、upload-file 使用），覆盖默认值\n"
    "  SOCIAL_MEDIA_DB_PATH    本地排期数据库路径（默认 ~/.razereve/workspace/output/social-media/data/social_media.sqlite）";

}  // namespace

std::unique_ptr<cli::Command> NewRootCommand() {
  auto root = std::make_unique<cli::Command>("vantelo", "社交媒体工具命令行");
  root->long_help = kRootLong;
  root->persistent_pre_run = RootPersistentPreRun;
  root->version = VANTELO_BUILD_VERSION;
  root->commit = VANTELO_BUILD_COMMIT;
  root->version_template = "version: {}\ncommit_id: {}\n";
  // The commands that silence the parser's errors (the browser, LinkedIn and Facebook commands,
  // inquiry) show their own failures; what they never had in hand (a refused flag or argument,
  // a missing required flag, an exception) is shown as the browser commands show a failure: one
  // line "ERROR: <message>", no usage text.
  root->silenced_error_reporter = [](cli::Command& cmd, const base::Err& err) {
    output::PrintErrorLine(cmd.Err(), err ? err->message() : std::string());
  };
  // Attached in this order; help listings sort them by name.
  RegisterAccountCommands(*root);
  RegisterBrowserCommands(*root);
  RegisterConfigCommands(*root);
  RegisterDateCommands(*root);
  RegisterDingTalkCommands(*root);
  RegisterInquiryCommand(*root);
  RegisterLeadCommands(*root);
  RegisterAuthCommands(*root);
  RegisterStatsCommand(*root);
  RegisterImageGenCommand(*root);
  RegisterScrapeCommand(*root);
  RegisterSearchCommand(*root);
  RegisterMd2HtmlCommand(*root);
  RegisterUploadFileCommand(*root);
  RegisterScheduleCommands(*root);
  RegisterCommentCommands(*root);
  RegisterMessageCommands(*root);
  cli::AddGeneratedCommands(*root);
  return root;
}

int Execute(const std::vector<std::string>& args) {
  auto root = NewRootCommand();
  cli::IO io;
  io.out_is_terminal = base::StdoutIsTerminal();
  io.err_is_terminal = base::StderrIsTerminal();
  root->SetIO(io);
  base::Err err = cli::Execute(*root, args);
  std::cout.flush();
  std::cerr.flush();
  return base::ExitCodeForError(err);
}

}  // namespace vantelo::cmd
