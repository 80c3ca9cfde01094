// An agent working the LinkedIn comment and message queues through the built program, on the
// fixture site with the real playwright-cli and chromium, judged by what reached the site.
//
//   build/agent_loop --scenario plain --rounds 2
//   build/agent_loop --scenario beside --rounds 2 --json /tmp/beside.json
//   build/agent_loop --scenario kill --rounds 2 --queues comments
//   build/agent_loop --queues messages --no-profile-name --feed-without-own-name --list-not-redrawn
//   build/agent_loop --help
//
// Each round, for each queue: `scan`, then up to --tasks-per-round times `consume` and an `act
// --action reply --text ...` for the task it handed out. New comments and messages arrive while
// it runs (every --arrival-every seconds, and one right after each consume, so between a scan and
// its act). Scenarios:
//   plain       the loop alone
//   beside      a `scan` of the same queue started beside a consume (first, third ... step of a
//               round) or beside an act (second, fourth ... step)
//   kill        the first act of each round types a long reply (--kill-reply-chars) and is
//               SIGKILLed 1 s into its typing (--kill-after-ms; seen in the process table: the
//               act's own playwright-cli run-code child), then the agent retries at once (or
//               after --retry-after-ms), as it would: act again and, when that does not answer,
//               consume again
//   two-agents  two loops side by side in the same HOME
//
// The verdict comes from the fixture site (replies and messages that arrived), the queue files
// (what is still answerable) and the tool-run log (every playwright-cli run with its caller's
// pid), never from the program's own output. Chromium, the tool's daemon and the server are
// ended at the end, also after a failure or an interrupt.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/fileio.h"
#include "base/json.h"
#include "browser/platform/linkedin/queue/task_id.h"
#include "support/blackbox.h"
#include "support/chromium.h"
#include "support/fixture_site.h"
#include "support/linkedin_comment_pages.h"
#include "support/linkedin_live_inbox.h"
#include "support/local_chrome_processes.h"
#include "support/tool_run_log.h"

// Drives the program as child processes and sets its answers against what a fixture site recorded.
// Run prepares the site, a separate HOME and a Launcher, then starts one or two agent threads and
// an arrival thread, which share the records, arrival times and asked texts under one mutex and
// wind down once g_stop is set. A command travels as a Running from Start to Finish, where its
// output is read, given a short outcome and stored as a Record. The threads must be joined before
// Judge, which reads that shared state without locking and builds the JSON that PrintSummary
// prints.
extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace vt = vantelo::testing;
using vantelo::base::Json;

// Used twice, and both uses must agree: Setup passes it to the program as LINKEDIN_PROFILE_ID, and
// JudgeComments hashes it with a comment's urn to work out the task id to look up in the queue
// index.
constexpr const char* kProfileID = "fixture-member";

// Set by a signal or by a thread that failed. Nothing is woken by it: the wait loops poll it in
// short steps, so a new wait has to test it too or an interrupt will hang there.
std::atomic<bool> g_stop{false};
// Does no more than store to an atomic, because little else is allowed inside a signal handler. A
// second interrupt just sets the flag again, so it does not cut the cleanup in Run short.
void OnSignal(int) { g_stop = true; }

// Wall-clock milliseconds since the epoch. JudgeActs compares these stamps with the at_ms values
// of the fixture site, so a clock with another starting point, such as a steady clock, would break
// that match.
long long NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Sleeps in slices of at most 100 ms so that an interrupt ends the wait early; zero or a negative
// value returns at once.
void SleepMs(long long ms) {
  const long long until = NowMs() + ms;
  while (!g_stop && NowMs() < until) std::this_thread::sleep_for(std::chrono::milliseconds(std::min(100LL, ms)));
}

// Finds the first line that says something about the command: leading newlines and whole lines
// starting with "WARNING: " are passed over. Text that holds nothing else gives an empty string,
// which callers take as no message.
std::string FirstLine(const std::string& s) {
  size_t start = s.find_first_not_of("\n");
  if (start == std::string::npos) return "";
  // The start's warnings (a missing Chrome profile to copy) are not the command's answer.
  while (s.compare(start, 9, "WARNING: ") == 0) {
    size_t next = s.find('\n', start);
    if (next == std::string::npos) return "";
    start = next + 1;
  }
  // Without a closing newline, find gives npos and the subtraction yields a huge count, which
  // substr cuts to the end of the string.
  return s.substr(start, s.find('\n', start) - start);
}

std::string Seconds(double ms) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", ms / 1000.0);
  return buf;
}

// Prints whole values without a decimal and others with one, so a median of 7 shows as "7" and one
// of 7.5 as "7.5".
std::string Num(double v) {
  char buf[32];
  if (v == static_cast<long long>(v)) {
    std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(v));
  } else {
    std::snprintf(buf, sizeof buf, "%.1f", v);
  }
  return buf;
}

/// The value at a path of object members, or null.
Json At(const Json& j, std::initializer_list<const char*> path) {
  const Json* cur = &j;
  for (const char* key : path) {
    // The contains test has to come before the lookup: cur is const, so a missing key cannot be
    // created on the fly. A step through something that is not an object also ends in null, which
    // lets callers ask for deep paths in answers of unknown shape.
    if (!cur->is_object() || !cur->contains(key)) return Json();
    cur = &(*cur)[key];
  }
  return *cur;
}

// Turns what At finds into text: a string comes back without quotes, null or a missing member as
// "", and other values as their JSON, so a count of 3 gives "3".
std::string Text(const Json& j, std::initializer_list<const char*> path) {
  Json v = At(j, path);
  return v.is_string() ? v.get<std::string>() : v.is_null() ? "" : v.dump();
}

// Takes the vector by value because sorting must not disturb the caller's order. For 4, 1, 3, 2 it
// sorts to 1, 2, 3, 4 and returns (2 + 3) / 2 = 2.5; an empty list gives 0.
double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// ---------------------------------------------------------------------------------------------
// Options

struct Options {
  std::string scenario = "plain";
  int rounds = 2;
  // Upper bound on steps, not a promise: Round leaves early when a consume hands out nothing and
  // reports no pending tasks, and a step whose consume comes back empty with tasks pending is used
  // up as well.
  int tasks_per_round = 2;
  bool comments = true;
  bool messages = true;
  bool profile_name = true;
  bool feed_own_name = true;
  bool list_redrawn = true;
  // Counted from the end of one timed arrival to the next. With 0 the arrival thread returns at
  // once, while the arrivals before an act still happen unless arrive_before_act is off.
  int arrival_every_s = 120;
  bool arrive_before_act = true;
  // Counted from the start of the command. Act uses the same limit while it waits for typing to
  // begin.
  int command_timeout_s = 600;
  int kill_after_ms = 1000;
  int kill_reply_chars = 300;
  int retry_after_ms = 0;
  bool kill_tree = false;
  // Longest wait before the second command starts. When the main command ends sooner, the scan
  // starts right then.
  int beside_delay_ms = 3000;
  // Tested at the start of a round only, so a round under way runs to its end; 0 means no limit.
  int max_minutes = 0;
  std::string json_path;
  bool keep_home = false;
  unsigned seed = 1;
};

const char* kUsage =
    "usage: agent_loop [options]\n"
    "  --scenario plain|beside|kill|two-agents  what runs beside the loop (default plain)\n"
    "  --rounds N                rounds of scan, consume, act per queue (default 2)\n"
    "  --tasks-per-round N       consume+act pairs after each scan (default 2)\n"
    "  --queues comments,messages  queues to work (default both)\n"
    "  --no-profile-name         run without LINKEDIN_PROFILE_NAME (LINKEDIN_PROFILE_ID is always set)\n"
    "  --feed-without-own-name   the feed shows no own profile entry with the name, only a \"Me\" link\n"
    "  --list-not-redrawn        a thread page does not redraw its conversation list after a send (no\n"
    "                            \"You: ...\" row; only the thread's new turn, labelled with the account's name)\n"
    "  --arrival-every S         a new comment and a new message every S seconds (default 120; 0: none)\n"
    "  --no-arrival-before-act   no arrival between a consume and its act\n"
    "  --command-timeout S       hard limit per command (default 600)\n"
    "  --kill-after-ms MS        kill scenario: how long after the typing run starts (default 1000)\n"
    "  --kill-reply-chars N      kill scenario: length of the reply the killed act types and its\n"
    "                            retry sends (default 300; 0: the usual short reply)\n"
    "  --kill-tree               kill scenario: end the typing run too, not only the act\n"
    "  --retry-after-ms MS       kill scenario: pause between the kill and the retry (default 0: at once)\n"
    "  --beside-delay-ms MS      beside scenario: start of the second command (default 3000)\n"
    "  --max-minutes M           start no new round after M minutes (default: no limit)\n"
    "  --json PATH               also write the figures as JSON\n"
    "  --keep-home               leave the temporary HOME (queue files, tool-run log, outputs)\n"
    "  --seed N                  seed of the arrival choices (default 1)\n";

// Walks the arguments once. Options with a number have an empty branch because the condition
// itself stores the value. A known option with a missing or unacceptable value matches no branch
// and so ends in the same "bad option" message as an unknown one.
bool ParseOptions(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Takes the next argument and moves i past it, so it must run only after the option's name has
    // matched; the && in each condition sees to that order.
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    auto number = [&](int& out) {
      std::string v;
      if (!value(v)) return false;
      char* end = nullptr;
      long n = std::strtol(v.c_str(), &end, 10);
      // Refuses text without digits, trailing characters and negatives, so "12x" and "-1" are
      // errors. The target is written after this test, which keeps the default intact on a
      // refusal.
      if (end == v.c_str() || *end != '\0' || n < 0) return false;
      out = static_cast<int>(n);
      return true;
    };
    std::string v;
    int n = 0;
    if (a == "--help" || a == "-h") {
      std::cout << kUsage;
      // Leaves the process straight from the parser, before a HOME, a server or a browser exists
      // that would need cleaning up.
      std::exit(0);
    } else if (a == "--scenario" && value(v) && (v == "plain" || v == "beside" || v == "kill" || v == "two-agents")) {
      o.scenario = v;
    } else if (a == "--rounds" && number(o.rounds)) {
    } else if (a == "--tasks-per-round" && number(o.tasks_per_round)) {
    } else if (a == "--queues" && value(v)) {
      // Looks for the words anywhere in the value, so the order and the separator do not matter; a
      // value with neither word is refused.
      o.comments = v.find("comments") != std::string::npos;
      o.messages = v.find("messages") != std::string::npos;
      if (!o.comments && !o.messages) return false;
    } else if (a == "--no-profile-name") {
      o.profile_name = false;
    } else if (a == "--feed-without-own-name") {
      o.feed_own_name = false;
    } else if (a == "--list-not-redrawn") {
      o.list_redrawn = false;
    } else if (a == "--arrival-every" && number(o.arrival_every_s)) {
    } else if (a == "--no-arrival-before-act") {
      o.arrive_before_act = false;
    } else if (a == "--command-timeout" && number(o.command_timeout_s) && o.command_timeout_s > 0) {
    } else if (a == "--kill-after-ms" && number(o.kill_after_ms)) {
    } else if (a == "--kill-reply-chars" && number(o.kill_reply_chars)) {
    } else if (a == "--retry-after-ms" && number(o.retry_after_ms)) {
    } else if (a == "--kill-tree") {
      o.kill_tree = true;
    } else if (a == "--beside-delay-ms" && number(o.beside_delay_ms)) {
    } else if (a == "--max-minutes" && number(o.max_minutes)) {
    } else if (a == "--json" && value(o.json_path)) {
    } else if (a == "--keep-home") {
      o.keep_home = true;
    } else if (a == "--seed" && number(n)) {
      o.seed = static_cast<unsigned>(n);
    } else {
      std::cerr << "agent_loop: bad option " << a << "\n" << kUsage;
      return false;
    }
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// Processes

/// Pid, parent pid and command line of every process.
struct ProcInfo {
  int pid = 0;
  int ppid = 0;
  std::string cmdline;
};

/// The file's bytes; empty when it cannot be read (a process that has just ended, say).
std::string ReadWhole(const std::string& path) {
  std::string out;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    // End of file and a read error both end the loop, so whatever was read up to then is returned.
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

// Takes a snapshot from /proc. Processes come and go during the walk, so an entry whose stat file
// has become unreadable is skipped instead of failing the whole listing.
std::vector<ProcInfo> Processes() {
  std::vector<ProcInfo> out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = ReadWhole("/proc/" + name + "/stat");
    // The command name stands in parentheses and may itself hold spaces or a ")", so fields are
    // counted from the last one. In "812 (a) b) S 640 ..." the text after it starts with the state
    // "S", then the parent pid 640.
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 1));
    std::string state;
    ProcInfo p;
    p.pid = std::atoi(name.c_str());
    rest >> state >> p.ppid;
    p.cmdline = ReadWhole("/proc/" + name + "/cmdline");
    // The kernel separates arguments with NUL bytes. Turning them into spaces is what lets
    // TypingRunOf search for " run-code " as a whole word.
    std::replace(p.cmdline.begin(), p.cmdline.end(), '\0', ' ');
    out.push_back(p);
  }
  return out;
}

/// The playwright-cli run-code child of `parent` (the typing run of a command), or 0.
int TypingRunOf(int parent) {
  for (const auto& p : Processes()) {
    // Only a direct child counts, so a typing run started by another command, such as one of the
    // second agent, is not taken for this one's. The spaces around run-code keep a longer word or
    // a path that contains it from matching.
    if (p.ppid == parent && p.cmdline.find("playwright-cli") != std::string::npos &&
        p.cmdline.find(" run-code ") != std::string::npos) {
      return p.pid;
    }
  }
  return 0;
}

/// Ends every process whose environment names this HOME: what the commands started (chromium,
/// the tool's daemon, orphaned tool runs) and nothing else.
int EndProcessesOfHome(const std::string& home, std::vector<std::string>* first_seen = nullptr) {
  int ended = 0;
  // One pass may not be enough, since a process can start another between the listing and its own
  // end. The walk is repeated until nothing matches, five times at most, with 300 ms between
  // passes for the killed ones to disappear.
  for (int pass = 0; pass < 5; ++pass) {
    std::vector<int> pids;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
      const std::string name = entry.path().filename();
      if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
      const int pid = std::atoi(name.c_str());
      // Leaves out the bench itself, which would otherwise end its own cleanup if it had been
      // started with the same HOME.
      if (pid == ::getpid()) continue;
      const std::string env = ReadWhole("/proc/" + name + "/environ");
      const std::string want = "HOME=" + home;
      size_t pos = 0;
      while (pos < env.size()) {
        size_t end = env.find('\0', pos);
        if (end == std::string::npos) end = env.size();
        // Compares one whole environment entry, from one NUL to the next. With home /tmp/a,
        // neither "HOME=/tmp/ab" nor "OLDHOME=/tmp/a" matches, so processes of another HOME are
        // left alone.
        if (env.compare(pos, end - pos, want) == 0) {
          pids.push_back(pid);
          break;
        }
        pos = end + 1;
      }
    }
    if (pids.empty()) break;
    for (int pid : pids) {
      // Command lines are noted before the signal, because /proc no longer offers them once the
      // process is gone, and in the first pass only, so that a process that lingers is not listed
      // again.
      if (pass == 0 && first_seen) {
        std::string cmd = ReadWhole("/proc/" + std::to_string(pid) + "/cmdline");
        std::replace(cmd.begin(), cmd.end(), '\0', ' ');
        first_seen->push_back(std::to_string(pid) + " " + cmd.substr(0, 160));
      }
      // Counts signals that were delivered. A process that ended by itself since the listing makes
      // kill fail and is not counted.
      if (::kill(pid, SIGKILL) == 0) ++ended;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  return ended;
}

// ---------------------------------------------------------------------------------------------
// Commands

struct Record {
  // One command from launch to judgement. Launcher fills in the id, pid, times, exit code and
  // output, Act marks a kill, and AgentLoop::Finish adds the outcome. The verdict is built from
  // these copies, so a fact that is missing here cannot be judged later.
  int id = 0;
  int agent = 1;
  int round = 0;
  std::string queue;  // "comments" or "messages"
  std::string verb;   // "scan", "consume", "act"
  // Act empties this again when a command meant to be killed never reached its typing run, so such
  // a command appears as an ordinary act.
  std::string role;   // "", "beside", "killed", "retry"
  std::vector<std::string> args;
  // Stays 0 when the start failed. It also links the command to its playwright-cli runs, which the
  // tool log files under the caller's pid.
  int pid = 0;
  long long start_ms = 0;
  long long end_ms = 0;
  // Stays -1 for a command that could not be started. An end by signal is stored as 128 plus its
  // number, so SIGKILL gives 137.
  int exit_code = -1;
  bool timed_out = false;
  bool killed = false;
  bool typing_seen = false;
  std::string out;
  std::string err;
  // Must be set between Start and Finish, since Remember uses it to note the last act on a task;
  // without it the judges cannot tell a refused retry from a plain lease.
  std::string task_id;  // act: the task acted on
  // More than log text: Round and JudgeActs test whether it begins with "replied" to learn whether
  // an act claimed success. Changing how Finish words it changes the verdicts.
  std::string outcome;  // a short reading of the answer, for the log

  std::string Kind() const { return queue + " " + verb; }
  double Ms() const { return static_cast<double>(end_ms - start_ms); }
};

struct Running {
  Record rec;
  std::string out_path;
  std::string err_path;
};

// Starts the program and collects its exit status. Both agent threads share one instance: the
// settings do not change after construction, the ids come from an atomic counter, and the exit
// statuses sit behind mu_.
class Launcher {
 public:
  Launcher(std::vector<std::string> env, std::string dir, std::string out_dir, int timeout_s)
      : env_(std::move(env)), dir_(std::move(dir)), out_dir_(std::move(out_dir)), timeout_s_(timeout_s) {}

  /// Starts the program in its own process group, output to files; rec.pid is set (0 when the
  /// start failed).
  Running Start(Record rec) {
    Running r;
    // The number also names the output files, so two commands running at the same time do not
    // write into each other's.
    rec.id = ++next_id_;
    r.out_path = out_dir_ + "/" + std::to_string(rec.id) + ".out";
    r.err_path = out_dir_ + "/" + std::to_string(rec.id) + ".err";
    std::vector<std::string> argv_s = {vt::BlackBox::Binary()};
    argv_s.insert(argv_s.end(), rec.args.begin(), rec.args.end());
    // These pointers refer into the strings of argv_s, so they are gathered once that vector is
    // complete; another push_back there could move the strings and leave the pointers dangling.
    // The environment below follows the same pattern.
    std::vector<char*> argv;
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_s = env_;
    std::vector<char*> envp;
    for (auto& e : env_s) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // Standard input reads as empty, so a command that asks for input gets end of file and cannot
    // wait on the terminal.
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, r.out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, r.err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // File actions run in the order they were added, so the output files are opened before the
    // directory changes.
    posix_spawn_file_actions_addchdir_np(&fa, dir_.c_str());
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Group 0 makes the child the leader of a new group numbered by its own pid. Finish needs this
    // to signal the command and its group with -pid without hitting the bench, and it keeps a
    // Ctrl-C in the terminal from reaching the child directly.
    posix_spawnattr_setpgroup(&attr, 0);
    // The signal mask and ignored signals pass through exec. The empty mask and the default
    // actions below make the child start with ordinary handling whatever the bench has set up for
    // itself.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    sigset_t def;
    sigemptyset(&def);
    sigaddset(&def, SIGPIPE);
    sigaddset(&def, SIGINT);
    sigaddset(&def, SIGTERM);
    posix_spawnattr_setsigdefault(&attr, &def);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    // Taken before the spawn, so the measured time includes process creation and tool runs cannot
    // predate the command.
    rec.start_ms = NowMs();
    // posix_spawn reports failure through its return value and may leave pid unspecified, hence
    // the reset to 0. Alive and Finish treat 0 as already over, and the record keeps exit code -1.
    if (posix_spawn(&pid, argv_s[0].c_str(), &fa, &attr, argv.data(), envp.data()) != 0) pid = 0;
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    rec.pid = pid;
    r.rec = std::move(rec);
    return r;
  }

  /// Whether it is still running (reaps it when it ended; the status is kept for Finish).
  bool Alive(Running& r) {
    std::lock_guard<std::mutex> lock(mu_);
    // A pid of 0 must not reach waitpid, where it would mean a child of the bench's own process
    // group. A pid already in reaped_ has been collected, and waiting for it again would not give
    // its status a second time.
    if (r.rec.pid <= 0 || reaped_.count(r.rec.pid)) return false;
    int status = 0;
    if (::waitpid(r.rec.pid, &status, WNOHANG) == r.rec.pid) {
      // waitpid hands out a status once, and this call may come from a wait loop in Act or
      // WithBeside long before Finish. Keeping it here lets Finish read it later.
      reaped_[r.rec.pid] = status;
      r.rec.end_ms = NowMs();
      return false;
    }
    return true;
  }

  /// Waits for the end (killing the process group at the hard limit or on an interrupt) and
  /// reads what it printed.
  Record Finish(Running& r) {
    // Measured from the start and not from this call, so time spent earlier in Act or WithBeside
    // counts against the limit.
    const long long deadline = r.rec.start_ms + timeout_s_ * 1000LL;
    while (Alive(r)) {
      if (NowMs() > deadline || g_stop) {
        ::kill(-r.rec.pid, SIGKILL);
        // An interrupt ends the command in the same way but is not a timeout, so the figures do
        // not report it as one.
        r.rec.timed_out = !g_stop;
        // After SIGKILL to the group, this waits for the command itself so that no zombie stays
        // behind. The mutex is taken only afterwards, which leaves the other agent free to poll
        // its own commands meanwhile.
        int status = 0;
        ::waitpid(r.rec.pid, &status, 0);
        std::lock_guard<std::mutex> lock(mu_);
        reaped_[r.rec.pid] = status;
        r.rec.end_ms = NowMs();
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (r.rec.pid > 0) {
      std::lock_guard<std::mutex> lock(mu_);
      const int status = reaped_[r.rec.pid];
      // Folds a signal into the exit code as shells do: exit 3 stays 3, an end by SIGKILL (9)
      // becomes 128 + 9 = 137.
      r.rec.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    // Still 0 only when nothing was started; the stamp keeps Ms from turning into a huge negative
    // number.
    if (r.rec.end_ms == 0) r.rec.end_ms = NowMs();
    r.rec.out = ReadWhole(r.out_path);
    r.rec.err = ReadWhole(r.err_path);
    return r.rec;
  }

 private:
  std::vector<std::string> env_;
  std::string dir_;
  std::string out_dir_;
  int timeout_s_;
  std::atomic<int> next_id_{0};
  std::mutex mu_;
  // Wait statuses by pid, guarded by mu_.
  std::map<int, int> reaped_;
};

// ---------------------------------------------------------------------------------------------
// The bench

class AgentLoop {
 public:
  explicit AgentLoop(const Options& o) : o_(o), rng_(o.seed) {}

  int Run();

 private:
  // Setup and the loop.
  void Setup();
  void AgentThread(int agent);
  void Round(int agent, int round, const std::string& queue);
  void ArrivalThread();
  void Arrivals();
  void ArriveComment(const std::string& why);
  void ArriveMessage(const std::string& contact, const std::string& why);

  // Commands.
  std::vector<std::string> Args(const std::string& queue, const std::string& verb,
                                const std::vector<std::string>& extra) const;
  Running Start(int agent, int round, const std::string& queue, const std::string& verb,
                const std::vector<std::string>& extra, const std::string& role);
  Record Finish(Running& r);
  Record RunNow(int agent, int round, const std::string& queue, const std::string& verb,
                const std::vector<std::string>& extra, const std::string& role);
  /// Runs `main` and, when `beside`, a scan of the same queue started a little later.
  Record WithBeside(Running main, int agent, int round, const std::string& queue, bool beside);
  std::optional<Json> Consumed(const Record& r) const;
  /// The tasks still pending after a consume, by its answer.
  int PendingAfter(const Record& r) const;
  std::string ReplyText(const std::string& queue, const Json& task) const;
  /// The reply of an act that is to be killed, and of its retries: long enough to be cut off.
  std::string KilledReplyText(const std::string& queue, const Json& task) const;
  Record Act(int agent, int round, const std::string& queue, const Json& task, bool kill, bool beside);
  void Remember(const Record& r);

  // The verdict.
  Json Judge();
  Json JudgeComments();
  Json JudgeMessages();
  Json JudgeActs();
  Json ToolRuns();
  void PrintSummary(const Json& verdict);

  Options o_;
  std::mt19937 rng_;
  std::mutex mu_;  // records_, rng_, arrival bookkeeping, printing
  // pages_ and inbox_ are built on *site_, and members are destroyed in reverse order, so the site
  // has to stay declared before them.
  std::unique_ptr<vt::FixtureSite> site_;
  std::unique_ptr<vt::LinkedInCommentPages> pages_;
  std::unique_ptr<vt::LinkedInLiveInbox> inbox_;
  std::unique_ptr<vt::BlackBox> box_;
  std::unique_ptr<Launcher> launcher_;
  std::string profile_;
  std::string tool_log_;
  long long started_ms_ = 0;
  std::atomic<bool> loop_done_{false};
  std::atomic<bool> failed_{false};
  std::vector<Record> records_;
  std::map<std::string, long long> comment_arrived_ms_;       // urn -> when
  std::map<std::string, long long> conversation_arrived_ms_;  // name -> last contact message
  std::map<std::string, std::string> task_conversation_;      // message task id -> name
  std::map<std::string, Record> last_act_;                    // task id -> last act on it
  // Filled before a command starts and compared with the texts that arrive; a text on the site
  // that is missing here counts as garbled.
  std::set<std::string> asked_texts_;                         // every text an act was given
  int comment_arrivals_ = 0;
  int message_arrivals_ = 0;
};

// The order matters. The Launcher receives its environment as a finished list at the end, so the
// variables and the PATH entry have to be set on the box before that; a later Setenv would not
// change the list it holds.
void AgentLoop::Setup() {
  site_ = std::make_unique<vt::FixtureSite>();
  pages_ = std::make_unique<vt::LinkedInCommentPages>(*site_);
  pages_->ServeNotifications();
  inbox_ = std::make_unique<vt::LinkedInLiveInbox>(*site_);
  inbox_->SetOptions({o_.feed_own_name, o_.list_redrawn});
  box_ = std::make_unique<vt::BlackBox>();
  profile_ = box_->Path("chrome-profile");
  vt::UseProgramChromium(*box_, *site_, profile_, vt::FreePortBlock());
  box_->Setenv("LINKEDIN_PROFILE_ID", kProfileID);
  if (o_.profile_name) box_->Setenv("LINKEDIN_PROFILE_NAME", vt::LinkedInLiveInbox::kOwnName);
  // Every playwright-cli run is logged with its caller's pid.
  tool_log_ = box_->Path("tool-runs.log");
  box_->PrependPath(vt::ToolRunLogDir());
  box_->Setenv("VANTELO_TOOL_RUN_LOG", tool_log_);
  const std::string out_dir = box_->Path("command-output");
  fs::create_directories(out_dir);
  launcher_ = std::make_unique<Launcher>(box_->RunEnvironment(), box_->home(), out_dir, o_.command_timeout_s);
  // The fixture's own comments and conversations get arrival time 0, which is before any scan. If
  // one is left without a task after a successful scan, it is judged as missed and not as "not yet
  // scanned".
  for (const auto& c : pages_->Comments()) comment_arrived_ms_[c.urn] = 0;
  for (const auto& c : inbox_->Conversations()) conversation_arrived_ms_[c.name] = 0;
}

std::vector<std::string> AgentLoop::Args(const std::string& queue, const std::string& verb,
                                         const std::vector<std::string>& extra) const {
  // Gives, for example, "browser linkedin comments consume --limit 1".
  std::vector<std::string> args = {"browser", "linkedin", queue, verb};
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

Running AgentLoop::Start(int agent, int round, const std::string& queue, const std::string& verb,
                         const std::vector<std::string>& extra, const std::string& role) {
  Record rec;
  rec.agent = agent;
  rec.round = round;
  rec.queue = queue;
  rec.verb = verb;
  rec.role = role;
  rec.args = Args(queue, verb, extra);
  // Records the text before the launch, so even an act that is killed or times out has its text
  // known to the judges. The lock covers the insertion alone and is free again while the process
  // starts.
  for (size_t i = 0; i + 1 < extra.size(); ++i) {
    if (extra[i] != "--text") continue;
    std::lock_guard<std::mutex> lock(mu_);
    asked_texts_.insert(extra[i + 1]);
  }
  return launcher_->Start(std::move(rec));
}

// Waits for the command, then condenses its answer into an outcome. A kill or a timeout is tested
// before the output, since whatever such a command printed is not its final word; when the output
// is not a JSON object, the first line of stderr stands in.
Record AgentLoop::Finish(Running& r) {
  Record rec = launcher_->Finish(r);
  auto doc = vantelo::base::ParseJson(rec.out);
  if (rec.killed) {
    rec.outcome = "killed";
  } else if (rec.timed_out) {
    rec.outcome = "timed out";
  } else if (!doc || !doc->is_object()) {
    rec.outcome = FirstLine(rec.err).empty() ? "(no answer)" : FirstLine(rec.err);
  } else if (rec.verb == "scan") {
    rec.outcome = "enqueued " + Text(*doc, {"summary", "enqueued_count"}) + ", stopped by " +
                  Text(*doc, {"summary", "stopped_by"});
  } else if (rec.verb == "consume") {
    rec.outcome = "handed out " + std::to_string((*doc)["tasks"].is_array() ? (*doc)["tasks"].size() : 0);
  } else if (rec.verb == "act") {
    const Json& task = (*doc)["task"];
    if (task.is_object()) {
      // The status comes first in the text, which the tests for a leading "replied" in Round and
      // JudgeActs rely on.
      rec.outcome = Text(task, {"status"}) + " " + Text(task, {"result"}) + Text(task, {"reason"});
    } else if ((*doc)["error"].is_object()) {
      rec.outcome = "error " + Text((*doc)["error"], {"reason"});
    }
  }
  // Adds the stderr line to a failed command that did print JSON. Where there was no JSON, the
  // outcome already is that line and would be doubled.
  if (rec.exit_code != 0 && !rec.killed && !rec.timed_out && doc && doc->is_object() && !FirstLine(rec.err).empty()) {
    rec.outcome += "; " + FirstLine(rec.err);
  }
  Remember(rec);
  return rec;
}

void AgentLoop::Remember(const Record& r) {
  std::lock_guard<std::mutex> lock(mu_);
  records_.push_back(r);
  // Overwrites the earlier entry, so after a kill and a retry the retry's result is what remains.
  // The judges use it to decide whether a leased task was refused.
  if (r.verb == "act" && !r.task_id.empty()) last_act_[r.task_id] = r;
  // Progress goes to stderr, which leaves stdout to the summary.
  std::fprintf(stderr, "[%6.0fs] agent %d round %d %-17s %-7s pid %-7d exit %-3d %6ss  %s\n",
               (r.end_ms - started_ms_) / 1000.0, r.agent, r.round, r.Kind().c_str(), r.role.c_str(), r.pid,
               r.exit_code, Seconds(r.Ms()).c_str(), r.outcome.c_str());
}

Record AgentLoop::RunNow(int agent, int round, const std::string& queue, const std::string& verb,
                         const std::vector<std::string>& extra, const std::string& role) {
  Running r = Start(agent, round, queue, verb, extra, role);
  return Finish(r);
}

Record AgentLoop::WithBeside(Running main, int agent, int round, const std::string& queue, bool with_scan) {
  if (!with_scan) return Finish(main);
  std::optional<Running> beside;
  const long long start_at = NowMs() + o_.beside_delay_ms;
  // Polls the main command while waiting, so one that ends before the delay does not hold things
  // up.
  while (!g_stop && NowMs() < start_at && launcher_->Alive(main)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (!g_stop) beside = Start(agent, round, queue, "scan", {}, "beside");
  // The main command is collected first and its record returned; the scan's result goes into
  // records_ and has no say in what the agent does next.
  Record rec = Finish(main);
  if (beside) Finish(*beside);
  return rec;
}

std::optional<Json> AgentLoop::Consumed(const Record& r) const {
  auto doc = vantelo::base::ParseJson(r.out);
  // Three cases give no task: a failing exit code, output that is not the expected JSON, and an
  // empty task list. Only the first task is taken, which fits the "--limit 1" of the consumes in
  // Round.
  if (r.exit_code != 0 || !doc || !doc->is_object() || !(*doc)["tasks"].is_array() || (*doc)["tasks"].empty()) {
    return std::nullopt;
  }
  return (*doc)["tasks"][0];
}

int AgentLoop::PendingAfter(const Record& r) const {
  auto doc = vantelo::base::ParseJson(r.out);
  if (!doc || !doc->is_object()) return 0;
  // The two queues report the remaining count under different names. An absent or non-integer
  // count becomes 0, which makes Round stop working this queue for the round.
  const Json n = At(*doc, {"summary", r.queue == "comments" ? "pending_total" : "pending_remaining"});
  return n.is_number_integer() ? n.get<int>() : 0;
}

// The wording is part of the verdict. The judges find the first eight characters of the task id
// after "reply " in comments and after "message (" in messages, so changing those phrases means
// changing the search there too.
std::string AgentLoop::ReplyText(const std::string& queue, const Json& task) const {
  const std::string id = Text(task, {"task_id"});
  const std::string tag = id.substr(0, 8);
  if (queue == "comments") {
    std::string author = Text(task, {"context_payload", "target_comment", "author"});
    if (author.empty()) author = "there";
    return "Thank you for the comment, " + author + "! This is reply " + tag +
           " from our team; we will follow up with the details soon.";
  }
  std::string name = Text(task, {"conversation_name"});
  // Keeps the first word of the name, so "Ada Lovelace" gives "Ada". A name without a space has no
  // match, and substr then keeps all of it.
  name = name.substr(0, name.find(' '));
  if (name.empty()) name = "there";
  return "Hi " + name + ", thanks for your message (" + tag + "). We will get back to you with an answer shortly.";
}

std::string AgentLoop::KilledReplyText(const std::string& queue, const Json& task) const {
  std::string text = ReplyText(queue, task);
  // Adds numbered sentences of about 70 characters until the length is reached, and the cut below
  // brings the text down to exactly that many. The result depends on the task and the options
  // alone, so the retry gets the same text as the killed act.
  for (int i = 1; static_cast<int>(text.size()) < o_.kill_reply_chars; ++i) {
    text += " Detail " + std::to_string(i) + ": the rollout went region by region, each step checked first.";
  }
  if (o_.kill_reply_chars > 0 && static_cast<int>(text.size()) > o_.kill_reply_chars) {
    // A cut can leave a space at the end. It has to go, because JudgeComments strips trailing
    // spaces from arrived replies before looking them up among the asked texts, and a kept one
    // would make a correct reply look garbled.
    text.resize(o_.kill_reply_chars);
    while (!text.empty() && text.back() == ' ') text.pop_back();
  }
  return text;
}

Record AgentLoop::Act(int agent, int round, const std::string& queue, const Json& task, bool kill, bool beside) {
  const std::string id = Text(task, {"task_id"});
  const std::vector<std::string> extra = {"--task-id", id, "--action", "reply", "--text",
                                          kill ? KilledReplyText(queue, task) : ReplyText(queue, task)};
  Running r = Start(agent, round, queue, "act", extra, kill ? "killed" : "");
  // Set before either path reaches Finish, so that Remember can file the act under its task.
  r.rec.task_id = id;
  if (!kill) return WithBeside(std::move(r), agent, round, queue, beside);

  // Wait for the act's typing run, let it type a little, then SIGKILL the act (and, with
  // --kill-tree, the typing run with it).
  const long long deadline = r.rec.start_ms + o_.command_timeout_s * 1000LL;
  int typing = 0;
  // Ends on an interrupt, at the time limit, or when the act is over without a typing run having
  // been seen; the act is then finished like any other.
  while (!g_stop && NowMs() < deadline && launcher_->Alive(r)) {
    typing = TypingRunOf(r.rec.pid);
    if (typing) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (typing) {
    r.rec.typing_seen = true;
    const long long at = NowMs() + o_.kill_after_ms;
    while (!g_stop && NowMs() < at && launcher_->Alive(r)) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Checked again because the act may have ended during the pause, and its answer then counts.
    // Alive has not reaped it when it returns true, so the pid still belongs to this act when the
    // signal is sent.
    if (launcher_->Alive(r)) {
      ::kill(r.rec.pid, SIGKILL);
      // The act alone was signalled above, by pid and not by group, so its typing run can go on
      // without it. This option ends that run as well.
      if (o_.kill_tree) ::kill(-typing, SIGKILL);
      r.rec.killed = true;
    }
  } else {
    r.rec.role = "";  // it ended (or never typed) before it could be killed
  }
  return Finish(r);
}

void AgentLoop::Round(int agent, int round, const std::string& queue) {
  if (g_stop) return;
  RunNow(agent, round, queue, "scan", {}, "");
  // Set after a kill has really happened. If the first act ended before it could be killed, the
  // next step of the round tries again.
  bool killed_this_round = false;
  for (int t = 0; t < o_.tasks_per_round && !g_stop; ++t) {
    // The beside scenario puts a scan beside the consume of even steps and beside the act of
    // odd ones, so both are tried even when the first consume hands out nothing.
    const bool beside = o_.scenario == "beside";
    Record consume = WithBeside(Start(agent, round, queue, "consume", {"--limit", "1"}, ""), agent, round, queue,
                                beside && t % 2 == 0);
    // A consume that failed outright (no answer) is tried once more, as an agent would.
    if (consume.exit_code != 0 && !vantelo::base::ParseJson(consume.out)) {
      consume = RunNow(agent, round, queue, "consume", {"--limit", "1"}, "retry");
    }
    auto task = Consumed(consume);
    // Nothing handed out: the agent goes on to the next queue unless the answer says tasks are
    // still waiting.
    if (!task && PendingAfter(consume) > 0) continue;
    if (!task) break;
    const std::string id = Text(*task, {"task_id"});
    if (queue == "messages") {
      // The second agent writes the same map. JudgeMessages uses it to check that a reply landed
      // in the conversation its task belonged to.
      std::lock_guard<std::mutex> lock(mu_);
      task_conversation_[id] = Text(*task, {"conversation_name"});
    }
    // Something new arrives between the scan and the act: a comment on a post, a message in the
    // very conversation the agent is answering.
    if (o_.arrive_before_act) {
      if (queue == "comments") ArriveComment("before act");
      else ArriveMessage(Text(*task, {"conversation_name"}), "before act");
    }
    const bool kill = o_.scenario == "kill" && !killed_this_round;
    Record act = Act(agent, round, queue, *task, kill, beside && t % 2 == 1);
    if (!act.killed) continue;
    killed_this_round = true;
    // The agent retries as it would (at once, or after --retry-after-ms): the same act again, and
    // when that does not answer, a consume and an act for what it hands out.
    for (const long long at = NowMs() + o_.retry_after_ms; !g_stop && NowMs() < at;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Carries the same task id and the same text as the killed act, so JudgeMessages can count a
    // second arrival in the thread as a duplicate.
    Running again = Start(agent, round, queue, "act",
                          {"--task-id", id, "--action", "reply", "--text", KilledReplyText(queue, *task)}, "retry");
    again.rec.task_id = id;
    Record retry = Finish(again);
    // The step ends here only when the retry both exited 0 and reported "replied". Any other
    // answer leads to a fresh consume, whose task may be a different one from the one that was
    // killed.
    if (retry.exit_code == 0 && retry.outcome.rfind("replied", 0) == 0) continue;
    Record reconsume = RunNow(agent, round, queue, "consume", {"--limit", "1"}, "retry");
    if (auto next = Consumed(reconsume)) {
      // The task handed out now gets the short reply and no arrival before it; its conversation is
      // noted as above so its reply can be matched.
      Running follow = Start(agent, round, queue, "act",
                             {"--task-id", Text(*next, {"task_id"}), "--action", "reply", "--text",
                              ReplyText(queue, *next)},
                             "retry");
      follow.rec.task_id = Text(*next, {"task_id"});
      if (queue == "messages") {
        std::lock_guard<std::mutex> lock(mu_);
        task_conversation_[follow.rec.task_id] = Text(*next, {"conversation_name"});
      }
      Finish(follow);
    }
  }
}

void AgentLoop::AgentThread(int agent) {
  try {
    for (int round = 1; round <= o_.rounds && !g_stop; ++round) {
      // Checked between rounds, never inside one.
      if (o_.max_minutes > 0 && NowMs() - started_ms_ > o_.max_minutes * 60000LL) break;
      if (o_.comments) Round(agent, round, "comments");
      if (o_.messages) Round(agent, round, "messages");
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "agent_loop: agent %d stopped: %s\n", agent, e.what());
    failed_ = true;
    g_stop = true;
  }
}

void AgentLoop::ArriveComment(const std::string& why) {
  static const char* first[] = {"Rita", "Tomas", "Ines", "Paulo", "Clara", "Miguel", "Sofia", "Luis", "Marta", "Hugo"};
  static const char* last[] = {"Alves", "Barros", "Cunha", "Duarte", "Faria", "Gomes", "Lopes", "Mendes", "Pinto", "Rocha"};
  // Held for the whole arrival, since both agents and the timer call this. The counter, the page
  // and the arrival time change together.
  std::lock_guard<std::mutex> lock(mu_);
  const int n = comment_arrivals_++;
  // The counter picks the first name by its last digit and the surname by the digit before, so n =
  // 23 takes first[3] and last[2]. Names repeat only after 100 arrivals.
  const std::string author = std::string(first[n % 10]) + " " + last[(n / 10) % 10];
  // Alternates between the two post layouts, so both keep receiving new comments.
  const std::string activity = n % 2 ? vt::kOlderLayoutActivity : vt::kNewerLayoutActivity;
  auto c = pages_->AddComment(activity, author, "Question " + std::to_string(n + 1) + ": how long did the rollout take?");
  comment_arrived_ms_[c.urn] = NowMs();
  std::fprintf(stderr, "[%6.0fs] arrival: comment by %s (%s)\n", (NowMs() - started_ms_) / 1000.0, author.c_str(),
               why.c_str());
}

void AgentLoop::ArriveMessage(const std::string& contact, const std::string& why) {
  static const char* contacts[] = {"Ada Lovelace", "Linus Pauling", "Alan Turing", "Marie Curie",
                                   "Grace Hopper", "Niels Bohr",    "Emmy Noether"};
  std::lock_guard<std::mutex> lock(mu_);
  const int n = message_arrivals_++;
  // Round passes the name of the conversation being answered; the timer passes "", which picks a
  // contact by the running count, so n = 9 gives contacts[2].
  const std::string who = contact.empty() ? contacts[n % 7] : contact;
  inbox_->Arrive(who, "Message " + std::to_string(n + 1) + ": do you have a minute to talk about the project?");
  // Later messages replace the time of earlier ones, so JudgeMessages compares the newest message
  // with the last scan.
  conversation_arrived_ms_[who] = NowMs();
  std::fprintf(stderr, "[%6.0fs] arrival: message from %s (%s)\n", (NowMs() - started_ms_) / 1000.0, who.c_str(),
               why.c_str());
}

void AgentLoop::ArrivalThread() {
  try {
    Arrivals();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "agent_loop: arrivals stopped: %s\n", e.what());
    failed_ = true;
    g_stop = true;
  }
}

void AgentLoop::Arrivals() {
  if (o_.arrival_every_s <= 0) return;
  while (!g_stop && !loop_done_) {
    const long long next = NowMs() + o_.arrival_every_s * 1000LL;
    while (!g_stop && !loop_done_ && NowMs() < next) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // The wait can also end because the run is over, and nothing should arrive any more at that
    // point.
    if (g_stop || loop_done_) break;
    if (o_.comments) ArriveComment("timer");
    if (o_.messages) ArriveMessage("", "timer");
  }
}

// ---------------------------------------------------------------------------------------------
// The verdict

Json ReadJsonFile(const std::string& path) {
  auto text = vantelo::base::ReadFile(path);
  // A missing, unreadable or malformed file reads as an empty object, so a queue that was never
  // written is judged as holding nothing and does not stop the verdict.
  if (!text.ok()) return Json::object();
  auto doc = vantelo::base::ParseJson(*text);
  return doc && doc->is_object() ? *doc : Json::object();
}

std::vector<Json> ReadRows(const std::string& path) {
  std::vector<Json> rows;
  std::istringstream in(ReadWhole(path));
  std::string line;
  while (std::getline(in, line)) {
    auto doc = vantelo::base::ParseJson(line);
    // Works line by line and drops what does not parse, so one broken row does not cost the
    // others.
    if (doc && doc->is_object()) rows.push_back(*doc);
  }
  return rows;
}

/// A queue index with its four members present.
Json ReadIndex(const std::string& path) {
  Json index = ReadJsonFile(path);
  for (const char* key : {"processed_ids", "failed_ids", "processing_ids"}) {
    // Replaces a missing or wrongly typed member with an empty one. The judges look into the const
    // index without testing first and depend on these members being there.
    if (!index[key].is_object()) index[key] = Json::object();
  }
  if (!index["pending_ids"].is_array()) index["pending_ids"] = Json::array();
  return index;
}

std::map<std::string, int> FailedReasons(const Json& index) {
  std::map<std::string, int> out;
  for (auto it = index["failed_ids"].begin(); it != index["failed_ids"].end(); ++it) {
    // Counts tasks per reason, using the JSON text when a reason is not a plain string.
    ++out[it.value().is_string() ? it.value().get<std::string>() : it.value().dump()];
  }
  return out;
}

bool InList(const Json& list, const std::string& id) {
  if (!list.is_array()) return false;
  for (const auto& v : list) {
    if (v.is_string() && v.get<std::string>() == id) return true;
  }
  return false;
}

long long LastScanStart(const std::vector<Record>& records, const std::string& queue) {
  long long last = 0;
  for (const auto& r : records) {
    // The start is used and not the end, because something arriving while a scan runs may come too
    // late for it. Failed scans do not count, and without a successful one the result is 0, which
    // makes everything "not yet scanned".
    if (r.queue == queue && r.verb == "scan" && r.exit_code == 0) last = std::max(last, r.start_ms);
  }
  return last;
}

Json AgentLoop::JudgeComments() {
  const std::string root = box_->Path(".zorvik-agent/social-media/linkedin/comments");
  const Json index = ReadIndex(root + "/state/index.json");
  const Json claims = ReadJsonFile(root + "/state/act_claims.json");
  const auto replies = pages_->Replies();
  const long long last_scan = LastScanStart(records_, "comments");
  std::map<std::string, std::string> urn_by_tag;
  Json per = Json::array();
  std::map<std::string, int> verdicts;
  int misplaced = 0;
  for (const auto& c : pages_->Comments()) {
    // Rebuilds the task id as the hash of the profile id, a "|" and the urn. It has to match the
    // program's own rule, or the comments would all look as if they had never been queued.
    const std::string id = vantelo::browser::platform::linkedin::Sha1Hex(std::string(kProfileID) + "|" + c.urn);
    urn_by_tag[id.substr(0, 8)] = c.urn;
  }
  int garbled = 0;
  for (const auto& r : replies) {
    std::string text = r.text;
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    // Compares after trimming trailing spaces and newlines; any other difference, such as a
    // cut-off text, counts as garbled.
    garbled += asked_texts_.count(text) == 0;
    const size_t at = r.text.find("reply ");
    // Reads the eight characters after "reply ", which is six characters long, as written by
    // ReplyText. A reply without a known tag is counted as misplaced, the same as one whose tag
    // belongs to another comment.
    const std::string tag = at == std::string::npos ? "" : r.text.substr(at + 6, 8);
    auto it = urn_by_tag.find(tag);
    if (it == urn_by_tag.end() || it->second != r.parent) ++misplaced;
  }
  for (const auto& c : pages_->Comments()) {
    const std::string id = vantelo::browser::platform::linkedin::Sha1Hex(std::string(kProfileID) + "|" + c.urn);
    int n = 0;
    for (const auto& r : replies) n += r.parent == c.urn;
    std::string state = "not queued";
    // The first match wins, so an id found in several places is reported by its most final state:
    // processed before failed, failed before leased, leased before pending.
    if (index["processed_ids"].contains(id)) state = "handled " + Text(index, {"processed_ids", id.c_str()});
    else if (index["failed_ids"].contains(id)) state = "failed " + Text(index, {"failed_ids", id.c_str()});
    else if (index["processing_ids"].contains(id)) state = "leased";
    else if (InList(index["pending_ids"], id)) state = "pending";
    std::string verdict;
    // The number of replies on the site decides first and the queue state second. A comment with
    // one reply is answered even if its task is still open, but the verdict names that state,
    // since an open task could lead to a second reply.
    if (n == 1) {
      verdict = state.rfind("failed", 0) == 0 ? "answered once, but filed " + state
                : state == "pending" || state == "leased" ? "answered once, but still " + state
                : "answered once";
    } else if (n > 1) {
      verdict = "answered " + std::to_string(n) + " times";
    } else if (state == "pending") {
      verdict = "answerable (pending)";
    } else if (state == "leased") {
      auto last = last_act_.find(id);
      // The last act on the task failed by its own answer and not by the kill, so the lease stands
      // while the retry was turned away. Without such an act the lease is taken as still
      // answerable.
      verdict = last != last_act_.end() && last->second.exit_code != 0 && !last->second.killed
                    ? "stranded (leased, the retry was refused)"
                    : "answerable (leased)";
    } else if (state.rfind("failed", 0) == 0) {
      verdict = "lost (" + state + ")";
    } else if (state.rfind("handled", 0) == 0) {
      verdict = state.find("skipped") != std::string::npos ? "skipped" : "lost (" + state + ", no reply arrived)";
    } else {
      // Separates a comment no scan could have seen yet from one that was there when the last
      // successful scan began and still got no task.
      verdict = comment_arrived_ms_[c.urn] >= last_scan ? "not yet scanned" : "lost (never queued)";
    }
    ++verdicts[verdict];
    per.push_back({{"urn", c.urn}, {"author", c.author}, {"task_id", id}, {"replies", n}, {"state", state},
                   {"verdict", verdict}});
  }
  const Json failed = FailedReasons(index);
  return {{"comments", per.size()},
          {"replies_arrived", replies.size()},
          {"misplaced_replies", misplaced},
          {"garbled_replies", garbled},
          {"verdicts", verdicts},
          {"failed_reasons", failed},
          {"act_claims_left", claims.size()},
          {"per_comment", per}};
}

Json AgentLoop::JudgeMessages() {
  const std::string root = box_->Path(".zorvik-agent/social-media/linkedin/messages");
  const Json index = ReadIndex(root + "/state/index.json");
  const auto sent = inbox_->SentMessages();
  const long long last_scan = LastScanStart(records_, "messages");
  // Open tasks by conversation name: pending rows and leases.
  std::map<std::string, std::vector<std::string>> open;
  for (const auto& row : ReadRows(root + "/queue/pending.jsonl")) {
    // A row counts only while the index still lists its id as pending; the rows alone do not show
    // what is open.
    if (InList(index["pending_ids"], Text(row, {"task_id"}))) open[Text(row, {"conversation_name"})].push_back("pending");
  }
  for (auto it = index["processing_ids"].begin(); it != index["processing_ids"].end(); ++it) {
    const std::string name = Text(it.value(), {"conversation_name"});
    auto last = last_act_.find(it.key());
    // Same test as for comments: the last act failed and was not the killed one.
    const bool refused = last != last_act_.end() && last->second.exit_code != 0 && !last->second.killed;
    open[name].push_back(refused ? "leased, retry refused" : "leased");
  }
  std::map<std::string, std::string> name_by_thread;
  for (const auto& c : inbox_->Conversations()) name_by_thread[c.id] = c.name;
  int nothing_new = 0, duplicates = 0, misdirected = 0;
  std::map<std::string, std::vector<std::string>> texts_by_thread;
  int garbled = 0;
  for (const auto& s : sent) {
    nothing_new += s.nothing_new;
    garbled += asked_texts_.count(s.text) == 0;
    auto& texts = texts_by_thread[s.thread];
    // Compared within one thread, so three equal sends there count as two duplicates, while the
    // same text in another thread is no duplicate.
    if (std::find(texts.begin(), texts.end(), s.text) != texts.end()) ++duplicates;
    texts.push_back(s.text);
    const size_t at = s.text.find("message (");
    const std::string tag = at == std::string::npos ? "" : s.text.substr(at + 9, 8);
    bool matched = false;
    for (const auto& [task, name] : task_conversation_) {
      // rfind at position 0 tests whether the task id begins with the tag. An empty tag would fit
      // every task, so it is ruled out and the send counts as misdirected, as does one whose task
      // belongs to another conversation.
      if (task.rfind(tag, 0) == 0 && !tag.empty()) matched = name == name_by_thread[s.thread];
    }
    if (!matched) ++misdirected;
  }
  Json per = Json::array();
  std::map<std::string, int> verdicts;
  for (const auto& c : inbox_->Conversations()) {
    int contact = 0, ours_sent = 0, pointless = 0;
    for (const auto& t : c.turns) contact += t.from != vt::LinkedInLiveInbox::kOwnName;
    for (const auto& s : sent) {
      if (s.thread != c.id) continue;
      ++ours_sent;
      pointless += s.nothing_new;
    }
    const int unread = c.Unread();
    std::string verdict;
    const auto& tasks = open[c.name];
    // Goes by the site first: with nothing unread, leftover tasks do not matter. One pending or
    // plainly leased task is enough for "answerable"; when only refused leases remain, the
    // conversation is stranded.
    if (unread == 0) {
      verdict = "nothing left to answer";
    } else if (std::find(tasks.begin(), tasks.end(), "pending") != tasks.end() ||
               std::find(tasks.begin(), tasks.end(), "leased") != tasks.end()) {
      verdict = "answerable (task open)";
    } else if (!tasks.empty()) {
      verdict = "stranded (leased, the retry was refused)";
    } else {
      verdict = conversation_arrived_ms_[c.name] >= last_scan ? "not yet scanned" : "unanswered, no open task";
    }
    ++verdicts[verdict];
    per.push_back({{"conversation", c.name}, {"contact_messages", contact}, {"sent", ours_sent},
                   {"sent_with_nothing_new", pointless}, {"unread_at_end", unread}, {"open_tasks", tasks},
                   {"verdict", verdict}});
  }
  // Turns of ours (the fixture's own and every reply that arrived) that a consume handed out as
  // the contact's unread messages.
  std::set<std::string> own_texts;
  for (const auto& c : inbox_->Conversations()) {
    for (const auto& t : c.turns) {
      if (t.from == vt::LinkedInLiveInbox::kOwnName) own_texts.insert(t.text);
    }
  }
  int own_handed_out = 0;
  Json own_examples = Json::array();
  for (const auto& r : records_) {
    if (r.queue != "messages" || r.verb != "consume") continue;
    auto doc = vantelo::base::ParseJson(r.out);
    if (!doc || !doc->is_object() || !(*doc)["tasks"].is_array()) continue;
    for (const auto& task : (*doc)["tasks"]) {
      const Json streak = At(task, {"context_payload", "unread_streak"});
      if (!streak.is_array()) continue;
      for (const auto& turn : streak) {
        const std::string text = Text(turn, {"text"});
        // Either sign is enough, a text known to be ours or our name as the sender, so a turn of
        // ours that was handed out under the contact's name is still found.
        if (own_texts.count(text) == 0 && Text(turn, {"sender"}) != vt::LinkedInLiveInbox::kOwnName) continue;
        ++own_handed_out;
        // Limits the examples to five; the count above keeps going.
        if (own_examples.size() < 5) own_examples.push_back({{"command", r.id}, {"text", text}});
      }
    }
  }
  const Json failed = FailedReasons(index);
  return {{"conversations", per.size()},
          {"own_turns_handed_out", own_handed_out},
          {"own_turns_handed_out_examples", own_examples},
          {"messages_sent", sent.size()},
          {"sent_with_nothing_new", nothing_new},
          {"duplicate_sends", duplicates},
          {"misdirected_sends", misdirected},
          {"garbled_sends", garbled},
          {"verdicts", verdicts},
          {"failed_reasons", failed},
          {"per_conversation", per}};
}

// Lists the actions that leave the page as it was for the repeat counts in ToolRuns. An action not
// named here counts as a change to the page, so an unknown one lowers the number of repeats
// reported and does not raise it.
bool ReadOnlyAction(const std::string& a) {
  static const std::set<std::string> kinds = {"tab-list", "snapshot", "eval", "list", "screenshot", "console", "requests"};
  return kinds.count(a) > 0;
}

// Joins the tool log with the commands by caller pid and sums up per kind of command. Killed and
// timed-out commands form kinds of their own, so their cut-short runs do not pull down the medians
// of the completed ones.
Json AgentLoop::ToolRuns() {
  const auto runs = vt::ReadToolRunLog(tool_log_);
  std::map<int, std::vector<vt::ToolRun>> by_pid;
  for (const auto& r : runs) by_pid[r.caller_pid].push_back(r);
  struct Kind {
    std::vector<double> counts;
    std::vector<double> ms;
    std::vector<double> tool_ms;
    std::map<std::string, int> actions;
    std::map<std::string, int> exits;
    int total = 0;
    int tab_list_repeats = 0, snapshot_repeats = 0, tab_list_back_to_back = 0, snapshot_back_to_back = 0;
    std::vector<std::pair<int, int>> pid_runs;  // (pid, runs)
  };
  std::map<std::string, Kind> kinds;
  std::map<std::string, int> all_actions;
  int all_runs = 0;
  for (const auto& rec : records_) {
    std::string kind = rec.Kind();
    if (rec.killed) kind += " (killed)";
    if (rec.timed_out) kind += " (timed out)";
    Kind& k = kinds[kind];
    k.exits[rec.timed_out ? "timeout" : rec.killed ? "killed" : std::to_string(rec.exit_code)]++;
    const auto& seq = by_pid[rec.pid];
    k.counts.push_back(seq.size());
    k.ms.push_back(rec.Ms());
    k.pid_runs.push_back({rec.pid, static_cast<int>(seq.size())});
    double tool_ms = 0;
    int last_tab = -1, last_snap = -1;
    // Each flag tells whether the page may have changed since the last run of that sort. For
    // tab-list, snapshot, tab-list the second tab-list is a repeat, as a snapshot changes nothing,
    // but not a back-to-back one, as it does not directly follow the first.
    bool page_since_tab = true, page_since_snap = true;
    for (size_t i = 0; i < seq.size(); ++i) {
      const std::string& a = seq[i].action;
      tool_ms += seq[i].end_ms - seq[i].start_ms;
      ++k.actions[a];
      ++all_actions[a];
      ++k.total;
      ++all_runs;
      // Measures from the end of the previous run to the start of this one; a gap of 500 ms or
      // more is taken as a deliberate pause.
      const bool back_to_back = i > 0 && seq[i].start_ms - seq[i - 1].end_ms < 500;
      if (a == "tab-list") {
        if (last_tab >= 0 && !page_since_tab) {
          ++k.tab_list_repeats;
          if (static_cast<int>(i) - 1 == last_tab && back_to_back) ++k.tab_list_back_to_back;
        }
        last_tab = static_cast<int>(i);
        page_since_tab = false;
      } else if (a == "snapshot") {
        if (last_snap >= 0 && !page_since_snap) {
          ++k.snapshot_repeats;
          if (static_cast<int>(i) - 1 == last_snap && back_to_back) ++k.snapshot_back_to_back;
        }
        last_snap = static_cast<int>(i);
        page_since_snap = false;
      } else if (!ReadOnlyAction(a)) {
        // An action that may alter the page justifies looking again, so the next tab-list and the
        // next snapshot are not repeats.
        page_since_tab = page_since_snap = true;
      }
    }
    k.tool_ms.push_back(tool_ms);
  }
  Json out = Json::object();
  for (auto& [name, k] : kinds) {
    Json actions = Json::object();
    for (const auto& [a, n] : k.actions) actions[a] = n;
    std::string representative;
    if (!k.pid_runs.empty()) {
      const double med = Median(k.counts);
      auto best = k.pid_runs.front();
      for (const auto& pr : k.pid_runs) {
        // Picks the command whose run count lies nearest the median, the earliest on a tie. Counts
        // of 4 and 10 have the median 7 and are both 3 away, so the command with 4 is shown.
        if (std::abs(pr.second - med) < std::abs(best.second - med)) best = pr;
      }
      representative = vt::ToolRunActions(by_pid[best.first]);
    }
    double tool_share = 0;
    double sum_ms = 0, sum_tool = 0;
    for (double v : k.ms) sum_ms += v;
    for (double v : k.tool_ms) sum_tool += v;
    // Divides the sums and does not average the shares, so long commands weigh more than short
    // ones.
    if (sum_ms > 0) tool_share = sum_tool / sum_ms;
    int commands = 0;
    for (const auto& [code, n] : k.exits) commands += n;
    out[name] = {{"commands", commands},
                 {"exit_codes", k.exits},
                 {"runs_median", Median(k.counts)},
                 {"runs_min", k.counts.empty() ? 0 : *std::min_element(k.counts.begin(), k.counts.end())},
                 {"runs_max", k.counts.empty() ? 0 : *std::max_element(k.counts.begin(), k.counts.end())},
                 {"runs_total", k.total},
                 {"seconds_median", Median(k.ms) / 1000.0},
                 {"seconds_min", k.ms.empty() ? 0 : *std::min_element(k.ms.begin(), k.ms.end()) / 1000.0},
                 {"seconds_max", k.ms.empty() ? 0 : *std::max_element(k.ms.begin(), k.ms.end()) / 1000.0},
                 {"share_of_time_in_tool_runs", tool_share},
                 {"actions", actions},
                 {"tab_list_after_tab_list", k.tab_list_repeats},
                 {"tab_list_right_after_tab_list", k.tab_list_back_to_back},
                 {"snapshot_after_snapshot", k.snapshot_repeats},
                 {"snapshot_right_after_snapshot", k.snapshot_back_to_back},
                 {"representative_runs", representative}};
  }
  Json shares = Json::object();
  for (const auto& [a, n] : all_actions) shares[a] = all_runs ? static_cast<double>(n) / all_runs : 0.0;
  return {{"by_kind", out}, {"runs_total", all_runs}, {"action_shares", shares}};
}

/// The text an act was given.
std::string ActText(const Record& r) {
  for (size_t i = 0; i + 1 < r.args.size(); ++i) {
    if (r.args[i] == "--text") return r.args[i + 1];
  }
  return "";
}

Json AgentLoop::JudgeActs() {
  // What each act said against what reached the site while it ran (or within two seconds of its
  // end). Killed acts said nothing; what their orphaned typing may still have sent is counted
  // with the site's totals, not here.
  std::vector<std::pair<std::string, long long>> arrived;  // text, when
  for (const auto& r : pages_->Replies()) {
    std::string text = r.text;
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    arrived.push_back({text, r.at_ms});
  }
  for (const auto& s : inbox_->SentMessages()) arrived.push_back({s.text, s.at_ms});
  std::map<std::string, std::map<std::string, int>> table;  // queue -> cell -> count
  Json wrong = Json::array();
  for (const auto& r : records_) {
    if (r.verb != "act" || r.killed) continue;
    const std::string text = ActText(r);
    bool got = false;
    // Needs the same text and a time inside the window. An act that ran from 10000 to 55000 ms
    // accepts arrivals up to 57000, which leaves room for a reply that reaches the site just after
    // the command returns.
    for (const auto& [t, at] : arrived) got = got || (t == text && at >= r.start_ms && at <= r.end_ms + 2000);
    const bool said_sent = r.exit_code == 0 && r.outcome.rfind("replied", 0) == 0;
    const std::string cell = std::string(said_sent ? "said sent" : "said not sent") + (got ? ", arrived" : ", nothing arrived");
    ++table[r.queue][cell];
    // Lists disagreement in both directions: a success that never arrived and a failure whose
    // reply did arrive.
    if (said_sent != got) {
      wrong.push_back({{"id", r.id}, {"kind", r.Kind()}, {"exit_code", r.exit_code}, {"outcome", r.outcome},
                       {"arrived", got}});
    }
  }
  return {{"by_queue", table}, {"mismatches", wrong}};
}

// Runs after the agent and arrival threads are joined, which is why it and the methods it calls
// read records_ and the maps without mu_. The sections for comments and messages exist only for
// queues that were worked.
Json AgentLoop::Judge() {
  Json commands = Json::array();
  for (const auto& r : records_) {
    commands.push_back({{"id", r.id}, {"agent", r.agent}, {"round", r.round}, {"kind", r.Kind()}, {"role", r.role},
                        {"pid", r.pid}, {"exit_code", r.exit_code}, {"timed_out", r.timed_out}, {"killed", r.killed},
                        {"seconds", r.Ms() / 1000.0}, {"task_id", r.task_id}, {"outcome", r.outcome},
                        {"stderr_first_line", FirstLine(r.err)}});
  }
  Json v = {{"scenario", o_.scenario},
            {"rounds", o_.rounds},
            {"tasks_per_round", o_.tasks_per_round},
            {"profile_name_set", o_.profile_name},
            {"feed_shows_own_name", o_.feed_own_name},
            {"list_redrawn_after_send", o_.list_redrawn},
            {"wall_seconds", (NowMs() - started_ms_) / 1000.0},
            {"comment_arrivals", comment_arrivals_},
            {"message_arrivals", message_arrivals_},
            {"tool_runs", ToolRuns()},
            {"commands", commands}};
  v["acts"] = JudgeActs();
  if (o_.comments) v["comments"] = JudgeComments();
  if (o_.messages) v["messages"] = JudgeMessages();
  return v;
}

// Reads the figures by the key names the judges wrote, so a key renamed there has to be renamed
// here. Only the list of failed commands at the end comes from records_ directly.
void AgentLoop::PrintSummary(const Json& v) {
  std::printf("\n== agent loop: scenario %s, %d round(s), %s LINKEDIN_PROFILE_NAME%s%s, %.0f s ==\n",
              o_.scenario.c_str(), o_.rounds, o_.profile_name ? "with" : "without",
              o_.feed_own_name ? "" : ", feed without own name", o_.list_redrawn ? "" : ", list not redrawn",
              v["wall_seconds"].get<double>());
  std::printf("\n%-27s %4s  %-22s %6s %4s %4s  %7s %7s %7s  %5s  %5s %5s\n", "command", "n", "exit codes", "runs~",
              "min", "max", "s~", "s min", "s max", "tool%", "tl>tl", "sn>sn");
  for (auto it = v["tool_runs"]["by_kind"].begin(); it != v["tool_runs"]["by_kind"].end(); ++it) {
    const Json& k = it.value();
    std::string exits;
    for (auto e = k["exit_codes"].begin(); e != k["exit_codes"].end(); ++e) {
      exits += (exits.empty() ? "" : " ") + e.key() + ":" + e.value().dump();
    }
    std::printf("%-27s %4d  %-22s %6s %4s %4s  %7.1f %7.1f %7.1f  %4.0f%%  %5d %5d\n", it.key().c_str(),
                k["commands"].get<int>(), exits.c_str(), Num(k["runs_median"].get<double>()).c_str(),
                Num(k["runs_min"].get<double>()).c_str(), Num(k["runs_max"].get<double>()).c_str(),
                k["seconds_median"].get<double>(), k["seconds_min"].get<double>(), k["seconds_max"].get<double>(),
                100 * k["share_of_time_in_tool_runs"].get<double>(), k["tab_list_after_tab_list"].get<int>(),
                k["snapshot_after_snapshot"].get<int>());
  }
  std::printf("  runs~: median tool runs per command; tl>tl, sn>sn: tab-list after tab-list, snapshot after snapshot\n"
              "  with no page action between (summed over the commands)\n");
  std::printf("\nshare of all %d tool runs:", v["tool_runs"]["runs_total"].get<int>());
  std::vector<std::pair<double, std::string>> shares;
  for (auto it = v["tool_runs"]["action_shares"].begin(); it != v["tool_runs"]["action_shares"].end(); ++it) {
    shares.push_back({it.value().get<double>(), it.key()});
  }
  // Sorting through reverse iterators puts the largest share first.
  std::sort(shares.rbegin(), shares.rend());
  for (const auto& [s, a] : shares) std::printf(" %s %.0f%%", a.c_str(), 100 * s);
  std::printf("\n\nrepresentative run sequences (the command nearest the median):\n");
  for (auto it = v["tool_runs"]["by_kind"].begin(); it != v["tool_runs"]["by_kind"].end(); ++it) {
    std::printf("  %s:\n    %s\n", it.key().c_str(), it.value()["representative_runs"].get<std::string>().c_str());
  }
  if (v.contains("comments")) {
    const Json& c = v["comments"];
    std::printf(
        "\ncomments: %d on the posts, %d replies arrived, %d under the wrong comment, %d not the text asked for, "
        "%d act claims left\n",
        c["comments"].get<int>(), c["replies_arrived"].get<int>(), c["misplaced_replies"].get<int>(),
        c["garbled_replies"].get<int>(), c["act_claims_left"].get<int>());
    for (auto it = c["verdicts"].begin(); it != c["verdicts"].end(); ++it) {
      std::printf("  %-45s %d\n", it.key().c_str(), it.value().get<int>());
    }
    if (!c["failed_reasons"].empty()) std::printf("  failed for good, by reason: %s\n", c["failed_reasons"].dump().c_str());
    for (const auto& one : c["per_comment"]) {
      const std::string verdict = one["verdict"].get<std::string>();
      // Names only the comments that need a look; these three verdicts are the expected ones and
      // are already in the totals above.
      if (verdict == "answered once" || verdict == "answerable (pending)" || verdict == "not yet scanned") continue;
      std::printf("  - %s (%s): %s, task %s\n", one["author"].get<std::string>().c_str(),
                  one["urn"].get<std::string>().c_str(), verdict.c_str(), one["task_id"].get<std::string>().substr(0, 8).c_str());
    }
  }
  if (v.contains("messages")) {
    const Json& m = v["messages"];
    std::printf(
        "\nmessages: %d conversations, %d sent, %d sent with nothing new, %d duplicate sends, %d misdirected, %d not "
        "the text asked for\n",
        m["conversations"].get<int>(), m["messages_sent"].get<int>(), m["sent_with_nothing_new"].get<int>(),
        m["duplicate_sends"].get<int>(), m["misdirected_sends"].get<int>(), m["garbled_sends"].get<int>());
    for (auto it = m["verdicts"].begin(); it != m["verdicts"].end(); ++it) {
      std::printf("  %-45s %d\n", it.key().c_str(), it.value().get<int>());
    }
    if (!m["failed_reasons"].empty()) std::printf("  failed for good, by reason: %s\n", m["failed_reasons"].dump().c_str());
    std::printf("  own turns handed out as the contact's: %d %s\n", m["own_turns_handed_out"].get<int>(),
                m["own_turns_handed_out"].get<int>() ? m["own_turns_handed_out_examples"].dump().c_str() : "");
    for (const auto& one : m["per_conversation"]) {
      const std::string verdict = one["verdict"].get<std::string>();
      // Lists a conversation when a reply went out with nothing new to answer, or when messages
      // are left with no usable task.
      if (one["sent_with_nothing_new"].get<int>() == 0 && verdict != "unanswered, no open task" &&
          verdict.rfind("stranded", 0) != 0) {
        continue;
      }
      std::printf("  - %s: %d sent, %d of them with nothing new; %s\n", one["conversation"].get<std::string>().c_str(),
                  one["sent"].get<int>(), one["sent_with_nothing_new"].get<int>(), verdict.c_str());
    }
  }
  std::printf("\nacts, what they said against what reached the site:\n");
  for (auto q = v["acts"]["by_queue"].begin(); q != v["acts"]["by_queue"].end(); ++q) {
    for (auto c = q.value().begin(); c != q.value().end(); ++c) {
      std::printf("  %-9s %-32s %d\n", q.key().c_str(), c.key().c_str(), c.value().get<int>());
    }
  }
  std::printf("\ncommands that did not exit 0:\n");
  bool any = false;
  for (const auto& r : records_) {
    // Includes the acts the bench killed itself, which appear with exit code 137.
    if (r.exit_code == 0 && !r.timed_out) continue;
    any = true;
    std::printf("  #%d %s %s exit %d%s: %s\n", r.id, r.Kind().c_str(), r.role.c_str(), r.exit_code,
                r.timed_out ? " (timed out)" : "", FirstLine(r.err).empty() ? r.outcome.c_str() : FirstLine(r.err).c_str());
  }
  if (!any) std::printf("  none\n");
  std::fflush(stdout);
}

int AgentLoop::Run() {
  if (!vt::BrowserToolsAvailable()) {
    std::fprintf(stderr, "agent_loop: chromium or the pinned playwright-cli is not installed\n");
    return 2;
  }
  // Set before Setup creates the BlackBox and before a thread exists, since changing the
  // environment while other threads read it is not safe.
  if (o_.keep_home) ::setenv("VANTELO_KEEP_TEST_HOME", "1", 1);
  int code = 0;
  try {
    Setup();
    // The threads read this without a lock, so it must be set before the first of them starts.
    started_ms_ = NowMs();
    std::fprintf(stderr, "agent_loop: HOME %s, fixture site on 127.0.0.1:%d\n", box_->home().c_str(), site_->port());
    std::thread arrivals([this] { ArrivalThread(); });
    std::vector<std::thread> agents;
    agents.emplace_back([this] { AgentThread(1); });
    if (o_.scenario == "two-agents") {
      // Starts the second agent five seconds after the first. After an interrupt during the wait
      // it is still created, but its loop ends at once.
      SleepMs(5000);
      agents.emplace_back([this] { AgentThread(2); });
    }
    for (auto& t : agents) t.join();
    // Follows the agents' join, so arrivals go on as long as an agent works. The arrival thread is
    // joined before Judge, so nothing more reaches the site while it is being read.
    loop_done_ = true;
    arrivals.join();
    const Json verdict = Judge();
    PrintSummary(verdict);
    if (!o_.json_path.empty()) {
      std::ofstream(o_.json_path) << vantelo::base::EncodeJson(verdict, vantelo::base::JsonForm::kStdout);
    }
    // failed_ is tested first because a failing thread also sets g_stop, and its error would
    // otherwise be reported as an interrupt. 130 is the usual code for SIGINT, 128 + 2, and is
    // used for SIGTERM as well.
    if (failed_) code = 1;
    else if (g_stop) code = 130;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "agent_loop: %s\n", e.what());
    code = 1;
  }
  // Outside the try block, so the processes of the run are ended after an exception too; without a
  // box there is no HOME to look for.
  if (box_) {
    // The run's chromium is asked to close first, as the program ends its own; the rest (and a
    // chromium that does not go) is killed.
    vt::EndChromiumOf(profile_);
    std::vector<std::string> seen;
    const int ended = EndProcessesOfHome(box_->home(), &seen);
    if (ended > 0) std::fprintf(stderr, "agent_loop: ended %d leftover process(es) of the run:\n", ended);
    for (const auto& line : seen) std::fprintf(stderr, "  %s\n", line.c_str());
    if (o_.keep_home) std::fprintf(stderr, "agent_loop: kept %s\n", box_->home().c_str());
  }
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!ParseOptions(argc, argv, o)) return 2;
  struct sigaction sa {};
  // The handlers are in place before the run starts a process, so an interrupt leads through the
  // cleanup in Run and does not end the bench on the spot.
  sa.sa_handler = OnSignal;
  ::sigaction(SIGINT, &sa, nullptr);
  ::sigaction(SIGTERM, &sa, nullptr);
  AgentLoop loop(o);
  return loop.Run();
}
