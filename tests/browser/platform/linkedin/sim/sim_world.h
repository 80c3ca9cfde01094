#pragma once
// The world of the agent-loop simulation: one queue root (both LinkedIn queues and the browser
// workspace, as one HOME holds them), one simulated LinkedIn, one time that only the simulation
// moves (the world's, which the site runs on, and the machine's clock, which may be set back from
// it), and the processes that run the program's commands in it, one at a time (two when a second
// agent acts beside the first). A process is one run of a command: its files go through a disk of
// its own that can fail a chosen write or die after it (support/fake_disk.h), its tool runs go to
// the site through the real tool runner, and it can be killed at a chosen tool run. A killed
// process is dead from then on: every write is refused, every tool run fails, and its sleeps no
// longer move the world's clock; what it asked the tool to type goes on (SimLinkedIn).
//
// The simulation's choices come from one seed; what it did is kept as a short trace, one line per
// step, and every broken invariant as a violation naming the step.

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/disk.h"
#include "base/json.h"
#include "browser/core/runner.h"
#include "browser/platform/linkedin/comments/comment_state_store.h"
#include "browser/platform/linkedin/messages/message_state_store.h"
#include "browser/providers/localchrome/provider.h"
#include "browser/session/session.h"
#include "browser/session/session_lock.h"
#include "support/fake_disk.h"
#include "support/linkedin_sim_site.h"
#include "support/scripted_runner.h"

namespace vantelo::sim {

namespace chr = std::chrono;
namespace li = browser::platform::linkedin;
using Time = chr::system_clock::time_point;
using testing::SimLinkedIn;

enum class Queue { kComments, kMessages };
inline const char* QueueName(Queue q) { return q == Queue::kComments ? "comments" : "messages"; }

/// What a run of the simulation injects and checks, by name (see kFaults and kChecks).
struct SimConfig {
  std::set<std::string> faults;
  std::set<std::string> checks;
  /// The queues driven ("comments", "messages") and the files the damage fault may hit.
  std::set<std::string> queues = {"comments", "messages"};
  std::set<std::string> damage;
  /// The site shows the account's own replies and messages the plain way, under the name the
  /// program is told (else each seed draws its ways).
  bool plain_site = false;
  int steps = 250;
  bool Fault(const std::string& f) const { return faults.count(f) != 0; }
  bool Check(const std::string& c) const { return checks.count(c) != 0; }
  bool Drives(Queue q) const { return queues.count(QueueName(q)) != 0; }
  bool Damages(const std::string& target) const { return damage.count(target) != 0; }
};

/// The faults: a kill at a tool run, a kill right after a write, a failed write, a damaged or lost
/// file, a text of invalid bytes, a second agent acting on the same task, a tool run that fails
/// after its effect (exit 1, its output cut short, or cut off by its deadline while its typing goes
/// on), a page as slow and odd as LinkedIn's with texts from a hostile grammar ("odd_page"), other
/// commands run beside an act (between two of its tool runs), the machine asleep past a lease in
/// the middle of an act, a clock that steps back, a mirror's delivery that fails.
inline const std::vector<std::string> kFaults = {"kill_run",   "kill_write", "fail_write",  "damage",
                                                 "bad_utf8",   "second_agent", "tool_fault", "odd_page",
                                                 "beside",     "sleep",      "clock_back",  "mirror_fail"};
/// The faults when none are named: all of them.
inline constexpr const char* kDefaultFaults = "all";
inline const std::vector<std::string> kQueues = {"comments", "messages"};
/// What the damage fault may hit: state/index.json, state/meta.json, queue/pending.jsonl (each cut,
/// filled with other bytes, emptied or deleted), state/act_claims.json and the browser's typing mark
/// (cut, other bytes or emptied; "act_claims_lost": the claims file deleted too), the handled and
/// failed partitions. Unless told otherwise, it may hit any of them.
inline const std::vector<std::string> kDamage = {"index",           "meta",       "pending",    "act_claims",
                                                 "act_claims_lost", "partitions", "typing_mark"};
/// The invariants (sim_checks.h).
inline const std::vector<std::string> kChecks = {
    "one_reply",        "truthful",   "index",  "dup_rows",    "stale_rows", "lost_rows",
    "typed_with_claim", "page_quiet", "mirror", "mirror_text", "stats",      "utf8",
    "answer_filed",     "lease_kept", "claims_refused", "mark_gone"};

/// A disk that writes real files without flushing them: the simulation never loses power, and a
/// flush per write would make thousands of steps take minutes.
class UnflushedDisk : public base::Disk {
 public:
  base::Expected<std::string> Read(const std::string& path) override { return real_->Read(path); }
  base::Expected<std::string> ReadRegular(const std::string& path) override { return real_->ReadRegular(path); }
  base::Expected<std::unique_ptr<base::DiskFile>> Open(const std::string& path) override { return real_->Open(path); }
  base::Expected<std::vector<base::DiskEntry>> List(const std::string& dir) override { return real_->List(dir); }
  base::Err WriteAtomic(const std::string& path, const base::PieceWriter& write,
                        const base::AtomicWriteOptions& opts) override {
    base::AtomicWriteOptions fast = opts;
    fast.sync = false;
    return real_->WriteAtomic(path, write, fast);
  }
  base::Err MakeDirs(const std::string& path, mode_t mode) override { return real_->MakeDirs(path, mode); }
  base::Err Remove(const std::string& path) override { return real_->Remove(path); }
  base::Expected<base::FileLock> Lock(const std::string& path) override { return real_->Lock(path); }

 private:
  base::Disk* real_ = base::RealDisk();
};

class Proc;

/// One payload a command handed to the mirror's delivery: its event ("scan", "act"), its task, and
/// whether the delivery failed (the command only warns of it).
struct MirrorHandOff {
  std::string event;
  std::string task_id;
  bool failed = false;
};

/// What one act answered, as an agent reads it.
struct Answer {
  enum class Kind {
    /// The process was killed: no answer.
    kKilled,
    /// JSON on standard output (a message act's refusals included).
    kJson,
    /// One "ERROR:" line.
    kError,
  };
  Kind kind = Kind::kKilled;
  base::Json json;
  /// kError: the text of its "ERROR:" line, and the error itself (for its tags).
  std::string error;
  base::Err cause;
  /// A consume's: the faults of the queue files it got past, and the tasks it filed failed, that
  /// its "WARNING:" lines told.
  std::vector<li::QueueFileWarning> warnings;
  std::vector<std::string> filed_failed;
  /// The process whose answer it is, and what it did.
  int proc = 0;
  std::string summary;
};

/// A message task as the scan that queued it saw it: its thread, and how many turns the thread
/// had then (the contact's streak ends there).
struct MessageTaskSeen {
  std::string thread;
  size_t turns = 0;
};

class World {
 public:
  World(uint64_t seed, SimConfig config, SimLinkedIn::Options site, const std::string& scratch);
  ~World();

  std::mt19937_64 rng;
  const SimConfig config;
  const uint64_t seed;
  const std::string root;
  const Time start;
  /// The machine's clock, as every process and the checks' stores read it: the world's time less
  /// what the clock was set back by since the start.
  Time now;
  /// How often the clock was set back so far: a lease time written since a step back may lie
  /// before what came earlier.
  int steps_back = 0;
  /// The world's own time, which no setting of the machine's clock moves: the site's (what it
  /// shows and when typed keys land), a steady clock's, and the one that tells which of two
  /// writes came later.
  Time real;
  SimLinkedIn site;
  UnflushedDisk disk;

  // ---- randomness ----
  int64_t Uniform(int64_t lo, int64_t hi) { return std::uniform_int_distribution<int64_t>(lo, hi)(rng); }
  bool Chance(double p) { return std::bernoulli_distribution(p)(rng); }
  template <class T>
  const T& Pick(const std::vector<T>& v) {
    return v[static_cast<size_t>(Uniform(0, static_cast<int64_t>(v.size()) - 1))];
  }

  /// Whether a delivery to the mirror fails now. Drawn apart from the other choices, so that the
  /// mirror's fault leaves every other draw of a seed as it was.
  bool MirrorFails() { return std::bernoulli_distribution(0.1)(mirror_rng_); }

  // ---- time ----
  /// Moves time on (the world's and the machine's clock alike); what killed typing runs typed by
  /// then lands.
  void Advance(chr::milliseconds d);
  /// Sets the machine's clock back by `d` (a time sync): the world's time stands.
  void SetClockBack(chr::milliseconds d);

  // ---- where things are ----
  std::string QueueRoot(Queue q) const { return root + "/" + QueueName(q); }
  std::string LockPath() const { return root + "/workspace/social-browser.session.lock"; }
  std::string MarkPath() const { return root + "/workspace/social-browser.typing.json"; }
  /// Stores on the disk itself that read the world's clock: what the checks read with.
  li::CommentStateStore ObservedComments() const;
  li::MessageStateStore ObservedMessages() const;

  // ---- processes ----
  int NextProc() { return ++procs_; }

  // ---- what happened ----
  int step = 0;
  /// A process died in this step.
  bool killed_in_step = false;
  void Trace(const std::string& line);
  /// Breaks invariant `check` (when it is checked) with what was seen; the first one ends the run.
  void Violate(const std::string& check, const std::string& what);
  bool Failed() const { return !violations.empty(); }
  std::vector<std::string> violations;
  std::deque<std::string> trace;
  /// The trace keeps this many lines, the latest.
  size_t trace_cap = 400;
  /// The trace has a line for every tool run too.
  bool trace_runs = false;
  /// The invariant the first violation broke.
  std::string failed_check;
  int failed_step = 0;

  /// The mirror: how often each task's scan payload was handed out, by queue.
  std::map<std::string, int> mirrored[2];
  /// The tasks an act's mirror payload ended, by queue.
  std::set<std::string> mirrored_by_act[2];
  /// The tasks a scan queued right before it was killed, by queue: no program could print them.
  std::set<std::string> mirror_excused[2];
  /// Tasks whose outcome rows the simulation damaged: the message compaction rebuilds its index
  /// from the rows, so these may leave it.
  std::set<std::string> rows_lost[2];
  /// The tasks the index knew when the simulation damaged or removed it, by queue.
  std::set<std::string> index_lost[2];
  /// For each of those tasks, how many replies the site's ledger held when the index was last
  /// damaged: from then on the program may know nothing of the replies before, and take the task
  /// for a new one (a site that shows our replies under another name cannot tell it otherwise).
  std::map<std::string, size_t> index_lost_at[2];
  std::map<std::string, MessageTaskSeen> message_tasks;
  /// Steps since a file of the queue's was last damaged by the simulation (none: never).
  std::optional<int> rows_damaged_at[2];
  /// A consume of the queue answered since then.
  bool consumed_since_damage[2] = {false, false};
  /// Told before each tool run of any process, before the tool sees it (sim_checks.h).
  std::function<void(Proc&, const browser::core::Command&)> on_tool_run;
  /// Typing runs of killed processes whose typing mark the simulation deleted: no program can
  /// know they still run (by process).
  std::set<int> mark_lost_for;

 private:
  int procs_ = 0;
  std::mt19937_64 mirror_rng_{seed ^ 0x6d6972726f72ULL};
};

/// A process: one run of one command (see the file comment).
class Proc {
 public:
  Proc(World& world, Queue queue, std::string what);
  ~Proc();

  World& w;
  const int id;
  const Queue queue;
  const std::string what;
  /// The task this process acts on (an act), for the site's ledger and the checks.
  std::string act_task;
  testing::FakeDisk disk;
  /// Standard error, as the command writes it.
  std::ostringstream err;
  /// What it handed to the mirror's delivery, in order.
  std::vector<MirrorHandOff> handed_to_mirror;

  // ---- faults ----
  /// The run number (from 1) at which the process is killed.
  std::optional<int> kill_at_run;
  /// The process is killed at its first run of this tool command ("run-code": the typing;
  /// "submit": a click on a send button or an Enter, which lands).
  std::string kill_at_command;
  /// A fault was armed for it (a kill or a failed write).
  bool armed = false;
  /// The world's time when it started.
  const Time started;
  /// An act: who held its task's claim at its first tool run (before it could take one), and how
  /// often the clock had been set back by then (sim_checks.h CheckClaimTaken).
  std::optional<std::string> holder_at_start;
  /// A tool run of its failed: what it asked for (a typing among it) may still run, as far as the
  /// program can know.
  bool run_failed = false;
  /// An act: the machine slept past a lease while it closed its session, after it settled what it
  /// answers.
  bool slept_at_close = false;
  /// An act asked to reply with a text of blanks only (white space, invisible characters).
  bool blank_reply = false;
  /// An act: where its task stood in the index when it began (Checks::TaskStanding).
  std::string task_before;
  int steps_back_at_start = 0;
  /// Its id as the program records it (base::thisProcessId while its code runs, see RunsAs).
  int Pid() const { return 1000000 + id; }
  /// Told before each tool run (its number and command), before the tool sees it: a second agent
  /// steps in here.
  std::function<void(int, const browser::core::Command&)> before_run;

  bool Dead() const { return killed_ || disk.crashed(); }

  // ---- the process's clock ----
  Time Now() const { return w.now + dead_time_; }
  void Sleep(chr::milliseconds d);
  base::Clock Clock();
  std::function<chr::steady_clock::time_point()> SteadyNow();

  // ---- what it works with ----
  li::CommentStateStore Comments();
  li::MessageStateStore Messages();
  /// The tool runner (the real runner over this process's tool).
  const browser::core::Runner& Runner() const { return *runner_; }

  /// One tool run, as the process's tool answers it.
  browser::core::RunOutcome RunTool(const browser::core::Command& cmd);

 private:
  bool killed_ = false;
  chr::milliseconds dead_time_{0};
  int runs_ = 0;
  std::shared_ptr<const browser::core::Runner> runner_;
};

/// The process whose code runs now, by its Pid (0: none): each process of the simulation has an id
/// of its own, as each run of the program has, also where one runs beside another.
inline int& RunningPid() {
  static int pid = 0;
  return pid;
}

/// While it lives, the program's code is `p`'s (base::thisProcessId gives its Pid).
class RunsAs {
 public:
  explicit RunsAs(const Proc& p) : was_(RunningPid()) { RunningPid() = p.Pid(); }
  ~RunsAs() { RunningPid() = was_; }
  RunsAs(const RunsAs&) = delete;
  RunsAs& operator=(const RunsAs&) = delete;

 private:
  int was_;
};

/// "+hh:mm:ss" of the machine's clock since the start.
std::string Clock(const World& w);

// ---- definitions ----

/// The local Chrome the sessions attach to: always up.
class SimChrome : public browser::providers::localchrome::Provider {
 public:
  base::Expected<browser::providers::localchrome::SessionInfo> AttachOrLaunch(const base::Context&,
                                                                              const settings::Settings&) override {
    return browser::providers::localchrome::SessionInfo{9333, "http://127.0.0.1:9333", false};
  }
  base::Err Stop(const base::Context&, const browser::providers::localchrome::SessionInfo&) override { return nullptr; }
};

/// The tool of one process: every run goes through Proc::RunTool.
class ProcTool : public browser::core::CommandRunner {
 public:
  explicit ProcTool(Proc& p) : p_(p) {}
  browser::core::RunOutcome Run(const base::Context&, const browser::core::Command& cmd) const override {
    return p_.RunTool(cmd);
  }

 private:
  Proc& p_;
};

inline std::string Clock(const World& w) {
  const auto s = chr::duration_cast<chr::seconds>(w.now - w.start).count();
  char buf[32];
  std::snprintf(buf, sizeof buf, "+%02lld:%02lld:%02lld", static_cast<long long>(s / 3600),
                static_cast<long long>(s / 60 % 60), static_cast<long long>(s % 60));
  return buf;
}

inline World::World(uint64_t seed_in, SimConfig config_in, SimLinkedIn::Options site_options,
                    const std::string& scratch)
    : rng(seed_in),
      config(std::move(config_in)),
      seed(seed_in),
      root(scratch),
      start(chr::sys_days{chr::year{2026} / 3 / 31} + chr::hours{9}),
      now(start),
      real(start),
      site(std::move(site_options), [this] { return real; }) {
  std::filesystem::create_directories(root + "/workspace");
}

inline World::~World() = default;

inline void World::Advance(chr::milliseconds d) {
  now += d;
  real += d;
  site.Tick();
}

inline void World::SetClockBack(chr::milliseconds d) {
  now -= d;
  ++steps_back;
}

inline li::CommentStateStore World::ObservedComments() const {
  auto s = li::NewCommentStateStore(QueueRoot(Queue::kComments));
  s.now = [this] { return now; };
  s.sleep = [](chr::milliseconds) {};
  return s;
}

inline li::MessageStateStore World::ObservedMessages() const {
  auto s = li::NewMessageStateStore(QueueRoot(Queue::kMessages));
  s.now = [this] { return now; };
  s.sleep = [](chr::milliseconds) {};
  return s;
}

inline void World::Trace(const std::string& line) {
  trace.push_back("[" + std::to_string(step) + " " + Clock(*this) + "] " + line);
  if (trace.size() > trace_cap) trace.pop_front();
}

inline void World::Violate(const std::string& check, const std::string& what) {
  if (!config.Check(check)) return;
  if (violations.empty()) {
    failed_check = check;
    failed_step = step;
  }
  violations.push_back(check + ": " + what);
  Trace("VIOLATION " + check + ": " + what);
}

inline Proc::Proc(World& world, Queue q, std::string what_in)
    : w(world), id(world.NextProc()), queue(q), what(std::move(what_in)), disk(&world.disk), started(world.now) {
  runner_ = std::make_shared<browser::core::Runner>(testing::RunnerOver(std::make_shared<ProcTool>(*this)));
}

inline Proc::~Proc() {
  if (w.trace_runs) {
    int n = 0;
    for (const auto& write : disk.writes()) {
      w.Trace("    process " + std::to_string(id) + " write " + std::to_string(++n) + ": " + write.op + " " +
              write.path.substr(w.root.size() + 1) + (write.failed ? " (failed)" : ""));
    }
  }
  if (Dead()) w.killed_in_step = true;
}

inline void Proc::Sleep(chr::milliseconds d) {
  if (Dead()) {
    dead_time_ += d;
  } else {
    w.Advance(d);
  }
}

inline base::Clock Proc::Clock() {
  base::Clock c = base::SystemClock();
  c.now = [this] { return Now(); };
  c.sleep = [this](chr::milliseconds d) { Sleep(d); };
  c.steady_now = SteadyNow();
  return c;
}

inline std::function<chr::steady_clock::time_point()> Proc::SteadyNow() {
  // A steady clock is never set back: it runs with the world's time.
  return [this] { return chr::steady_clock::time_point(chr::hours(1000)) + (w.real + dead_time_ - w.start); };
}

// The stores of a process, as the commands make them: the sweep spares a claimed lease while
// another command holds the browser session (sim_commands.h takes its lock, as the commands do).
inline li::CommentStateStore Proc::Comments() {
  auto s = li::NewCommentStateStore(w.QueueRoot(Queue::kComments));
  s.now = [this] { return Now(); };
  s.sleep = [this](chr::milliseconds d) { Sleep(d); };
  s.disk = &disk;
  // As the command's store: its sweep asks whether another process holds the session lock.
  s.browser_held_elsewhere = [lock = w.LockPath()] { return browser::session::browserSessionHeldElsewhere(lock); };
  return s;
}

inline li::MessageStateStore Proc::Messages() {
  auto s = li::NewMessageStateStore(w.QueueRoot(Queue::kMessages));
  s.now = [this] { return Now(); };
  s.sleep = [this](chr::milliseconds d) { Sleep(d); };
  s.disk = &disk;
  // As the command's store: its sweep asks whether another process holds the session lock.
  s.browser_held_elsewhere = [lock = w.LockPath()] { return browser::session::browserSessionHeldElsewhere(lock); };
  return s;
}

inline browser::core::RunOutcome Proc::RunTool(const browser::core::Command& cmd) {
  if (Dead()) {
    // Nothing of a dead process reaches the tool.
    dead_time_ += chr::milliseconds(100);
    auto gone = testing::ToolNotOpen();
    return {gone.result, gone.err};
  }
  const int n = ++runs_;
  if (w.on_tool_run) w.on_tool_run(*this, cmd);
  if (before_run) before_run(n, cmd);
  // "submit": a click on a send button, or an Enter pressed (its keys land, the process dies).
  const bool submit = (cmd.Name == "click" && !cmd.Args.empty() && w.site.ElementOf(cmd.Args.back()).rfind("submit:", 0) == 0) ||
                      (cmd.Name == "press" && !cmd.Args.empty() && cmd.Args.back() == "Enter");
  const bool kill = (kill_at_run && *kill_at_run == n) ||
                    (!kill_at_command.empty() && (cmd.Name == kill_at_command || (kill_at_command == "submit" && submit)));
  if (w.trace_runs) {
    std::string args;
    for (const auto& a : cmd.Args) args += " " + a.substr(0, 50);
    for (auto& c : args) c = c == '\n' ? ' ' : c;
    w.Trace("    process " + std::to_string(id) + " run " + std::to_string(n) + ": " + cmd.Name + args);
  }
  // A run that fails after its effect: the tool exits 1 once the keys or the click landed (its
  // output cut short, at times), or its deadline cuts it off while the typing goes on.
  enum class After { kNone, kExit1, kCut, kDeadline } after = After::kNone;
  static const std::set<std::string> kActing = {"click", "press", "run-code", "type", "fill", "goto", "snapshot"};
  if (!kill && w.config.Fault("tool_fault") && kActing.count(cmd.Name) != 0 && w.Chance(0.025)) {
    const int64_t k = w.Uniform(0, 2);
    after = k == 0 ? After::kExit1 : k == 1 ? After::kCut : After::kDeadline;
  }
  const bool goes_on = after == After::kDeadline && (cmd.Name == "run-code" || cmd.Name == "type");
  chr::milliseconds took{0};
  auto reply = w.site.Run(cmd, {id, act_task, kill || goes_on}, &took);
  if (kill) {
    killed_ = true;
    disk.CrashAfterWrite(disk.write_count());
    w.Trace("  process " + std::to_string(id) + " killed at tool run " + std::to_string(n) + " (" + cmd.Name + ")");
    auto gone = testing::ToolNotOpen();
    return {gone.result, gone.err};
  }
  if (after != After::kNone) {
    w.Trace("  process " + std::to_string(id) + ": tool run " + std::to_string(n) + " (" + cmd.Name + ") " +
            (after == After::kExit1 ? "exited 1 after its effect"
             : after == After::kCut ? "died after its effect, its output cut short"
                                    : "was cut off by its deadline" + std::string(goes_on ? ", its typing goes on" : "")));
  }
  if (after != After::kNone || reply.err) run_failed = true;
  if (after == After::kDeadline) {
    // The runner gives up on it part way through the typing it asked for.
    w.Advance(goes_on ? took * 3 / 5 : took);
    auto timed_out = testing::ToolTimeout();
    return {timed_out.result, timed_out.err};
  }
  w.Advance(took);
  if (after == After::kExit1 || after == After::kCut) {
    std::string out = reply.result.Stdout;
    if (after == After::kCut) out.resize(static_cast<size_t>(w.Uniform(0, static_cast<int64_t>(out.size()))));
    if (after == After::kExit1) out = "### Error\nError: Target page, context or browser has been closed\n";
    auto failed = testing::ToolFail(out, 1);
    return {failed.result, failed.err};
  }
  return {reply.result, reply.err};
}

}  // namespace vantelo::sim
