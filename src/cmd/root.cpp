#include "cmd/commands.h"
#include "version/build_info.h"

namespace vantelo::cmd {

std::unique_ptr<cli::Command> NewRootCommand() {
  auto root = std::make_unique<cli::Command>("vantelo", "社交媒体工具命令行");
  root->version = VANTELO_BUILD_VERSION;
  root->commit = VANTELO_BUILD_COMMIT;
  root->version_template = "version: {}\ncommit_id: {}\n";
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

}  // namespace vantelo::cmd
