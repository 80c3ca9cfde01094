/*
 * Attaches the `md2html` subcommand with its help text to the parent.
 */
#include "cmd/commands.h"

namespace vantelo::cmd {

void RegisterMd2HtmlCommand(cli::Command& parent) {
  auto& c = parent.AddCommand("md2html", "将 Markdown 文件转换为 GitHub 风格 HTML");
  (void)c;
}

}  // namespace vantelo::cmd
