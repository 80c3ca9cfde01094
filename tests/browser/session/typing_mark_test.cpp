#include "browser/session/typing_mark.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/fileio.h"
#include "base/json.h"
#include "support/blackbox.h"
#include "support/fake_disk.h"

namespace vantelo::browser::session {
namespace {

namespace chr = std::chrono;
namespace fs = std::filesystem;

using Clock = chr::system_clock;

long long Ms(Clock::time_point t) { return chr::duration_cast<chr::milliseconds>(t.time_since_epoch()).count(); }

void WriteMark(const std::string& path, long long pid, Clock::time_point until, const std::string& what) {
  std::ofstream(path) << R"({"pid":)" << pid << R"(,"until_ms":)" << Ms(until) << R"(,"what":")" << what << "\"}\n";
}

// Whichever command takes the session lock next settles a typing a killed act left running.
TEST(BrowserTypingMarkTest, TheNextCommandStopsOrWaitsForAKilledActsTyping) {
  const Clock::time_point now = Clock::now();
  const long long dead_pid = 999999999;  // no such process: the act that was killed
  struct Case {
    const char* what;
    bool has_mark;
    long long pid;
    chr::seconds left;        // until the mark's end
    const char* mark_what;
    const char* leave_what;   // the caller settles this one itself
    bool end_confirmed;
    std::string err;          // what is said
    bool ended;               // the tool's session was ended
    chr::milliseconds slept;
    bool mark_kept;
  };
  const std::string stopped =
      "an earlier act of comment task t1 may still be typing into the page: ended the browser tool's session to stop it\n";
  const std::string waited =
      "waiting 30 s before touching the page: an earlier act of comment task t1 may still be typing into it and the "
      "browser tool's session could not be ended\n";
  const std::vector<Case> cases = {
      {"no mark", false, 0, chr::seconds(0), "", "", true, "", false, chr::milliseconds(0), false},
      {"a typing that is over", true, dead_pid, chr::seconds(-5), "comment task t1", "", true, "", false,
       chr::milliseconds(0), false},
      {"a typing that may go on: the session is ended", true, dead_pid, chr::seconds(30), "comment task t1", "", true,
       stopped, true, chr::milliseconds(0), false},
      {"the session cannot be ended: waited for", true, dead_pid, chr::seconds(30), "comment task t1", "", false,
       waited, true, chr::milliseconds(30000), false},
      {"this process's own mark", true, ::getpid(), chr::seconds(30), "comment task t1", "", true, "", false,
       chr::milliseconds(0), false},
      {"left to the act of that task", true, dead_pid, chr::seconds(30), "comment task t1", "comment task t1", true, "",
       false, chr::milliseconds(0), true},
      {"another task's act does not wait for its own", true, dead_pid, chr::seconds(30), "comment task t1",
       "message task t2", true, stopped, true, chr::milliseconds(0), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = testing::MakeTempDir("vantelo-typing-mark-");
    const std::string lock = dir + "/social-browser.session.lock";
    const std::string mark = browserTypingMarkPath(lock);
    EXPECT_EQ(mark, dir + "/social-browser.typing.json");
    if (c.has_mark) WriteMark(mark, c.pid, now + c.left, c.mark_what);
    bool ended = false;
    chr::milliseconds slept{0};
    BrowserTypingSettle hooks;
    hooks.end_tool_session = [&] {
      ended = true;
      return c.end_confirmed;
    };
    hooks.clock.now = [&] { return now; };
    hooks.clock.sleep = [&](chr::milliseconds d) { slept += d; };
    std::ostringstream err;
    settleBrowserTyping(lock, err, hooks, c.leave_what);
    EXPECT_EQ(err.str(), c.err);
    EXPECT_EQ(ended, c.ended);
    EXPECT_EQ(slept, c.slept);
    EXPECT_EQ(fs::exists(mark), c.mark_kept);
    fs::remove_all(dir);
  }
}

// An act marks its typing beside the lock it holds while the typing may run, and unmarks it
// once the typing is over; an unreadable mark is removed once the tool's session is ended.
TEST(BrowserTypingMarkTest, AnActMarksItsTypingBesideTheLockItHolds) {
  const std::string dir = testing::MakeTempDir("vantelo-typing-mark-");
  const std::string lock = dir + "/social-browser.session.lock";
  const std::string mark = browserTypingMarkPath(lock);
  std::ofstream(mark) << "not json";
  std::ostringstream err;
  BrowserTypingSettle ended;
  ended.end_tool_session = [] { return true; };
  settleBrowserTyping(lock, err, ended);  // takes the lock's place for this process
  EXPECT_EQ(err.str(), "an earlier act may still be typing into the page (its typing mark " + mark +
                           " cannot be read): ended the browser tool's session to stop it\n");
  EXPECT_FALSE(fs::exists(mark));

  const auto until = Clock::now() + chr::seconds(40);
  ASSERT_EQ(noteBrowserTyping("message task m1", until), nullptr);
  auto doc = base::ParseJson(*base::ReadFile(mark));
  ASSERT_TRUE(doc);
  EXPECT_EQ((*doc)["pid"], ::getpid());
  EXPECT_EQ((*doc)["until_ms"], Ms(until));
  EXPECT_EQ((*doc)["what"], "message task m1");
  ASSERT_EQ(noteBrowserTyping("message task m1", std::nullopt), nullptr);
  EXPECT_FALSE(fs::exists(mark));
  ASSERT_EQ(noteBrowserTyping("message task m1", Clock::now() - chr::seconds(1)), nullptr);
  EXPECT_FALSE(fs::exists(mark));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace vantelo::browser::session

namespace vantelo::browser::session {
namespace {

// The typing's end comes from the act's clock, so the mark weighs it on that clock: an end still
// ahead on a clock that runs a day behind the real one is marked, an end already passed on a
// clock a day ahead is not.
TEST(BrowserTypingMarkTest, TheMarkWeighsTheEndOnTheActsOwnClock) {
  const std::string dir = testing::MakeTempDir("vantelo-typing-mark-");
  const std::string lock = dir + "/social-browser.session.lock";
  const std::string mark = browserTypingMarkPath(lock);
  std::ostringstream err;
  settleBrowserTyping(lock, err, {});
  struct Case {
    chr::hours clock_offset;  // the act's clock against the real one
    chr::seconds left;        // the end, from the act's now
    bool marked;
  };
  const Case cases[] = {
      {chr::hours(-24), chr::seconds(40), true},
      {chr::hours(24), chr::seconds(-1), false},
      {chr::hours(0), chr::seconds(40), true},
      {chr::hours(0), chr::seconds(-1), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.clock_offset.count()) + " h, " + std::to_string(c.left.count()) + " s");
    base::Clock clock = base::SystemClock();
    const Clock::time_point act_now = Clock::now() + c.clock_offset;
    clock.now = [&] { return act_now; };
    ASSERT_EQ(noteBrowserTyping("comment task t1", act_now + c.left, clock), nullptr);
    EXPECT_EQ(fs::exists(mark), c.marked);
    ASSERT_EQ(noteBrowserTyping("comment task t1", std::nullopt, clock), nullptr);
    EXPECT_FALSE(fs::exists(mark));
  }
  fs::remove_all(dir);
}

// The mark is written and removed on the disk it is given: a mark that cannot be written is the
// act's error (so it types nothing), and the settling removes it through the same disk.
TEST(BrowserTypingMarkTest, TheMarkGoesThroughTheDiskItIsGiven) {
  const std::string dir = testing::MakeTempDir("vantelo-typing-mark-");
  const std::string lock = dir + "/social-browser.session.lock";
  const std::string mark = browserTypingMarkPath(lock);
  testing::FakeDisk disk;
  BrowserTypingSettle hooks;
  hooks.disk = &disk;
  std::ostringstream err;
  settleBrowserTyping(lock, err, hooks);
  const auto until = Clock::now() + chr::seconds(40);
  disk.FailWritesTo(mark, ENOSPC);
  base::Err failed = noteBrowserTyping("comment task t1", until, base::SystemClock(), &disk);
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->message(), "write " + mark + ": no space left on device");
  EXPECT_FALSE(fs::exists(mark));

  disk.Reset();
  ASSERT_EQ(noteBrowserTyping("comment task t1", until, base::SystemClock(), &disk), nullptr);
  EXPECT_TRUE(fs::exists(mark));
  std::ofstream(mark) << R"({"pid":1,"until_ms":0,"what":"comment task t1"})";  // another run's, over
  settleBrowserTyping(lock, err, hooks);
  EXPECT_FALSE(fs::exists(mark));
  ASSERT_EQ(disk.writes().size(), 2u);
  EXPECT_EQ(disk.writes()[1].op + " " + disk.writes()[1].path, "remove " + mark);
  fs::remove_all(dir);
}

// A mark that is there but cannot be read, parsed or tells no end may be a live typing's: the tool's
// session is ended first and only then is the mark removed (a folder cannot be, and stays); when
// the end is not confirmed, the command waits as long as any marked typing may run and leaves the
// mark for the user. A missing mark is nothing (the table above).
TEST(BrowserTypingMarkTest, AMarkThatCannotBeReadCountsAsATypingThatMayStillRun) {
  struct Case {
    const char* what;
    std::string content;  // the mark's bytes
    bool folder;          // a folder stands at the mark's place (reading it fails)
    bool read_error;      // every read of the mark fails (EIO)
  };
  const std::string good = R"({"pid":999999999,"until_ms":)" + std::to_string(Ms(Clock::now() + chr::seconds(30))) +
                           R"(,"what":"comment task t1"})" + "\n";
  const std::vector<Case> cases = {
      {"truncated", good.substr(0, good.size() / 2), false, false},
      {"empty", "", false, false},
      {"garbage", "\x01\x02 not a mark", false, false},
      {"not an object", "[1, 2]\n", false, false},
      {"no end", R"({"pid":999999999,"what":"comment task t1"})", false, false},
      {"an end that is no number", R"({"pid":999999999,"until_ms":"soon","what":"comment task t1"})", false, false},
      {"a folder", "", true, false},
      {"a read error", good, false, true},
  };
  for (const auto& c : cases) {
    for (const bool confirmed : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (confirmed ? ", the session is ended" : ", the end fails"));
      const std::string dir = testing::MakeTempDir("vantelo-typing-mark-");
      const std::string lock = dir + "/social-browser.session.lock";
      const std::string mark = browserTypingMarkPath(lock);
      if (c.folder) {
        fs::create_directories(mark);
      } else {
        std::ofstream(mark, std::ios::binary) << c.content;
      }
      testing::FakeDisk disk;
      if (c.read_error) disk.FailReadsOf(mark, EIO);
      int ends = 0;
      chr::milliseconds slept{0};
      BrowserTypingSettle hooks;
      hooks.end_tool_session = [&] {
        ++ends;
        return confirmed;
      };
      hooks.clock.now = [] { return Clock::now(); };
      hooks.clock.sleep = [&](chr::milliseconds d) { slept += d; };
      hooks.disk = &disk;
      std::ostringstream err;
      // Left to nobody: which act's typing it was cannot be read.
      settleBrowserTyping(lock, err, hooks, "comment task t1");
      EXPECT_EQ(ends, 1);
      if (confirmed) {
        EXPECT_EQ(err.str(), "an earlier act may still be typing into the page (its typing mark " + mark +
                                 " cannot be read): ended the browser tool's session to stop it\n");
        EXPECT_EQ(slept, chr::milliseconds(0));
        EXPECT_EQ(fs::exists(mark), c.folder) << "removed once the session is ended; a folder stays";
      } else {
        EXPECT_EQ(err.str(), "waiting 840 s before touching the page: an earlier act may still be typing into it "
                             "(its typing mark " + mark + " cannot be read) and the browser tool's session could "
                             "not be ended\n");
        EXPECT_EQ(slept, chr::seconds(840));
        EXPECT_TRUE(fs::exists(mark)) << "left for the user";
        if (!c.folder) EXPECT_EQ(*base::ReadFile(mark), c.content);
      }
      fs::remove_all(dir);
    }
  }
}

}  // namespace
}  // namespace vantelo::browser::session
