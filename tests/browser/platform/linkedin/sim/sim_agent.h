#pragma once
// The agent of the simulation and one seeded run of it. Each step, comments and messages may
// arrive on the site and the clock moves on (now and then past a lease's 15 minutes); then the
// agent runs one command, on one of the two queues: scan, consume, act (a reply with random words
// and a random action word, a retry of an earlier attempt with the same or other words, a skip),
// stats or compact; or the world damages one of the files (and may later put it back). A command
// may be killed at a tool run or right after a write, or have a write fail; an act may have a
// second agent act on the same task beside it; a text may hold invalid bytes. After every step the
// invariants are checked (sim_checks.h); the first one broken ends the run.

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "base/process.h"
#include "browser/core/typing.h"
#include "browser/platform/linkedin/queue/queue_files.h"
#include "sim_checks.h"
#include "sim_commands.h"
#include "support/scoped_env.h"

namespace vantelo::sim {

/// How one seed ended.
struct SeedOutcome {
  uint64_t seed = 0;
  bool failed = false;
  std::string check;
  int step = 0;
  int steps_run = 0;
  double seconds = 0;
  std::string report;
  /// The whole trace, when asked for.
  std::string trace;
  /// What the run did, by queue: the tasks the scans handed to the mirror, and the replies that
  /// reached the site. A run that queues or sends nothing proves nothing.
  int mirrored[2] = {0, 0};
  int replies[2] = {0, 0};
};

inline const std::vector<std::string> kCommenters = {"Ana Lima",   "Bruno Costa", "Carla Dias", "Eva Nunes",
                                                     "Dan Reis",   "Lia Souza",   "Rui Matos",  "Ines Prado",
                                                     "Tiago Melo", "Vera Lopes"};
inline const std::vector<std::string> kContacts = {
    "Ada Lovelace", "Alan Turing",       "Grace Hopper",    "Linus Pauling",  "Marie Curie",
    "Niels Bohr",   "Rosalind Franklin", "Edsger Dijkstra", "Barbara Liskov", "Katherine Johnson"};
inline const std::vector<std::string> kWords = {
    "thanks", "great", "question", "slides",  "hiring", "funnel",    "team",      "launch", "office",  "next",
    "week",   "call",  "share",    "details", "soon",   "update",    "plan",      "really", "helpful", "follow",
    "up",     "we",    "will",     "the",     "and",    "for",       "your",      "about",  "idea",    "talk",
    "demo",   "notes", "numbers",  "growth",  "tools",  "screening", "interview", "offer",  "role",    "remote"};

class AgentLoop {
 public:
  AgentLoop(uint64_t seed, const SimConfig& config, const std::string& scratch)
      : w_(seed, config, SiteFor(seed, config), scratch), checks_(w_) {}

  /// The site's ways for a seed: how the account's replies and messages show, and Enter's effect.
  static SimLinkedIn::Options SiteFor(uint64_t seed, const SimConfig& config) {
    std::mt19937_64 r(seed * 0x9E3779B97F4A7C15ULL + 7);
    if (config.plain_site) {
      SimLinkedIn::Options plain;
      plain.enter_submits_comment = r() % 2 == 0;
      return plain;
    }
    auto chance = [&](double p) { return std::bernoulli_distribution(p)(r); };
    SimLinkedIn::Options o;
    o.feed_shows_own_name = chance(0.7);
    o.list_redrawn_after_send = chance(0.7);
    const int reply = static_cast<int>(r() % 4);
    o.own_reply = reply < 2    ? SimLinkedIn::Options::OwnReply::kNameAndBadge
                  : reply == 2 ? SimLinkedIn::Options::OwnReply::kNameOnly
                               : SimLinkedIn::Options::OwnReply::kOtherName;
    o.enter_submits_comment = chance(0.5);
    // A page as slow and odd as LinkedIn's: sends that show late, a message box gone after a
    // send, references that change on a re-render.
    if (config.Fault("odd_page")) {
      // A send shows within the window the program gives it (act_typing.h kSubmitSettleWindow):
      // one later than that no reader of the page can tell from one that never went out.
      const int64_t window = chr::milliseconds(li::kSubmitSettleWindow).count();
      o.max_show_delay_ms = chance(0.8) ? static_cast<int>(window / 2 + r() % (window / 2 + 1)) : 0;
      o.box_leaves_on_send = chance(0.5) ? 0.5 : 0;
      o.refs_change_on_send = chance(0.5) ? 0.5 : 0;
    }
    o.seed = r();
    return o;
  }
  /// LINKEDIN_PROFILE_NAME for a seed: the account's name, none, or a name the threads do not show.
  static const char* OwnNameFor(uint64_t seed, const SimConfig& config) {
    if (config.plain_site) return SimLinkedIn::kOwnName;
    switch ((seed * 0x2545F4914F6CDD1DULL >> 7) % 4) {
      case 0:
        return nullptr;
      case 1:
        return "Sam Karter";
      default:
        return SimLinkedIn::kOwnName;
    }
  }

  World& world() { return w_; }

  void Seed() {
    for (size_t i = 0; i < 3; ++i) w_.site.AddComment(i % 2, kCommenters[i], Sentence(5));
    w_.site.AddComment(0, SimLinkedIn::kPostAuthor, "Thanks everyone for the questions so far!");
    for (size_t i = 0; i < 3; ++i) w_.site.Arrive(kContacts[i], Sentence(6) + "?");
    w_.Trace(std::string("site: feed ") + (options().feed_shows_own_name ? "names" : "does not name") +
             " the account; own replies " + OwnReplyName() + "; Enter " +
             (options().enter_submits_comment ? "sends" : "breaks the line in") + " a reply box; list " +
             (options().list_redrawn_after_send ? "redrawn" : "kept") + " after a send; LINKEDIN_PROFILE_NAME " +
             (OwnNameFor(w_.seed, w_.config) ? OwnNameFor(w_.seed, w_.config) : "unset"));
  }

  void Step() {
    ++w_.step;
    const bool after_kill = w_.killed_in_step;
    w_.killed_in_step = false;
    SiteEvents();
    MoveClock(after_kill);
    const int pick = static_cast<int>(w_.Uniform(0, 99));
    const Queue q = PickQueue();
    if (pick < 14) {
      Scan(q);
    } else if (pick < 28) {
      Consume(q);
    } else if (pick < 80) {
      Act();
    } else if (pick < 86) {
      Stats(q);
    } else if (pick < 91) {
      Compact(q);
    } else if (pick < 95 && w_.config.Fault("damage")) {
      Damage();
    } else {
      Stats(q);
    }
    if (w_.killed_in_step) DamageAfterKill();
    CheckLostIndexKept();
    Restore();
    if (!w_.Failed()) checks_.AfterStep();
  }

 private:
  struct Held {
    Queue q;
    std::string id;
    std::string text;  // the words of its latest attempt; empty: none yet
    bool after_death = false;  // its latest act died: a retry finds what that one left
  };
  struct Damaged {
    std::string path;
    std::optional<std::string> before;
    std::optional<std::string> after;
    /// The other files of the folder it lies in, as they stood then.
    std::string others;
    /// The files beside it that were damaged themselves when it was: their own copies put back
    /// change nothing the program did, and they are left out of `others`.
    std::set<std::string> beside_damaged;
    int restore_at = 0;
    Queue q = Queue::kComments;
    /// The tasks the damage newly excused (from the index and mirror checks, by the sets of
    /// World's they went to): a file put back as it was ends their excuses.
    std::set<std::string> index_ids, rows_ids, mirror_ids;
    /// An index deleted while the queue's other files told of tasks (rows, a latest-seen id,
    /// outcome rows): no command may start the queue afresh over it.
    bool index_lost_with_tasks = false;
  };

  const SimLinkedIn::Options& options() const { return site_options_; }
  /// One of the queues the run drives.
  Queue PickQueue() {
    if (!w_.config.Drives(Queue::kMessages)) return Queue::kComments;
    if (!w_.config.Drives(Queue::kComments)) return Queue::kMessages;
    return w_.Chance(0.5) ? Queue::kComments : Queue::kMessages;
  }
  std::string OwnReplyName() const {
    switch (options().own_reply) {
      case SimLinkedIn::Options::OwnReply::kNameAndBadge:
        return "named, with the Author badge";
      case SimLinkedIn::Options::OwnReply::kNameOnly:
        return "named, no badge";
      case SimLinkedIn::Options::OwnReply::kOtherName:
        return "under another name, no badge";
    }
    return "";
  }

  // ---- words ----

  std::string Sentence(int words) {
    std::string s;
    for (int i = 0; i < words; ++i) s += (i ? " " : "") + w_.Pick(kWords);
    s[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
    return s;
  }
  /// Whether `text` holds nothing but white space and invisible characters, by the simulation's
  /// own list of them (the program has its own test).
  static bool BlankOnly(const std::string& text) {
    static const std::set<char32_t> kBlank = {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0xA0, 0x1680, 0x2000, 0x2001,
                                              0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008, 0x2009,
                                              0x200A, 0x200B, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000, 0xFEFF};
    bool any = false;
    for (size_t i = 0; i < text.size();) {
      const unsigned char c = static_cast<unsigned char>(text[i]);
      const int n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
      char32_t cp = n == 1 ? c : c & (0x7F >> n);
      for (int k = 1; k < n && i + k < text.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
      if (kBlank.count(cp) == 0) return false;
      any = true;
      i += static_cast<size_t>(n);
    }
    return any;
  }

  /// A text of the hostile grammar: words with runs of blanks of every kind, tabs, quotes,
  /// backslashes, ": ", a leading "-", "#" or "[", a trailing ":", line breaks, emoji, CJK and
  /// right-to-left words; now and then a long text or one of blanks only.
  std::string Hostile(bool may_break_lines) {
    static const std::vector<std::string> kBlanks = {"  ", "\t", " \t ", "\xC2\xA0", "\xE2\x80\x83", "\xE3\x80\x80",
                                                     "   "};
    static const std::vector<std::string> kOdd = {
        "\"quoted\"", "it's",       "back\\slash", "a: b",       "50%",           "#tag",  "[link]",
        "x:",          "\xF0\x9F\x99\x82", "\xE8\xB0\xA2\xE8\xB0\xA2", "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D", "{b}", "*star*", "& co", "\\\""};
    const int64_t k = w_.Uniform(0, 99);
    if (k < 3) return w_.Pick(kBlanks) + w_.Pick(kBlanks);
    std::string s;
    static const std::vector<std::string> kLeads = {"- ", "# ", "[", "-", "? ", "> ", "\"", ""};
    if (w_.Chance(0.3)) s += w_.Pick(kLeads);
    const int words = k < 6 ? static_cast<int>(w_.Uniform(120, 220)) : static_cast<int>(w_.Uniform(2, 12));
    for (int i = 0; i < words; ++i) {
      if (i > 0) {
        if (may_break_lines && w_.Chance(0.05)) {
          s += w_.Chance(0.5) ? "\n" : "\n\n";
        } else {
          s += w_.Chance(0.25) ? w_.Pick(kBlanks) : " ";
        }
      }
      s += w_.Chance(0.3) ? w_.Pick(kOdd) : w_.Pick(kWords);
    }
    if (w_.Chance(0.15)) s += ":";
    return s;
  }

  std::string ReplyText(Queue q) {
    if (w_.config.Fault("odd_page") && w_.Chance(0.3)) {
      char tag[16];
      std::snprintf(tag, sizeof tag, " ref-%04x", static_cast<unsigned>(w_.Uniform(0, 0xFFFF)));
      std::string text = Hostile(true);
      (void)q;
      if (!BlankOnly(text) && w_.Chance(0.8)) text += tag;
      return text;
    }
    const int64_t kind = w_.Uniform(0, 99);
    char tag[16];
    std::snprintf(tag, sizeof tag, "ref-%04x", static_cast<unsigned>(w_.Uniform(0, 0xFFFF)));
    if (kind < 4) return "Thanks!";
    if (kind < 6) return "";
    std::string text = Sentence(static_cast<int>(w_.Uniform(3, 12))) + " " + tag + ".";
    if (q == Queue::kMessages && kind < 14) text += "\n" + Sentence(static_cast<int>(w_.Uniform(2, 6))) + ".";
    if (w_.config.Fault("bad_utf8") && kind >= 96) text.insert(text.find(' '), " caf\xe9 \xff");
    return text;
  }
  std::string ActionWord() {
    const int64_t k = w_.Uniform(0, 99);
    if (k < 62) return "reply";
    if (k < 76) return "skip_permanent";
    if (k < 81) return "replay";
    if (k < 84) return "Reply";
    if (k < 87) return "skip";
    if (k < 90) return " skip_permanent ";
    if (k < 92) return "SKIP_PERMANENT";
    if (k < 93) return "";
    return "reply";
  }

  // ---- the world ----

  void SiteEvents() {
    if (w_.Chance(0.12)) {
      const std::string who = w_.Pick(kCommenters);
      const std::string text =
          w_.config.Fault("odd_page") && w_.Chance(0.3) ? Hostile(true) : Sentence(static_cast<int>(w_.Uniform(3, 9)));
      w_.site.AddComment(static_cast<size_t>(w_.Uniform(0, 1)), who, text);
      w_.Trace("site: " + who + " commented");
    }
    if (w_.Chance(0.12)) {
      const std::string who = w_.Pick(kContacts);
      w_.site.Arrive(who, w_.config.Fault("odd_page") && w_.Chance(0.3)
                              ? Hostile(true)
                              : Sentence(static_cast<int>(w_.Uniform(3, 9))) + (w_.Chance(0.5) ? "?" : "."));
      w_.Trace("site: a message from " + who);
    }
    if (w_.Chance(0.005) && !w_.site.Comments().empty()) {
      const auto& c = w_.Pick(w_.site.Comments());
      if (c.author != SimLinkedIn::kPostAuthor && !c.gone) {
        w_.site.RemoveComment(c.urn);
        w_.Trace("site: " + c.author + " deleted a comment");
      }
    }
  }

  /// The clock moves on between two commands: mostly seconds, now and then minutes, at times past
  /// a lease's 15 minutes. After a command that died the agent mostly runs the next one at once,
  /// while what the dead one typed may still be going on. Now and then the machine's clock is set
  /// back first (a time sync, which waits for no command): by seconds, at times by minutes.
  void MoveClock(bool after_kill) {
    if (w_.config.Fault("clock_back") && w_.Chance(0.03)) {
      const int64_t back = w_.Chance(0.7) ? w_.Uniform(1000, 60000) : w_.Uniform(60000, 600000);
      w_.Trace("clock: set back by " + std::to_string(back / 1000) + " s");
      w_.SetClockBack(chr::milliseconds(back));
    }
    const int64_t k = w_.Uniform(0, 99);
    int64_t ms = w_.Uniform(500, 30000);
    if (after_kill && k < 60) return w_.Advance(chr::milliseconds(w_.Uniform(20, 2000)));
    if (k >= 70) ms = w_.Uniform(30000, 300000);
    if (k >= 92) ms = w_.Uniform(300000, 840000);
    if (k >= 98) ms = w_.Uniform(900000, 1500000);
    w_.Advance(chr::milliseconds(ms));
  }

  /// With some chance, a fault for the command: killed at a tool run or after a write, or a write
  /// that fails. Gives what it armed ("" for none).
  std::string ArmFaults(Proc& p) {
    std::vector<std::string> kinds;
    for (const char* f : {"kill_run", "kill_write", "fail_write"}) {
      if (w_.config.Fault(f)) kinds.push_back(f);
    }
    if (kinds.empty() || !w_.Chance(0.3)) return "";
    const std::string kind = w_.Pick(kinds);
    p.armed = true;
    if (kind == "kill_run") {
      // An act is mostly killed where it types or submits.
      if (w_.Chance(p.act_task.empty() ? 0.35 : 0.6)) {
        const int64_t at = w_.Uniform(0, 9);
        p.kill_at_command = at < 4 ? "run-code" : at < 5 ? "click" : "submit";
        return " [killed at its first " + p.kill_at_command + "]";
      }
      p.kill_at_run = static_cast<int>(w_.Uniform(1, w_.Chance(0.8) ? 14 : 40));
      return " [killed at tool run " + std::to_string(*p.kill_at_run) + "]";
    }
    const int n = static_cast<int>(w_.Uniform(1, w_.Chance(0.7) ? 8 : 16));
    if (kind == "kill_write") {
      p.disk.CrashAfterWrite(n);
      return " [killed after write " + std::to_string(n) + "]";
    }
    const int errnum = w_.Pick(std::vector<int>{ENOSPC, EIO, EDQUOT, EFBIG});
    if (w_.Chance(0.3)) {
      // One file cannot be written at all (a full disk that only its size meets, a flag on it).
      const std::string file = w_.Pick(std::vector<std::string>{
          "state/index.json", "state/meta.json", "queue/pending.jsonl", "state/act_claims.json",
          "handled/" + Day() + ".jsonl", "failed/" + Day() + ".jsonl"});
      p.disk.FailWritesTo(file, errnum);
      return " [every write of " + file + " fails: " + std::strerror(errnum) + "]";
    }
    p.disk.FailWrite(n, errnum);
    return " [write " + std::to_string(n) + " fails: " + std::strerror(errnum) + "]";
  }

  /// Today's date as the partitions name their files.
  std::string Day() const { return li::FormatUTCISO(w_.now).substr(0, 10); }

  /// " (not reached)" after a command whose fault never came to be: it died at no run and no
  /// write of it failed.
  static std::string Unfired(const Proc& p) {
    if (!p.armed || p.Dead()) return "";
    for (const auto& write : p.disk.writes()) {
      if (write.failed) return "";
    }
    return " (not reached)";
  }

  static std::string Said(const Answer& a) {
    switch (a.kind) {
      case Answer::Kind::kKilled:
        return "killed";
      case Answer::Kind::kError:
        return "ERROR: " + a.error.substr(0, 140);
      case Answer::Kind::kJson:
        break;
    }
    return Checks::Outcome(a);
  }

  // ---- the commands ----

  void Scan(Queue q) {
    Proc p(w_, q, std::string(QueueName(q)) + " scan");
    const int max = w_.Chance(0.15) ? static_cast<int>(w_.Uniform(1, 3)) : 20;
    const std::string faults = ArmFaults(p);
    const std::set<std::string> before = checks_.Known(q), kept = checks_.KeptForMirror(q);
    Answer a = ScanCommand(p, max);
    std::string said = Said(a);
    if (a.kind == Answer::Kind::kJson) {
      said = "queued";
      for (const auto& payload : Member(a.json, "sync_tasks"))
        said += " " + Checks::Short(TextOf(Member(payload, "task"), "task_id"));
    }
    w_.Trace(p.what + " --max " + std::to_string(max) + faults + Unfired(p) + " -> " + said);
    checks_.AfterCommand(p, a);
    checks_.AfterScan(p, q, a, before, kept);
  }

  void Consume(Queue q) {
    Proc p(w_, q, std::string(QueueName(q)) + " consume");
    const int limit = static_cast<int>(w_.Uniform(1, 3));
    const std::string faults = ArmFaults(p);
    const RawIndex before = ReadIndex(w_.QueueRoot(q));
    Answer a = ConsumeCommand(p, limit);
    std::string said = Said(a);
    if (a.kind == Answer::Kind::kJson) {
      said = "handed out";
      for (const auto& t : Member(a.json, "tasks")) {
        const std::string id = TextOf(t, "task_id");
        held_.push_back({q, id, ""});
        said += " " + Checks::Short(id);
      }
    }
    w_.Trace(p.what + " --limit " + std::to_string(limit) + faults + Unfired(p) + " -> " + said);
    checks_.AfterCommand(p, a);
    checks_.AfterConsume(q, a, before);
  }

  /// A command beside a running act (it takes no session lock): a consume that needs no page,
  /// a compaction, stats.
  /// `own`: the queue of the command it runs beside, mostly the one it works on.
  void Beside(std::optional<Queue> own = std::nullopt) {
    const Queue q = own && w_.Chance(0.7) ? *own : PickQueue();
    const int64_t k = w_.Uniform(0, 9);
    if (k < 5) {
      Proc p(w_, q, std::string(QueueName(q)) + " consume (beside)");
      const int limit = static_cast<int>(w_.Uniform(1, 3));
      const std::string faults = ArmFaults(p);
      const std::set<std::string> spared = checks_.LeasesASweepSpares(q);
      const RawIndex before = ReadIndex(w_.QueueRoot(q));
      std::optional<Answer> a = ConsumeCommand(p, limit, true);
      checks_.CheckSpared(q, spared, p);
      if (!a) {
        w_.Trace("  " + p.what + " --limit " + std::to_string(limit) + " -> waits for the session");
        return;
      }
      w_.Trace("  " + p.what + " --limit " + std::to_string(limit) + faults + Unfired(p) + " -> " + Said(*a));
      checks_.AfterCommand(p, *a);
      checks_.AfterConsume(q, *a, before);
      return;
    }
    if (k < 8) return Compact(q, true);
    Stats(q, true);
  }

  void Stats(Queue q, bool beside = false) {
    Proc p(w_, q, std::string(QueueName(q)) + (beside ? " stats (beside)" : " stats"));
    Answer a = StatsCommand(p);
    w_.Trace(p.what + " -> " + (a.kind == Answer::Kind::kJson ? "ok" : Said(a)));
    checks_.AfterStats(q, a);
  }

  void Compact(Queue q, bool beside = false) {
    Proc p(w_, q, std::string(QueueName(q)) + (beside ? " compact (beside)" : " compact"));
    const int days = w_.Chance(0.1) ? 1 : 30;
    const std::string faults = ArmFaults(p);
    const std::set<std::string> renewed = checks_.LeasesRenewedAfterTheirRows(q);
    Answer a = CompactCommand(p, days);
    w_.Trace(p.what + " --retention-days " + std::to_string(days) + faults + Unfired(p) + " -> " +
             (a.kind == Answer::Kind::kJson ? "ok" : Said(a)));
    checks_.AfterCommand(p, a);
    checks_.CheckLeasesStand(q, renewed, p);
  }

  /// The task to act on: mostly one a consume handed out; else any task of the index.
  std::optional<Held> PickTask() {
    if (!held_.empty() && w_.Chance(0.9)) return held_[static_cast<size_t>(w_.Uniform(0, held_.size() - 1))];
    const Queue q = PickQueue();
    const RawIndex idx = ReadIndex(w_.QueueRoot(q));
    if (idx.places.empty()) return std::nullopt;
    auto it = idx.places.begin();
    std::advance(it, w_.Uniform(0, static_cast<int64_t>(idx.places.size()) - 1));
    return Held{q, it->first, ""};
  }

  struct ActPlan {
    std::string action, text;
  };
  ActPlan PlanAct(const Held& h) {
    if (!h.text.empty()) {
      // A retry after an answer that did not end the task, or none: the same words, other words, a skip.
      const int64_t k = w_.Uniform(0, 9);
      if (k < 5) return {"reply", h.text};
      if (k < 9) return {w_.Chance(0.8) ? "reply" : "replay", ReplyText(h.q)};
      return {"skip_permanent", ""};
    }
    ActPlan plan{ActionWord(), ""};
    if (base::TrimAsciiSpaceCopy(plan.action) != "skip_permanent" || w_.Chance(0.2)) plan.text = ReplyText(h.q);
    return plan;
  }

  template <class Q>
  void RunAct(const Held& h, const ActPlan& plan) {
    Proc p(w_, h.q, std::string(QueueName(h.q)) + " act " + Checks::Short(h.id));
    p.act_task = base::TrimSpaceCopy(h.id);
    const bool claims_bad = h.q == Queue::kComments && checks_.ClaimsUnreadable();
    const std::string faults = ArmFaults(p);
    ActCommand<Q> act(p, h.id, plan.action, plan.text);
    p.blank_reply = plan.action == "reply" && BlankOnly(plan.text);
    p.task_before = checks_.TaskStanding(h.q, p.act_task);
    // A second agent acts on the same task: before this act's session, or while it runs.
    std::unique_ptr<Proc> other;
    std::unique_ptr<ActCommand<Q>> beside;
    std::string beside_note;
    int beside_at = 0;
    if (w_.config.Fault("second_agent") && w_.Chance(0.12)) {
      other = std::make_unique<Proc>(w_, h.q,
                                     std::string(QueueName(h.q)) + " act " + Checks::Short(h.id) + " (second agent)");
      other->act_task = p.act_task;
      const bool same = w_.Chance(0.5) && !plan.text.empty();
      const ActPlan second =
          w_.Chance(0.2) ? ActPlan{"skip_permanent", ""} : ActPlan{"reply", same ? plan.text : ReplyText(h.q)};
      beside = std::make_unique<ActCommand<Q>>(*other, h.id, second.action, second.text);
      beside_at = w_.Chance(0.5) ? 0 : static_cast<int>(w_.Uniform(1, 25));
      beside_note = " [a second agent: " + second.action + " \"" + second.text.substr(0, 40) + "\" " +
                    (beside_at == 0 ? "before its session" : "at its tool run " + std::to_string(beside_at)) + "]";
      if (beside_at > 0) {
        p.before_run = [&, at = beside_at](int n, const browser::core::Command&) {
          if (n == at && beside && !beside->begun()) (void)beside->Begin();  // its answer, if any, is told after
        };
      }
    }
    // Other commands run beside it, between two of its tool runs (a consume that needs no page, with
    // its sweep; a compaction; stats; of either queue), and now and then the machine sleeps past a
    // lease's 15 minutes while it runs.
    std::vector<int> side_at;
    // A retry over what a dead act left is where a command beside it matters most.
    if (w_.config.Fault("beside") && w_.Chance(h.after_death ? 0.6 : 0.35)) {
      for (int i = w_.Chance(0.7) ? 1 : 2; i > 0; --i) side_at.push_back(static_cast<int>(w_.Uniform(1, 25)));
      beside_note += " [commands beside it at its tool run " + std::to_string(side_at.front()) + "]";
    }
    const int sleep_at = w_.config.Fault("sleep") && w_.Chance(0.08) ? static_cast<int>(w_.Uniform(2, 20)) : 0;
    if (!side_at.empty() || sleep_at > 0) {
      auto second_run = std::move(p.before_run);
      p.before_run = [this, &p, second_run, side_at, sleep_at, q = h.q](int n, const browser::core::Command& cmd) {
        if (second_run) second_run(n, cmd);
        for (int at : side_at) {
          if (at == n) Beside(q);
        }
        if (n == sleep_at) {
          const int64_t s = w_.Uniform(900, 1100);
          w_.Trace("clock: the machine slept " + std::to_string(s) + " s at tool run " + std::to_string(n));
          w_.Advance(chr::seconds(s));
          // Asleep while it closes its session: what it answers was settled before.
          if (cmd.Name == "close") p.slept_at_close = true;
          // The agent's other loop wakes up too.
          if (w_.Chance(0.6)) Beside(q);
        }
      };
    }
    w_.Trace(p.what + " --action \"" + plan.action + "\" --text \"" + plan.text.substr(0, 60) + "\"" + faults +
             beside_note);
    // Each answer is judged as it is given, the files and the site as they then stand.
    bool beside_told = false;
    const auto tell_beside = [&] {
      if (!beside || !beside->answer || beside_told) return;
      beside_told = true;
      Answered(h, plan, *beside->answer, *other, false, claims_bad, &p);
    };
    if (act.Begin()) {
      if (beside && beside_at == 0 && beside->Begin()) beside->Finish();
      tell_beside();
      act.Finish();
    }
    Answered(h, plan, *act.answer, p, !other && side_at.empty(), claims_bad, other.get());
    if (beside && !beside->answer) {
      // It takes its turn once this act let the session go (or, never reached, begins now).
      if (beside->begun() || beside->Begin()) beside->Finish();
    }
    tell_beside();
  }

  /// `alone`: nothing but the act wrote the files while it ran; `claims_bad`: the comment queue's
  /// claims file did not read when it began.
  /// `second`: the other agent's act on the same task, which may have ended it meanwhile.
  void Answered(const Held& h, const ActPlan& plan, const Answer& a, const Proc& p, bool alone, bool claims_bad,
                const Proc* second = nullptr) {
    w_.Trace("  process " + std::to_string(p.id) + Unfired(p) + " -> " + Said(a));
    checks_.AfterCommand(p, a);
    checks_.AfterAct(h.q, base::TrimSpaceCopy(h.id), a, p, second != nullptr && checks_.WroteOutcomeRow(*second, h.q));
    checks_.CheckMarkGone(p);
    checks_.CheckAnswerFiled(h.q, base::TrimSpaceCopy(h.id), a, p, alone);
    if (claims_bad) checks_.CheckClaimsRefusal(base::TrimSpaceCopy(h.id), a);
    const Checks::Said said = Checks::Classify(a);
    for (auto it = held_.begin(); it != held_.end(); ++it) {
      if (it->q != h.q || it->id != h.id) continue;
      if (said == Checks::Said::kSent || said == Checks::Said::kNotSent || said == Checks::Said::kRefused ||
          said == Checks::Said::kLeaseGone) {
        held_.erase(it);
        break;
      }
      if (said != Checks::Said::kUntouched) it->text = plan.text;
      it->after_death = p.Dead();
      break;
    }
  }

  void Act() {
    // An agent with nothing in hand mostly asks for work first.
    if (held_.empty() && w_.Chance(0.7)) return Consume(PickQueue());
    auto h = PickTask();
    if (!h) return Stats(PickQueue());
    const ActPlan plan = PlanAct(*h);
    if (h->q == Queue::kComments) return RunAct<CommentAct>(*h, plan);
    RunAct<MessageAct>(*h, plan);
  }

  // ---- damage ----

  void Damage() {
    const Queue q = PickQueue();
    std::vector<std::string> files;
    for (const auto& [target, name] :
         std::vector<std::pair<const char*, const char*>>{{"index", "state/index.json"},
                                                          {"meta", "state/meta.json"},
                                                          {"pending", "queue/pending.jsonl"},
                                                          {"act_claims", "state/act_claims.json"}}) {
      const bool claims = std::string(target) == "act_claims";
      const bool wanted = w_.config.Damages(target) || (claims && w_.config.Damages("act_claims_lost"));
      if (wanted && (q == Queue::kComments || !claims)) files.push_back(name);
    }
    for (const char* kind : {"state/handled", "state/failed"}) {
      std::error_code ec;
      if (!w_.config.Damages("partitions")) break;
      for (const auto& e : std::filesystem::directory_iterator(w_.QueueRoot(q) + "/" + kind, ec)) {
        files.push_back(std::string(kind) + "/" + e.path().filename().string());
      }
    }
    if (files.empty()) return Stats(q);
    DamageFile(q, w_.QueueRoot(q) + "/" + w_.Pick(files));
  }

  /// A killed act leaves its claim standing, and may leave its typing mark: now and then one of
  /// them is damaged right after.
  void DamageAfterKill() {
    if (!w_.config.Fault("damage") || !w_.Chance(0.5)) return;
    std::vector<std::string> records;
    if (w_.config.Damages("typing_mark") && std::filesystem::exists(w_.MarkPath())) records.push_back(w_.MarkPath());
    const std::string claims = w_.QueueRoot(Queue::kComments) + "/state/act_claims.json";
    if ((w_.config.Damages("act_claims") || w_.config.Damages("act_claims_lost")) && std::filesystem::exists(claims)) {
      records.push_back(claims);
    }
    if (records.empty()) return;
    // A typing that still runs makes its mark the one that matters.
    const auto typing = w_.site.TypingInFlight();
    const bool in_flight = typing && typing->first > w_.real;
    if (in_flight && records.front() == w_.MarkPath() && w_.Chance(0.8)) return DamageFile(Queue::kComments, records.front());
    DamageFile(Queue::kComments, w_.Pick(records));
  }

  /// The task ids of a partition's rows.
  static std::set<std::string> IdsIn(const std::string& rows) {
    std::set<std::string> ids;
    std::istringstream in(rows);
    for (std::string line; std::getline(in, line);) {
      auto row = base::Json::parse(line, nullptr, false);
      if (row.is_object() && row.contains("task_id") && row["task_id"].is_string()) ids.insert(row["task_id"].get<std::string>());
    }
    return ids;
  }

  void DamageFile(Queue q, const std::string& path) {
    // A file already damaged and not put back yet is left as it is: its copy is of the good one.
    for (const Damaged& d : damaged_) {
      if (d.path == path) return;
    }
    const std::optional<std::string> before = ReadWhole(path);
    if (!before) return;
    const int qi = static_cast<int>(q);
    Damaged d;
    if (path == w_.QueueRoot(q) + "/state/index.json") {
      for (const auto& [id, where] : ReadIndex(w_.QueueRoot(q)).places) {
        if (w_.index_lost[qi].insert(id).second) d.index_ids.insert(id);
        w_.index_lost_at[qi][id] = w_.site.Ledger().size();
      }
    }
    if (q == Queue::kMessages) {
      const std::string state = w_.QueueRoot(q) + "/state/";
      for (const char* kind : {"handled/", "failed/"}) {
        if (path.rfind(state + kind, 0) != 0) continue;
        for (const auto& id : IdsIn(*before)) {
          if (w_.rows_lost[qi].insert(id).second) d.rows_ids.insert(id);
        }
      }
    }
    if (path == w_.QueueRoot(q) + "/state/meta.json") {
      // The mirror payloads a failed scan kept there for the next one go with it.
      for (const auto& id : checks_.KeptForMirror(q)) {
        if (w_.mirror_excused[qi].insert(id).second) d.mirror_ids.insert(id);
      }
    }
    // A typing mark that is gone reads as none, as on a fresh machine: no program can know of a
    // killed act's typing that still runs then, and touching the page meanwhile is excused. The
    // claims file's loss is a target of its own: the leases name their claims.
    const bool mark = path == w_.MarkPath();
    const bool claims = IsClaimsFile(path);
    const bool may_delete = !claims || w_.config.Damages("act_claims_lost");
    const bool may_spoil = !claims || w_.config.Damages("act_claims");
    const int64_t how = may_spoil ? w_.Uniform(may_delete ? 0 : 1, 4) : 0;
    std::string what;
    std::optional<std::string> after;
    if (how == 0) {
      std::filesystem::remove(path);
      what = "deleted";
      if (auto typing = w_.site.TypingInFlight(); mark && typing && typing->first > w_.real) {
        w_.mark_lost_for.insert(typing->second);
      }
    } else {
      std::string bytes = *before;
      if (how == 1) {
        // Cut at a line boundary: a lost tail.
        const size_t keep = static_cast<size_t>(w_.Uniform(0, static_cast<int64_t>(bytes.size())));
        const size_t nl = bytes.rfind('\n', keep);
        bytes.resize(nl == std::string::npos ? 0 : nl + 1);
        what = "cut at a line boundary";
      } else if (how == 2) {
        bytes.resize(static_cast<size_t>(w_.Uniform(0, static_cast<int64_t>(bytes.size()))));
        what = "cut";
      } else if (how == 3) {
        bytes = "\x01garbage{\"not\": json";
        what = "filled with other bytes";
      } else {
        bytes.clear();
        what = "emptied";
      }
      std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
      after = bytes;
    }
    if (path.find("/queue/pending.jsonl") != std::string::npos) {
      w_.rows_damaged_at[static_cast<int>(q)] = w_.step;
      w_.consumed_since_damage[static_cast<int>(q)] = false;
    }
    d.index_lost_with_tasks = !after && path == w_.QueueRoot(q) + "/state/index.json" && TellsOfTasks(q);
    d.path = path;
    d.before = before;
    d.after = after;
    for (const Damaged& o : damaged_) d.beside_damaged.insert(o.path);
    d.others = OtherFiles(path, d.beside_damaged);
    d.restore_at = w_.step + static_cast<int>(w_.Uniform(1, 12));
    d.q = q;
    damaged_.push_back(std::move(d));
    w_.Trace("damage: " + path.substr(w_.root.size() + 1) + " " + what);
  }

  /// Whether the queue's files beside its index tell of tasks: a row in queue/pending.jsonl, a
  /// latest-seen id in state/meta.json, an outcome row in a partition.
  bool TellsOfTasks(Queue q) const {
    const std::string root = w_.QueueRoot(q);
    if (auto rows = ReadWhole(root + "/queue/pending.jsonl"); rows && !IdsIn(*rows).empty()) return true;
    if (auto meta = ReadWhole(root + "/state/meta.json")) {
      auto doc = base::Json::parse(*meta, nullptr, false);
      if (doc.is_object() && doc.contains("latest_seen_task_id") && doc["latest_seen_task_id"].is_string() &&
          !base::TrimSpaceCopy(doc["latest_seen_task_id"].get<std::string>()).empty()) {
        return true;
      }
    }
    bool any = false;
    checks_.ForEachOutcomeRow(q, [&](const char*, const base::Json& row) {
      any = any || !base::TrimSpaceCopy(TextOf(row, "task_id")).empty();
    });
    return any;
  }

  /// A lost index that the other files tell of tasks beside is refused, never started afresh: while
  /// it is gone (and nothing else of its queue is damaged), no command writes a new one.
  void CheckLostIndexKept() {
    if (!w_.config.Check("index")) return;
    for (const Damaged& d : damaged_) {
      if (!d.index_lost_with_tasks || !std::filesystem::exists(d.path)) continue;
      bool alone = true;
      for (const Damaged& o : damaged_) alone = alone && (&o == &d || o.q != d.q);
      if (alone) {
        w_.Violate("index", d.path.substr(w_.root.size() + 1) +
                                " was lost while the queue's other files told of tasks, and a command wrote a new one");
      }
    }
  }

  static bool IsClaimsFile(const std::string& path) {
    return path.size() > 15 && path.compare(path.size() - 15, 15, "act_claims.json") == 0;
  }

  /// What the files of the folder tree `path` lies in (a queue, or the browser's workspace) hold,
  /// apart from `path` itself and those in `leave_out`.
  std::string OtherFiles(const std::string& path, const std::set<std::string>& leave_out = {}) const {
    const std::string tree = path.rfind(w_.root + "/workspace/", 0) == 0          ? w_.root + "/workspace"
                             : path.rfind(w_.QueueRoot(Queue::kComments), 0) == 0 ? w_.QueueRoot(Queue::kComments)
                                                                                  : w_.QueueRoot(Queue::kMessages);
    std::map<std::string, std::string> files;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(tree, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      if (!it->is_regular_file(ec) || it->path().string() == path || leave_out.count(it->path().string()) != 0) continue;
      files[it->path().string()] = ReadWhole(it->path().string()).value_or("");
    }
    std::string out;
    for (const auto& [name, bytes] : files) out += name + '\0' + bytes + '\0';
    return out;
  }

  /// The user puts a damaged file back from a copy once the program stopped over it: when neither
  /// it nor any other file beside it was written since; its excuses end then. A claims file that
  /// cannot be read stops only the comment acts, while the other commands go on: the user repairs
  /// it as its error asks, whatever else was written meanwhile. Where the program went on from a
  /// damage, the user repairs what is left: the lines of a row file that do not read are dropped,
  /// a meta file or a typing mark that does not read is removed. No seed sits stuck on a file.
  static constexpr int kRestoreWaitSteps = 30;
  void Restore() {
    for (size_t i = damaged_.size(); i-- > 0;) {
      const Damaged d = damaged_[i];
      if (d.restore_at > w_.step) continue;
      const std::optional<std::string> now = ReadWhole(d.path);
      const bool untouched = now == d.after;
      const bool restorable = untouched && (IsClaimsFile(d.path) || OtherFiles(d.path, d.beside_damaged) == d.others);
      // Another file beside it may come back as it was (its own damage put back): the copy waits
      // for that a while.
      if (untouched && !restorable && w_.step < d.restore_at + kRestoreWaitSteps) continue;
      damaged_.erase(damaged_.begin() + static_cast<std::ptrdiff_t>(i));
      if (restorable) {
        std::ofstream(d.path, std::ios::binary | std::ios::trunc) << *d.before;
        const int qi = static_cast<int>(d.q);
        for (const auto& id : d.index_ids) {
          w_.index_lost[qi].erase(id);
          w_.index_lost_at[qi].erase(id);
        }
        for (const auto& id : d.rows_ids) w_.rows_lost[qi].erase(id);
        for (const auto& id : d.mirror_ids) w_.mirror_excused[qi].erase(id);
        w_.Trace("restored: " + d.path.substr(w_.root.size() + 1));
        continue;
      }
      if (!now) continue;
      if (d.path.size() > 6 && d.path.compare(d.path.size() - 6, 6, ".jsonl") == 0) {
        std::istringstream in(*now);
        std::string kept;
        for (std::string line; std::getline(in, line);) {
          auto row = base::ParseJson(line);
          if (row && row->is_object()) kept += line + "\n";
        }
        if (kept == *now) continue;
        std::ofstream(d.path, std::ios::binary | std::ios::trunc) << kept;
        w_.Trace("repaired: " + d.path.substr(w_.root.size() + 1) + " (the lines that do not read dropped)");
      } else if (now == d.after && (d.path == w_.MarkPath() || d.path.find("/state/meta.json") != std::string::npos)) {
        std::filesystem::remove(d.path);
        w_.Trace("repaired: " + d.path.substr(w_.root.size() + 1) + " removed");
      }
    }
  }

  World w_;
  Checks checks_;
  SimLinkedIn::Options site_options_ = SiteFor(w_.seed, w_.config);
  std::vector<Held> held_;
  std::vector<Damaged> damaged_;
};

// ---- the configuration from the environment ----

/// A list of names from `text`: "all" (or nothing), "none", names separated by commas, or
/// "all,-name,-name".
inline std::set<std::string> NamesFrom(const char* text, const std::vector<std::string>& all) {
  std::set<std::string> out;
  const std::string s = text == nullptr ? "all" : text;
  std::stringstream in(s);
  for (std::string item; std::getline(in, item, ',');) {
    item = base::TrimAsciiSpaceCopy(item);
    if (item == "all" || item.empty()) out.insert(all.begin(), all.end());
    if (item.size() > 1 && item[0] == '-') out.erase(item.substr(1));
    if (item != "all" && item != "none" && !item.empty() && item[0] != '-') out.insert(item);
  }
  return out;
}

inline SimConfig ConfigFromEnvironment(int default_steps) {
  SimConfig c;
  const char* faults = std::getenv("VANTELO_SIM_FAULTS");
  c.faults = NamesFrom(faults != nullptr ? faults : kDefaultFaults, kFaults);
  c.checks = NamesFrom(std::getenv("VANTELO_SIM_CHECKS"), kChecks);
  c.queues = NamesFrom(std::getenv("VANTELO_SIM_QUEUES"), kQueues);
  c.damage = NamesFrom(std::getenv("VANTELO_SIM_DAMAGE"), kDamage);
  const char* site = std::getenv("VANTELO_SIM_SITE");
  c.plain_site = site != nullptr && std::string(site) == "plain";
  const char* steps = std::getenv("VANTELO_SIM_STEPS");
  c.steps = steps != nullptr ? std::atoi(steps) : default_steps;
  return c;
}

/// The one command that runs `seed` again as `config` ran it.
inline std::string ReplayCommand(uint64_t seed, const SimConfig& config) {
  std::string cmd = "VANTELO_SIM_SEED=" + std::to_string(seed) + " VANTELO_SIM_STEPS=" + std::to_string(config.steps);
  auto list = [](const std::set<std::string>& names, const std::vector<std::string>& all) {
    if (names == std::set<std::string>(all.begin(), all.end())) return std::string();
    const std::string s = base::Join(std::vector<std::string>(names.begin(), names.end()), ",");
    return s.empty() ? std::string("none") : s;
  };
  if (auto f = list(config.faults, kFaults); !f.empty()) cmd += " VANTELO_SIM_FAULTS=" + f;
  if (auto c = list(config.checks, kChecks); !c.empty()) cmd += " VANTELO_SIM_CHECKS=" + c;
  if (auto q = list(config.queues, kQueues); !q.empty()) cmd += " VANTELO_SIM_QUEUES=" + q;
  if (config.plain_site) cmd += " VANTELO_SIM_SITE=plain";
  if (auto d = list(config.damage, kDamage); !d.empty() && config.Fault("damage")) cmd += " VANTELO_SIM_DAMAGE=" + d;
  return cmd + " build/vantelo_tests --gtest_filter=AgentLoopSimReplay.Seeds";
}

/// Runs one seed in a scratch folder of its own below `scratch_parent`.
inline SeedOutcome RunSeed(uint64_t seed, const SimConfig& config, const std::string& scratch_parent,
                           size_t trace_lines = 25, bool whole_trace = false) {
  testing::ScopedEnv profile_id("LINKEDIN_PROFILE_ID", SimLinkedIn::kProfileID);
  testing::ScopedEnv profile_name("LINKEDIN_PROFILE_NAME", AgentLoop::OwnNameFor(seed, config));
  struct OwnPids {
    std::function<int()> was = base::processIdOverride();
    OwnPids() {
      base::processIdOverride() = [] { return RunningPid() != 0 ? RunningPid() : static_cast<int>(::getpid()); };
    }
    ~OwnPids() { base::processIdOverride() = was; }
  } own_pids;
  // The pauses of every typing come from the seed too: a replay runs the same clock.
  struct SeededPauses {
    std::function<int(int, int)> was = browser::core::typingPausesOverride();
    explicit SeededPauses(uint64_t seed) : rng(seed * 0xD1B54A32D192ED03ULL + 11) {
      browser::core::typingPausesOverride() = [this](int lo, int hi) {
        return std::uniform_int_distribution<int>(lo, hi)(rng);
      };
    }
    ~SeededPauses() { browser::core::typingPausesOverride() = was; }
    std::mt19937_64 rng;
  } seeded_pauses(seed);
  const std::string scratch = scratch_parent + "/seed-" + std::to_string(seed);
  std::filesystem::remove_all(scratch);
  const auto started = chr::steady_clock::now();
  SeedOutcome out;
  out.seed = seed;
  {
    AgentLoop loop(seed, config, scratch);
    loop.Seed();
    World& w = loop.world();
    w.trace_cap = whole_trace ? 1000000 : std::max<size_t>(trace_lines, 400);
    w.trace_runs = whole_trace && std::getenv("VANTELO_SIM_TRACE_RUNS") != nullptr;
    for (int i = 0; i < config.steps && !w.Failed(); ++i) loop.Step();
    out.steps_run = w.step;
    for (int q = 0; q < 2; ++q) out.mirrored[q] = static_cast<int>(w.mirrored[q].size());
    for (const auto& l : w.site.Ledger()) ++out.replies[l.message ? 1 : 0];
    if (whole_trace) {
      for (const auto& line : w.trace) out.trace += line + "\n";
    }
    if (w.Failed()) {
      out.failed = true;
      out.check = w.failed_check;
      out.step = w.failed_step;
      std::ostringstream r;
      r << "seed " << seed << " broke " << w.failed_check << " at step " << w.failed_step << ": "
        << w.violations.front().substr(w.failed_check.size() + 2) << "\n  replay: " << ReplayCommand(seed, config)
        << "\n  the steps before it:\n";
      const size_t from = w.trace.size() > trace_lines ? w.trace.size() - trace_lines : 0;
      for (size_t i = from; i < w.trace.size(); ++i) r << "    " << w.trace[i] << "\n";
      out.report = r.str();
    }
  }
  out.seconds = chr::duration<double>(chr::steady_clock::now() - started).count();
  if (std::getenv("VANTELO_SIM_KEEP") == nullptr) std::filesystem::remove_all(scratch);
  return out;
}

}  // namespace vantelo::sim
