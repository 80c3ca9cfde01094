/*
 * Checks the Markdown-to-HTML command at four levels: the HTML made from Markdown text, the output
 * path and title derived from an input path, the page wrapped around a fragment, and the whole
 * conversion on disk. The first three work on strings alone and compare exact pieces of the
 * result. The last one runs in a temporary folder and reads files back, because what it guards is
 * the content left on disk.
 */
#include "cmd/config/md2html_page.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "base/fileio.h"
#include "support/blackbox.h"

namespace vantelo::cmd {
namespace {

TEST(Md2HtmlTest, ConvertsGitHubFlavoredMarkdown) {
  const char* md =
      "# Hello World\n\n"
      "## 中文 标题\n\n"
      "## Hello World\n\n"
      "| a | b |\n|---|---|\n| 1 | 2 |\n\n"
      "~~gone~~ and https://example.com\n\n"
      "- [x] done\n- [ ] todo\n\n"
      "<div class=\"raw\">kept <b>as is</b></div>\n\n"
      "### `code` & *more*\n";
  auto html = ConvertMarkdown(md);
  ASSERT_TRUE(html.ok()) << html.error()->message();
  const std::string& h = *html;
  EXPECT_NE(h.find("<h1 id=\"hello-world\">Hello World</h1>"), std::string::npos) << h;
  EXPECT_NE(h.find("<h2 id=\"中文-标题\">中文 标题</h2>"), std::string::npos) << h;
  // A repeated heading gets a numbered id: the first "Hello World" takes hello-world, the second
  // hello-world-1, so links can tell them apart.
  EXPECT_NE(h.find("<h2 id=\"hello-world-1\">Hello World</h2>"), std::string::npos) << h;
  // The & is dropped from the id while the space on each side of it becomes a hyphen, hence the
  // double hyphen in code--more.
  EXPECT_NE(h.find("<h3 id=\"code--more\"><code>code</code> &amp; <em>more</em></h3>"), std::string::npos) << h;
  EXPECT_NE(h.find("<table>"), std::string::npos);
  EXPECT_NE(h.find("<td>1</td>"), std::string::npos);
  EXPECT_NE(h.find("<del>gone</del>"), std::string::npos);
  EXPECT_NE(h.find("<a href=\"https://example.com\">https://example.com</a>"), std::string::npos);
  EXPECT_NE(h.find("type=\"checkbox\" checked=\"\" disabled=\"\""), std::string::npos) << h;
  EXPECT_NE(h.find("<div class=\"raw\">kept <b>as is</b></div>"), std::string::npos);
}

TEST(Md2HtmlTest, RawInlineHtmlAndScriptTagsPassThrough) {
  auto html = ConvertMarkdown("a <span style=\"x\">b</span>\n\n<script>var x = 1;</script>\n");
  ASSERT_TRUE(html.ok());
  EXPECT_NE(html->find("<span style=\"x\">b</span>"), std::string::npos) << *html;
  EXPECT_NE(html->find("<script>var x = 1;</script>"), std::string::npos) << *html;
}

TEST(Md2HtmlTest, OutputPathsAndTitles) {
  struct Case {
    const char* input;
    const char* output;
    const char* title;
  };
  // Only the last extension goes, so guide.v2.markdown keeps its .v2, and a dot in a folder name
  // such as dir.v1 is not taken for an extension.
  for (const Case& c : std::vector<Case>{{"notes.md", "notes.html", "notes"},
                                         {"docs/guide.v2.markdown", "docs/guide.v2.html", "guide.v2"},
                                         {"README", "README.html", "README"},
                                         {"dir.v1/notes", "dir.v1/notes.html", "notes"}}) {
    EXPECT_EQ(DefaultHTMLOutputPath(c.input), c.output) << c.input;
    EXPECT_EQ(PageTitleForPath(c.input), c.title) << c.input;
  }
}

TEST(Md2HtmlTest, PageShape) {
  const std::string page = BuildHTMLPage("T", "<p>x</p>\n");
  // Searching backwards from position 0 can match only at the very start, so this is a prefix
  // check.
  EXPECT_EQ(page.rfind("<!DOCTYPE html>\n<html lang=\"zh-CN\">\n<head>\n  <meta charset=\"UTF-8\">\n"
                       "  <meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0\">\n"
                       "  <title>T</title>\n  \n<style>\n",
                       0),
            0u)
      << page;
  EXPECT_NE(page.find("</style>\n</head>\n<body>\n<p>x</p>\n\n</body>\n</html>\n"), std::string::npos);
}

TEST(Md2HtmlTest, FileConversionRefusesToOverwriteItsInput) {
  const std::string dir = testing::MakeTempDir();
  const std::string input = dir + "/notes.html";
  ASSERT_EQ(base::WriteFileInPlace(input, "# Keep me\n"), nullptr);
  // Default output of notes.html is notes.html itself.
  auto r = ConvertMarkdownFile(input, "");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(*base::ReadFile(input), "# Keep me\n");
  // The same file under another spelling.
  auto again = ConvertMarkdownFile(input, dir + "/./notes.html");
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(*base::ReadFile(input), "# Keep me\n");

  // The out folder does not exist yet, so the conversion has to create it.
  auto ok = ConvertMarkdownFile(input, dir + "/out/page.html");
  ASSERT_TRUE(ok.ok()) << ok.error()->message();
  const std::string written = *base::ReadFile(dir + "/out/page.html");
  EXPECT_EQ((*ok)["bytes"].get<int64_t>(), static_cast<int64_t>(written.size()));
  EXPECT_EQ((*ok)["output"], dir + "/out/page.html");
  // The title follows the input name, notes, not the output name, page.
  EXPECT_NE(written.find("<title>notes</title>"), std::string::npos);

  auto missing = ConvertMarkdownFile(dir + "/none.md", "");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error()->message().rfind("读取文件失败: ", 0), 0u);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vantelo::cmd
