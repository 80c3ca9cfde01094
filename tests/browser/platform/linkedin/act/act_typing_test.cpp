#include "browser/platform/linkedin/act/act_typing.h"

#include <gtest/gtest.h>

#include <sstream>

namespace vantelo::browser::platform::linkedin {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

const QueueTime kStart = std::chrono::sys_days{std::chrono::year{2026} / 3 / 31} + std::chrono::hours{10};

QueueTime At(const std::string& text) { return *ParseUTCISO(text); }

TEST(ActTypingTest, ThePlanBoundsTheTypingByItsSlowestAndItsQuickestPace) {
  struct Case {
    const char* what;
    std::string text;
    bool enter;
    seconds ends_after;                  // at the slowest pause, with the tool's overhead
    std::optional<seconds> enter_after;  // the closing Enter's earliest time; none: no Enter
  };
  const std::vector<Case> cases = {
      // 300 keys: 120 ms + 40 ms each, 15 s for the run, 3 s for its line, 1 s rounding up.
      {"a long reply ending with Enter", std::string(300, 'a'), true, seconds(67), seconds(12)},
      {"the same typing without Enter", std::string(300, 'a'), false, seconds(67), std::nullopt},
      // Past 500 characters the pauses are at most 60 ms.
      {"a text over 500 characters", std::string(600, 'a'), true, seconds(79), seconds(24)},
      // Two lines: a run for the second.
      {"two lines", "ab\ncd", false, seconds(22), std::nullopt},
      // Too long for one scripted run: the tool's own typing, whose Enter comes at any time.
      {"too long to be scripted", std::string(1500, 'a'), true, seconds(169), seconds(0)},
      // Characters, not bytes, are keys.
      {"non-ASCII text", "çãé", true, seconds(19), seconds(0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ActTyping t = PlanActTyping(kStart, c.text, c.enter);
    EXPECT_EQ(t.phase, kActPhaseTyping);
    EXPECT_EQ(At(t.typing_ends_by) - kStart, c.ends_after);
    if (c.enter_after) {
      EXPECT_EQ(At(t.submit_not_before) - kStart, *c.enter_after);
    } else {
      EXPECT_EQ(t.submit_not_before, "");
    }
  }
}

// A message's lines are typed one run each, each at the pace its own length draws; no record may
// promise more than 840 s, so a reply longer than that is cut into pieces at its lines, and only a
// line that cannot fit alone is refused.
TEST(ActTypingTest, NoRecordPromisesMoreThanTheLeaseHolds) {
  // One line: the same plan as the text's.
  EXPECT_EQ(PlanActTypingLines(kStart, {std::string(300, 'a')}).typing_ends_by,
            PlanActTyping(kStart, std::string(300, 'a'), false).typing_ends_by);
  // Short lines of a long text keep the short text's pace: 2 x 400 keys and the line break at
  // 120 ms + 40 ms, 15 s for the run, 3 s a line, 1 s rounding up.
  const std::vector<std::string> two = {std::string(400, 'a'), std::string(400, 'b')};
  EXPECT_EQ(At(PlanActTypingLines(kStart, two).typing_ends_by) - kStart, seconds(150));
  EXPECT_EQ(ActRecordWindow(PlanActTypingLines(kStart, two), kStart), milliseconds(150000));

  struct Case {
    const char* what;
    std::vector<std::string> lines;
    std::vector<size_t> pieces;  // empty: refused
  };
  const std::vector<std::string> twenty(20, std::string(400, 'x'));  // a plan of 1,359 s
  std::vector<std::string> with_long_line = {"Hi Ada,", std::string(8000, 'y'), "Best, Sam"};
  const std::vector<Case> cases = {
      {"a reply of normal length is one piece", {"Thanks Ada, next week works.", "Slides are attached."}, {0}},
      {"twenty lines of 400 characters", twenty, {0, 12}},
      {"a line of 8,000 characters fits on its own", with_long_line, {0, 1, 2}},
      {"a line of 8,300 characters does not", {"Hi", std::string(8300, 'z')}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ActTypingPieces(c.lines), c.pieces);
    for (size_t k = 0; k < c.pieces.size(); ++k) {
      const size_t to = k + 1 < c.pieces.size() ? c.pieces[k + 1] : c.lines.size();
      const std::vector<std::string> piece(c.lines.begin() + static_cast<std::ptrdiff_t>(c.pieces[k]),
                                           c.lines.begin() + static_cast<std::ptrdiff_t>(to));
      EXPECT_LE(ActRecordWindow(PlanActTypingLines(kStart, piece), kStart), kActRecordWindowLimit) << k;
    }
  }
  // The whole of the twenty lines would promise past the lease.
  EXPECT_GT(ActRecordWindow(PlanActTypingLines(kStart, twenty), kStart), seconds(900));

  EXPECT_EQ(ActTypingTooLong(seconds(901))->message(),
            "reply too long to type within its lease: one typing run of it may take up to 901 s, and at most 840 s "
            "fit in the lease's 900 s");
  EXPECT_FALSE(ActRunDeadlineTooLong(milliseconds(0)));
  EXPECT_FALSE(ActRunDeadlineTooLong(seconds(90)));
  EXPECT_FALSE(ActRunDeadlineTooLong(seconds(840)));
  ASSERT_TRUE(ActRunDeadlineTooLong(seconds(841)));
  EXPECT_EQ(ActRunDeadlineTooLong(seconds(1200))->message(),
            "browser.playwright_cli.timeout_sec 1200 is too long for a reply: one tool run must end within the "
            "lease's 900 s, so at most 840");
  // The reply's start a claim keeps: trimmed, 200 characters (not bytes).
  EXPECT_EQ(ActReplyStart("  Thanks Ada!  "), "Thanks Ada!");
  EXPECT_EQ(ActReplyStart(std::string(250, 'a')), std::string(200, 'a'));
  std::string accents;
  for (int i = 0; i < 250; ++i) accents += "é";
  EXPECT_EQ(ActReplyStart(accents).size(), 400u);
}

TEST(ActTypingTest, ARunThatStartsCountsItsEnterFromItsOwnStart) {
  const std::string text(300, 'a');
  // Scripted: every key at the quickest pause first; the tool's own typing: at once.
  EXPECT_EQ(At(PlanActTyping(kStart, text, true, TypingRun::kScripted).submit_not_before) - kStart, seconds(12));
  EXPECT_EQ(At(PlanActTyping(kStart, text, true, TypingRun::kToolTyping).submit_not_before), kStart);
  // A scripted run is scripted whatever the estimate says.
  EXPECT_EQ(At(PlanActTyping(kStart, std::string(1500, 'a'), true, TypingRun::kScripted).submit_not_before) - kStart,
            seconds(60));
  EXPECT_EQ(PlanActTyping(kStart, text, false, TypingRun::kScripted).submit_not_before, "");
}

TEST(ActTypingTest, ThePhaseFollowsTheClockAndTheRecord) {
  const ActTyping t = PlanActTyping(kStart, std::string(300, 'a'), true);
  EXPECT_EQ(ActTypingPhase(t, kStart + seconds(11)), ActPhase::kTyping);
  EXPECT_EQ(ActTypingPhase(t, kStart + seconds(12)), ActPhase::kSubmit) << "its Enter may have come";
  EXPECT_EQ(ActTypingPhase(PlanActTyping(kStart, "abc", false), kStart + seconds(600)), ActPhase::kTyping);
  EXPECT_EQ(ActTypingPhase(SubmitPressed(kStart), kStart), ActPhase::kSubmit);
  EXPECT_TRUE(ActTypingRunsUntil(SubmitPressed(kStart), kStart + seconds(9))) << "the press may still land";
  EXPECT_FALSE(ActTypingRunsUntil(SubmitPressed(kStart), kStart + seconds(10)));
  EXPECT_EQ(ActTypingPhase(ActTyping{}, kStart), ActPhase::kUnrecorded);
  EXPECT_TRUE(ActTypingRunsUntil(t, kStart + seconds(66)));
  EXPECT_FALSE(ActTypingRunsUntil(t, kStart + seconds(67)));
  EXPECT_FALSE(ActTypingRunsUntil(ActTyping{}, kStart));
}

TEST(ActTypingTest, SettlingStopsTheToolOrWaitsAndSaysWhich) {
  const ActTyping t = PlanActTyping(kStart, std::string(300, 'a'), true);
  struct Case {
    const char* what;
    seconds retry_after;
    std::function<bool()> stop_tool;
    std::string line;  // empty: nothing said
    milliseconds slept;
    ActPhase phase;
  };
  const std::string stopped = "an earlier act of comment task t1 may still be typing into the page: ended the "
                              "browser tool's session to stop it\n";
  const std::vector<Case> cases = {
      {"stopped before its Enter", seconds(2), [] { return true; }, stopped, milliseconds(0), ActPhase::kTyping},
      {"stopped after its Enter may have come", seconds(30), [] { return true; }, stopped, milliseconds(0),
       ActPhase::kSubmit},
      {"the tool cannot be stopped", seconds(2), nullptr,
       "waiting 65 s before touching the page: an earlier act of comment task t1 may still be typing into it and "
       "the browser tool's session could not be ended\n",
       milliseconds(65000), ActPhase::kSubmit},
      {"the stop is not confirmed", seconds(60), [] { return false; },
       "waiting 7 s before touching the page: an earlier act of comment task t1 may still be typing into it and "
       "the browser tool's session could not be ended\n",
       milliseconds(7000), ActPhase::kSubmit},
      {"the typing is over", seconds(67), [] { return true; }, "", milliseconds(0), ActPhase::kSubmit},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    QueueTime now = kStart + c.retry_after;
    milliseconds slept{0};
    std::ostringstream err;
    ActTypingSettle hooks;
    hooks.stop_tool = c.stop_tool;
    hooks.now = [&] { return now; };
    hooks.sleep = [&](milliseconds d) {
      slept += d;
      now += d;
    };
    hooks.err = &err;
    hooks.what = "comment task t1";
    const ActTyping after = SettleActTyping(t, hooks);
    EXPECT_EQ(err.str(), c.line);
    EXPECT_EQ(slept, c.slept);
    EXPECT_FALSE(ActTypingRunsUntil(after, now)) << "the typing is over once settled";
    EXPECT_EQ(ActTypingPhase(after, now), c.phase);
    // A later look at the same record, much later, sees the same phase.
    EXPECT_EQ(ActTypingPhase(after, now + seconds(3600)), c.phase);
  }
}

// A stop tells whether the typing's Enter had come only by a clock not set back since the record:
// one that reads earlier than the record's writing counts an Enter the typing ends with as come.
TEST(ActTypingTest, AStopOnAClockSetBackSinceTheRecordCountsItsEnterAsCome) {
  struct Case {
    const char* what;
    bool enter;
    std::optional<seconds> recorded_at;  // from kStart; none: unknown
    seconds stopped_at;                  // from kStart
    ActPhase phase;
  };
  const std::vector<Case> cases = {
      {"stopped before its Enter", true, seconds(0), seconds(2), ActPhase::kTyping},
      {"the clock set back since the record", true, seconds(0), -seconds(30), ActPhase::kSubmit},
      {"set back by less than a second", true, seconds(1), seconds(0), ActPhase::kSubmit},
      {"a typing that presses no Enter", false, seconds(0), -seconds(30), ActPhase::kTyping},
      {"no time of the record known", true, std::nullopt, -seconds(30), ActPhase::kTyping},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ActTyping t = PlanActTyping(kStart, std::string(300, 'a'), c.enter);
    const QueueTime now = kStart + c.stopped_at;
    ActTypingSettle hooks;
    hooks.stop_tool = [] { return true; };
    hooks.now = [&] { return now; };
    if (c.recorded_at) hooks.recorded_at = kStart + *c.recorded_at;
    const ActTyping after = SettleActTyping(t, hooks);
    EXPECT_FALSE(ActTypingRunsUntil(after, now));
    EXPECT_EQ(ActTypingPhase(after, now), c.phase);
  }
}

// Once nothing of the act runs any more, a submit it may have pressed is given the settle window
// from the latest moment it can have been pressed; a typing stopped before its Enter, or one that
// presses none, is given nothing.
TEST(ActTypingTest, ASubmitThatMayHaveBeenPressedIsGivenItsWindow) {
  const ActTyping plan = PlanActTyping(kStart, std::string(300, 'a'), true);  // Enter from +12 s, over by +67 s
  ActTyping stopped_early = plan;  // the stop at +2 s, settled
  stopped_early.typing_ends_by = FormatUTCISO(kStart + seconds(2));
  stopped_early.submit_not_before.clear();
  ActTyping stopped_late = stopped_early;  // the stop at +30 s, its Enter may have come
  stopped_late.phase = kActPhaseSubmit;
  stopped_late.typing_ends_by = FormatUTCISO(kStart + seconds(30));
  struct Case {
    const char* what;
    ActTyping record;
    seconds retry_after;
    std::optional<seconds> pressed_by;  // none: no submit can have been pressed
    milliseconds waited;
  };
  const std::vector<Case> cases = {
      {"stopped before its Enter", stopped_early, seconds(3), std::nullopt, milliseconds(0)},
      {"stopped after its Enter may have come", stopped_late, seconds(31), seconds(31), milliseconds(10000)},
      {"ran out with its Enter", plan, seconds(70), seconds(68), milliseconds(8000)},
      {"ran out long ago", plan, seconds(600), seconds(68), milliseconds(0)},
      {"a typing that presses no Enter", PlanActTyping(kStart, "abc", false), seconds(60), std::nullopt,
       milliseconds(0)},
      {"a press about to be made, stopped at +4 s", [] {
         ActTyping t = SubmitPressed(kStart);
         t.typing_ends_by = FormatUTCISO(kStart + seconds(4));
         return t;
       }(), seconds(4), seconds(5), milliseconds(11000)},
      {"a press that returned", SubmitPressReturned(kStart), seconds(3), seconds(1), milliseconds(8000)},
      {"nothing recorded", ActTyping{}, seconds(0), std::nullopt, milliseconds(0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    QueueTime now = kStart + c.retry_after;
    const auto pressed = LatestSubmitOf(c.record, now);
    ASSERT_EQ(pressed.has_value(), c.pressed_by.has_value());
    if (pressed) EXPECT_EQ(*pressed - kStart, *c.pressed_by);
    milliseconds slept{0};
    std::ostringstream err;
    ActTypingSettle hooks;
    hooks.now = [&] { return now; };
    hooks.sleep = [&](milliseconds d) {
      slept += d;
      now += d;
    };
    hooks.err = &err;
    hooks.what = "message task t1";
    WaitOutSubmitWindow(c.record, hooks);
    EXPECT_EQ(slept, c.waited);
    EXPECT_EQ(err.str(), c.waited.count() == 0
                             ? ""
                             : "waiting " + std::to_string(c.waited.count() / 1000) +
                                   " s before reading the page: a reply an earlier act of message task t1 may have "
                                   "submitted is given that long to show\n");
  }
}

}  // namespace
}  // namespace vantelo::browser::platform::linkedin
