/*
 * Registers `md2html`, a thin command over ConvertMarkdownFile: it passes both flag values through
 * and prints the returned byte count and paths as the command's data.
 */
#include "cmd/commands.h"
#include "cmd/config/md2html_page.h"
#include "output/output.h"

namespace vantelo::cmd {

void RegisterMd2HtmlCommand(cli::Command& parent) {
  auto& c = parent.AddCommand("md2html", "将 Markdown 文件转换为 GitHub 风格 HTML");
  c.long_help =
      "将 Markdown 文件转换为带样式的 HTML 文件。\n\n"
      "支持 GitHub Flavored Markdown 扩展：表格、删除线、任务列表、自动链接。";
  c.example =
      "  vantelo md2html --file notes.md\n"
      "  vantelo md2html --file docs/guide.md -o out/guide.html";
  c.Flags().String("file", "", "", "输入 Markdown 文件路径（必填）");
  // Left empty, the value makes ConvertMarkdownFile derive the path: docs/guide.md becomes
  // docs/guide.html, next to the source.
  c.Flags().String("output", "o", "", "输出 HTML 文件路径（默认同目录同名 .html）");
  c.Flags().MarkRequired("file");
  c.run = [](cli::Command& cmd, const std::vector<std::string>&) -> base::Err {
    auto data = ConvertMarkdownFile(cmd.GetString("file"), cmd.GetString("output"));
    if (!data) output::WriteError(cmd.Out(), data.error());
    if (auto e = output::Write(cmd.Out(), cmd.Err(), *data)) output::WriteError(cmd.Out(), e);
    return nullptr;
  };
}

}  // namespace vantelo::cmd
