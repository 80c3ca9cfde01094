#include "browser/platform/linkedin/act/act_typing.h"

#include <algorithm>

#include "base/strings.h"
#include "base/unicode.h"
#include "browser/core/typing.h"

namespace vantelo::browser::platform::linkedin {

namespace {

namespace chr = std::chrono;

// The tool's own time around the keys: its start and the click before a run, the page's key
// handling per key (seen at 20-30 ms on a loaded machine), a run per further line.
constexpr int64_t kPerKeyOverheadMs = 40;
constexpr int64_t kRunOverheadMs = 15000;
constexpr int64_t kPerLineOverheadMs = 3000;
// A run that presses one button or key.
constexpr int64_t kPressRunMs = 10000;
// What the typing needs, beyond its pauses, to be typed in one scripted run (see typing.h).
constexpr int64_t kScriptedPerKeyMs = 10;
constexpr int64_t kScriptedBudgetMs = 85000;

std::optional<QueueTime> Parse(const std::string& text) {
  if (text.empty()) return std::nullopt;
  auto t = ParseUTCISO(text);
  if (!t) return std::nullopt;
  return *t;
}

}  // namespace

namespace {

ActTyping Plan(QueueTime now, std::string_view text, bool ends_with_enter, TypingRun run, int64_t slowest) {
  const auto keys = static_cast<int64_t>(core::KeyCount(text));
  const int64_t lines = 1 + std::count(text.begin(), text.end(), '\n');
  const int64_t latest = keys * (slowest + kPerKeyOverheadMs) + kRunOverheadMs + lines * kPerLineOverheadMs;
  ActTyping t;
  t.phase = kActPhaseTyping;
  // Time texts hold whole seconds: the end is rounded up, the earliest Enter down.
  t.typing_ends_by = FormatUTCISO(now + chr::milliseconds(latest) + chr::seconds(1));
  if (ends_with_enter) {
    const bool scripted = run == TypingRun::kScripted ||
                          (run == TypingRun::kEstimated && keys * (slowest + kScriptedPerKeyMs) <= kScriptedBudgetMs);
    t.submit_not_before = FormatUTCISO(scripted ? now + chr::milliseconds(keys * core::kMinDelayMs) : now);
  }
  return t;
}

int64_t SlowestFor(size_t keys) { return keys > core::kLongTextChars ? core::kMaxDelayLongTextMs : core::kMaxDelayMs; }

std::string Joined(const std::vector<std::string>& lines, size_t from, size_t to) {
  std::string text;
  for (size_t i = from; i < to; ++i) {
    if (i > from) text += '\n';
    text += lines[i];
  }
  return text;
}

ActTyping PlanLines(QueueTime now, const std::vector<std::string>& lines, size_t from, size_t to) {
  int64_t slowest = core::kMaxDelayLongTextMs;
  for (size_t i = from; i < to; ++i) slowest = std::max(slowest, SlowestFor(core::KeyCount(lines[i])));
  return Plan(now, Joined(lines, from, to), false, TypingRun::kEstimated, slowest);
}

bool Fits(const ActTyping& plan, QueueTime now) { return ActRecordWindow(plan, now) <= kActRecordWindowLimit; }

}  // namespace

std::string ActReplyStart(std::string_view reply) {
  const std::string trimmed = base::TrimSpaceCopy(reply);
  return std::string(base::FirstRunes(trimmed, kActReplyStartChars));
}

ActTyping WithReply(ActTyping plan, std::string_view reply) {
  plan.reply_start = ActReplyStart(reply);
  plan.reply_text = base::TrimSpaceCopy(reply);
  return plan;
}

ActTyping PlanActTyping(QueueTime now, std::string_view text, bool ends_with_enter, TypingRun run) {
  return Plan(now, text, ends_with_enter, run, SlowestFor(core::KeyCount(text)));
}

ActTyping PlanActTypingLines(QueueTime now, const std::vector<std::string>& lines) {
  return PlanLines(now, lines, 0, lines.size());
}

chr::milliseconds ActRecordWindow(const ActTyping& typing, QueueTime now) {
  auto end = Parse(typing.typing_ends_by);
  if (!end) return chr::milliseconds(0);
  return chr::ceil<chr::milliseconds>(*end - now);
}

std::vector<size_t> ActTypingPieces(const std::vector<std::string>& lines) {
  // Any fixed time does: a plan's window does not depend on when it starts.
  const QueueTime at{};
  std::vector<size_t> starts;
  size_t from = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (Fits(PlanLines(at, lines, from, i + 1), at)) continue;
    if (!Fits(PlanLines(at, lines, i, i + 1), at)) return {};
    starts.push_back(from);
    from = i;
  }
  starts.push_back(from);
  return starts;
}

base::Err ActTypingTooLong(chr::milliseconds needed) {
  return base::NewError("reply too long to type within its lease: one typing run of it may take up to " +
                        std::to_string(chr::ceil<chr::seconds>(needed).count()) + " s, and at most " +
                        std::to_string(kActRecordWindowLimit.count()) + " s fit in the lease's " +
                        std::to_string(kQueueLeaseTTLSeconds) + " s");
}

base::Err ActRunDeadlineTooLong(chr::milliseconds deadline) {
  if (deadline <= kActRecordWindowLimit) return nullptr;
  return base::NewError("browser.playwright_cli.timeout_sec " +
                        std::to_string(chr::ceil<chr::seconds>(deadline).count()) +
                        " is too long for a reply: one tool run must end within the lease's " +
                        std::to_string(kQueueLeaseTTLSeconds) + " s, so at most " +
                        std::to_string(kActRecordWindowLimit.count()));
}

ActTyping SubmitPressed(QueueTime now) {
  ActTyping t;
  t.phase = kActPhaseSubmit;
  t.typing_ends_by = FormatUTCISO(now + chr::milliseconds(kPressRunMs));
  return t;
}

ActTyping SubmitPressReturned(QueueTime now) {
  ActTyping t;
  t.phase = kActPhaseSubmit;
  t.typing_ends_by = FormatUTCISO(now);
  return t;
}

ActTyping SubmitRunCameBack(QueueTime now, bool done) { return done ? SubmitPressReturned(now) : SubmitPressed(now); }

std::optional<QueueTime> ActTypingRunsUntil(const ActTyping& typing, QueueTime now) {
  if (typing.phase.empty()) return std::nullopt;
  auto until = Parse(typing.typing_ends_by);
  if (!until || *until <= now) return std::nullopt;
  return until;
}

ActPhase ActTypingPhase(const ActTyping& typing, QueueTime now) {
  if (typing.phase.empty()) return ActPhase::kUnrecorded;
  if (typing.phase != kActPhaseTyping) return ActPhase::kSubmit;
  if (typing.submit_not_before.empty()) return ActPhase::kTyping;
  auto earliest = Parse(typing.submit_not_before);
  return earliest && now < *earliest ? ActPhase::kTyping : ActPhase::kSubmit;
}

std::optional<QueueTime> LatestSubmitOf(const ActTyping& typing, QueueTime now) {
  if (ActTypingPhase(typing, now) != ActPhase::kSubmit) return std::nullopt;
  // The recorded end bounds the submit: a press lands, or a typing ends with its Enter, by then.
  // Time texts hold whole seconds, so the moment lies anywhere within the second they name.
  auto end = Parse(typing.typing_ends_by);
  if (!end) return std::nullopt;
  return *end + chr::seconds(1);
}

bool ActRecordMayStillRun(const ActTyping& typing, QueueTime now) {
  if (ActTypingRunsUntil(typing, now)) return true;
  const auto pressed = LatestSubmitOf(typing, now);
  return pressed && *pressed + kSubmitSettleWindow > now;
}

void SaySubmitWaitedFor(std::ostream& err, long long seconds, const std::string& what) {
  err << "waiting " << seconds << " s before reading the page: a reply an earlier act of " << what
      << " may have submitted is given that long to show\n";
  err.flush();
}

void WaitOutSubmitWindow(const ActTyping& typing, const ActTypingSettle& hooks) {
  const QueueTime now = hooks.now();
  const auto pressed = LatestSubmitOf(typing, now);
  if (!pressed) return;
  const auto left = chr::ceil<chr::milliseconds>(*pressed + kSubmitSettleWindow - now);
  if (left.count() <= 0) return;
  if (hooks.err) SaySubmitWaitedFor(*hooks.err, chr::ceil<chr::seconds>(left).count(), hooks.what);
  if (hooks.sleep) hooks.sleep(left);
}

ActTyping SettleActTyping(const ActTyping& typing, const ActTypingSettle& hooks) {
  const auto until = ActTypingRunsUntil(typing, hooks.now());
  if (!until) return typing;
  if (hooks.stop_tool && hooks.stop_tool()) {
    const QueueTime stopped = hooks.now();
    if (hooks.err) SayTypingStopped(*hooks.err, hooks.what);
    // Nothing types after the stop; an Enter the typing had not reached by then never comes. The
    // clock says how far the typing got only if it was not set back since the record: one that
    // reads earlier than the record's own writing may have been set back past the Enter.
    const bool set_back = hooks.recorded_at && stopped < *hooks.recorded_at;
    ActTyping after = typing;
    if (ActTypingPhase(typing, stopped) != ActPhase::kTyping || (set_back && !typing.submit_not_before.empty())) {
      after.phase = kActPhaseSubmit;
    }
    after.typing_ends_by = FormatUTCISO(stopped);
    after.submit_not_before.clear();
    return after;
  }
  const auto left = chr::ceil<chr::milliseconds>(*until - hooks.now());
  if (hooks.err) SayTypingWaitedFor(*hooks.err, chr::ceil<chr::seconds>(left).count(), hooks.what);
  if (hooks.sleep && left.count() > 0) hooks.sleep(left);
  // The typing ran to its end, its own Enter included.
  ActTyping after = typing;
  if (!typing.submit_not_before.empty()) {
    after.phase = kActPhaseSubmit;
    after.submit_not_before.clear();
  }
  return after;
}

}  // namespace vantelo::browser::platform::linkedin
