#include "browser/core/typing.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/json.h"
#include "base/process.h"
#include "support/blackbox.h"
#include "support/scripted_runner.h"
#include "support/wait_until.h"

namespace vantelo::browser::core {
namespace {

using testing::ScriptedRunner;
using testing::ToolFail;
using testing::ToolLogError;
using testing::ToolOk;
using testing::ToolTimeout;

const base::Context kCtx = base::Context::Background();

TypeOption FixedDelay(int ms) {
  return WithRandInt([ms](int, int) { return ms; });
}

TEST(BuildDelaysTest, BoundsDependOnLength) {
  struct Case {
    size_t chars;
    int upper;
  };
  for (const Case& c : {Case{0, 120}, Case{500, 120}, Case{501, 60}}) {
    std::vector<std::pair<int, int>> bounds;
    DelayOptions opts;
    opts.RandInt = [&](int lo, int hi) {
      bounds.emplace_back(lo, hi);
      return lo;
    };
    EXPECT_EQ(BuildDelays(std::string(c.chars, 'x'), opts).size(), c.chars);
    for (const auto& b : bounds) EXPECT_EQ(b, std::make_pair(40, c.upper)) << c.chars;
  }
}

TEST(BuildDelaysTest, ClampsAndReportsEachDelay) {
  DelayOptions low;
  low.RandInt = [](int, int) { return 5; };
  EXPECT_EQ(BuildDelays("abc", low), (std::vector<int>{40, 40, 40}));
  DelayOptions high;
  high.RandInt = [](int, int) { return 1000; };
  std::vector<int> seen;
  high.OnDelay = [&](int d) { seen.push_back(d); };
  // One delay per code point: "é" is two bytes, the emoji four.
  EXPECT_EQ(BuildDelays("é😀a", high), (std::vector<int>{120, 120, 120}));
  EXPECT_EQ(seen, (std::vector<int>{120, 120, 120}));
  DelayOptions real;
  for (int d : BuildDelays(std::string(600, 'x'), real)) {
    EXPECT_GE(d, 40);
    EXPECT_LE(d, 60);
  }
}

// Runs a script in node against a recording page object and gives the keyboard calls.
std::string RunScriptInNode(const std::string& script) {
  const std::string dir = testing::MakeTempDir("vantelo-script-");
  std::ofstream(dir + "/script.js") << script;
  std::ofstream(dir + "/run.js")
      << "const fs = require('fs');\n"
         "const fn = eval(fs.readFileSync(process.argv[2], 'utf8'));\n"
         "const calls = [];\n"
         "const page = { keyboard: {\n"
         "  type: async (t, o) => { calls.push(['type', t, o.delay]); },\n"
         "  press: async (k) => { calls.push(['press', k]); } } };\n"
         "fn(page).then(() => process.stdout.write(JSON.stringify(calls)));\n";
  base::ProcessRequest req;
  req.program = "node";
  req.args = {dir + "/run.js", dir + "/script.js"};
  req.timeout = testing::kHangLimit;
  auto r = base::RunProcess(req);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return r.out;
}

TEST(BuildRunCodeScriptTest, TypesEachCodePointWithItsDelay) {
  if (base::LookPath("node").empty()) GTEST_SKIP() << "node not installed";
  const std::string text = "a😀\"</script>\u2028";
  auto script = BuildRunCodeScript(text, {41, 42, 43}, true);
  ASSERT_TRUE(script.ok());
  // The text cannot end the script or the literal: no raw "<" or line separator inside.
  EXPECT_EQ(script->find("</script>"), std::string::npos);
  EXPECT_EQ(script->find("\u2028"), std::string::npos);
  auto calls = base::ParseJson(RunScriptInNode(*script));
  ASSERT_TRUE(calls.ok());
  base::Json want = base::Json::array();
  const std::vector<std::string> chars = {"a", "😀", "\"", "<", "/", "s", "c", "r", "i", "p", "t", ">", "\u2028"};
  for (size_t i = 0; i < chars.size(); ++i) want.push_back({"type", chars[i], i < 3 ? 41 + static_cast<int>(i) : 40});
  want.push_back({"press", "Enter"});
  EXPECT_EQ(*calls, want);

  // Where Enter submits, a line break is Shift+Enter (CR LF one break), and Enter comes last only.
  auto lines = BuildRunCodeScript("a\nb\r\nc", {41, 42, 43, 44, 45, 46}, true);
  ASSERT_TRUE(lines.ok());
  auto line_calls = base::ParseJson(RunScriptInNode(*lines));
  ASSERT_TRUE(line_calls.ok());
  EXPECT_EQ(line_calls->dump(), R"([["type","a",41],["press","Shift+Enter"],["type","b",43],["press","Shift+Enter"],)"
                                R"(["type","c",46],["press","Enter"]])");
  // Without a submit a line break is typed as it is.
  auto plain = BuildRunCodeScript("a\nb", {41, 42, 43}, false);
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(RunScriptInNode(*plain), R"([["type","a",41],["type","\n",42],["type","b",43]])");

  auto empty = BuildRunCodeScript("", {}, false);
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(RunScriptInNode(*empty), "[]");
}

TEST(TypeLikeHumanTest, RequiresRunner) {
  auto err = TypeLikeHuman(kCtx, nullptr, "e1", "hi", false);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->message(), "缺少可用执行器");
}

TEST(TypeLikeHumanTest, Paths) {
  struct Case {
    std::string name;
    std::string text;
    bool submit;
    std::vector<TypeOption> options;
    std::map<std::string, std::vector<testing::ToolReply>> replies;
    std::vector<std::string> want_trace;  // run-code shown without its script
    bool want_err;
  };
  const std::string ten(10, 'x');
  const std::vector<Case> cases = {
      {"script types it", "hi", true, {FixedDelay(50)}, {}, {"click e5", "run-code"}, false},
      {"empty text still clicks", "", false, {}, {}, {"click e5", "run-code"}, false},
      {"click fails: nothing typed", "hi", false, {}, {{"click", {ToolFail()}}}, {"click e5"}, true},
      {"over the limit goes to type", ten, true,
       {WithMaxRunCodeMs(1000), WithRandInt([n = 0](int, int) mutable { return ++n == 10 ? 101 : 100; })},
       {}, {"click e5", "type --submit -- " + ten}, false},
      {"at the limit stays scripted", ten, true, {WithMaxRunCodeMs(1000), FixedDelay(100)}, {},
       {"click e5", "run-code"}, false},
      {"zero limit means the default", std::string(1000, 'y'), false, {WithMaxRunCodeMs(0), FixedDelay(60)}, {},
       {"click e5", "run-code"}, false},
      {"negative limit: always scripted", std::string(1500, 'y'), false, {WithMaxRunCodeMs(-1), FixedDelay(60)}, {},
       {"click e5", "run-code"}, false},
      {"over the default limit", std::string(1500, 'y'), false, {FixedDelay(60)}, {},
       {"click e5", "type -- " + std::string(1500, 'y')}, false},
      // A run that can press Enter and fails may have submitted: nothing is typed or pressed after it.
      {"script fails after it started: reported", "hi", true, {},
       {{"run-code", {ToolFail("### Error\nTarget page, context or browser has been closed")}}}, {"click e5", "run-code"},
       true},
      {"script fails without submit: field cleared, then type", "hi", false, {},
       {{"run-code", {ToolFail("### Error\nSyntaxError")}}}, {"click e5", "run-code", "fill -- e5 ", "type -- hi"}, false},
      {"field cannot be cleared: no retyping", "hi", false, {},
       {{"run-code", {ToolFail()}}, {"fill", {ToolFail()}}}, {"click e5", "run-code", "fill -- e5 "}, true},
      {"script timed out after Enter: reported", "hi", true, {},
       {{"run-code", {ToolTimeout()}}}, {"click e5", "run-code"}, true},
      // A run cut off by its deadline goes on in the tool's session: nothing is typed over it.
      {"script timed out without submit: reported, its keys may still arrive", "hi", false, {},
       {{"run-code", {ToolTimeout()}}}, {"click e5", "run-code"}, true},
      {"script finished despite log text", "hi", true, {},
       {{"run-code", {ToolLogError("### Result\n\"Error: x\"", "Error: x")}}}, {"click e5", "run-code"}, false},
      {"all fall back to fill", "-hi", false, {},
       {{"run-code", {ToolFail()}}, {"type", {ToolFail()}}},
       {"click e5", "run-code", "fill -- e5 ", "type -- -hi", "fill -- e5 -hi"}, false},
      {"type fails after it started: reported", "-hi", true, {WithMaxRunCodeMs(1)},
       {{"type", {ToolFail()}}}, {"click e5", "type --submit -- -hi"}, true},
      // The tool's "type" would press Enter for the line break: the text is filled whole, one Enter.
      {"a line break where Enter submits: filled, one Enter", "a\nb", true, {WithMaxRunCodeMs(1)}, {},
       {"click e5", "fill -- e5 a\nb", "press Enter"}, false},
      {"a line break without submit: typed", "a\nb", false, {WithMaxRunCodeMs(1)}, {},
       {"click e5", "type -- a\nb"}, false},
      {"fill fails", "hi", false, {},
       {{"run-code", {ToolFail()}}, {"type", {ToolFail()}}, {"fill", {ToolOk(), ToolFail()}}},
       {"click e5", "run-code", "fill -- e5 ", "type -- hi", "fill -- e5 hi"}, true},
      {"Enter fails", "a\nb", true, {WithMaxRunCodeMs(1)},
       {{"press", {ToolFail()}}}, {"click e5", "fill -- e5 a\nb", "press Enter"}, true},
      {"fill fails before the Enter", "a\nb", true, {WithMaxRunCodeMs(1)},
       {{"fill", {ToolFail()}}}, {"click e5", "fill -- e5 a\nb"}, true},
      {"type timed out after Enter: reported", "hi", true, {WithMaxRunCodeMs(1)},
       {{"type", {ToolTimeout()}}}, {"click e5", "type --submit -- hi"}, true},
      // A known run deadline keeps the scripted path well inside it, whatever the limit says.
      {"run deadline caps the script", std::string(100, 'z'), false,
       {WithMaxRunCodeMs(-1), FixedDelay(100), WithRunDeadline(std::chrono::seconds(12))}, {},
       {"click e5", "type -- " + std::string(100, 'z')}, false},
      {"run deadline leaves room", std::string(50, 'z'), false, {FixedDelay(100), WithRunDeadline(std::chrono::seconds(12))},
       {}, {"click e5", "run-code"}, false},
  };
  for (const auto& c : cases) {
    ScriptedRunner tool;
    for (const auto& [name, replies] : c.replies) tool.On(name, replies);
    auto err = TypeLikeHuman(kCtx, &tool, "e5", c.text, c.submit, c.options);
    EXPECT_EQ(static_cast<bool>(err), c.want_err) << c.name << (err ? ": " + err->message() : "");
    std::vector<std::string> trace;
    for (const auto& call : tool.calls()) {
      if (call.Name == "run-code") {
        trace.push_back("run-code");
        EXPECT_EQ(call.Args.size(), 1u) << c.name;
        continue;
      }
      std::string line = call.Name;
      for (const auto& a : call.Args) line += " " + a;
      trace.push_back(line);
    }
    EXPECT_EQ(trace, c.want_trace) << c.name;
  }
}

// A later line goes in at the caret: no click, never Enter, and a failed try is undone by putting
// back what the box held before it (the earlier lines and the fresh line break).
TEST(TypeAtCaretTest, Paths) {
  struct Case {
    std::string name;
    std::vector<TypeOption> options;
    std::map<std::string, std::vector<testing::ToolReply>> replies;
    std::vector<std::string> want_trace;  // run-code shown without its script
    bool want_err;
  };
  const std::vector<Case> cases = {
      {"script types it", {}, {}, {"run-code"}, false},
      {"script fails: box put back, line broken again, then type", {},
       {{"run-code", {ToolFail()}}}, {"run-code", "fill -- e5 one", "press Shift+Enter", "type -- two"}, false},
      {"script timed out: reported, nothing typed over its keys", {}, {{"run-code", {ToolTimeout()}}}, {"run-code"}, true},
      {"script finished despite log text", {},
       {{"run-code", {ToolLogError("### Result\n\"Error: x\"", "Error: x")}}}, {"run-code"}, false},
      {"box cannot be put back: no retyping", {},
       {{"run-code", {ToolFail()}}, {"fill", {ToolFail()}}}, {"run-code", "fill -- e5 one"}, true},
      {"line cannot be broken again: no retyping", {},
       {{"run-code", {ToolFail()}}, {"press", {ToolFail()}}}, {"run-code", "fill -- e5 one", "press Shift+Enter"},
       true},
      {"over the limit goes to type", {WithMaxRunCodeMs(1)}, {}, {"type -- two"}, false},
      {"type finished despite log text", {WithMaxRunCodeMs(1)},
       {{"type", {ToolLogError("### Result\n\"Error: x\"", "Error: x")}}}, {"type -- two"}, false},
      {"type fails: the whole box filled", {WithMaxRunCodeMs(1)},
       {{"type", {ToolFail()}}}, {"type -- two", "fill -- e5 one\ntwo"}, false},
      {"fill fails", {WithMaxRunCodeMs(1)},
       {{"type", {ToolFail()}}, {"fill", {ToolFail()}}}, {"type -- two", "fill -- e5 one\ntwo"}, true},
  };
  for (const auto& c : cases) {
    ScriptedRunner tool;
    for (const auto& [name, replies] : c.replies) tool.On(name, replies);
    auto err = TypeAtCaret(kCtx, &tool, "e5", "one", "two", c.options);
    EXPECT_EQ(static_cast<bool>(err), c.want_err) << c.name << (err ? ": " + err->message() : "");
    std::vector<std::string> trace;
    for (const auto& call : tool.calls()) {
      std::string line = call.Name;
      if (call.Name != "run-code") {
        for (const auto& a : call.Args) line += " " + a;
      }
      trace.push_back(line);
    }
    EXPECT_EQ(trace, c.want_trace) << c.name;
  }
  EXPECT_EQ(TypeAtCaret(kCtx, nullptr, "e5", "one", "two")->message(), "缺少可用执行器");
}

// Whoever records when a typing's Enter can come hears of each run just before it starts: the
// scripted run, then each of the tool's own fallbacks.
TEST(TypeLikeHumanTest, EachTypingRunIsToldAsItStarts) {
  struct Case {
    const char* what;
    std::map<std::string, std::vector<testing::ToolReply>> replies;
    std::vector<std::string> told;  // "<scripted|tool> before run <n>"
  };
  const std::vector<Case> cases = {
      {"the scripted run", {}, {"scripted before run 2"}},
      // It may have pressed its Enter: no run follows it.
      {"the script fails", {{"run-code", {ToolFail()}}}, {"scripted before run 2"}},
      {"the click fails: no run", {{"click", {ToolFail()}}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedRunner tool;
    for (const auto& [name, replies] : c.replies) tool.On(name, replies);
    std::vector<std::string> told;
    (void)TypeLikeHuman(kCtx, &tool, "e5", "hi", true, {WithOnTypingRun([&](bool scripted) {
                          told.push_back(std::string(scripted ? "scripted" : "tool") + " before run " +
                                         std::to_string(tool.calls().size() + 1));
                          return base::Err();
                        })});
    EXPECT_EQ(told, c.told);
  }
}

// A run its hook refuses never starts: the typing ends there with the hook's error (a claim that no
// longer holds its lease types nothing more).
TEST(TypeLikeHumanTest, ARunTheHookRefusesNeverStarts) {
  struct Case {
    const char* what;
    bool submit;
    std::map<std::string, std::vector<testing::ToolReply>> replies;
    int refuse_at;                    // the hook's call (from 1) that refuses
    std::vector<std::string> ran;     // the tool's runs
  };
  const std::vector<Case> cases = {
      {"the scripted run", true, {}, 1, {"click"}},
      // A failed script without Enter is retried by the tool's own typing, which is refused.
      {"the tool's typing after a failed script", false, {{"run-code", {ToolFail()}}}, 2, {"click", "run-code", "fill"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedRunner tool;
    for (const auto& [name, replies] : c.replies) tool.On(name, replies);
    int calls = 0;
    base::Err err = TypeLikeHuman(kCtx, &tool, "e5", "hi", c.submit, {WithOnTypingRun([&](bool) {
                                    return ++calls == c.refuse_at ? base::NewError("claim not held") : base::Err();
                                  })});
    ASSERT_TRUE(err);
    EXPECT_EQ(err->message(), "claim not held");
    std::vector<std::string> ran;
    for (const auto& call : tool.calls()) ran.push_back(call.Name);
    EXPECT_EQ(ran, c.ran);
  }
}

// A failure of a run that may have pressed Enter says so by its tag, its message the run's own; a
// failure before any such run started (the click, a fill without Enter) carries no such tag.
TEST(TypeLikeHumanTest, ARunThatMayHaveSubmittedIsToldByItsTag) {
  struct Case {
    const char* what;
    std::string text;
    std::vector<TypeOption> options;
    std::map<std::string, std::vector<testing::ToolReply>> replies;
    bool may_have_submitted;
  };
  const std::vector<Case> cases = {
      {"the script fails", "hi", {}, {{"run-code", {ToolFail()}}}, true},
      {"the script times out", "hi", {}, {{"run-code", {ToolTimeout()}}}, true},
      {"type fails", "hi", {WithMaxRunCodeMs(1)}, {{"type", {ToolFail()}}}, true},
      {"the Enter after fill fails", "a\nb", {WithMaxRunCodeMs(1)}, {{"press", {ToolFail()}}}, true},
      {"the click fails", "hi", {}, {{"click", {ToolFail()}}}, false},
      {"fill fails", "a\nb", {WithMaxRunCodeMs(1)}, {{"fill", {ToolFail()}}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedRunner tool;
    for (const auto& [name, replies] : c.replies) tool.On(name, replies);
    auto err = TypeLikeHuman(kCtx, &tool, "e5", c.text, true, c.options);
    ASSERT_TRUE(err);
    EXPECT_EQ(base::HasTag(err, kTypingMayHaveSubmittedTag), c.may_have_submitted);
  }
}

TEST(TypeLikeHumanTest, ScriptCarriesTextDelaysAndSubmit) {
  ScriptedRunner tool;
  ASSERT_FALSE(TypeLikeHuman(kCtx, &tool, "e5", "ab", true, {FixedDelay(77)}));
  ASSERT_EQ(tool.calls().size(), 2u);
  const std::string& script = tool.calls()[1].Args.at(0);
  EXPECT_NE(script.find(R"({"delays":[77,77],"submit":true,"text":"ab"})"), std::string::npos) << script;
}

}  // namespace
}  // namespace vantelo::browser::core
