// Black-box runs of `date info` and `md2html`.
#include <string>

#include <gtest/gtest.h>

#include "support/blackbox.h"

namespace vantelo::cmd {
namespace {

using vantelo::testing::BlackBox;

TEST(DateInfoCommandTest, LeapDay) {
  BlackBox box;
  // Both the day and the zone are given, so the whole output can be compared without depending on
  // today or on the machine's zone.
  auto r = box.Run({"date", "info", "--date", "2024-02-29", "--tz", "Asia/Shanghai"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out,
            "{\n"
            "  \"success\": true,\n"
            "  \"data\": {\n"
            "    \"date\": \"2024-02-29\",\n"
            "    \"timestamp\": \"2024-02-29T00-00-00\",\n"
            "    \"year\": \"2024\",\n"
            "    \"month\": \"02\",\n"
            "    \"day\": \"29\",\n"
            "    \"week_of_month\": 5,\n"
            "    \"timezone\": \"Asia/Shanghai\"\n"
            "  }\n"
            "}\n");
}

TEST(DateInfoCommandTest, BadInputGivesTheFailureEnvelope) {
  struct Case {
    std::vector<std::string> args;
    std::string error_prefix;
  };
  // The prefixes are written as they appear inside JSON: \\\" in the source is \" in the output,
  // the escaped quote around the refused value. The reason after the prefix is left open.
  const std::vector<Case> cases = {
      {{"date", "info", "--date", "2023-02-29"}, "invalid --date \\\"2023-02-29\\\": "},
      {{"date", "info", "--date", "2024-2-9"}, "invalid --date \\\"2024-2-9\\\": "},
      {{"date", "info", "--tz", "Nowhere/City"}, "加载时区失败 \\\"Nowhere/City\\\": "},
      {{"date", "info", "--tz", "../../../etc/passwd"}, "加载时区失败 \\\"../../../etc/passwd\\\": "},
      {{"date", "info", "--tz", "/usr/share/zoneinfo/UTC"}, "加载时区失败 \\\"/usr/share/zoneinfo/UTC\\\": "},
  };
  for (const auto& c : cases) {
    BlackBox box;
    auto r = box.Run(c.args);
    EXPECT_EQ(r.exit_code, 1) << c.args.back();
    // These failures are reported on standard output in the envelope, with standard error empty;
    // the exit code still has to be 1 for scripts that do not read the JSON.
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.rfind("{\n  \"success\": false,\n  \"error\": \"" + c.error_prefix, 0), 0u) << r.out;
  }
}

TEST(DateInfoCommandTest, TodayInTheLocalZoneAndInUTC) {
  BlackBox box;
  auto local = box.Run({"date", "info"});
  EXPECT_EQ(local.exit_code, 0);
  // The real clock is used here, so only the zone's name can be checked.
  EXPECT_NE(local.out.find("\"timezone\": \"Local\""), std::string::npos) << local.out;
  auto utc = box.Run({"date", "info", "--tz", "UTC"});
  EXPECT_NE(utc.out.find("\"timezone\": \"UTC\""), std::string::npos) << utc.out;
  // The day is taken from --date alone; a bare argument is refused.
  auto arg = box.Run({"date", "info", "extra"});
  EXPECT_EQ(arg.exit_code, 1);
}

TEST(Md2HtmlCommandTest, ConvertsAGitHubFlavoredSample) {
  BlackBox box;
  // The folder's name has a dot of its own, so the output path is right only if the file name's
  // extension is replaced and not the text after the first dot. The sample touches a table, a task
  // list, struck text, a bare link and raw HTML, each checked below.
  box.WriteFile("docs.v1/notes.md",
                "# Release Notes\n\n"
                "| name | state |\n|------|-------|\n| a | ok |\n\n"
                "- [x] shipped\n- [ ] pending\n\n"
                "~~old~~ see https://example.com\n\n"
                "<div class=\"note\">raw <em>html</em></div>\n");
  auto r = box.Run({"md2html", "--file", "docs.v1/notes.md"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  const std::string page = box.ReadFile("docs.v1/notes.html");
  // The reported size is that of the file as written, and both paths come back relative, as they
  // were typed.
  EXPECT_EQ(r.out, "{\n  \"success\": true,\n  \"data\": {\n    \"bytes\": " + std::to_string(page.size()) +
                       ",\n    \"input\": \"docs.v1/notes.md\",\n    \"output\": \"docs.v1/notes.html\"\n  }\n}\n");
  EXPECT_EQ(page.rfind("<!DOCTYPE html>\n<html lang=\"zh-CN\">\n", 0), 0u);
  // The title comes from the input's file name and not from its first heading, "Release Notes".
  EXPECT_NE(page.find("<title>notes</title>"), std::string::npos);
  EXPECT_NE(page.find("<h1 id=\"release-notes\">Release Notes</h1>"), std::string::npos);
  EXPECT_NE(page.find("<th>name</th>"), std::string::npos);
  EXPECT_NE(page.find("<input type=\"checkbox\" checked=\"\" disabled=\"\" /> shipped"), std::string::npos) << page;
  EXPECT_NE(page.find("<input type=\"checkbox\" disabled=\"\" /> pending"), std::string::npos);
  EXPECT_NE(page.find("<del>old</del>"), std::string::npos);
  EXPECT_NE(page.find("<a href=\"https://example.com\">https://example.com</a>"), std::string::npos);
  // Raw HTML in the source reaches the page unescaped.
  EXPECT_NE(page.find("<div class=\"note\">raw <em>html</em></div>"), std::string::npos);
  // The page is readable by others, unlike the settings file with its 0600.
  EXPECT_EQ(box.Mode("docs.v1/notes.html"), 0644u);

  // -o overwrites an existing file.
  box.WriteFile("out.html", "old");
  auto o = box.Run({"md2html", "--file", "docs.v1/notes.md", "-o", "out.html"});
  ASSERT_EQ(o.exit_code, 0);
  // Identical to the first page, title included: the title follows the input, so writing to
  // out.html does not change it.
  EXPECT_EQ(box.ReadFile("out.html"), page);
}

TEST(Md2HtmlCommandTest, NeverWritesOverItsOwnInput) {
  // Without -o the output name is the input's with an .html extension, which for notes.html is the
  // input itself. The second case spells the same file as "./notes.html", so comparing the two
  // names as typed would not catch it.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"md2html", "--file", "notes.html"},
        std::vector<std::string>{"md2html", "--file", "notes.html", "-o", "./notes.html"}}) {
    BlackBox box;
    box.WriteFile("notes.html", "# precious\n");
    auto r = box.Run(args);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out.rfind("{\n  \"success\": false,\n  \"error\": \"", 0), 0u) << r.out;
    // An exit code of 1 alone would not do: the source must still be there, since a conversion
    // written over it cannot be undone.
    EXPECT_EQ(box.ReadFile("notes.html"), "# precious\n");
  }
}

TEST(Md2HtmlCommandTest, MissingInputAndMissingFlag) {
  BlackBox box;
  auto missing = box.Run({"md2html", "--file", "none.md"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.out.rfind("{\n  \"success\": false,\n  \"error\": \"读取文件失败: ", 0), 0u) << missing.out;
  // A missing file is a failure of the work and goes into the envelope on standard output. A
  // missing flag is a usage error: it goes to standard error, and standard output stays empty.
  auto no_flag = box.Run({"md2html"});
  EXPECT_EQ(no_flag.exit_code, 1);
  EXPECT_EQ(no_flag.out, "");
  EXPECT_NE(no_flag.err.find("file"), std::string::npos);
}

}  // namespace
}  // namespace vantelo::cmd
