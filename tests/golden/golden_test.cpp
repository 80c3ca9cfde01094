// Golden runs of the built program: what it prints, the exit codes it gives and the queue files
// it writes, compared byte for byte with files recorded from a known build.
//
// - GoldenHelp walks the command tree from the root's help (every listed group and command) and
//   compares each `--help`, and an unknown flag given to each, with its record.
// - GoldenRuns is a table of runs that need no peer: parser refusals, config, settings errors,
//   Markdown, the queue commands on empty and seeded queues.
// - GoldenQueue runs scan → consume → act for comments and for messages against the scripted
//   playwright-cli of tests/fakes/playwright, with the pages replayed from the snapshot files
//   recorded from the real tool, and compares each step's output and the whole queue folder
//   after it.
//
// Only what must vary between runs is normalised, each by one narrow rule (Normaliser below): the
// temporary HOME, the program's process ids in lease owners, its UTC timestamps
// (YYYY-MM-DDTHH:MM:SSZ) and the dated partition files' names.
//
// Recording. With VANTELO_RECORD_GOLDEN=<folder> the tests write what they see there instead of
// comparing, and VANTELO_GOLDEN_BINARY=<program> runs another build than this tree's. The files in
// tests/golden/data were recorded from a build of the known release (commit 45bd3d8), copied
// aside and run as
//   VANTELO_GOLDEN_BINARY=/work/golden-baseline/vantelo VANTELO_RECORD_GOLDEN=$PWD/tests/golden/data \
//     build/vantelo_tests --gtest_filter='Golden*'
// A change of what the program prints or stores shows as a difference here; record again only
// when that change is meant.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/fileio.h"
#include "fakes/fake_adspower.h"
#include "support/blackbox.h"

namespace vantelo::testing {
namespace {

namespace fs = std::filesystem;
namespace chr = std::chrono;

const char kCommentRoot[] = ".zorvik-agent/social-media/linkedin/comments";
const char kMessageRoot[] = ".zorvik-agent/social-media/linkedin/messages";

std::string DataDir() { return std::string(VANTELO_SOURCE_DIR) + "/tests/golden/data"; }

std::optional<std::string> RecordDir() {
  const char* dir = std::getenv("VANTELO_RECORD_GOLDEN");
  if (dir == nullptr || *dir == '\0') return std::nullopt;
  return std::string(dir);
}

std::string Program() {
  const char* p = std::getenv("VANTELO_GOLDEN_BINARY");
  return p != nullptr && *p != '\0' ? std::string(p) : std::string(BlackBox::Binary());
}

std::string ReadAll(const std::string& path) {
  auto r = base::ReadFile(path);
  return r.ok() ? *r : std::string("<missing: ") + path + ">\n";
}

/// Compares `actual` with the recorded file `rel` (below the data folder), or records it.
void ExpectGolden(const std::string& rel, const std::string& actual) {
  if (auto dir = RecordDir()) {
    const fs::path p = fs::path(*dir) / rel;
    fs::create_directories(p.parent_path());
    if (auto e = base::WriteFileInPlace(p.string(), actual, 0644)) FAIL() << e->message();
    return;
  }
  const std::string expected = ReadAll(DataDir() + "/" + rel);
  if (expected == actual) return;
  // The first line that differs, and the whole of what was seen beside the record for a diff.
  std::istringstream want(expected), got(actual);
  std::string a, b;
  int line = 0;
  while (true) {
    ++line;
    const bool more_a = static_cast<bool>(std::getline(want, a)), more_b = static_cast<bool>(std::getline(got, b));
    if (a != b || more_a != more_b) break;
    if (!more_a) break;
  }
  const std::string seen = fs::temp_directory_path().string() + "/golden-seen/" + rel;
  fs::create_directories(fs::path(seen).parent_path());
  (void)base::WriteFileInPlace(seen, actual, 0644);  // only a help for reading the failure below
  ADD_FAILURE() << "golden file " << rel << " differs at line " << line << "\n  recorded: " << a << "\n  seen:     " << b
                << "\n(what was seen is in " << seen << ")";
}

using Clock = chr::system_clock;

/// `s` with every match of `re` replaced by what `with` makes of it.
std::string RegexReplace(const std::string& s, const std::regex& re,
                         const std::function<std::string(const std::smatch&)>& with) {
  std::string out;
  auto begin = s.cbegin();
  std::smatch m;
  while (std::regex_search(begin, s.cend(), m, re)) {
    out.append(begin, m[0].first);
    out += with(m);
    begin = m[0].second;
  }
  out.append(begin, s.cend());
  return out;
}

/// The narrow rules that turn what varies between runs into stable placeholders.
class Normaliser {
 public:
  explicit Normaliser(const BlackBox& box) : home_(box.home()) {
    std::error_code ec;
    const auto real = fs::canonical(home_, ec);
    if (!ec && real.string() != home_) real_home_ = real.string();
    today_ = chr::floor<chr::days>(Clock::now());
  }

  /// A run of the program: its process id and when it ran (to place its timestamps).
  /// The program writes its timestamps in whole seconds, rounded down: one it wrote lies in the
  /// seconds from its start to its end. Runs that share a second cannot be told apart by their
  /// timestamps, so with `by_run` false every such timestamp reads <TIME>.
  void AddRun(const std::string& name, int pid, Clock::time_point start, Clock::time_point end) {
    runs_.push_back({name, pid, chr::floor<chr::seconds>(start), chr::floor<chr::seconds>(end)});
  }
  /// Timestamps name the run that wrote them (<TIME:name>); the runs must then lie in seconds of
  /// their own (GoldenBox::own_seconds).
  bool by_run = false;

  /// Text printed or stored: the HOME, the lease owners' process ids, the runs' timestamps.
  std::string Text(std::string s) const {
    s = ReplaceAll(std::move(s), home_, "<HOME>");
    if (!real_home_.empty()) s = ReplaceAll(std::move(s), real_home_, "<HOME>");
    static const std::regex owner(R"J(\b(comments|messages)-cli:([0-9]+))J");
    s = RegexReplace(s, owner, [&](const std::smatch& m) {
      for (const auto& r : runs_) {
        if (std::to_string(r.pid) == m[2].str()) return m[1].str() + "-cli:<PID:" + r.name + ">";
      }
      return m.str();
    });
    static const std::regex stamp(R"J(\b([0-9]{4})-([0-9]{2})-([0-9]{2})T([0-9]{2}):([0-9]{2}):([0-9]{2})Z)J");
    return RegexReplace(s, stamp, [&](const std::smatch& m) {
      const auto t = TimeOf(m);
      for (const auto& r : runs_) {
        if (t >= r.start && t <= r.end) return by_run ? "<TIME:" + r.name + ">" : std::string("<TIME>");
      }
      return m.str();
    });
  }

  /// A file's path below HOME: a dated partition's name ("2026-03-31.jsonl") as its distance in
  /// days from the day the test began ("<TODAY-31>.jsonl").
  std::string Path(const std::string& rel) const {
    static const std::regex day(R"J((^|/)([0-9]{4})-([0-9]{2})-([0-9]{2})\.jsonl$)J");
    return RegexReplace(rel, day, [&](const std::smatch& m) {
      const chr::sys_days d{chr::year{std::stoi(m[2])} / chr::month{static_cast<unsigned>(std::stoi(m[3]))} /
                            chr::day{static_cast<unsigned>(std::stoi(m[4]))}};
      const int back = static_cast<int>((today_ - d).count());
      return m[1].str() + (back == 0 ? std::string("<TODAY>") : fmt::format("<TODAY{:+d}>", -back)) + ".jsonl";
    });
  }

  chr::sys_days today() const { return today_; }

 private:
  struct Run {
    std::string name;
    int pid;
    Clock::time_point start, end;
  };

  static Clock::time_point TimeOf(const std::smatch& m) {
    const chr::sys_days d{chr::year{std::stoi(m[1])} / chr::month{static_cast<unsigned>(std::stoi(m[2]))} /
                          chr::day{static_cast<unsigned>(std::stoi(m[3]))}};
    return d + chr::hours(std::stoi(m[4])) + chr::minutes(std::stoi(m[5])) + chr::seconds(std::stoi(m[6]));
  }
  static std::string ReplaceAll(std::string s, const std::string& from, const std::string& to) {
    if (from.empty()) return s;
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
    return s;
  }

  std::string home_, real_home_;
  chr::sys_days today_;
  std::vector<Run> runs_;
};

/// A run as recorded: exit code, then standard output and standard error with their lengths (so
/// a missing last newline shows).
std::string RunRecord(const std::vector<std::string>& args, const RunResult& r, const Normaliser& n) {
  std::string line = "vantelo";
  for (const auto& a : args) line += " " + a;
  const std::string out = n.Text(r.out), err = n.Text(r.err);
  return fmt::format("$ {}\nexit {}\n--- stdout {} bytes\n{}\n--- stderr {} bytes\n{}\n", n.Text(line), r.exit_code,
                     out.size(), out, err.size(), err);
}

/// Every file below `root` (a folder of HOME), in path order, with its permission bits and its
/// length; folders are listed too, so an empty one shows.
std::string TreeRecord(const BlackBox& box, const std::string& root, const Normaliser& n) {
  std::map<std::string, std::string> entries;
  const fs::path base = box.Path(root);
  std::error_code ec;
  if (!fs::exists(base, ec)) return "(no folder " + root + ")\n";
  for (fs::recursive_directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string raw = fs::relative(it->path(), base).string();
    // The fixture's own folders: the stand-in tool's answers, the marking browser, TMPDIR.
    if (root == "." && (raw == "fake-tool" || raw == "bin" || raw == "tmp")) {
      it.disable_recursion_pending();
      continue;
    }
    const std::string rel = n.Path(raw);
    struct stat st {};
    ::lstat(it->path().c_str(), &st);
    const unsigned mode = st.st_mode & 07777;
    if (it->is_directory()) {
      entries[rel + "/"] = fmt::format("=== {}/ folder {:04o}\n", rel, mode);
    } else {
      const std::string text = n.Text(ReadAll(it->path().string()));
      entries[rel] = fmt::format("=== {} {:04o} {} bytes\n{}\n", rel, mode, text.size(), text);
    }
  }
  std::string out;
  for (const auto& [k, v] : entries) out += v;
  return out;
}

/// The permission bits the program gives new folders and files follow the umask: the runs get 022.
class ScopedUmask {
 public:
  ScopedUmask() : old_(::umask(022)) {}
  ~ScopedUmask() { ::umask(old_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t old_;
};

/// The environment of every golden run: a stand-in playwright-cli first on PATH that answers from
/// the fixture's own folder (nothing there: no session is open), and a browser that only leaves a
/// mark, so that nothing real is ever started.
class GoldenBox {
 public:
  GoldenBox() : n(box) {
    box.PrependPath(FakesDir() + "/playwright");
    tool_dir_ = box.Path("fake-tool");
    fs::create_directories(tool_dir_);
    box.Setenv("FAKE_PLAYWRIGHT_DIR", tool_dir_);
    box.Setenv("NO_COLOR", "1");
  }

  /// Settings whose browser only leaves a mark (HOME/browser-started) and fails: a command that
  /// would start one gets no further.
  void MarkingBrowser() const {
    box.WriteFile("bin/marking-browser", "#!/bin/sh\ntouch \"$HOME/browser-started\"\nexit 1\n", 0755);
    box.WriteFile(BlackBox::kSettingsRel, "{\"browser\": {\"provider\": \"local-chrome\", \"local_chrome\": {\"app_path\": \"" +
                                              box.Path("bin/marking-browser") + "\", \"user_data_dir\": \"" +
                                              box.Path("profile") + "\", \"remote_debugging_port\": 1}}}");
  }
  /// The stand-in tool answers that no session is open.
  void NoSession() const {
    Reply("tab-list.out", "The browser 'social-browser' is not open, please run open first\n");
    Reply("tab-list.exit", "1");
  }

  /// Answers of the stand-in tool: `name` is "<action>[.<N>].<out|err|exit>".
  void Reply(const std::string& name, const std::string& text) const {
    if (auto e = base::WriteFileInPlace(tool_dir_ + "/" + name, text, 0644)) ADD_FAILURE() << e->message();
  }
  /// Starts the stand-in tool's answers and log afresh.
  void ClearReplies() {
    fs::remove_all(tool_dir_);
    fs::create_directories(tool_dir_);
  }
  /// What the stand-in tool was asked, one "action arg arg ..." line per run.
  std::string ToolRuns() const {
    std::istringstream in(ReadAll(tool_dir_ + "/log"));
    std::string line, cur, out;
    bool in_arg = false;
    while (std::getline(in, line)) {
      if (line.rfind("arg ", 0) == 0) {
        cur += (cur.empty() ? "" : " ") + line.substr(4);
        in_arg = true;
      } else if (line == "end") {
        out += cur + "\n";
        cur.clear();
        in_arg = false;
      } else if (in_arg) {
        cur += "\n" + line;  // an argument of several lines (a run-code script)
      }
    }
    // The typing's pauses between keys are drawn at random: only their number (one a key) stays.
    static const std::regex delays(R"J("delays":\[([0-9]+(,[0-9]+)*)?\])J");
    return n.Text(RegexReplace(out, delays, [](const std::smatch& m) {
      const std::string list = m[1].str();
      const auto keys = list.empty() ? 0 : std::count(list.begin(), list.end(), ',') + 1;
      return fmt::format("\"delays\":[<{} random pauses>]", keys);
    }));
  }

  RunResult Run(const std::string& name, const std::vector<std::string>& args) {
    BlackBox::Options o;
    o.timeout = chr::seconds(60);
    o.program = Program();
    if (own_seconds) {
      // No second is shared with the run before.
      while (chr::floor<chr::seconds>(Clock::now()) <= last_end_) std::this_thread::sleep_for(chr::milliseconds(20));
    }
    const auto start = Clock::now();
    RunResult r = box.Run(args, o);
    const auto end = Clock::now();
    last_end_ = chr::floor<chr::seconds>(end);
    n.AddRun(name, r.pid, start, end);
    EXPECT_FALSE(r.timed_out) << name;
    return r;
  }

  BlackBox box;
  Normaliser n;
  /// Each run starts in a second after the one the run before ended in (see Normaliser::by_run).
  bool own_seconds = false;

 private:
  std::string tool_dir_;
  chr::sys_seconds last_end_{};
};


// ---- the command tree ----

/// The commands a help text lists: the entries of its "... Commands:" sections.
std::vector<std::string> ListedCommands(const std::string& help) {
  std::vector<std::string> names;
  std::istringstream in(help);
  std::string line;
  bool in_list = false;
  while (std::getline(in, line)) {
    if (!line.empty() && line[0] != ' ') {
      in_list = line.size() > 9 && line.compare(line.size() - 9, 9, "Commands:") == 0;
      continue;
    }
    if (in_list && line.rfind("  ", 0) == 0 && line.size() > 2 && line[2] != ' ') {
      names.push_back(line.substr(2, line.find(' ', 2) - 2));
    }
  }
  return names;
}

std::string Slug(const std::vector<std::string>& path) {
  std::string s = "vantelo";
  for (const auto& p : path) s += "_" + p;
  return s;
}

TEST(GoldenHelp, EveryCommandsHelpAndItsRefusalOfAnUnknownFlag) {
  ScopedUmask umask;
  // The tree is walked from the root by a few workers, each in a HOME of its own; each command's
  // help lists its children, which join the walk.
  std::mutex mu;
  std::condition_variable changed;
  std::vector<std::vector<std::string>> found = {{}};
  size_t next = 0;
  int busy = 0;
  auto worker = [&] {
    GoldenBox g;
    g.MarkingBrowser();
    g.NoSession();
    for (;;) {
      std::vector<std::string> path;
      {
        std::unique_lock<std::mutex> lock(mu);
        changed.wait(lock, [&] { return next < found.size() || busy == 0; });
        if (next == found.size()) return;
        path = found[next++];
        ++busy;
      }
      auto args = path;
      args.push_back("--help");
      auto r = g.Run(Slug(path), args);
      ExpectGolden("help/" + Slug(path) + ".txt", RunRecord(args, r, g.n));
      // The parser's refusal, before anything runs (a command that hands its words on to the
      // tool gets the stand-in's "no session" instead).
      args.back() = "--no-such-flag";
      auto bad = g.Run(Slug(path) + "_bad_flag", args);
      ExpectGolden("help/" + Slug(path) + ".bad-flag.txt", RunRecord(args, bad, g.n));
      EXPECT_FALSE(g.box.Exists("browser-started")) << Slug(path);
      {
        std::lock_guard<std::mutex> lock(mu);
        for (const auto& child : ListedCommands(r.out)) {
          auto more = path;
          more.push_back(child);
          found.push_back(std::move(more));
        }
        --busy;
      }
      changed.notify_all();
    }
  };
  std::vector<std::thread> workers;
  for (int i = 0; i < 4; ++i) workers.emplace_back(worker);
  for (auto& w : workers) w.join();
  std::set<std::string> tree;
  for (const auto& path : found) {
    std::string shown = "vantelo";
    for (const auto& p : path) shown += " " + p;
    tree.insert(shown);
  }
  std::string listing;
  for (const auto& line : tree) listing += line + "\n";
  ExpectGolden("help/commands.txt", listing);
  EXPECT_GT(found.size(), 20u) << listing;
}

// ---- scan → consume → act ----

std::string SnapshotFile(const std::string& name) {
  return ReadAll(std::string(VANTELO_SOURCE_DIR) + "/tests/browser/platform/linkedin/snapshots/" + name);
}

/// One command of a sequence and the pages the stand-in tool shows it: its N-th snapshot run
/// answers `snapshots[N]`, every later one `rest` (the page the command ends on).
struct Step {
  std::string name;
  std::vector<std::string> args;  // after "browser linkedin <queue>"
  std::map<int, std::string> snapshots;
  std::string rest;
};

/// Runs the steps in one HOME, the browser session served by the AdsPower stand-in and the
/// scripted tool, and compares each step's run, the tool's runs and the queue folder after it.
void RunSequence(const std::string& queue, const std::vector<Step>& steps) {
  FakeAdsPower ads;
  ads.SetEndpoint("ws://127.0.0.1:9/devtools/browser/golden");
  GoldenBox g;
  g.own_seconds = true;
  g.n.by_run = true;
  g.box.WriteFile(BlackBox::kSettingsRel, R"J({"browser": {"provider": "adspower", "adspower": {"api_base": ")J" +
                                              ads.BaseURL() + R"J(", "user_id": "golden"}}})J");
  const std::string root = queue == "comments" ? kCommentRoot : kMessageRoot;
  int k = 0;
  for (const auto& step : steps) {
    SCOPED_TRACE(queue + " " + step.name);
    g.ClearReplies();
    // The session is open, on the feed; the login check's snapshot is the feed's.
    g.Reply("tab-list.out", "### Result\n- 0: (current) [Feed | LinkedIn](https://www.linkedin.com/feed/)\n");
    g.Reply("snapshot.1.out", SnapshotFile("feed.txt"));
    for (const auto& [n, file] : step.snapshots) g.Reply("snapshot." + std::to_string(n) + ".out", SnapshotFile(file));
    if (!step.rest.empty()) g.Reply("snapshot.out", SnapshotFile(step.rest));
    std::vector<std::string> args = {"browser", "linkedin", queue};
    args.insert(args.end(), step.args.begin(), step.args.end());
    auto r = g.Run(queue + "-" + step.name, args);
    ExpectGolden(fmt::format("queue/{}/{}-{}.txt", queue, ++k, step.name),
                 RunRecord(args, r, g.n) + "--- tool runs\n" + g.ToolRuns() + "--- files of the queue folder\n" +
                     TreeRecord(g.box, root, g.n));
  }
  EXPECT_FALSE(g.box.Exists("browser-started"));
}

const char kAna[] = "8ac4190a70cc606af004940cd1afefc959e3a1cf";
const char kBruno[] = "1d307e3ff9fa435ffccef2a15a8700b2da0d2d69";
const char kAda[] = "082fb883297f787b74ca269573574e5346f0ad17";
const char kAlan[] = "fbfac1c1b813a3bda193a6ab6d981fa3ab7de46a";

TEST(GoldenQueue, ScanConsumeActForCommentsAndMessages) {
  ScopedUmask umask;
  const std::vector<Step> comments = {
      {"scan", {"scan"}, {}, "notifications.txt"},
      {"consume", {"consume"}, {}, "post_newer_box_open.txt"},
      {"act-reply", {"act", "--task-id", kAna, "--action", "reply", "--text", "Thanks Ana! We will share the slides."},
       {{2, "post_newer_box_open.txt"}}, "post_newer_reply_sent.txt"},
      {"act-reply-again", {"act", "--task-id", kAna, "--action", "reply", "--text", "Thanks Ana!"}, {}, ""},
      {"act-skip-pending", {"act", "--task-id", kBruno, "--action", "skip_permanent"}, {}, ""},
      {"stats", {"stats"}, {}, ""},
      {"compact", {"compact"}, {}, ""},
  };
  const std::vector<Step> messages = {
      {"scan", {"scan"}, {{2, "messaging_inbox_focused.txt"}}, "messaging_inbox_unread.txt"},
      {"consume", {"consume"}, {{2, "messaging_inbox_focused.txt"}, {3, "messaging_inbox_unread.txt"}},
       "messaging_thread_ada.txt"},
      {"act-reply",
       {"act", "--task-id", kAda, "--action", "reply", "--text", "Thanks Ada, next week works. Slides are attached."},
       {{2, "messaging_inbox_focused.txt"}, {3, "messaging_thread_ada.txt"}, {4, "messaging_thread_ada_typed.txt"}},
       "messaging_thread_ada_sent.txt"},
      {"act-reply-again", {"act", "--task-id", kAda, "--action", "reply", "--text", "Thanks Ada!"}, {}, ""},
      {"act-skip-pending", {"act", "--task-id", kAlan, "--action", "skip_permanent"}, {}, ""},
      {"stats", {"stats"}, {}, ""},
      {"compact", {"compact"}, {}, ""},
  };
  // The two queues run side by side (each command waits out the page's own pauses).
  std::thread other([&] { RunSequence("messages", messages); });
  RunSequence("comments", comments);
  other.join();
}

// ---- runs that need no peer ----

std::string DayFile(const Normaliser& n, int days_ago) {
  const chr::year_month_day ymd{n.today() - chr::days{days_ago}};
  return fmt::format("{:04d}-{:02d}-{:02d}.jsonl", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                     static_cast<unsigned>(ymd.day()));
}

/// A comment queue with a task of each kind: handled, failed, pending and a stale lease, and
/// dated partitions from old to today.
void SeedComments(GoldenBox& g) {
  const std::string root = std::string(kCommentRoot) + "/";
  g.box.WriteFile(root + "state/index.json",
                  R"J({"processed_ids": {"t1": "replied"}, "failed_ids": {"t2": "reply_not_submitted"},)J"
                  R"J( "pending_ids": ["t4", " t4 ", ""], "processing_ids": {"t3": {"status": "processing",)J"
                  R"J( "lock_owner": "comments-cli:7", "lock_at": "2026-01-01T00:00:00Z", "profile_id": "fixture-member",)J"
                  R"J( "comment_urn": "urn:li:comment:(activity:1,3)", "detail_url": "https://www.linkedin.com/feed/update/urn:li:activity:1/?a=1&b=2",)J"
                  R"J( "comment_preview": "Grüße, 你好 ＡＢＣ"}}})J");
  g.box.WriteFile(root + "state/meta.json", R"J({"latest_seen_task_id": "t9"})J");
  g.box.WriteFile(root + "queue/pending.jsonl",
                  R"J({"task_id":"t4","profile_id":"fixture-member","comment_urn":"urn:li:comment:(activity:1,4)",)J"
                  R"J("detail_url":"https://www.linkedin.com/feed/update/urn:li:activity:1/","comment_preview":"Olá","status":"pending",)J"
                  R"J("created_at":"2026-01-02T03:04:05Z"})J"
                  "\n");
  for (int days : {31, 30, 0}) g.box.WriteFile(root + "state/handled/" + DayFile(g.n, days), "{\"task_id\":\"t1\"}\n");
  g.box.WriteFile(root + "state/handled/notes.jsonl", "{\"task_id\":\"t1\"}\n");
  g.box.WriteFile(root + "state/failed/" + DayFile(g.n, 31), "{\"task_id\":\"t2\"}\n");
  g.box.WriteFile(root + "state/failed/" + DayFile(g.n, 400), "{\"task_id\":\"t2\"}\n");
}

/// The message queue's counterpart.
void SeedMessages(GoldenBox& g) {
  const std::string root = std::string(kMessageRoot) + "/";
  g.box.WriteFile(root + "state/index.json",
                  R"J({"processed_ids": {"m1": "replied", "gone": "replied"}, "failed_ids": {},)J"
                  R"J( "pending_ids": ["m4", "gone"], "processing_ids": {"m3": {"status": "processing",)J"
                  R"J( "lock_owner": "messages-cli:7", "lock_at": "2026-01-01T00:00:00Z", "profile_id": "fixture-member",)J"
                  R"J( "conversation_name": "Ada Lovelace", "preview": "Olá, 你好", "unread_badge": 1,)J"
                  R"J( "unread_streak_count": 1, "unread_streak": ["Olá, 你好"]}}})J");
  g.box.WriteFile(root + "state/meta.json",
                  R"J({"latest_seen_task_id": "m9", "identity": {"profile_id": "fixture-member", "profile_name": "Sam Carter",)J"
                  R"J( "resolved_at": "2026-01-01T00:00:00Z"}})J");
  g.box.WriteFile(root + "queue/pending.jsonl",
                  R"J({"task_id":"m4","profile_id":"fixture-member","conversation_name":"Alan Turing","preview":"Thanks",)J"
                  R"J("timestamp":"Dec 14","unread_badge":1,"status":"pending","created_at":"2026-01-02T03:04:05Z"})J"
                  "\n");
  g.box.WriteFile(root + "state/handled/" + DayFile(g.n, 8), "{\"task_id\":\"gone\",\"status\":\"replied\"}\n");
  g.box.WriteFile(root + "state/handled/" + DayFile(g.n, 7), "{\"task_id\":\"m1\"}\n");
  g.box.WriteFile(root + "state/failed/" + DayFile(g.n, 1), "{\"task_id\":\"f1\",\"reason\":\"coverage_incomplete\"}\n");
}

/// Only a stale lease: a consume sweeps it without a browser.
void SeedStaleLease(GoldenBox& g, const std::string& queue) {
  const bool comments = queue == "comments";
  const std::string root = std::string(comments ? kCommentRoot : kMessageRoot) + "/";
  g.box.WriteFile(root + "state/index.json",
                  std::string(R"J({"processed_ids": {}, "failed_ids": {}, "pending_ids": [], "processing_ids": {"s1": {"status": "processing",)J") +
                      (comments ? R"J( "lock_owner": "comments-cli:7", "comment_urn": "urn:li:comment:(activity:1,5)",)J"
                                : R"J( "lock_owner": "messages-cli:7", "conversation_name": "Grace Hopper",)J") +
                      R"J( "lock_at": "2026-01-01T00:00:00Z", "profile_id": "fixture-member"}}})J");
}

struct RunCase {
  std::string name;
  std::function<void(GoldenBox&)> seed;
  std::vector<std::vector<std::string>> runs;
  std::string files;  // a folder below HOME whose files are recorded after each run; empty: none
};

const char kComments[] = "browser linkedin comments";
const char kMessages[] = "browser linkedin messages";

std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> words;
  std::istringstream in(line);
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

/// `prefix` (words) followed by `rest` as given.
std::vector<std::string> Cmd(const std::string& prefix, std::vector<std::string> rest) {
  auto words = Words(prefix);
  words.insert(words.end(), rest.begin(), rest.end());
  return words;
}

/// The runs on a seeded queue: its counts, the act's refusals (a pending task, a handled one, then
/// `more`), an unknown action and a missing text on the lease, the lease skipped (its id given
/// with blanks around it) and skipped again, then a compaction and the counts after it.
std::vector<std::vector<std::string>> SeededQueueRuns(const std::string& queue, const std::string& pending,
                                                      const std::string& handled,
                                                      const std::vector<std::vector<std::string>>& more,
                                                      const std::string& leased,
                                                      const std::vector<std::string>& compact_flags) {
  std::vector<std::vector<std::string>> runs = {
      Cmd(queue, {"stats"}),
      Cmd(queue, {"act", "--task-id", pending, "--action", "reply", "--text", "hi"}),
      Cmd(queue, {"act", "--task-id", handled, "--action", "reply", "--text", "again"})};
  for (const auto& m : more) runs.push_back(Cmd(queue, m));
  std::vector<std::string> compact = {"compact"};
  compact.insert(compact.end(), compact_flags.begin(), compact_flags.end());
  for (auto run : std::vector<std::vector<std::string>>{
           {"act", "--task-id", leased, "--action", "bogus"},
           {"act", "--task-id", leased, "--action", "reply"},
           {"act", "--task-id", " " + leased + " ", "--action", "skip_permanent"},
           {"act", "--task-id", leased, "--action", "skip_permanent"},
           compact,
           {"stats"}}) {
    runs.push_back(Cmd(queue, std::move(run)));
  }
  return runs;
}

void Nothing(GoldenBox&) {}
void Marking(GoldenBox& g) {
  g.MarkingBrowser();
  g.NoSession();
}

const std::string kMarkdown =
    "# 标题 Title\n\nSome *emphasis*, **strong**, ~~struck~~ and `code`.\n\n| a | b |\n|---|:-:|\n| 1 | 你好 |\n\n"
    "- [ ] open task\n- [x] done task\n\nhttps://example.com/auto and <b>raw html</b>\n\n```cpp\nint main() {}\n```\n";

TEST(GoldenRuns, CommandsThatNeedNoPeer) {
  ScopedUmask umask;
  const std::string settings = std::string(".zorvik-agent/social-media");
  const std::vector<RunCase> cases = {
      {"parser",
       Marking,
       {{"bogus"},
        {"browser", "fly"},
        {"help", "browser", "linkedin"},
        {"help", "nosuch"},
        Cmd(kComments, {"act", "--task-id", "x"}),
        Cmd(kComments, {"act", "--action", "reply"}),
        Cmd(kComments, {"scan", "--max-cards", "abc"}),
        Cmd(kComments, {"consume", "--limit", "1.5"}),
        Cmd(kComments, {"stats", "extra"}),
        Cmd(kMessages, {"act", "--task-id", "x"}),
        Cmd(kMessages, {"consume", "--limit", "-"}),
        Cmd(kMessages, {"compact", "--retention-days", "many"}),
        Cmd(kMessages, {"--fetch", "--reply"}),
        Cmd(kMessages, {"--reply", "--conversation-id", "Ada"}),
        {"schedule", "query", "--limit", "x"},
        {"date", "info", "--date"},
        {"md2html"},
        {"browser", "drag", "e1"},
        {"browser", "start", "now"},
        {"config", "show", "--bogus"},
        {"stats", "--bogus"}},
       ""},
      {"config-empty-home",
       Nothing,
       {{"config", "show"},
        {"config", "get"},
        {"config", "url"},
        {"date", "info", "--date", "2026-03-15", "--tz", "Asia/Shanghai"},
        {"date", "info", "--date", "2026-02-29", "--tz", "UTC"},
        {"date", "info", "--date", "2026-02-30"},
        {"date", "info", "--date", "2026-12-31", "--tz", "Nowhere/City"}},
       ".zorvik-agent"},
      {"config-writes",
       Nothing,
       {{"config", "--oauth-pat-token", "abc"},
        {"config", "--oauth-pat-token", "rzv_golden_token_0123456789"},
        {"config", "browser", "user-123"},
        {"config", "browser", "--adspower-user-id", "user-456"},
        {"config", "show"},
        {"config", "url"},
        {"config", "--file", "custom/settings.json", "--oauth-pat-token", "rzv_other"},
        {"config", "show", "--file", "custom/settings.json"}},
       "."},
      {"settings-malformed",
       [&](GoldenBox& g) { g.box.WriteFile(BlackBox::kSettingsRel, "{\"browser\": "); },
       {{"config", "show"},
        {"config", "url"},
        {"stats", "--date", "2026-01-01"},
        {"browser", "snapshot"},
        Cmd(kComments, {"scan"}),
        Cmd(kComments, {"stats"}),
        {"browser", "linkedin", "login"}},
       ""},
      {"settings-wrong-types",
       [&](GoldenBox& g) {
         g.NoSession();
         g.box.WriteFile(BlackBox::kSettingsRel,
                         R"J({"browser": {"provider": "nosuch", "playwright_cli": {"timeout_sec": "soon"}}})J");
       },
       {{"config", "show"}, {"browser", "snapshot"}, {"browser", "tab-list"}, Cmd(kMessages, {"scan"})},
       ""},
      {"markdown",
       [&](GoldenBox& g) { g.box.WriteFile("notes.md", kMarkdown); },
       {{"md2html", "--file", "notes.md"},
        {"md2html", "--file", "notes.md", "-o", "out/page.html"},
        {"md2html", "--file", "missing.md"}},
       "."},
      {"queues-empty",
       Marking,
       {Cmd(kComments, {"stats"}),
        Cmd(kComments, {"consume"}),
        Cmd(kComments, {"consume", "--limit", "0"}),
        Cmd(kComments, {"act", "--task-id", "nope", "--action", "reply", "--text", "hi"}),
        Cmd(kComments, {"act", "--task-id", "nope", "--action", "skip_permanent"}),
        Cmd(kComments, {"compact"}),
        Cmd(kMessages, {"stats"}),
        Cmd(kMessages, {"consume", "--limit", "3"}),
        Cmd(kMessages, {"act", "--task-id", "nope", "--action", "reply", "--text", "hi"}),
        Cmd(kMessages, {"act", "--task-id", "nope", "--action", "skip_permanent"}),
        Cmd(kMessages, {"compact"}),
        Cmd(kMessages, {"compact", "--retention-days", "0"})},
       ".zorvik-agent/social-media/linkedin"},
      {"comments-seeded",
       [&](GoldenBox& g) {
         Marking(g);
         SeedComments(g);
       },
       SeededQueueRuns(kComments, "t4", "t1", {{"act", "--task-id", "t2", "--action", "skip_permanent"}}, "t3", {}),
       kCommentRoot},
      {"messages-seeded",
       [&](GoldenBox& g) {
         Marking(g);
         SeedMessages(g);
       },
       SeededQueueRuns(kMessages, "m4", "m1", {}, "m3", {"--retention-days", "7"}),
       kMessageRoot},
      {"comments-stale-lease",
       [&](GoldenBox& g) {
         Marking(g);
         SeedStaleLease(g, "comments");
       },
       {Cmd(kComments, {"consume"}), Cmd(kComments, {"stats"})},
       kCommentRoot},
      {"messages-stale-lease",
       [&](GoldenBox& g) {
         Marking(g);
         SeedStaleLease(g, "messages");
       },
       {Cmd(kMessages, {"consume"}), Cmd(kMessages, {"stats"})},
       kMessageRoot},
      {"queues-damaged",
       [&](GoldenBox& g) {
         Marking(g);
         g.box.WriteFile(std::string(kCommentRoot) + "/state/index.json", "");
         g.box.WriteFile(std::string(kMessageRoot) + "/state/index.json", "{\"pending_ids\": 5}");
         g.box.WriteFile(std::string(kMessageRoot) + "/state/meta.json", "[]");
       },
       {Cmd(kComments, {"stats"}),
        Cmd(kComments, {"compact"}),
        Cmd(kComments, {"consume"}),
        Cmd(kComments, {"act", "--task-id", "t", "--action", "skip_permanent"}),
        Cmd(kMessages, {"stats"}),
        Cmd(kMessages, {"compact"}),
        Cmd(kMessages, {"consume"}),
        Cmd(kMessages, {"act", "--task-id", "t", "--action", "skip_permanent"})},
       ".zorvik-agent/social-media/linkedin"},
      {"completion",
       Nothing,
       {{"completion", "bash"}, {"completion", "zsh"}, {"completion", "fish"}, {"completion", "powershell"}},
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GoldenBox g;
    c.seed(g);
    std::string record;
    int k = 0;
    for (const auto& args : c.runs) {
      auto r = g.Run(fmt::format("{}-{}", c.name, ++k), args);
      record += RunRecord(args, r, g.n);
      if (!c.files.empty()) record += "--- files of " + c.files + "\n" + TreeRecord(g.box, c.files, g.n);
      record += "\n";
    }
    ExpectGolden("runs/" + c.name + ".txt", record);
    EXPECT_FALSE(g.box.Exists("browser-started")) << c.name;
  }
}

}  // namespace
}  // namespace vantelo::testing
