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
void RegisterAccountCommands(cli::Command& root);   // account.cpp
void RegisterBrowserCommands(cli::Command& root);   // browser.cpp
void RegisterConfigCommands(cli::Command& root);    // config.cpp
void RegisterDateCommands(cli::Command& root);      // date.cpp
void RegisterDingTalkCommands(cli::Command& root);  // dingtalk.cpp
void RegisterInquiryCommand(cli::Command& root);    // inquiry.cpp
void RegisterLeadCommands(cli::Command& root);      // lead.cpp
void RegisterAuthCommands(cli::Command& root);      // auth.cpp
void RegisterStatsCommand(cli::Command& root);      // stats.cpp
void RegisterImageGenCommand(cli::Command& root);   // image_gen.cpp
void RegisterScrapeCommand(cli::Command& root);     // scrape.cpp
void RegisterSearchCommand(cli::Command& root);     // search.cpp
void RegisterMd2HtmlCommand(cli::Command& root);    // md2html.cpp
void RegisterUploadFileCommand(cli::Command& root); // upload_file.cpp
void RegisterScheduleCommands(cli::Command& root);  // schedule.cpp
void RegisterCommentCommands(cli::Command& root);   // comment.cpp
void RegisterMessageCommands(cli::Command& root);   // message.cpp

// Under `browser` (browser_linkedin.cpp, browser_facebook.cpp).
void AddBrowserLinkedInCommands(cli::Command& browser);
void AddBrowserFacebookCommands(cli::Command& browser);
// Leaves of the platform groups, each in its own file.
void AddLinkedInLoginCommand(cli::Command& linkedin);                               // linkedin_login.cpp
void AddLinkedInPostCommand(cli::Command& linkedin);                                // linkedin_post.cpp
void AddLinkedInQueueMaintenanceCommands(cli::Command& comments, cli::Command& messages);  // linkedin_queue_maintenance.cpp
void AddLinkedInCommentsCommands(cli::Command& comments);                           // linkedin_comments.cpp
void AddLinkedInMessageCommands(cli::Command& messages);                            // linkedin_messages.cpp
void AddFacebookLoginCommand(cli::Command& facebook);                               // facebook_login.cpp

}  // namespace vantelo::cmd
