#pragma once
// The invariants of the agent-loop simulation, each known by its name (sim_world.h kChecks) and
// checked where it can first be seen broken:
//
//   one_reply         no task has more than one reply in the site's ledger, and no act's reply
//                     lands under another task's comment or in another task's thread (once the
//                     simulation damaged an index, the replies before count no more for its tasks:
//                     a scan may queue such a task afresh, and a site that shows our replies under
//                     another name cannot tell the program it was answered);
//   truthful          every answer tells the truth about the ledger: "replied" only when a reply
//                     is there; a failed or skipped outcome (a "not sent" reason) only when no
//                     reply of the task is, then or later; an unknown outcome only with the lease
//                     kept (or ended meanwhile by another agent's act, or by a sweep while the
//                     machine slept as the act closed its session), a lost browser over a lease gone only with the lease gone; a refusal or
//                     a bare error only when nothing this act typed went out.
//                     The index's terminal states are held to the same (the reasons the queue
//                     files on its own, a sweep's "stale_processing_lock" and a lost row's
//                     "task_record_missing", say nothing of a reply and are left out);
//   index             every task stands in one place of the index, and none leaves it (but by
//                     the compaction of old ends, or with an index the simulation damaged); an
//                     index lost while the other files tell of tasks is never started afresh;
//   dup_rows          no task has two rows in queue/pending.jsonl, nor two outcome rows of the
//                     same end in the partitions;
//   stale_rows        a command that rewrote queue/pending.jsonl leaves no row of a task the
//                     index lists elsewhere, and a consume whose failed rewrite left such a row
//                     says so (a warning of that kind);
//   lost_rows         after a consume answered, no pending task is without a row, unless a
//                     warning of the consume names it (task_record_missing), and each task it
//                     filed failed is named by a line of its (but those a sweep ended); a
//                     pending.jsonl cut inside its last row is never refused;
//   typed_with_claim  nothing is typed, cleared or pressed unless the act's claim holds the lease
//                     and records that typing (a press of the send button: its submit), and never
//                     for a reply of blanks only;
//   page_quiet        no command touches the page while a killed act's typing may still run
//                     (only "close", which stops it, may come first);
//   mirror            every task a scan queued reaches the mirror once: after every scan that
//                     answered, each task of the index has been handed to the mirror's delivery
//                     exactly once, or ended by an act whose payload mirrored it, and none is
//                     handed out by a scan after that (but one a scan queued, or carried, as its
//                     last write before it was killed, whose payload nothing can print, and one
//                     whose kept payload went with a meta file or index the simulation damaged);
//                     a command hands out exactly the payloads it printed, in order, and a
//                     delivery that failed is named by a warning line of the command's (it is not
//                     handed out again: a failed delivery only warns, and leaves the task out of
//                     the tables);
//   mirror_text       an act's mirror payload holds as reply_text only words that went out;
//   stats             `stats` equals a count of the files (the pending tasks with a row);
//   utf8              no text of invalid bytes (nor its replacement characters) reaches the page;
//   answer_filed      an act's answer is what the files hold after it: a "replied", "failed" or
//                     "skipped_permanent" task stands there in the index, and a refusal left its
//                     task as it was (the sweep it starts with may end other leases);
//   lease_kept        no lease is ended by a sweep earlier than 900 s after its last renewal (its
//                     lease time as written, by the machine's clock: the last renewal is the
//                     latest in the world's time, which a clock set back does not move), nor one
//                     an act's claim holds while an act holds the browser session; an act's claim
//                     renews the lease it takes (checked at each of the act's tool runs); no
//                     compaction ends a lease renewed after its task's latest outcome row;
//   claims_refused    a comment act over a claims file that does not read refuses, whatever it
//                     was asked;
//   mark_gone         an act that answered leaves no typing mark of its own behind, but for a
//                     typing that may still run.

#include <sstream>

#include "base/fileio.h"
#include "base/strings.h"
#include "base/unicode.h"
#include "browser/platform/linkedin/act/act_typing.h"
#include "browser/platform/linkedin/comments/comment_act_claims.h"
#include "browser/platform/linkedin/messages/message_act_claims.h"
#include "browser/platform/linkedin/queue/queue_store.h"
#include "browser/session/session_lock.h"
#include "sim_world.h"
#include "support/tool_yaml.h"

namespace vantelo::sim {

/// A member of a JSON object; null when there is none (or `j` is no object).
inline const base::Json& Member(const base::Json& j, const char* key) {
  static const base::Json kNull;
  if (!j.is_object()) return kNull;
  auto it = j.find(key);
  return it == j.end() ? kNull : *it;
}
inline std::string TextOf(const base::Json& j, const char* key) {
  const base::Json& v = Member(j, key);
  return v.is_string() ? v.get<std::string>() : "";
}

/// The index file as written (a load would clean it): where each task stands.
struct RawIndex {
  bool readable = false;
  std::map<std::string, std::vector<std::string>> places;
  std::map<std::string, std::string> processed, failed;
  std::set<std::string> processing;
  /// Each lease's lease time as written ("lock_at").
  std::map<std::string, std::string> lock_at;
  std::vector<std::string> pending;
  std::set<std::string> Pending() const { return {pending.begin(), pending.end()}; }
};

/// A whole file as it is on disk; none when it cannot be read (a missing file included).
inline std::optional<std::string> ReadWhole(const std::string& path) {
  auto bytes = base::ReadFile(path);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

inline RawIndex ReadIndex(const std::string& queue_root) {
  RawIndex idx;
  auto text = ReadWhole(queue_root + "/state/index.json");
  if (!text) {
    idx.readable = true;  // no index: an empty queue
    return idx;
  }
  auto doc = base::ParseJson(*text);
  if (!doc || !doc->is_object()) return idx;
  idx.readable = true;
  for (const char* where : {"processed_ids", "failed_ids", "processing_ids"}) {
    auto it = doc->find(where);
    if (it == doc->end() || !it->is_object()) continue;
    for (auto m = it->begin(); m != it->end(); ++m) {
      idx.places[m.key()].push_back(where);
      const std::string value = m->is_string() ? m->get<std::string>() : "";
      if (std::string(where) == "processed_ids") idx.processed[m.key()] = value;
      if (std::string(where) == "failed_ids") idx.failed[m.key()] = value;
      if (std::string(where) == "processing_ids") {
        idx.processing.insert(m.key());
        idx.lock_at[m.key()] = TextOf(*m, "lock_at");
      }
    }
  }
  if (auto it = doc->find("pending_ids"); it != doc->end() && it->is_array()) {
    std::set<std::string> seen;
    for (const auto& id : *it) {
      if (!id.is_string()) continue;
      const std::string s = base::TrimSpaceCopy(id.get<std::string>());
      if (s.empty() || !seen.insert(s).second) continue;
      idx.pending.push_back(s);
      idx.places[s].push_back("pending_ids");
    }
  }
  return idx;
}

/// The task ids of queue/pending.jsonl, a line each; none when a line does not read.
inline std::optional<std::vector<std::string>> ReadRows(const std::string& queue_root) {
  std::vector<std::string> ids;
  auto text = ReadWhole(queue_root + "/queue/pending.jsonl");
  if (!text) return ids;
  std::istringstream lines(*text);
  for (std::string line; std::getline(lines, line);) {
    if (base::TrimSpaceCopy(line).empty()) continue;
    auto row = base::ParseJson(line);
    if (!row || !Member(*row, "task_id").is_string()) return std::nullopt;
    ids.push_back(base::TrimSpaceCopy(TextOf(*row, "task_id")));
  }
  return ids;
}

class Checks {
 public:
  explicit Checks(World& w) : w_(w) {
    w.on_tool_run = [this](Proc& p, const browser::core::Command& cmd) { BeforeRun(p, cmd); };
  }
  ~Checks() { w_.on_tool_run = nullptr; }

  /// A comment task's id, from its comment's URN.
  std::string CommentTask(const std::string& urn) {
    auto it = comment_tasks_.find(urn);
    if (it != comment_tasks_.end()) return it->second;
    auto id = li::BuildCommentTaskID(SimLinkedIn::kProfileID, urn);
    return comment_tasks_[urn] = id ? *id : "";
  }
  /// A comment task's comment; empty when the site has none of that id.
  std::string CommentOf(const std::string& task) {
    for (const auto& c : w_.site.Comments()) {
      if (CommentTask(c.urn) == task) return c.urn;
    }
    return "";
  }

  /// Whether the site shows a reply of the account's for the task. A message task no scan answer
  /// told of (its scan was killed after queueing it) is judged by the ledger alone, and counts as
  /// shown: which turns it covers is not known.
  bool ReplyShown(Queue q, const std::string& task) {
    if (q == Queue::kComments) return w_.site.CommentHasOwnReply(CommentOf(task));
    if (!RepliesOf(task).empty()) return true;
    auto seen = w_.message_tasks.find(task);
    if (seen == w_.message_tasks.end()) return true;
    const auto* c = w_.site.FindConversation(seen->second.thread);
    if (c == nullptr) return false;
    for (size_t i = seen->second.turns; i < c->turns.size(); ++i) {
      if (c->turns[i].own()) return true;
    }
    return false;
  }
  /// The ledger's replies an act of `task` typed.
  std::vector<const SimLinkedIn::Landed*> RepliesOf(const std::string& task) const {
    std::vector<const SimLinkedIn::Landed*> out;
    for (const auto& l : w_.site.Ledger()) {
      if (l.act_task == task) out.push_back(&l);
    }
    return out;
  }
  /// Those of them since the simulation last damaged the index that knew the task (all, when it
  /// never did): what the program can still know of.
  std::vector<const SimLinkedIn::Landed*> RepliesSinceLoss(Queue q, const std::string& task) const {
    const auto& lost = w_.index_lost_at[static_cast<int>(q)];
    const auto at = lost.find(task);
    const size_t from = at == lost.end() ? 0 : at->second;
    std::vector<const SimLinkedIn::Landed*> out;
    const auto& ledger = w_.site.Ledger();
    for (size_t i = from; i < ledger.size(); ++i) {
      if (ledger[i].act_task == task) out.push_back(&ledger[i]);
    }
    return out;
  }
  bool LandedBy(int proc) const {
    for (const auto& l : w_.site.Ledger()) {
      if (l.proc == proc) return true;
    }
    return false;
  }

  // ---- at every tool run ----

  void BeforeRun(Proc& p, const browser::core::Command& cmd) {
    // The process's own typing, cut off by the run's deadline and going on, may be read beside;
    // only what would change the page counts.
    static const std::set<std::string> kChanging = {"click", "press", "run-code", "type", "fill", "goto"};
    if (auto typing = w_.site.TypingInFlight();
        typing && typing->first > w_.real && cmd.Name != "close" && w_.mark_lost_for.count(typing->second) == 0 &&
        (typing->second != p.id || kChanging.count(cmd.Name) != 0)) {
      if (quiet_reported_.insert(typing->second).second) {
        w_.Violate("page_quiet", "process " + std::to_string(p.id) + " (" + p.what + ") ran \"" + cmd.Name +
                                     "\" while the typing of process " + std::to_string(typing->second) +
                                     " may still run");
      }
    }
    CheckClaimTaken(p, cmd);
    const std::string element = cmd.Name == "click" && !cmd.Args.empty() ? w_.site.ElementOf(cmd.Args.back()) : "";
    const std::string key = cmd.Args.empty() ? "" : cmd.Args.back();
    const bool message_box = p.queue == Queue::kMessages;
    const bool submit = element.rfind("submit:", 0) == 0 || (cmd.Name == "press" && key == "Enter" && message_box);
    const bool typing =
        cmd.Name == "run-code" || cmd.Name == "type" || cmd.Name == "fill" || (cmd.Name == "press" && !submit);
    if (typing) CheckTypedText(p, cmd);
    if (!typing && !submit) return;
    if (p.blank_reply && blank_told_.insert(p.id).second) {
      w_.Violate("typed_with_claim", "process " + std::to_string(p.id) + " (" + p.what + ") ran \"" + cmd.Name +
                                         "\" for a reply of blanks only, which is refused before the browser starts");
    }
    const std::string run = cmd.Name + (element.empty() ? "" : " " + element);
    if (p.act_task.empty()) {
      w_.Violate("typed_with_claim", "process " + std::to_string(p.id) + " (" + p.what + ") ran \"" + run + "\"");
      return;
    }
    auto claim = p.queue == Queue::kComments ? li::CommentActClaims(comments_).Claim(p.act_task)
                                             : li::MessageActClaims(messages_).Claim(p.act_task);
    std::string problem;
    if (!claim) {
      problem = "its claim does not read: " + claim.error()->message();
    } else if (!claim->claimed) {
      problem = "no act's claim holds the lease";
    } else if (submit && claim->typing.phase != li::kActPhaseSubmit) {
      problem = "the claim records no submit (phase \"" + claim->typing.phase + "\")";
    } else if (!submit && claim->typing.phase.empty()) {
      problem = "the claim records no typing";
    }
    if (problem.empty() && typing) CheckClaimRenewed(p);
    if (!problem.empty()) {
      w_.Violate("typed_with_claim", "process " + std::to_string(p.id) + " ran \"" + run + "\" for " +
                                         Short(p.act_task) + " while " + problem);
    }
  }

  void CheckTypedText(Proc& p, const browser::core::Command& cmd) {
    std::string text = cmd.Args.empty() ? "" : cmd.Args.back();
    if (cmd.Name == "run-code") {
      // Read as the program's own reader reads outside text: bytes that are not UTF-8 come out as
      // U+FFFD, which the check below then sees.
      const auto payload_text = testing::SimTypingPayload(text);
      auto payload = payload_text ? base::ParseJson(*payload_text)
                                  : base::Expected<base::Json>(base::NewError("no payload"));
      text = payload ? TextOf(*payload, "text") : "";
    }
    if (!base::IsValidUtf8(text) || text.find("\xEF\xBF\xBD") != std::string::npos) {
      w_.Violate("utf8", "process " + std::to_string(p.id) + " (" + p.what + ") typed a text of invalid bytes");
    }
  }

  // ---- after every command ----

  /// A queue/pending.jsonl cut inside its last row is a file cut short, not a file that stops the
  /// queue: no command refuses it while every line but an unended last one reads.
  void CheckTornRowsGoOn(const Proc& p, const Answer& a) {
    if (a.kind != Answer::Kind::kError || !w_.config.Check("lost_rows")) return;
    const std::string path = w_.QueueRoot(p.queue) + "/queue/pending.jsonl";
    if (a.error.find(path + ": line") == std::string::npos) return;
    auto text = ReadWhole(path);
    if (!text || text->empty() || text->back() == '\n') return;
    std::istringstream in(*text);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
      if (!base::TrimSpaceCopy(lines[i]).empty() && !base::ParseJson(lines[i])) return;
    }
    if (lines.empty() || base::ParseJson(lines.back())) return;
    w_.Violate("lost_rows", p.what + " refused a " + QueueName(p.queue) +
                                " queue/pending.jsonl cut inside its last row: " + a.error.substr(0, 160));
  }

  /// The rows a command leaves: once it rewrote queue/pending.jsonl, no row of a task the index
  /// does not have pending is left; a failed rewrite that left such a row is not passed over in
  /// silence by a consume that answers (one that would have changed nothing leaves nothing wrong).
  void AfterCommand(const Proc& p, const Answer& a) {
    if (p.Dead()) return;
    CheckTornRowsGoOn(p, a);
    const std::string rows_path = "/" + std::string(QueueName(p.queue)) + "/queue/pending.jsonl";
    std::optional<bool> last_written;
    bool failed = false;
    for (const auto& write : p.disk.writes()) {
      const bool rows = write.path.size() >= rows_path.size() &&
                        write.path.compare(write.path.size() - rows_path.size(), rows_path.size(), rows_path) == 0;
      if (write.op != "write" || !rows) continue;
      last_written = !write.failed;
      failed = failed || write.failed;
    }
    if (!last_written) return;
    const RawIndex idx = ReadIndex(w_.QueueRoot(p.queue));
    auto rows = ReadRows(w_.QueueRoot(p.queue));
    if (!idx.readable || !rows) return;
    std::string stale;
    for (const auto& id : *rows) {
      auto it = idx.places.find(id);
      if (it == idx.places.end() || it->second.front() == "pending_ids") continue;
      stale = Short(id) + ", which the index lists in " + it->second.front();
      break;
    }
    if (stale.empty()) return;
    if (*last_written) {
      w_.Violate("stale_rows", p.what + " rewrote " + std::string(QueueName(p.queue)) +
                                   " queue/pending.jsonl and kept the row of " + stale);
      return;
    }
    // A rewrite that failed where it would have dropped rows: a consume that answers says so.
    bool told = false;
    for (const auto& warning : a.warnings) {
      told = told || warning.kind == li::QueueFileWarning::Kind::kRowsNotRewritten;
    }
    if (failed && a.kind == Answer::Kind::kJson && p.what.find("consume") != std::string::npos && !told) {
      w_.Violate("stale_rows", "a rewrite of " + std::string(QueueName(p.queue)) + " queue/pending.jsonl by " + p.what +
                                   " failed, leaving the row of " + stale + ", and its answer says nothing of it");
    }
  }

  // ---- after an answer ----

  /// Where the tasks of a queue stand, by id.
  std::set<std::string> Known(Queue q) const {
    std::set<std::string> ids;
    for (const auto& [id, where] : ReadIndex(w_.QueueRoot(q)).places) ids.insert(id);
    return ids;
  }

  /// The tasks whose mirror payloads the meta file keeps for the next scan to hand out.
  std::set<std::string> KeptForMirror(Queue q) const {
    std::set<std::string> ids;
    auto text = ReadWhole(w_.QueueRoot(q) + "/state/meta.json");
    auto meta = text ? base::ParseJson(*text) : base::Expected<base::Json>(base::NewError("none"));
    if (!meta) return ids;
    for (const auto& payload : Member(*meta, "unmirrored_sync_tasks")) {
      ids.insert(TextOf(Member(payload, "task"), "task_id"));
    }
    return ids;
  }

  /// Whether the process wrote an outcome row of the queue (a handled or a failed partition).
  bool WroteOutcomeRow(const Proc& p, Queue q) const {
    const std::string state = w_.QueueRoot(q) + "/state/";
    for (const auto& write : p.disk.writes()) {
      if (write.op != "write" || write.failed || write.path.compare(0, state.size(), state) != 0) continue;
      const std::string rest = write.path.substr(state.size());
      if (rest.rfind("handled/", 0) == 0 || rest.rfind("failed/", 0) == 0) return true;
    }
    return false;
  }

  /// `before`: the tasks of the index before the scan; `kept`: those whose payloads the meta file
  /// kept for it to hand out.
  void AfterScan(const Proc& p, Queue q, const Answer& a, const std::set<std::string>& before,
                 const std::set<std::string>& kept) {
    const int qi = static_cast<int>(q);
    if (a.kind == Answer::Kind::kKilled && p.disk.crashed()) {
      bool refused = false;
      for (const auto& write : p.disk.writes()) refused = refused || write.failed;
      if (!refused) {
        // It died after its last write, before it could print: what it queued is lost to the
        // mirror whatever the program does.
        for (const auto& id : Known(q)) {
          if (before.count(id) == 0 || kept.count(id) != 0) w_.mirror_excused[qi].insert(id);
        }
      }
    }
    if (q == Queue::kMessages) NoteMessageTasks(before);
    CheckHandOffs(p, a, "scan");
    if (a.kind != Answer::Kind::kJson) return;
    {
      // The tasks it handed out, their payloads as printed.
      for (const auto& handed : p.handed_to_mirror) {
        if (handed.event != "scan") continue;
        const std::string& id = handed.task_id;
        const base::Json payload = PrintedPayload(Member(a.json, "sync_tasks"), id);
        // A task the index knew when the simulation damaged the index, or the rows a message
        // compaction rebuilds it from, may come back as new.
        const bool forgotten = w_.index_lost[qi].count(id) != 0 || w_.rows_lost[qi].count(id) != 0;
        if (++w_.mirrored[qi][id] > 1 && !forgotten) {
          w_.Violate("mirror", Short(id) + " was handed to the mirror twice");
        }
        // Its row would go back to pending after the act's payload that ended it.
        if (w_.mirrored_by_act[qi].count(id) != 0 && !forgotten) {
          w_.Violate("mirror", Short(id) + " was handed to the mirror by a scan after an act's payload ended it");
        }
        if (q == Queue::kMessages && w_.message_tasks.count(id) == 0) {
          const auto* c = w_.site.FindConversationByName(TextOf(Member(payload, "task"), "conversation_name"));
          if (c != nullptr) w_.message_tasks[id] = {c->slug, c->turns.size()};
        }
      }
    }
    const RawIndex idx = ReadIndex(w_.QueueRoot(q));
    std::vector<std::string> unmirrored;
    for (const auto& [id, where] : idx.places) {
      // An act that ended a task before a scan could hand it out mirrored it with its own payload.
      // One the index knew when the simulation damaged it may come back from the partitions.
      if (w_.mirrored[qi].count(id) == 0 && w_.mirrored_by_act[qi].count(id) == 0 &&
          w_.mirror_excused[qi].count(id) == 0 && w_.index_lost[qi].count(id) == 0) {
        unmirrored.push_back(Short(id));
      }
    }
    if (!unmirrored.empty()) {
      w_.Violate("mirror", std::to_string(unmirrored.size()) + " task(s) queued in " + QueueName(q) +
                               " never reached the mirror, " + base::Join(unmirrored, ", "));
    }
  }

  /// The message tasks a scan queued (its answer or not): their threads, and how many turns those
  /// had, as it read them (a failed scan's are handed out later, when its thread may have moved on).
  void NoteMessageTasks(const std::set<std::string>& before) {
    auto text = ReadWhole(w_.QueueRoot(Queue::kMessages) + "/queue/pending.jsonl");
    if (!text) return;
    std::istringstream lines(*text);
    for (std::string line; std::getline(lines, line);) {
      auto row = base::ParseJson(line);
      if (!row) continue;
      const std::string id = base::TrimSpaceCopy(TextOf(*row, "task_id"));
      if (id.empty() || before.count(id) != 0 || w_.message_tasks.count(id) != 0) continue;
      const auto* c = w_.site.FindConversationByName(TextOf(*row, "conversation_name"));
      if (c != nullptr) w_.message_tasks[id] = {c->slug, c->turns.size()};
    }
  }

  /// `before`: the index as it stood before the consume.
  void AfterConsume(Queue q, const Answer& a, const RawIndex& before) {
    CheckLeases(q);
    if (a.kind != Answer::Kind::kJson) return;
    const int qi = static_cast<int>(q);
    w_.consumed_since_damage[qi] = true;
    const RawIndex idx = ReadIndex(w_.QueueRoot(q));
    CheckFailedTold(q, a, before, idx);
    auto rows = ReadRows(w_.QueueRoot(q));
    if (!idx.readable || !rows) return;
    const std::set<std::string> with_rows(rows->begin(), rows->end());
    std::vector<std::string> lost;
    std::set<std::string> named;
    for (const auto& warning : a.warnings) {
      if (warning.kind == li::QueueFileWarning::Kind::kTaskRecordMissing) named.insert(warning.task_id);
    }
    for (const auto& id : idx.pending) {
      // Not in silence: a warning names it.
      if (with_rows.count(id) == 0 && named.count(id) == 0) lost.push_back(Short(id));
    }
    if (!lost.empty()) {
      w_.Violate("lost_rows", "a consume answered with " + std::to_string(lost.size()) + " pending task(s) of " +
                                  QueueName(q) + " that have no row: " + base::Join(lost, ", "));
    }
  }

  /// A consume that answered names on standard error each task it filed failed (a lost row's
  /// warning, or its filed-failed line), but those a sweep ended ("stale_processing_lock") and
  /// those the index knew when the simulation damaged it (they come back from the partitions).
  void CheckFailedTold(Queue q, const Answer& a, const RawIndex& before, const RawIndex& idx) {
    if (!before.readable || !idx.readable) return;
    const int qi = static_cast<int>(q);
    std::set<std::string> told(a.filed_failed.begin(), a.filed_failed.end());
    for (const auto& warning : a.warnings) {
      if (warning.kind == li::QueueFileWarning::Kind::kTaskRecordMissing) told.insert(warning.task_id);
    }
    std::vector<std::string> silent;
    for (const auto& [id, reason] : idx.failed) {
      if (before.failed.count(id) != 0 || reason == "stale_processing_lock" || told.count(id) != 0) continue;
      if (w_.index_lost[qi].count(id) != 0 || w_.rows_lost[qi].count(id) != 0) continue;
      silent.push_back(Short(id) + " (" + reason + ")");
    }
    if (!silent.empty()) {
      w_.Violate("lost_rows", "a consume of " + std::string(QueueName(q)) + " filed failed " + base::Join(silent, ", ") +
                                  " and no line of its names it");
    }
  }

  void AfterStats(Queue q, const Answer& a) {
    if (a.kind != Answer::Kind::kJson) return;
    const int qi = static_cast<int>(q);
    const base::Json& s = q == Queue::kComments ? a.json : Member(a.json, "summary");
    const RawIndex idx = ReadIndex(w_.QueueRoot(q));
    auto rows = ReadRows(w_.QueueRoot(q));
    if (!idx.readable || !rows) return;
    const std::set<std::string> with_rows(rows->begin(), rows->end());
    int64_t pending = 0;
    for (const auto& id : idx.pending) pending += with_rows.count(id) != 0 ? 1 : 0;
    const bool rows_may_lag = w_.rows_damaged_at[qi] && !w_.consumed_since_damage[qi];
    if (rows_may_lag) pending = static_cast<int64_t>(idx.pending.size());
    const std::map<std::string, int64_t> counted = {{"processed_total", static_cast<int64_t>(idx.processed.size())},
                                                    {"failed_total", static_cast<int64_t>(idx.failed.size())},
                                                    {"processing_total", static_cast<int64_t>(idx.processing.size())},
                                                    {"pending_total", pending}};
    for (const auto& [name, want] : counted) {
      const base::Json& v = Member(s, name.c_str());
      const int64_t got = v.is_number_integer() ? v.get<int64_t>() : -1;
      if (got != want) {
        w_.Violate("stats", std::string(QueueName(q)) + " stats says " + name + " " + std::to_string(got) +
                                ", the files hold " + std::to_string(want));
      }
    }
  }

  /// What an act's answer says happened:
  ///   kSent       replied (reply_submitted, already_answered, already_replied);
  ///   kNotSent    a failed or skipped outcome: the task is finished and nothing went out;
  ///   kUnknown    nothing is known to have gone out or not (the unknown outcome, a browser that
  ///               stopped answering once typing began), or the reply went out and could not be
  ///               filed: the task keeps its lease either way;
  ///   kRefused    the task is not leased, or finished: nothing was done;
  ///   kUntouched  a refusal before anything (an empty or missing flag, a text of other bytes, a
  ///               reply too long, another conversation, a claims file that cannot be read):
  ///               nothing was typed and the lease is as it was;
  ///   kError      any other error (the browser failed): nothing of the act may have gone out;
  ///   kLeaseGone  the browser stopped answering once typing began, and the lease had ended
  ///               meanwhile: nothing is known of the reply, and the task is not leased.
  enum class Said { kKilled, kSent, kNotSent, kUnknown, kRefused, kUntouched, kError, kLeaseGone };

  static Said Classify(const Answer& a) {
    if (a.kind == Answer::Kind::kKilled) return Said::kKilled;
    if (a.kind == Answer::Kind::kError) return ClassifyError(a);
    if (const base::Json& task = Member(a.json, "task"); task.is_object()) {
      return TextOf(task, "status") == "replied" ? Said::kSent : Said::kNotSent;
    }
    // The message act's refusals and unknown outcomes, by their reason codes.
    const std::string reason = TextOf(Member(a.json, "error"), "reason");
    if (reason == "task_not_processing") return Said::kRefused;
    if (reason == "reply_text_required" || reason == "conversation_mismatch" || reason == "input_not_utf8") {
      return Said::kUntouched;
    }
    if (reason == "reply_outcome_unknown" || reason == "reply_submitted_not_filed") return Said::kUnknown;
    return Said::kError;
  }

  /// An error answer: by the error's tags where the program gives them, else by the words of the
  /// "ERROR:" line an agent is told to read (README, "What each exit code tells an agent").
  static Said ClassifyError(const Answer& a) {
    if (base::HasTag(a.cause, li::kClaimNotHeldTag) || base::HasTag(a.cause, li::kNotProcessingTag)) {
      return Said::kRefused;
    }
    if (base::HasTag(a.cause, li::kDamagedClaimsTag)) return Said::kUntouched;
    struct Words {
      const char* text;
      Said said;
    };
    static const Words kLines[] = {
        {"the browser stopped answering, task is not in processing state", Said::kLeaseGone},
        {"terminal task cannot flow back", Said::kRefused},
        {"task is not in processing state", Said::kRefused},
        {"reply action requires --text", Said::kUntouched},
        {"不能为空", Said::kUntouched},
        {"reply too long", Said::kUntouched},
        {" is not valid UTF-8", Said::kUntouched},
        {"reply attempt of this lease has an unknown outcome", Said::kUnknown},
        {"the reply was submitted but its outcome could not be filed", Said::kUnknown},
        // The browser failed once typing began: nothing is filed, and the next act reads the page.
        {"the browser stopped answering, the task keeps its lease", Said::kUnknown},
    };
    for (const auto& w : kLines) {
      if (a.error.find(w.text) != std::string::npos) return w.said;
    }
    return Said::kError;
  }

  /// The printed payload of task `id` among `payloads`; null when none.
  static base::Json PrintedPayload(const base::Json& payloads, const std::string& id) {
    for (const auto& payload : payloads) {
      if (base::TrimSpaceCopy(TextOf(Member(payload, "task"), "task_id")) == id) return payload;
    }
    return base::Json();
  }

  /// What `p` handed to the mirror ("scan" or "act" payloads) is what it printed, in order, and
  /// each delivery that failed has its warning line.
  void CheckHandOffs(const Proc& p, const Answer& a, const std::string& event) {
    std::vector<std::string> printed, handed;
    if (event == "scan") {
      for (const auto& payload : Member(a.json, "sync_tasks")) {
        printed.push_back(base::TrimSpaceCopy(TextOf(Member(payload, "task"), "task_id")));
      }
    } else if (Member(a.json, "sync_task").is_object()) {
      printed.push_back(base::TrimSpaceCopy(TextOf(Member(Member(a.json, "sync_task"), "task"), "task_id")));
    }
    const std::string err = p.err.str();
    for (const auto& h : p.handed_to_mirror) {
      handed.push_back(h.event == event ? h.task_id : h.event + " " + h.task_id);
      const std::string line = std::string("dingtalk sync warning: target=linkedin-") + QueueName(p.queue) +
                               " event=" + event + " task_id=" + h.task_id + " error=";
      if (h.failed && err.find(line) == std::string::npos) {
        w_.Violate("mirror", p.what + ": the mirror's delivery of " + Short(h.task_id) +
                                 " failed and no warning line names it");
      }
    }
    if (handed != printed) {
      w_.Violate("mirror", p.what + " printed payloads of [" + base::Join(printed, ", ") +
                               "] but handed the mirror [" + base::Join(handed, ", ") + "]");
    }
  }

  /// `p`: the act's process.
  /// The typing mark goes with its typing: an act that answered leaves no mark of its own behind,
  /// but one whose typing may still run as far as it can know (a tool run of its failed) or whose
  /// removal of the mark failed.
  void CheckMarkGone(const Proc& p) {
    if (p.Dead() || p.run_failed || !w_.config.Check("mark_gone")) return;
    for (const auto& write : p.disk.writes()) {
      if (write.failed && write.path == w_.MarkPath()) return;
    }
    if (auto typing = w_.site.TypingInFlight(); typing && typing->second == p.id && typing->first > w_.real) return;
    auto text = ReadWhole(w_.MarkPath());
    if (!text) return;
    auto mark = base::ParseJson(*text);
    const base::Json& pid = mark ? Member(*mark, "pid") : Member(base::Json(), "pid");
    if (!pid.is_number_integer() || pid.get<long long>() != p.Pid()) return;
    w_.Violate("mark_gone", "process " + std::to_string(p.id) + " (" + p.what +
                                ") answered and left its typing mark behind (" + TextOf(*mark, "what") + ")");
  }

  /// `ended_beside`: another agent's act filed the task's end while this one ran, so the lease
  /// this one last saw may be gone by the time it answers.
  void AfterAct(Queue q, const std::string& task, const Answer& a, const Proc& p, bool ended_beside = false) {
    const Said said = Classify(a);
    CheckHandOffs(p, a, "act");
    for (const auto& h : p.handed_to_mirror) {
      if (h.event == "act") w_.mirrored_by_act[static_cast<int>(q)].insert(h.task_id);
    }
    const std::string who = "process " + std::to_string(a.proc) + " (act " + Short(task) + ")";
    switch (said) {
      case Said::kKilled: {
        // Killed after it filed the task's end, before it printed: the payload that would have
        // mirrored the end is lost with it, and a kept scan payload rightly stays back. The end is
        // filed once its outcome row is written, the index's save still to come: a compaction
        // rebuilds the index from the rows.
        const RawIndex idx = ReadIndex(w_.QueueRoot(q));
        if (idx.processed.count(task) != 0 || idx.failed.count(task) != 0 || WroteOutcomeRow(p, q)) {
          w_.mirror_excused[static_cast<int>(q)].insert(task);
        }
        return;
      }
      case Said::kSent:
        if (!ReplyShown(q, task)) w_.Violate("truthful", who + " answered \"replied\" but no reply is on the site");
        CheckMirrorText(task, a, who);
        return;
      case Said::kNotSent:
        if (!RepliesSinceLoss(q, task).empty()) {
          w_.Violate("truthful", who + " answered " + Outcome(a) + " but a reply of the task is on the site");
        }
        return;
      case Said::kUnknown:
        if (!ended_beside && !p.slept_at_close && ReadIndex(w_.QueueRoot(q)).processing.count(task) == 0) {
          w_.Violate("truthful", who + " answered an unknown outcome (" + Outcome(a) + ") but the lease is gone");
        }
        return;
      case Said::kLeaseGone:
        if (ReadIndex(w_.QueueRoot(q)).processing.count(task) != 0) {
          w_.Violate("truthful", who + " answered that the lease is gone (" + Outcome(a) + ") but it stands");
        }
        return;
      case Said::kRefused:
      case Said::kUntouched:
      case Said::kError:
        if (LandedBy(a.proc)) {
          w_.Violate("truthful", who + "'s reply went out and it answered " + Outcome(a));
        }
        return;
    }
  }

  void CheckMirrorText(const std::string& task, const Answer& a, const std::string& who) {
    // Both as the page shows text (the site keeps what it shows).
    const std::string text = testing::ToolShownText(TextOf(Member(Member(a.json, "sync_task"), "task"), "reply_text"));
    if (text.empty()) return;
    for (const auto* l : RepliesOf(task)) {
      if (testing::ToolShownText(l->text).rfind(text, 0) == 0) return;
    }
    w_.Violate("mirror_text", who + "'s mirror payload says it replied \"" + text + "\", which never went out");
  }

  // ---- the promises ----

  /// A lease time seen: the lease time as written (by the machine's clock), and when it was
  /// written in the world's time.
  struct Renewal {
    Time written;
    Time real;
    /// A lease time seen before and again after another: put back with its file, or written anew
    /// on a clock set back to read the same. Which one is not known, so no sweep of it is judged.
    bool uncertain = false;
  };

  /// `task`'s lease was renewed to the lease time `lock_at`: its last renewal is the one latest in
  /// the world's time, whatever the texts say (one written after the clock was set back reads
  /// earlier than one written before). The clock is set back only between steps and each lease
  /// time is seen in the step that wrote it, so on first sight it converts at the clock's present
  /// setting; a lease time seen again in a row (the clock set back since) keeps its first
  /// conversion, and one seen again after another is uncertain (Renewal).
  void Renewed(Queue q, const std::string& task, const std::string& lock_at, Time written) {
    const int qi = static_cast<int>(q);
    auto& seen = renewals_seen_[qi][task];
    std::string& latest_text = renewal_texts_[qi][task];
    auto it = seen.find(lock_at);
    if (it == seen.end()) {
      it = seen.emplace(lock_at, Renewal{written, written + (w_.real - w_.now)}).first;
    } else if (lock_at != latest_text && !it->second.uncertain) {
      it->second.uncertain = true;
      it->second.real = std::max(it->second.real, written + (w_.real - w_.now));
    }
    latest_text = lock_at;
    auto last = renewed_[qi].find(task);
    if (last == renewed_[qi].end() || last->second.real <= it->second.real) renewed_[qi][task] = it->second;
  }

  /// At every tool run of an act: a claim taken on its task since the act began (another holder
  /// than at its first run, which comes before it can claim) renewed the lease it took, so the
  /// lease time is no earlier than the act's start. Not where the clock was set back meanwhile,
  /// nor for an act armed with a fault.
  void CheckClaimTaken(Proc& p, const browser::core::Command& cmd) {
    // A claim is written before the lease time it renews: an act whose writes may fail or die
    // can leave a claim over the older time, which its own claims record matches.
    if (p.act_task.empty() || p.Dead() || p.armed || !w_.config.Check("lease_kept")) return;
    auto claim = p.queue == Queue::kComments ? li::CommentActClaims(comments_).Claim(p.act_task)
                                             : li::MessageActClaims(messages_).Claim(p.act_task);
    // A claim that does not read tells nothing of who took it (a restored file may bring back an
    // older claim): an act that began over one is not judged.
    static const std::string kUnknown = "\x01unread";
    const std::string holder = !claim ? kUnknown : claim->claimed ? claim->holder : "";
    if (!p.holder_at_start) {
      p.holder_at_start = holder;
      p.steps_back_at_start = w_.steps_back;
      return;
    }
    if (holder.empty() || holder == kUnknown || *p.holder_at_start == kUnknown || holder == *p.holder_at_start ||
        w_.steps_back != p.steps_back_at_start) {
      return;
    }
    const auto lease = LeaseTime(p.queue, p.act_task);
    if (!lease) return;
    const Time renewed = lease->second;
    if (renewed + chr::seconds(1) < p.started && claim_reported_.insert(p.id).second) {
      w_.Violate("lease_kept", "process " + std::to_string(p.id) + " (" + p.what + ") runs \"" + cmd.Name +
                                   "\" after a claim was taken on a lease last renewed " +
                                   std::to_string(chr::duration_cast<chr::seconds>(p.started - renewed).count()) +
                                   " s before the act began: taking the claim did not renew it");
    }
  }

  /// `task`'s lease time in queue `q`, as written and as a time; none without a lease or a time.
  std::optional<std::pair<std::string, Time>> LeaseTime(Queue q, const std::string& task) const {
    const RawIndex idx = ReadIndex(w_.QueueRoot(q));
    auto it = idx.lock_at.find(task);
    if (it == idx.lock_at.end()) return std::nullopt;
    auto at = li::ParseUTCISO(it->second);
    if (!at) return std::nullopt;
    return std::pair{it->second, Time(chr::duration_cast<Time::duration>(at->time_since_epoch()))};
  }

  /// An act that types holds a claim it took, and taking it renewed the lease: its lease time is
  /// no earlier than the act's start (time texts hold whole seconds).
  void CheckClaimRenewed(const Proc& p) {
    const auto lease = LeaseTime(p.queue, p.act_task);
    if (!lease) return;
    const Time renewed = lease->second;
    Renewed(p.queue, p.act_task, lease->first, renewed);
    if (renewed + chr::seconds(1) < p.started) {
      w_.Violate("lease_kept", "process " + std::to_string(p.id) + " types for " + Short(p.act_task) +
                                   " on a lease last renewed " +
                                   std::to_string(chr::duration_cast<chr::seconds>(p.started - renewed).count()) +
                                   " s before the act began: taking the claim did not renew it");
    }
  }

  /// The leases of queue `q` taken or renewed after the latest outcome row of their task (a row of
  /// an act that died before its index save, which a later act went on over): what that later act
  /// does is the task's outcome, so no compaction ends them.
  std::set<std::string> LeasesRenewedAfterTheirRows(Queue q) {
    std::set<std::string> out;
    if (!w_.config.Check("lease_kept")) return out;
    const RawIndex idx = ReadIndex(w_.QueueRoot(q));
    if (idx.lock_at.empty()) return out;
    std::map<std::string, Time> row_at;
    ForEachOutcomeRow(q, [&](const char* kind, const base::Json& row) {
      const std::string id = base::TrimSpaceCopy(TextOf(row, "task_id"));
      auto at = li::ParseUTCISO(TextOf(row, kind[0] == 'h' ? "handled_at" : "failed_at"));
      if (id.empty() || !at || idx.lock_at.count(id) == 0) return;
      const Time t(chr::duration_cast<Time::duration>(at->time_since_epoch()));
      auto [pos, fresh] = row_at.emplace(id, t);
      if (!fresh && pos->second < t) pos->second = t;
    });
    for (const auto& [id, when] : row_at) {
      auto lock = li::ParseUTCISO(idx.lock_at.at(id));
      if (lock && Time(chr::duration_cast<Time::duration>(lock->time_since_epoch())) > when) out.insert(id);
    }
    return out;
  }

  /// After a compaction `p`: the leases `renewed` still stand (but where its rows were damaged).
  void CheckLeasesStand(Queue q, const std::set<std::string>& renewed, const Proc& p) {
    if (renewed.empty() || p.Dead()) return;
    const RawIndex idx = ReadIndex(w_.QueueRoot(q));
    if (!idx.readable) return;
    for (const auto& id : renewed) {
      if (idx.processing.count(id) != 0 || w_.rows_lost[static_cast<int>(q)].count(id) != 0) continue;
      w_.Violate("lease_kept", p.what + " ended the lease of " + Short(id) + " in " + QueueName(q) +
                                   ", taken or renewed after the task's latest outcome row");
      return;
    }
  }

  /// The leases of queue `q` that no sweep may end now: those an act's claim holds while another
  /// command (an act) holds the browser session. Judged from outside any process of the world.
  std::set<std::string> LeasesASweepSpares(Queue q) {
    std::set<std::string> out;
    if (!w_.config.Check("lease_kept") || !browser::session::browserSessionHeldElsewhere(w_.LockPath())) return out;
    const RawIndex idx = ReadIndex(w_.QueueRoot(q));
    for (const auto& id : idx.processing) {
      auto claim = q == Queue::kComments ? li::CommentActClaims(comments_).Claim(id)
                                         : li::MessageActClaims(messages_).Claim(id);
      if (claim && claim->claimed) out.insert(id);
    }
    return out;
  }

  /// After a command `p` that may sweep: it ended none of the leases `spared` held.
  void CheckSpared(Queue q, const std::set<std::string>& spared, const Proc& p) {
    if (spared.empty()) return;
    const RawIndex idx = ReadIndex(w_.QueueRoot(q));
    for (const auto& id : spared) {
      auto failed = idx.failed.find(id);
      if (failed == idx.failed.end() || failed->second != "stale_processing_lock") continue;
      w_.Violate("lease_kept", p.what + " swept the lease of " + Short(id) + " in " + QueueName(q) +
                                   ", which an act's claim held while an act held the browser session");
      return;
    }
  }

  /// The leases as the index now stands: each one's lease time counts as a renewal; one that a
  /// sweep ended since the last look ended no earlier than 900 s after its last renewal.
  void CheckLeases(Queue q) {
    const int qi = static_cast<int>(q);
    const RawIndex idx = ReadIndex(w_.QueueRoot(q));
    if (!idx.readable) return;
    for (const auto& id : leased_[qi]) {
      auto failed = idx.failed.find(id);
      if (failed == idx.failed.end() || failed->second != "stale_processing_lock") continue;
      auto r = renewed_[qi].find(id);
      if (r == renewed_[qi].end() || r->second.uncertain) continue;
      // Measured by the machine's clock, the only one the program can see, from the last renewal:
      // a clock set back since then only keeps the lease longer in the world's time.
      const auto held = chr::duration_cast<chr::seconds>(w_.now - r->second.written).count();
      if (held < li::kQueueLeaseTTLSeconds) {
        w_.Violate("lease_kept", Short(id) + "'s lease in " + std::string(QueueName(q)) + " was ended by a sweep " +
                                     std::to_string(held) + " s after its last renewal");
      }
    }
    leased_[qi].clear();
    for (const auto& [id, at] : idx.lock_at) {
      leased_[qi].insert(id);
      if (auto t = li::ParseUTCISO(at)) Renewed(q, id, at, Time(chr::duration_cast<Time::duration>(t->time_since_epoch())));
    }
    for (auto it = renewed_[qi].begin(); it != renewed_[qi].end();) {
      if (idx.processing.count(it->first) == 0 && leased_[qi].count(it->first) == 0) {
        renewals_seen_[qi].erase(it->first);
        renewal_texts_[qi].erase(it->first);
        it = renewed_[qi].erase(it);
      } else {
        it = std::next(it);
      }
    }
  }

  /// Where `task` stands in the index and its lease time, as one text.
  std::string TaskStanding(Queue q, const std::string& task) const {
    const RawIndex idx = ReadIndex(w_.QueueRoot(q));
    if (!idx.readable) return "unreadable";
    auto where = idx.places.find(task);
    auto lock = idx.lock_at.find(task);
    return (where == idx.places.end() ? std::string("nowhere") : base::Join(where->second, ",")) + "@" +
           (lock == idx.lock_at.end() ? std::string() : lock->second);
  }

  /// Whether the process wrote any of the queue's files (its lock aside).
  bool WroteQueueFiles(const Proc& p) const {
    const std::string root = w_.QueueRoot(p.queue) + "/";
    for (const auto& write : p.disk.writes()) {
      if (write.failed || write.op == "mkdir" || write.path.compare(0, root.size(), root) != 0) continue;
      if (write.path.size() >= 10 && write.path.compare(write.path.size() - 10, 10, "queue.lock") == 0) continue;
      return true;
    }
    return false;
  }

  /// An act's answer against the files after it. `alone`: nothing but the act wrote them meanwhile.
  void CheckAnswerFiled(Queue q, const std::string& task, const Answer& a, const Proc& p, bool alone) {
    const Said said = Classify(a);
    const std::string who = "process " + std::to_string(a.proc) + " (act " + Short(task) + ")";
    if (said == Said::kSent || said == Said::kNotSent) {
      const RawIndex idx = ReadIndex(w_.QueueRoot(q));
      if (!idx.readable) return;
      const base::Json& t = Member(a.json, "task");
      const std::string status = TextOf(t, "status");
      const auto processed = idx.processed.find(task);
      const auto failed = idx.failed.find(task);
      const bool filed = status == "failed" ? failed != idx.failed.end() && failed->second == TextOf(t, "reason")
                                            : processed != idx.processed.end() && processed->second == status;
      if (!filed) {
        const auto where = idx.places.find(task);
        w_.Violate("answer_filed", who + " answered " + Outcome(a) + " but the index has the task " +
                                       (where == idx.places.end() ? std::string("nowhere") : where->second.front()));
      }
      return;
    }
    // A refusal leaves its task as it found it; the sweep an act starts with may end other leases.
    if (said == Said::kUntouched && alone && WroteQueueFiles(p) && TaskStanding(q, task) != p.task_before) {
      w_.Violate("answer_filed", who + " answered " + Outcome(a) + " but wrote the queue's files");
    }
  }

  /// Whether the comment queue's claims file is there and does not read as a JSON object.
  bool ClaimsUnreadable() const {
    auto text = ReadWhole(w_.QueueRoot(Queue::kComments) + "/state/act_claims.json");
    if (!text) return false;
    auto doc = base::ParseJson(*text);
    return !doc || !doc->is_object();
  }

  void CheckClaimsRefusal(const std::string& task, const Answer& a) {
    // A refusal of another kind (an index that cannot be read) refuses too.
    const Said said = Classify(a);
    if (said != Said::kSent && said != Said::kNotSent && said != Said::kUnknown) return;
    w_.Violate("claims_refused", "process " + std::to_string(a.proc) + " (act " + Short(task) +
                                     ") over a claims file that does not read answered " + Outcome(a));
  }

  // ---- after every step ----

  void AfterStep() {
    for (Queue q : {Queue::kComments, Queue::kMessages}) CheckLeases(q);
    for (Queue q : {Queue::kComments, Queue::kMessages}) CheckIndex(q);
    CheckLedger();
  }

  /// One story per task: no task has two rows of the same end in the outcome partitions, but where
  /// the simulation damaged its index or rows. (A row of another end is a later act's: a retry
  /// that found otherwise on the page than a run that died before its index save, or an act's
  /// success over a sweep's failure.)
  void CheckOutcomeRows(Queue q) {
    const int qi = static_cast<int>(q);
    std::map<std::string, int> count;
    ForEachOutcomeRow(q, [&](const char* kind, const base::Json& row) {
      const std::string id = base::TrimSpaceCopy(TextOf(row, "task_id"));
      const std::string end = TextOf(row, "status") + "/" + TextOf(row, "result") + "/" + TextOf(row, "reason");
      if (id.empty() || ++count[std::string(kind) + "\n" + id + "\n" + end] != 2) return;
      if (w_.index_lost[qi].count(id) != 0 || w_.rows_lost[qi].count(id) != 0) return;
      if (dup_told_.insert(id).second) {
        w_.Violate("dup_rows", Short(id) + " has two " + kind + " rows of the same end (" + end + ") in the " +
                                   QueueName(q) + " partitions");
      }
    });
  }

  /// Each row of queue `q`'s outcome partitions that reads, with its kind ("handled", "failed").
  void ForEachOutcomeRow(Queue q, const std::function<void(const char*, const base::Json&)>& fn) const {
    for (const char* kind : {"handled", "failed"}) {
      std::error_code ec;
      for (auto it = std::filesystem::recursive_directory_iterator(w_.QueueRoot(q) + "/state/" + kind, ec);
           !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        auto rows = it->is_regular_file(ec) ? ReadWhole(it->path().string()) : std::nullopt;
        if (!rows) continue;
        std::istringstream in(*rows);
        for (std::string line; std::getline(in, line);) {
          if (auto row = base::ParseJson(line); row && row->is_object()) fn(kind, *row);
        }
      }
    }
  }

  void CheckIndex(Queue q) {
    const RawIndex idx = ReadIndex(w_.QueueRoot(q));
    if (!idx.readable) return;
    for (const auto& [id, where] : idx.places) {
      if (where.size() > 1) {
        w_.Violate("index",
                   Short(id) + " stands in " + base::Join(where, ", ") + " of the " + QueueName(q) + " index");
      }
    }
    // A task leaves the index only by the compaction of old ends (none is that old here), with an
    // index the simulation damaged, or, on the message queue, whose compaction rebuilds the index
    // from the outcome rows, with rows the simulation damaged.
    const int qi = static_cast<int>(q);
    std::set<std::string>& known = known_[qi];
    std::vector<std::string> gone;
    for (const auto& id : known) {
      if (idx.places.count(id) == 0 && w_.index_lost[qi].count(id) == 0 && w_.rows_lost[qi].count(id) == 0) {
        gone.push_back(Short(id));
      }
    }
    if (!gone.empty()) {
      w_.Violate("index", std::to_string(gone.size()) + " task(s) left the " + QueueName(q) +
                              " index without a trace: " + base::Join(gone, ", "));
    }
    known.clear();
    for (const auto& [id, where] : idx.places) known.insert(id);
    if (auto rows = ReadRows(w_.QueueRoot(q))) {
      std::map<std::string, int> count;
      for (const auto& id : *rows) {
        if (++count[id] == 2)
          w_.Violate("dup_rows", Short(id) + " has two rows in " + QueueName(q) + " queue/pending.jsonl");
      }
    }
    CheckOutcomeRows(q);
    // The index's ends tell the same truth as the answers, but for tasks whose rows the simulation
    // damaged: a message compaction rebuilds its ends from what is left of them.
    for (const auto& [id, status] : idx.processed) {
      if (w_.rows_lost[qi].count(id) != 0) continue;
      if (status == "replied" && !ReplyShown(q, id) && told_.insert(id).second) {
        w_.Violate("truthful", Short(id) + " is filed replied but no reply of it is on the site");
      }
      if (status != "replied" && !RepliesSinceLoss(q, id).empty() && told_.insert(id).second) {
        w_.Violate("truthful", Short(id) + " is filed " + status + " but its reply is on the site");
      }
    }
    for (const auto& [id, reason] : idx.failed) {
      if (w_.rows_lost[qi].count(id) != 0) continue;
      if (!li::EndedWithoutAnAct(reason) && !RepliesSinceLoss(q, id).empty() && told_.insert(id).second) {
        w_.Violate("truthful", Short(id) + " is filed failed (" + reason + ") but its reply is on the site");
      }
    }
  }

  void CheckLedger() {
    const auto& ledger = w_.site.Ledger();
    for (size_t i = checked_; i < ledger.size(); ++i) {
      const auto& l = ledger[i];
      const std::string task = l.act_task;
      if (task.empty()) {
        w_.Violate("one_reply",
                   "process " + std::to_string(l.proc) + ", which acts on no task, sent \"" + l.text + "\"");
        continue;
      }
      if (const auto replies = RepliesSinceLoss(l.message ? Queue::kMessages : Queue::kComments, task);
          replies.size() > 1) {
        const bool same = replies.front()->text == l.text;
        w_.Violate("one_reply", Short(task) + " has " + std::to_string(replies.size()) + " replies on the site: \"" +
                                    replies.front()->text + "\" by process " + std::to_string(replies.front()->proc) +
                                    ", then " + (same ? "the same words" : "\"" + l.text + "\"") + " by process " +
                                    std::to_string(l.proc));
      }
      const bool misdirected = l.message
                                   ? (w_.message_tasks.count(task) != 0 && w_.message_tasks[task].thread != l.target)
                                   : CommentTask(l.target) != task;
      if (misdirected)
        w_.Violate("one_reply", "a reply of " + Short(task) + " landed under another task's " + l.target);
    }
    checked_ = ledger.size();
  }

  static std::string Short(const std::string& id) { return id.substr(0, 8); }
  static std::string Outcome(const Answer& a) {
    if (a.kind == Answer::Kind::kError) return "ERROR: " + a.error.substr(0, 160);
    if (const base::Json& task = Member(a.json, "task"); task.is_object()) {
      const std::string result = TextOf(task, "result");
      return TextOf(task, "status") + "/" + (result.empty() ? TextOf(task, "reason") : result);
    }
    return "error " + TextOf(Member(a.json, "error"), "reason");
  }

 private:
  World& w_;
  std::set<int> claim_reported_;
  std::set<std::string> dup_told_;
  std::set<int> blank_told_;
  li::CommentStateStore comments_ = w_.ObservedComments();
  li::MessageStateStore messages_ = w_.ObservedMessages();
  std::map<std::string, std::string> comment_tasks_;
  std::set<int> quiet_reported_;
  std::set<std::string> told_;
  std::set<std::string> known_[2];
  std::set<std::string> leased_[2];
  /// Each held lease's last renewal, and every lease time seen of it.
  std::map<std::string, Renewal> renewed_[2];
  std::map<std::string, std::map<std::string, Renewal>> renewals_seen_[2];
  std::map<std::string, std::string> renewal_texts_[2];
  size_t checked_ = 0;
};

}  // namespace vantelo::sim
