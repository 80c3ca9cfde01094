/*
 * Adds the `scrape` subcommand with its name and description only, setting no arguments or run
 * function.
 */
#include "cmd/commands.h"

namespace vantelo::cmd {

void RegisterScrapeCommand(cli::Command& parent) {
  auto& c = parent.AddCommand("scrape", "抓取网页内容并转换为 Markdown");
  (void)c;
}

}  // namespace vantelo::cmd
