#pragma once
// Types a text into a page element the way a person would: one click on the element, then the
// characters one by one with a random pause between key presses, inside the page, in one run of
// the tool's "run-code" action. When that cannot be used it falls back to the tool's "type"
// (into the focused element) and last to "fill" (plus Enter when submitting).
//
// A fallback never types on top of what an earlier try left: the field is cleared with
// `fill -- <ref> ""` first. A typing that submits has one Enter only: once a run that can press it
// has started, a failure of that run (cut off, or failed after its keys may have landed: a submit
// re-renders the page and the tool's script often loses its context then) is reported, tagged
// kTypingMayHaveSubmittedTag, and nothing is typed or pressed after it. Where Enter submits, a line
// break of the text is typed as Shift+Enter, never as Enter; the tool's own "type" would press
// Enter for it, so such a text goes from the scripted run straight to "fill" (which inserts it
// whole) and one Enter.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "browser/core/runner.h"

namespace vantelo::browser::core {

/// The largest total of key pauses still typed through "run-code": 85 s, just below the tool
/// runner's default limit of 90 s per run.
inline constexpr int64_t kDefaultMaxRunCodeMs = 85000;
/// The pause bounds: 40 ms to 120 ms per character, 60 ms when the text is longer than 500.
inline constexpr int kMinDelayMs = 40;
inline constexpr int kMaxDelayMs = 120;
inline constexpr int kMaxDelayLongTextMs = 60;
inline constexpr size_t kLongTextChars = 500;

struct DelayOptions {
  /// Draws an integer from lo to hi, both included. Empty: the process-wide pseudo-random source.
  std::function<int(int lo, int hi)> RandInt;
  /// Called with each pause right after it is drawn.
  std::function<void(int delay_ms)> OnDelay;
  /// Largest total of pauses typed through "run-code"; 0 means the default, negative no limit.
  int64_t MaxRunCodeMs = kDefaultMaxRunCodeMs;
  /// The deadline of one tool run (0: none known). When set, "run-code" is used only when the
  /// pauses plus the tool's own overhead fit well inside it, whatever MaxRunCodeMs says.
  std::chrono::milliseconds RunDeadline{0};
  /// Called just before each typing run is started: `scripted` for the "run-code" run that types at
  /// the drawn pauses, false for the tool's own "type" and for "fill" (which may end, and press
  /// their Enter, at once). An error it gives stops the typing there: that run never starts, and
  /// the typing gives the error as it is.
  std::function<base::Err(bool scripted)> OnTypingRun;
};

/// Empty unless a test that must replay a run draws the pauses of every typing without a RandInt
/// of its own (the default source is seeded at random).
std::function<int(int lo, int hi)>& typingPausesOverride();

/// Adjusts the options; applied in the order given, empty ones skipped.
using TypeOption = std::function<void(DelayOptions&)>;

TypeOption WithRandInt(std::function<int(int, int)> rand_int);
TypeOption WithMaxRunCodeMs(int64_t max_ms);
TypeOption WithRunDeadline(std::chrono::milliseconds deadline);
TypeOption WithOnTypingRun(std::function<base::Err(bool scripted)> on_run);

/// The tag of a typing error after a run that may have pressed the closing Enter had started: the
/// text may have been submitted. Its message is the run's error, which stays in its chain.
inline constexpr const char* kTypingMayHaveSubmittedTag = "typing_may_have_submitted";

/// Clicks `ref`, then types `text` into it (pressing Enter at the end when `submit`).
/// Errors: "缺少可用执行器" without a runner; the click's error (nothing typed);
/// "构造 run-code payload 失败: ..."; with `submit`, the error of a run that may have pressed
/// Enter, tagged kTypingMayHaveSubmittedTag; the error of a try whose field could not be cleared for
/// the next one; the error of the last "fill" (nothing pressed). Runner errors are returned
/// unchanged otherwise.
base::Err TypeLikeHuman(const base::Context& ctx, const CommandRunner* runner, const std::string& ref,
                        const std::string& text, bool submit, const std::vector<TypeOption>& options = {});

/// Types `text` at the caret of the focused element `ref`, which holds `before` and a fresh line
/// break: the ladder of TypeLikeHuman without its click (which would move the caret) and without
/// Enter. A failed scripted try may have left part of the text, so the field is filled with
/// `before` and the line broken again ("press Shift+Enter") before the tool's "type"; the last
/// "fill" puts `before`, a line feed and `text`. Errors as TypeLikeHuman's, after its click.
base::Err TypeAtCaret(const base::Context& ctx, const CommandRunner* runner, const std::string& ref,
                      const std::string& before, const std::string& text,
                      const std::vector<TypeOption>& options = {});

/// Whether text with these pauses is typed through "run-code": their total is within
/// MaxRunCodeMs (0: the default; negative: no limit) and, when RunDeadline is set, the pauses
/// plus the tool's own overhead fit well inside it.
bool FitsScriptedTyping(const std::vector<int>& delays, const DelayOptions& options);

/// One pause per code point of `text`, each drawn from [40, upper] (upper 120, or 60 for texts
/// longer than 500 characters) and clamped to that range.
std::vector<int> BuildDelays(const std::string& text, const DelayOptions& options);

/// The "run-code" script: an async function of the page that types each character with its
/// pause (40 ms when the list is short) and presses Enter when `submit`; when submitting, a line
/// break of the text (CR LF counting as one) is pressed as Shift+Enter. The text appears only
/// inside one JSON literal, escaped so it cannot end the script.
base::Expected<std::string> BuildRunCodeScript(const std::string& text, const std::vector<int>& delays, bool submit);

/// The keys a typing run presses for `text`: one per UTF-8 sequence as the byte pattern groups
/// them (base::SplitSequences), so a stray byte is a key of its own.
size_t KeyCount(std::string_view text);

}  // namespace vantelo::browser::core
