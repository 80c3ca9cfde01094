#pragma once
// Markdown to one self-contained, styled HTML page (the md2html command's work).

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"

namespace vantelo::cmd {

/// GitHub Flavored Markdown (tables, strikethrough, autolinks, task lists) to HTML; raw HTML
/// passes through unchanged and every heading gets an id: the heading text lower-cased, ASCII
/// letters and digits and non-ASCII characters kept, blanks, "-" and "_" as "-", the rest dropped
/// ("heading" when nothing is left), "-1", "-2", ... added to repeats.
base::Expected<std::string> ConvertMarkdown(std::string_view markdown);

/// The page around converted HTML: doctype, head with charset, viewport, title (inserted as
/// given) and the style sheet, then the body.
std::string BuildHTMLPage(const std::string& title, const std::string& body_html);

/// The last path element's extension: from its last dot on, the dot included; "" when none.
std::string PathExtension(const std::string& path);
/// The input path with the last element's extension replaced by ".html" (appended when none).
std::string DefaultHTMLOutputPath(const std::string& input);
/// The last path element without its extension.
std::string PageTitleForPath(const std::string& input);

/// Converts the file at `input` and writes the page to `output` (empty: DefaultHTMLOutputPath).
/// Gives the result data {bytes, input, output}. Refuses an output path that names the input file.
/// Errors: "读取文件失败: <cause>", "markdown 转换失败: <cause>", "写入文件失败: <cause>".
base::Expected<base::Ordered> ConvertMarkdownFile(const std::string& input, const std::string& output);

}  // namespace vantelo::cmd
