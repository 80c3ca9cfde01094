#include "browser/core/typing.h"

#include <algorithm>
#include <mutex>
#include <random>

#include "base/json.h"
#include "base/unicode.h"
#include "browser/core/outcome.h"

namespace vantelo::browser::core {

std::function<int(int, int)>& typingPausesOverride() {
  static std::function<int(int, int)> drawn;
  return drawn;
}

namespace {

// The tool's own start-up and the page's key handling add to the pauses of a scripted run; the
// scripted path is used only when the pauses plus this overhead fit inside the run's deadline.
constexpr int64_t kRunDeadlineMarginMs = 5000;
constexpr int64_t kPerKeyOverheadMs = 10;

int DefaultRandInt(int lo, int hi) {
  if (const auto& drawn = typingPausesOverride()) return drawn(lo, hi);
  static std::mutex mu;
  static std::mt19937 gen{std::random_device{}()};
  std::lock_guard<std::mutex> lock(mu);
  return std::uniform_int_distribution<int>(lo, hi)(gen);
}

core::RunOutcome RunOne(const base::Context& ctx, const CommandRunner* runner, std::string name,
                        std::vector<std::string> args) {
  core::Command cmd;
  cmd.Name = std::move(name);
  cmd.Args = std::move(args);
  return runner->Run(ctx, cmd);
}

// What a failed try leaves for the next one.
enum class TryOutcome { kDone, kRetryable, kReport, kGoesOn };

TryOutcome Classify(const core::Result& result, const base::Err& err, bool submit) {
  if (!err) return TryOutcome::kDone;
  if (core::ToolReportedDone(result, err)) return TryOutcome::kDone;
  // A run that can press Enter and failed, cut off by its deadline or failing after its keys (a
  // submit re-renders the page, and the tool's script may lose its context there), may have
  // submitted: nothing the run did is known, so nothing is typed or pressed after it.
  if (submit) return TryOutcome::kReport;
  // A run cut off by its deadline goes on in the tool's session: its keys may still be arriving,
  // and nothing is cleared or typed over them.
  if (result.TimedOut) return TryOutcome::kGoesOn;
  return TryOutcome::kRetryable;
}

// The error of a run that may have pressed its Enter, kept whole in the chain.
base::Err MayHaveSubmitted(const base::Err& err) {
  return std::make_shared<base::Error>(err->message(), std::vector<base::Err>{err}, std::nullopt,
                                       kTypingMayHaveSubmittedTag);
}

bool HoldsLineBreak(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

}  // namespace

TypeOption WithRandInt(std::function<int(int, int)> rand_int) {
  return [fn = std::move(rand_int)](DelayOptions& o) { o.RandInt = fn; };
}

TypeOption WithMaxRunCodeMs(int64_t max_ms) {
  return [max_ms](DelayOptions& o) { o.MaxRunCodeMs = max_ms; };
}

TypeOption WithRunDeadline(std::chrono::milliseconds deadline) {
  return [deadline](DelayOptions& o) { o.RunDeadline = deadline; };
}

TypeOption WithOnTypingRun(std::function<base::Err(bool scripted)> on_run) {
  return [fn = std::move(on_run)](DelayOptions& o) { o.OnTypingRun = fn; };
}

size_t KeyCount(std::string_view text) { return base::SplitSequences(text).size(); }

bool FitsScriptedTyping(const std::vector<int>& delays, const DelayOptions& options) {
  int64_t estimate = 0;
  for (int d : delays) estimate += d;
  const int64_t max_ms = options.MaxRunCodeMs == 0 ? kDefaultMaxRunCodeMs : options.MaxRunCodeMs;
  if (max_ms > 0 && estimate > max_ms) return false;
  if (options.RunDeadline.count() <= 0) return true;
  const int64_t needed = estimate + kPerKeyOverheadMs * static_cast<int64_t>(delays.size());
  return needed <= options.RunDeadline.count() - kRunDeadlineMarginMs;
}

std::vector<int> BuildDelays(const std::string& text, const DelayOptions& options) {
  const size_t count = KeyCount(text);
  const int upper = count > kLongTextChars ? kMaxDelayLongTextMs : kMaxDelayMs;
  std::vector<int> delays;
  delays.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    int d = options.RandInt ? options.RandInt(kMinDelayMs, upper) : DefaultRandInt(kMinDelayMs, upper);
    d = std::clamp(d, kMinDelayMs, upper);
    delays.push_back(d);
    if (options.OnDelay) options.OnDelay(d);
  }
  return delays;
}

base::Expected<std::string> BuildRunCodeScript(const std::string& text, const std::vector<int>& delays, bool submit) {
  base::Ordered payload = base::Ordered::object();
  payload["delays"] = delays;
  payload["submit"] = submit;
  payload["text"] = text;
  std::string literal;
  try {
    // The compact form writes "<", ">", "&", U+2028 and U+2029 as \u escapes, so the literal can
    // stand inside script source.
    literal = base::EncodeJson(payload, base::JsonForm::kCompact);
  } catch (const std::exception& e) {
    return base::Wrap("构造 run-code payload 失败", base::NewError(e.what()));
  }
  std::string script;
  script += "async (page) => {\n";
  script += "  const payload = " + literal + ";\n";
  script += "  const text = typeof payload.text === \"string\" ? payload.text : \"\";\n";
  script += "  const delays = Array.isArray(payload.delays) ? payload.delays : [];\n";
  script += "  const chars = Array.from(text);\n";
  script += "  for (let i = 0; i < chars.length; i++) {\n";
  script += "    const delay = typeof delays[i] === \"number\" ? delays[i] : 40;\n";
  if (submit && HoldsLineBreak(text)) {
    // Where Enter submits, a line break is Shift+Enter (a CR before an LF is one break with it).
    script += "    if (chars[i] === \"\\n\" || chars[i] === \"\\r\") {\n";
    script += "      if (chars[i] === \"\\r\" && chars[i + 1] === \"\\n\") continue;\n";
    script += "      await page.keyboard.press(\"Shift+Enter\", { delay });\n";
    script += "      continue;\n";
    script += "    }\n";
  }
  script += "    await page.keyboard.type(chars[i], { delay });\n";
  script += "  }\n";
  script += "  if (payload.submit === true) {\n";
  script += "    await page.keyboard.press(\"Enter\");\n";
  script += "  }\n";
  script += "}";
  return script;
}

namespace {

DelayOptions ApplyOptions(const std::vector<TypeOption>& options) {
  DelayOptions opts;
  for (const auto& opt : options) {
    if (opt) opt(opts);
  }
  if (opts.MaxRunCodeMs == 0) opts.MaxRunCodeMs = kDefaultMaxRunCodeMs;
  return opts;
}

// What a ladder types into: the runs that bring the field back to what it held before a failed
// scripted try, and everything the last "fill" leaves in it.
struct Field {
  std::vector<std::pair<std::string, std::vector<std::string>>> reset;
  std::string filled;
};

// What the options' OnTypingRun says of the typing run about to start: an error stops it.
base::Err RunMayStart(const DelayOptions& opts, bool scripted) {
  return opts.OnTypingRun ? opts.OnTypingRun(scripted) : nullptr;
}

// The typing ladder, after whatever put the caret in place: the scripted run when its pauses fit
// one tool run, then the tool's "type", last "fill" (and "press Enter" when submitting). When
// submitting, the first run that can press Enter is the last one tried: its failure is reported.
base::Err TypeThroughLadder(const base::Context& ctx, const CommandRunner* runner, const std::string& ref,
                            const std::string& text, bool submit, const DelayOptions& opts, const Field& field) {
  const std::vector<int> delays = BuildDelays(text, opts);
  const bool use_script = FitsScriptedTyping(delays, opts);

  // Set once a try may have left characters in the field.
  bool field_dirty = false;
  base::Err last_err;
  if (use_script) {
    auto script = BuildRunCodeScript(text, delays, submit);
    if (!script) return script.error();
    if (base::Err stop = RunMayStart(opts, true)) return stop;
    auto [res, err] = RunOne(ctx, runner, "run-code", {*script});
    switch (Classify(res, err, submit)) {
      case TryOutcome::kDone: return nullptr;
      case TryOutcome::kReport: return MayHaveSubmitted(err);
      case TryOutcome::kGoesOn: return err;
      case TryOutcome::kRetryable: break;
    }
    field_dirty = true;
    last_err = err;
  }

  if (field_dirty) {
    // fill leaves the element focused, which is where "type" types. "--" ends the tool's options,
    // so a text beginning with "-" is text.
    for (const auto& [name, args] : field.reset) {
      auto [res, err] = RunOne(ctx, runner, name, args);
      if (err && !core::ToolReportedDone(res, err)) return last_err;
    }
  }
  // The tool's "type" presses Enter for a line break: where Enter submits, such a text is filled.
  if (!(submit && HoldsLineBreak(text))) {
    std::vector<std::string> type_args;
    if (submit) type_args.push_back("--submit");
    type_args.push_back("--");
    type_args.push_back(text);
    if (base::Err stop = RunMayStart(opts, false)) return stop;
    auto [res, err] = RunOne(ctx, runner, "type", type_args);
    switch (Classify(res, err, submit)) {
      case TryOutcome::kDone: return nullptr;
      case TryOutcome::kReport: return MayHaveSubmitted(err);
      case TryOutcome::kGoesOn: return err;
      case TryOutcome::kRetryable: break;
    }
  }

  // fill replaces whatever the element holds, so nothing needs clearing before it.
  if (base::Err stop = RunMayStart(opts, false)) return stop;
  if (auto [res, err] = RunOne(ctx, runner, "fill", {"--", ref, field.filled});
      err && !core::ToolReportedDone(res, err)) {
    return err;
  }
  if (submit) {
    if (auto [res, err] = RunOne(ctx, runner, "press", {"Enter"}); err && !core::ToolReportedDone(res, err)) {
      return MayHaveSubmitted(err);
    }
  }
  return nullptr;
}

}  // namespace

base::Err TypeLikeHuman(const base::Context& ctx, const CommandRunner* runner, const std::string& ref,
                        const std::string& text, bool submit, const std::vector<TypeOption>& options) {
  if (runner == nullptr) return base::NewError("缺少可用执行器");
  const DelayOptions opts = ApplyOptions(options);
  if (auto [res, err] = RunOne(ctx, runner, "click", {ref}); err && !core::ToolReportedDone(res, err)) return err;
  return TypeThroughLadder(ctx, runner, ref, text, submit, opts, {{{"fill", {"--", ref, ""}}}, text});
}

base::Err TypeAtCaret(const base::Context& ctx, const CommandRunner* runner, const std::string& ref,
                      const std::string& before, const std::string& text, const std::vector<TypeOption>& options) {
  if (runner == nullptr) return base::NewError("缺少可用执行器");
  const DelayOptions opts = ApplyOptions(options);
  return TypeThroughLadder(ctx, runner, ref, text, false, opts,
                           {{{"fill", {"--", ref, before}}, {"press", {"Shift+Enter"}}}, before + "\n" + text});
}

}  // namespace vantelo::browser::core
