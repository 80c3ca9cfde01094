/*
 * Turns a Markdown file into one styled HTML page. ConvertMarkdownFile reads the source, refuses
 * an output that is the same file, has ConvertMarkdown render the body, wraps it with
 * BuildHTMLPage and writes the result. ConvertMarkdown parses with cmark-gfm, swaps each heading
 * for a rendered block that carries an id, and then renders the whole tree. The ids share one set
 * per document, which keeps them distinct.
 */
#include "cmd/config/md2html_page.h"

#include <sys/stat.h>

#include <cctype>
#include <cstdlib>
#include <memory>
#include <set>
#include <vector>

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

#include "base/fileio.h"

namespace vantelo::cmd {

namespace {

// The two checkbox rules serve task lists: the first drops the bullet of an item that directly
// holds a checkbox, the second pulls the box left into the 2em list padding.
constexpr const char* kStyleSheet = R"(body {
  font-family: -apple-system, BlinkMacSystemFont, "Segoe UI", "PingFang SC", "Microsoft YaHei", Helvetica, Arial, sans-serif, "Apple Color Emoji", "Segoe UI Emoji", "Noto Color Emoji";
  font-size: 16px;
  line-height: 1.6;
  color: #24292e;
  background-color: #ffffff;
  max-width: 980px;
  margin: 0 auto;
  padding: 32px;
  word-wrap: break-word;
  overflow-wrap: break-word;
}
h1, h2, h3, h4, h5, h6 { margin-top: 24px; margin-bottom: 16px; font-weight: 600; line-height: 1.25; }
h1 { font-size: 2em; padding-bottom: 0.3em; border-bottom: 1px solid #eaecef; }
h2 { font-size: 1.5em; padding-bottom: 0.3em; border-bottom: 1px solid #eaecef; }
h3 { font-size: 1.25em; }
h4, h5, h6 { font-size: 1em; border-bottom: none; }
a { color: #0366d6; text-decoration: none; }
a:hover { text-decoration: underline; }
code { font-family: SFMono-Regular, Consolas, "Liberation Mono", Menlo, monospace; font-size: 85%; background-color: #f6f8fa; border-radius: 3px; padding: 0.2em 0.4em; }
pre { font-family: SFMono-Regular, Consolas, "Liberation Mono", Menlo, monospace; font-size: 85%; background-color: #f6f8fa; border-radius: 3px; padding: 16px; overflow-x: auto; line-height: 1.45; }
pre code { background-color: transparent; padding: 0; font-size: 100%; }
blockquote { margin: 0 0 16px 0; padding: 0 1em; color: #6a737d; border-left: 4px solid #dfe2e5; }
table { border-collapse: collapse; width: 100%; margin-bottom: 16px; }
table th, table td { padding: 6px 13px; border: 1px solid #dfe2e5; }
table th { background-color: #f6f8fa; font-weight: 600; }
table tr:nth-child(2n) { background-color: #f6f8fa; }
img { max-width: 100%; }
hr { height: 0.25em; padding: 0; margin: 24px 0; background-color: #e1e4e8; border: 0; }
ul, ol { padding-left: 2em; }
li + li { margin-top: 0.25em; }
li:has(> input[type="checkbox"]) { list-style-type: none; }
li > input[type="checkbox"] { margin: 0 0.2em 0.25em -1.6em; vertical-align: middle; }
del { color: #6a737d; }
)";

struct ParserDeleter {
  void operator()(cmark_parser* p) const { cmark_parser_free(p); }
};
struct NodeDeleter {
  void operator()(cmark_node* n) const { cmark_node_free(n); }
};

// Appends the plain text below a node in document order. Emphasis and links add what is inside
// them, while raw inline HTML adds nothing, as it has no children and no case of its own.
void CollectText(cmark_node* node, std::string* out) {
  for (cmark_node* c = cmark_node_first_child(node); c; c = cmark_node_next(c)) {
    switch (cmark_node_get_type(c)) {
      case CMARK_NODE_TEXT:
      case CMARK_NODE_CODE:
        if (const char* lit = cmark_node_get_literal(c)) *out += lit;
        break;
      case CMARK_NODE_SOFTBREAK:
      case CMARK_NODE_LINEBREAK:
        *out += ' ';
        break;
      default:
        CollectText(c, out);
    }
  }
}

bool IsAsciiSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Letters are lower-cased, spaces, hyphens and underscores become hyphens and other ASCII
// punctuation is dropped, so "C++ & Go" gives "c--go".
std::string HeadingID(const std::string& text, std::set<std::string>* used) {
  size_t b = 0, e = text.size();
  while (b < e && IsAsciiSpace(text[b])) ++b;
  while (e > b && IsAsciiSpace(text[e - 1])) --e;
  std::string id;
  for (size_t i = b; i < e; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // Bytes of multi-byte UTF-8 characters are kept as they are, so a Chinese heading keeps its
    // text as the id.
    if (c >= 0x80) {
      id += static_cast<char>(c);
    } else if (std::isalnum(c)) {
      id += static_cast<char>(std::tolower(c));
    } else if (IsAsciiSpace(static_cast<char>(c)) || c == '-' || c == '_') {
      id += '-';
    }
  }
  // Reached by a heading of ASCII punctuation alone or with no text.
  if (id.empty()) id = "heading";
  if (used->insert(id).second) return id;
  // Counts up until a name is free, also past ids that came from other headings: after "Setup" and
  // "Setup 1", a second "Setup" finds setup-1 taken and gets setup-2.
  for (int n = 1;; ++n) {
    std::string candidate = id + "-" + std::to_string(n);
    if (used->insert(candidate).second) return candidate;
  }
}

// "&", "<", ">" and quotes in an attribute value (non-ASCII bytes pass as they are).
std::string EscapeAttr(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string LastElement(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

base::Expected<std::string> ConvertMarkdown(std::string_view markdown) {
  // Must come before the lookups below, which find registered extensions only.
  cmark_gfm_core_extensions_ensure_registered();
  // Without CMARK_OPT_UNSAFE cmark leaves out raw HTML, and that would drop the headings too, as
  // they are put back as HTML blocks. With it, HTML in the source also reaches the page.
  const int options = CMARK_OPT_DEFAULT | CMARK_OPT_UNSAFE;
  std::unique_ptr<cmark_parser, ParserDeleter> parser(cmark_parser_new(options));
  if (!parser) return base::NewError("cannot create the markdown parser");
  for (const char* name : {"table", "strikethrough", "autolink", "tasklist"}) {
    cmark_syntax_extension* ext = cmark_find_syntax_extension(name);
    if (!ext) return base::NewError(std::string("markdown extension not available: ") + name);
    cmark_parser_attach_syntax_extension(parser.get(), ext);
  }
  cmark_parser_feed(parser.get(), markdown.data(), markdown.size());
  std::unique_ptr<cmark_node, NodeDeleter> doc(cmark_parser_finish(parser.get()));
  if (!doc) return base::NewError("the markdown parser gave no document");
  // The list belongs to the parser, so the parser has to outlive both render calls.
  cmark_llist* extensions = cmark_parser_get_syntax_extensions(parser.get());

  // Headings get ids: each is rendered alone, given its id, and put back as a raw block.
  std::vector<cmark_node*> headings;
  // Headings are gathered first and changed after the walk, because replacing nodes under a live
  // iterator would break it.
  cmark_iter* iter = cmark_iter_new(doc.get());
  for (cmark_event_type ev; (ev = cmark_iter_next(iter)) != CMARK_EVENT_DONE;) {
    cmark_node* node = cmark_iter_get_node(iter);
    if (ev == CMARK_EVENT_ENTER && cmark_node_get_type(node) == CMARK_NODE_HEADING) headings.push_back(node);
  }
  cmark_iter_free(iter);
  std::set<std::string> used;
  for (cmark_node* heading : headings) {
    std::string text;
    CollectText(heading, &text);
    const std::string id = HeadingID(text, &used);
    char* rendered = cmark_render_html(heading, options, extensions);
    if (!rendered) return base::NewError("cannot render a heading");
    std::string html(rendered);
    free(rendered);
    const std::string open = "<h" + std::to_string(cmark_node_get_heading_level(heading));
    // For level 2, `open` holds the bracket, "h" and "2", so the attribute lands right after the
    // tag name.
    if (html.rfind(open, 0) == 0) html.insert(open.size(), " id=\"" + EscapeAttr(id) + "\"");
    cmark_node* block = cmark_node_new(CMARK_NODE_HTML_BLOCK);
    cmark_node_set_literal(block, html.c_str());
    cmark_node_replace(heading, block);
    // cmark_node_replace unlinks the heading without freeing it, so `doc` no longer owns it.
    cmark_node_free(heading);
  }

  char* out = cmark_render_html(doc.get(), options, extensions);
  if (!out) return base::NewError("cannot render the document");
  std::string result(out);
  free(out);
  return result;
}

std::string BuildHTMLPage(const std::string& title, const std::string& body_html) {
  std::string page;
  page += "<!DOCTYPE html>\n";
  page += "<html lang=\"zh-CN\">\n";
  page += "<head>\n";
  page += "  <meta charset=\"UTF-8\">\n";
  page += "  <meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0\">\n";
  page += "  <title>" + title + "</title>\n";
  page += "  \n";
  page += "<style>\n";
  // The styles are inlined, so the page needs no stylesheet file beside it.
  page += kStyleSheet;
  page += "</style>\n";
  page += "</head>\n";
  page += "<body>\n";
  page += body_html;
  page += "\n";
  page += "</body>\n";
  page += "</html>\n";
  return page;
}

// Looks at the last element alone, so "v1.2/notes" has no extension. The dot is included, and
// ".md" is all extension.
std::string PathExtension(const std::string& path) {
  const std::string last = LastElement(path);
  const size_t dot = last.find_last_of('.');
  return dot == std::string::npos ? std::string() : last.substr(dot);
}

// An input without an extension gets ".html" added; one already ending in ".html" maps to itself,
// which ConvertMarkdownFile refuses.
std::string DefaultHTMLOutputPath(const std::string& input) {
  const std::string ext = PathExtension(input);
  return input.substr(0, input.size() - ext.size()) + ".html";
}

// Just the last extension goes: "docs/notes.v2.md" gives "notes.v2".
std::string PageTitleForPath(const std::string& input) {
  const std::string last = LastElement(input);
  return last.substr(0, last.size() - PathExtension(input).size());
}

// The most a Markdown file may hold: an article is kilobytes and a book a few megabytes; a bigger
// file (or anything that is not a regular file) is refused before it is read.
constexpr uint64_t kMarkdownFileMaxBytes = 16 * 1024 * 1024;

base::Expected<base::Ordered> ConvertMarkdownFile(const std::string& input, const std::string& output_flag) {
  const std::string output = output_flag.empty() ? DefaultHTMLOutputPath(input) : output_flag;

  auto source = base::ReadInputFile(input, kMarkdownFileMaxBytes);
  if (!source) return base::Wrap("读取文件失败", source.error());

  // Writing the page over its own source would destroy it.
  struct stat in_st {}, out_st {};
  // Device and inode are compared instead of the path text, so another spelling, a symbolic link
  // or a hard link to the input is caught too. An output that does not exist yet fails its stat
  // and passes the check.
  if (::stat(input.c_str(), &in_st) == 0 && ::stat(output.c_str(), &out_st) == 0 &&
      in_st.st_dev == out_st.st_dev && in_st.st_ino == out_st.st_ino) {
    return base::NewError("输出文件不能与输入文件相同: " + output);
  }

  auto body = ConvertMarkdown(*source);
  if (!body) return base::Wrap("markdown 转换失败", body.error());
  const std::string page = BuildHTMLPage(PageTitleForPath(input), *body);
  // The page is complete in memory before the output is touched, so a failed read or conversion
  // leaves an existing output as it was.
  if (auto e = base::WriteFileInPlace(output, page)) return base::Wrap("写入文件失败", e);

  base::Ordered data = base::Ordered::object();
  data["bytes"] = static_cast<int64_t>(page.size());
  data["input"] = input;
  data["output"] = output;
  return data;
}

}  // namespace vantelo::cmd
