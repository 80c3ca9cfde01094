// Page text as the real Playwright tool prints it, on chromium: a table of texts is put into a
// textarea (by the tool's "fill"), a contenteditable box and a paragraph (and a button's name) of
// one fixture page; each is read back by the decoder as the folded text, and the test-support
// renderer prints each line byte for byte as the tool did.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <thread>
#include <vector>

#include "browser/core/core.h"
#include "browser/core/snapshot.h"
#include "browser/core/snapshot_value.h"
#include "browser/core/text.h"
#include "support/chromium.h"
#include "support/fixture_site.h"
#include "support/tool_yaml.h"

namespace vantelo::browser::core {
namespace {

const base::Context kCtx = base::Context::Background();

std::vector<std::string> Texts() {
  std::string long_text;
  while (long_text.size() < 2000) long_text += "Thanks Ana! We will share the slides. ";
  long_text.resize(2000);
  return {
      "two  blanks",
      "three   blanks",
      "a\ttab",
      "Ana: the \"slides\"  are\\ here.",
      "say \"hi\"",
      "back\\slash",
      "it's Ana's",
      "- a leading dash",
      "# a leading hash",
      "[a leading bracket",
      "a trailing colon:",
      "Thanks Ana!\nThe slides follow tomorrow.",
      "emoji 😀 here",
      "你好，世界",
      "مرحبا بالعالم",
      "no\u00a0break",
      long_text,
  };
}

std::string Page(size_t rows) {
  std::string html = "<!doctype html><html><head><title>Texts | LinkedIn</title></head><body><main>";
  for (size_t i = 0; i < rows; ++i) {
    const std::string n = std::to_string(i);
    html += "<section aria-label=\"Row " + n + "\"><textarea aria-label=\"Box " + n +
            "\"></textarea><div contenteditable=\"true\" role=\"textbox\" aria-label=\"Editor " + n +
            "\"></div><p></p><button></button></section>";
  }
  return html + "</main></body></html>";
}

size_t Indent(const std::string& line) { return line.find_first_not_of(' '); }

// The attributes the tool printed on a line, in its order, for the renderer's key.
std::string Attributes(const std::string& line) {
  return std::string(line.find("[active]") != std::string::npos ? " [active]" : "") + " [ref=" + FirstRef(line) + "]";
}

class SnapshotValueE2ETest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::BrowserToolsAvailable()) GTEST_SKIP() << "chromium or playwright-cli not installed";
    site_ = std::make_unique<testing::FixtureSite>();
    const std::string page = Page(Texts().size());
    site_->Handle("www.linkedin.com", "/fixture/texts.html", [page](const testing::FixtureSite::Request&) {
      testing::FixtureSite::Response r;
      r.body = page;
      return r;
    });
    chrome_ = std::make_unique<testing::TestChromium>(site_->ChromeFlags());
    core_.Runner = std::make_shared<Runner>(chrome_->ToolRunner());
    core_.PrefixArgs = {"-s=" + chrome_->Attach()};
    core_.Sleep = [](Millis d) { std::this_thread::sleep_for(std::min(d, Millis(100))); };
  }
  void TearDown() override {
    chrome_.reset();
    site_.reset();
  }

  std::unique_ptr<testing::FixtureSite> site_;
  std::unique_ptr<testing::TestChromium> chrome_;
  Core core_;
};

TEST_F(SnapshotValueE2ETest, TheDecoderReadsBackWhatThePageHoldsAndTheRendererPrintsItAsTheToolDoes) {
  const std::vector<std::string> texts = Texts();
  ASSERT_FALSE(core_.Navigate(kCtx, "https://www.linkedin.com/fixture/texts.html"));
  // The paragraphs, the buttons' names and the boxes' lines (as "fill" leaves a contenteditable
  // box: one paragraph a line) in one run; the textareas through the tool's own "fill".
  const std::string table = nlohmann::json(texts).dump();
  auto [set, set_err] = core_.RunCommand(
      kCtx, "eval",
      {"() => { const t = " + table +
       "; document.querySelectorAll('section').forEach((s, i) => { s.querySelector('p').textContent = t[i];"
       " s.querySelector('button').setAttribute('aria-label', t[i]);"
       " const box = s.querySelector('[role=textbox]');"
       " for (const line of t[i].split('\\n')) { const p = document.createElement('p'); p.textContent = line;"
       " box.appendChild(p); } }); return t.length; }"},
      true);
  ASSERT_FALSE(set_err) << set_err->message();
  auto [first, first_err] = core_.Snapshot(kCtx);
  ASSERT_FALSE(first_err);
  for (size_t i = 0; i < texts.size(); ++i) {
    const std::string ref = FindElement({"textbox \"Box " + std::to_string(i) + "\""}, first);
    ASSERT_FALSE(ref.empty()) << i;
    ASSERT_FALSE(core_.RunCommand(kCtx, "fill", {"--", ref, texts[i]}, true).second) << i;
  }
  auto [snapshot, err] = core_.Snapshot(kCtx);
  ASSERT_FALSE(err);
  const std::vector<std::string> lines = SplitLines(snapshot);

  for (size_t i = 0; i < texts.size(); ++i) {
    const std::string& text = texts[i];
    const std::string folded = FoldPageText(text);
    SCOPED_TRACE(std::to_string(i) + ": " + folded.substr(0, 60));
    size_t at = 0;
    while (at < lines.size() && lines[at].find("region \"Row " + std::to_string(i) + "\"") == std::string::npos) ++at;
    ASSERT_LT(at + 1, lines.size());
    const size_t depth = Indent(lines[at]) / 2 + 1;
    std::vector<std::string> row;  // the region's own lines
    for (size_t j = at + 1; j < lines.size() && Indent(lines[j]) > Indent(lines[at]); ++j) row.push_back(lines[j]);
    const std::vector<std::string> text_lines = SplitLines(text);
    ASSERT_EQ(row.size(), 4 + text_lines.size()) << snapshot;

    // The textarea: its value inline.
    EXPECT_EQ(SnapshotElementValue(row[0]), folded);
    EXPECT_EQ(row[0], testing::ToolYamlLine(static_cast<int>(depth), "textbox", "Box " + std::to_string(i),
                                            Attributes(row[0]), text));
    // The contenteditable box: a paragraph a line, read together.
    EXPECT_EQ(row[1], testing::ToolYamlLine(static_cast<int>(depth), "textbox", "Editor " + std::to_string(i),
                                            Attributes(row[1]), "") + ":");
    std::string in_box;
    for (size_t k = 0; k < text_lines.size(); ++k) {
      const std::string& line = row[2 + k];
      in_box += " " + SnapshotElementValue(line);
      EXPECT_EQ(line, testing::ToolYamlLine(static_cast<int>(depth + 1), "paragraph", "", Attributes(line), text_lines[k]));
    }
    EXPECT_EQ(FoldPageText(in_box), folded);
    // The paragraph.
    const std::string& para = row[2 + text_lines.size()];
    EXPECT_EQ(SnapshotElementValue(para), folded);
    EXPECT_EQ(para, testing::ToolYamlLine(static_cast<int>(depth), "paragraph", "", Attributes(para), text));
    // The button: the text as its name (left out by the tool past 900 UTF-16 units).
    const std::string& button = row[3 + text_lines.size()];
    EXPECT_EQ(SnapshotLineName(button), folded.size() <= 900 ? folded : "");
    EXPECT_EQ(button, testing::ToolYamlLine(static_cast<int>(depth), "button", text, Attributes(button), ""));
  }
}

}  // namespace
}  // namespace vantelo::browser::core
