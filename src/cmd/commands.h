#pragma once
// Registration steps of the command files. Each attaches its command or group to the parent it is
// given; the root's own registration (root.cpp) calls them in the order of the root's table.

#include <memory>
#include <string>
#include <vector>

#include "cli/cli.h"

namespace vantelo::cmd {

/// Builds the whole tree: the root and every command below it.
std::unique_ptr<cli::Command> NewRootCommand();

/// Builds the tree and runs it with these arguments (program name excluded); gives the exit code:
/// 0 on success, else the code the returned error carries (1 when none).
int Execute(const std::vector<std::string>& args);

// Groups attached to the root.
void RegisterAccountCommands(cli::Command& root);   // records/account.cpp
void RegisterBrowserCommands(cli::Command& root);   // browser/browser.cpp
void RegisterConfigCommands(cli::Command& root);    // config/config.cpp
void RegisterDateCommands(cli::Command& root);      // config/date.cpp
void RegisterDingTalkCommands(cli::Command& root);  // dingtalk/dingtalk.cpp
void RegisterInquiryCommand(cli::Command& root);    // gateway/inquiry.cpp
void RegisterLeadCommands(cli::Command& root);      // records/lead.cpp
void RegisterAuthCommands(cli::Command& root);      // auth/auth.cpp
void RegisterStatsCommand(cli::Command& root);      // stats/stats.cpp
void RegisterImageGenCommand(cli::Command& root);   // gateway/image_gen.cpp
void RegisterScrapeCommand(cli::Command& root);     // gateway/scrape.cpp
void RegisterSearchCommand(cli::Command& root);     // gateway/search.cpp
void RegisterMd2HtmlCommand(cli::Command& root);    // config/md2html.cpp
void RegisterUploadFileCommand(cli::Command& root); // gateway/upload_file.cpp
void RegisterScheduleCommands(cli::Command& root);  // schedule/schedule.cpp
void RegisterCommentCommands(cli::Command& root);   // records/comment.cpp
void RegisterMessageCommands(cli::Command& root);   // records/message.cpp

// Under `browser` (linkedin/linkedin.cpp, facebook/facebook.cpp).
void AddBrowserLinkedInCommands(cli::Command& browser);
void AddBrowserFacebookCommands(cli::Command& browser);
// Leaves of the platform groups, each in its own file.
void AddLinkedInLoginCommand(cli::Command& linkedin);                               // linkedin/login.cpp
void AddLinkedInPostCommand(cli::Command& linkedin);                                // linkedin/post.cpp
void AddLinkedInQueueMaintenanceCommands(cli::Command& comments, cli::Command& messages);  // linkedin/queue_maintenance.cpp
void AddLinkedInCommentsCommands(cli::Command& comments);                           // linkedin/comments.cpp
void AddLinkedInMessageCommands(cli::Command& messages);                            // linkedin/messages.cpp
void AddFacebookLoginCommand(cli::Command& facebook);                               // facebook/login.cpp

}  // namespace vantelo::cmd
