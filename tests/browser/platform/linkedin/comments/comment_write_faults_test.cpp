// The comment queue on a disk that fails. Each step of a task's life (scan, consume, an act's claim,
// its typing records, a release, an outcome, the sweep of stale leases, compaction) is run once to
// list its writes, then, from the same files, once for each write with that write failing and once
// with the run dying right after it. Whatever the disk did: the step says it failed or did what it
// says; nothing is typed, cleared or pressed unless its record stands; the claim and the record of
// an act that was killed stand while its lease does; each task stands in one place of the index;
// no outcome row stands beside a lease the index still holds (except where the run died between
// the two writes); and the next command, on a healthy disk, works.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/json.h"
#include "browser/platform/linkedin/act/act_typing.h"
#include "browser/platform/linkedin/comments/comment_act_claims.h"
#include "browser/platform/linkedin/comments/comment_act_guard.h"
#include "browser/platform/linkedin/comments/comment_workflows.h"
#include "support/comment_snapshots.h"
#include "support/fake_disk.h"
#include "support/queue_fixture.h"
#include "support/scoped_env.h"

namespace vantelo::browser::platform::linkedin {
namespace {

namespace fs = std::filesystem;
using testing::CommentSnapshot;
using testing::DiskWrite;
using testing::FakeDisk;

const base::Context kCtx = base::Context::Background();
const std::string kProfile = "fixture-member";
const std::string kReply = "Thanks Ana!\nWe will share the slides.";

std::string TaskID(const std::string& urn) { return *BuildCommentTaskID(kProfile, urn); }

// The cards of notifications.txt, newest first.
const std::string kAna = TaskID("urn:li:comment:(activity:7100000000000000001,7100000000000000101)");
const std::string kBruno = TaskID("urn:li:comment:(activity:7100000000000000002,7100000000000000201)");
const std::string kCarla = TaskID("urn:li:comment:(activity:7100000000000000001,7100000000000000102)");
const std::string kEva = TaskID("urn:li:comment:(activity:7100000000000000002,7100000000000000202)");

// An act killed (right after it recorded its submit press, or while it typed), and an act that
// holds its claim.
const ActToken kKilledAct = NewActToken();
const ActToken kLiveAct = NewActToken();

// How the queue a step starts from leaves Ana's lease.
enum class AnaClaim { kNone, kKilledAct, kKilledWhileTyping, kLiveAct };

// The workflow tests' scripted page, for a run that may die: once the run's disk has crashed the
// run is dead, and the page sees nothing more of it (every action fails, as for a killed tool).
// Each action takes a second of the clock. Before the box is cleared or typed into and before a
// click, `look` is told which ("fill", "type", "click"), to read what the claim records right then.
class RunPage : public testing::ScriptedCommentsCore {
 public:
  RunPage(const FakeDisk* disk, std::function<void()> tick, std::function<void(const std::string&)> look)
      : disk_(disk), tick_(std::move(tick)), look_(std::move(look)) {}

  base::Err Navigate(const base::Context& ctx, const std::string& url) override {
    if (Dead()) return Gone();
    tick_();
    return ScriptedCommentsCore::Navigate(ctx, url);
  }
  browser::core::TextResult RunCommand(const base::Context& ctx, const std::string& name,
                                       const std::vector<std::string>& args, bool check) override {
    if (Dead()) return {"", Gone()};
    if (name == "fill") look_("fill");
    tick_();
    return ScriptedCommentsCore::RunCommand(ctx, name, args, check);
  }
  base::Err TypeText(const base::Context& ctx, const std::string& ref, const std::string& text, bool submit) override {
    if (Dead()) return Gone();
    look_("type");
    tick_();
    return ScriptedCommentsCore::TypeText(ctx, ref, text, submit);
  }
  bool ClickWithRetry(const base::Context& ctx, const std::string& ref, int attempts) override {
    if (Dead()) return false;
    look_("click");
    tick_();
    return ScriptedCommentsCore::ClickWithRetry(ctx, ref, attempts);
  }
  browser::core::TextResult Snapshot(const base::Context& ctx) override {
    if (Dead()) return {"", Gone()};
    tick_();
    return ScriptedCommentsCore::Snapshot(ctx);
  }
  browser::core::TextResult SnapshotFull(const base::Context& ctx) override {
    if (Dead()) return {"", Gone()};
    tick_();
    return ScriptedCommentsCore::SnapshotFull(ctx);
  }

 private:
  bool Dead() const { return disk_ != nullptr && disk_->crashed(); }
  static base::Err Gone() { return base::NewError("the run is dead"); }

  const FakeDisk* disk_;
  std::function<void()> tick_;
  std::function<void(const std::string&)> look_;
};

// One run of a step, and of the command after it.
struct StepRun {
  CommentStateStore store;  // the step's: on the fake disk
  CommentStateStore real;   // the command after it: on the disk itself
  std::unique_ptr<RunPage> page;
  // What the step kept for the command after it.
  ActToken token;
  CommentProcessingRecord lease;
  // The row's run died between an outcome's rows and its index.
  bool row_beside_lease = false;
  // The tasks whose scan payloads were handed out, by the step and by the command after it.
  std::vector<std::string> mirrored;
};

struct Step {
  const char* name;
  AnaClaim ana;
  int at_seconds;  // when it runs, after 10:00:00
  // Runs the step: its error, or nothing once what it says it did is checked on disk.
  std::function<base::Err(StepRun&)> run;
  // What a step that failed leaves (nothing to check: null).
  std::function<void(StepRun&)> failed;
  // The next normal command, on the disk itself, after a step that succeeded or not.
  std::function<void(StepRun&, bool step_ok)> next;
};

class CommentWriteFaultsTest : public testing::ProfileQueueRootTest {
 protected:
  CommentWriteFaultsTest() : ProfileQueueRootTest(kProfile) {}

  void At(int seconds) { now_ = t0_ + std::chrono::seconds(seconds); }
  QueueTime Now() const { return std::chrono::floor<std::chrono::microseconds>(now_); }

  // A store on `disk` reading the test's clock; its sleeps pass on the clock.
  CommentStateStore Store(base::Disk* disk = base::RealDisk()) {
    CommentStateStore s = NewCommentStateStore(root_);
    s.now = Clock();
    s.sleep = [this](std::chrono::milliseconds d) { now_ += d; };
    s.disk = disk;
    return s;
  }

  std::unique_ptr<RunPage> Page(const FakeDisk* disk) {
    return std::make_unique<RunPage>(
        disk, [this] { now_ += std::chrono::seconds(1); }, [this](const std::string& what) { ExpectRecordFor(what); });
  }

  StepRun NewRun(FakeDisk* disk) {
    StepRun r{Store(disk), Store(), Page(disk)};
    return r;
  }

  // The queue every step starts from: at 10:00:00 the first three cards are scanned, Ana's comment
  // is leased by a consume and Carla's directly (claimed as `ana` says); at 10:05:00 an act claims
  // Carla's lease, records its submit press and is killed (one does the same on Ana's lease when
  // `ana` says so, or at 10:06:30 is killed while it types Ana's reply). Bruno's comment stays
  // pending, Eva's is not scanned yet, and two tasks ended in February stand with their
  // partitions.
  void BuildQueue(AnaClaim ana) {
    killed_.clear();
    At(0);
    testing::ScriptedCommentsCore cards;
    cards.snapshots = {CommentSnapshot("notifications.txt")};
    ASSERT_TRUE(ScanComments(kCtx, &cards, Store(), 3).ok());
    testing::ScriptedCommentsCore post;
    post.snapshots = {CommentSnapshot("post_newer_box_open.txt")};
    auto consumed = ConsumeComments(kCtx, &post, Store(), 1);
    ASSERT_TRUE(consumed.ok()) << consumed.error()->message();
    ASSERT_EQ(consumed->tasks.size(), 1u);
    ASSERT_EQ(consumed->tasks[0].task_id, kAna);
    const auto rows = LoadCommentQueueRows(Store());
    ASSERT_TRUE(rows.ok());
    for (const auto& row : *rows) {
      if (row.task_id == kCarla) ASSERT_TRUE(LeaseCommentTask(Store(), row)->has_value());
    }
    ASSERT_TRUE(UpdateCommentsQueueIndex(Store(), [](CommentsIndex& index) -> base::Err {
                  index.processed_ids["old-done"] = "replied";
                  index.failed_ids["old-failed"] = "reply_not_submitted";
                  return nullptr;
                }).ok());
    Write("state/handled/2026-02-01.jsonl",
          R"({"comment_urn":"","detail_url":"","handled_at":"2026-02-01T09:00:00Z","result":"replied",)"
          R"("status":"replied","task_id":"old-done"})" "\n");
    Write("state/failed/2026-02-01.jsonl",
          R"({"comment_urn":"","detail_url":"","failed_at":"2026-02-01T09:00:00Z","reason":"reply_not_submitted",)"
          R"("status":"failed","task_id":"old-failed"})" "\n");
    if (ana == AnaClaim::kLiveAct) ASSERT_TRUE(ClaimCommentReplyAttempt(Store(), kAna, kLiveAct).ok());
    At(300);
    KillAct(kCarla, SubmitPressed(Now()));
    if (ana == AnaClaim::kKilledAct) KillAct(kAna, SubmitPressed(Now()));
    if (ana == AnaClaim::kKilledWhileTyping) {
      // Its typing still runs at 10:06:40, and its Enter may come before it ends.
      At(390);
      KillAct(kAna, PlanActTyping(Now(), kReply, true));
      ASSERT_GT(*ParseUTCISO(killed_[kAna].typing_ends_by), Now() + std::chrono::seconds(10));
    }
    ASSERT_EQ(Places().size(), 5u);
  }

  void KillAct(const std::string& id, const ActTyping& record) {
    auto earlier = ClaimCommentReplyAttempt(Store(), id, kKilledAct);
    ASSERT_TRUE(earlier.ok()) << id << ": " << earlier.error()->message();
    ASSERT_FALSE(*earlier);
    ASSERT_FALSE(RecordCommentReplyTyping(Store(), id, record, kKilledAct));
    killed_[id] = record;
  }

  // ---- the files as they stand ----

  std::map<std::string, std::string> Files() const {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(root_)) {
      if (e.is_regular_file()) files[fs::relative(e.path(), root_).string()] = Read(fs::relative(e.path(), root_));
    }
    return files;
  }
  void PutBack(const std::map<std::string, std::string>& files) const {
    for (const auto& e : fs::directory_iterator(root_)) fs::remove_all(e.path());
    for (const auto& [rel, bytes] : files) Write(rel, bytes);
    for (const char* dir : {"queue", "state/handled", "state/failed"}) fs::create_directories(P(dir));
  }

  // Where each task stands in the index file, read as written (a load would hide a pending id that
  // also stands in a map). A task found in two places fails the test.
  std::map<std::string, std::string> Places() const {
    std::map<std::string, std::string> places;
    auto doc = base::ParseJson(Read("state/index.json"));
    if (!doc.ok() || !doc->is_object()) {
      ADD_FAILURE() << "the index does not read";
      return places;
    }
    auto put = [&](const std::string& id, const char* where) {
      if (!places.emplace(id, where).second) ADD_FAILURE() << id << " stands in " << places[id] << " and " << where;
    };
    for (const char* where : {"processed_ids", "failed_ids", "processing_ids"}) {
      for (auto it = (*doc)[where].begin(); it != (*doc)[where].end(); ++it) put(it.key(), where);
    }
    for (const auto& id : (*doc)["pending_ids"]) put(id.get<std::string>(), "pending_ids");
    return places;
  }

  // The outcome rows of the partitions, by task: the kind of each ("handled", "failed").
  std::map<std::string, std::vector<std::string>> OutcomeRows() const {
    std::map<std::string, std::vector<std::string>> rows;
    for (const std::string kind : {"handled", "failed"}) {
      for (const auto& name : List("state/" + kind)) {
        std::istringstream lines(Read("state/" + kind + "/" + name));
        for (std::string line; std::getline(lines, line);) {
          if (line.empty()) continue;
          auto row = base::ParseJson(line);
          EXPECT_TRUE(row.ok()) << name << ": " << line;
          if (row.ok()) rows[(*row)["task_id"].get<std::string>()].push_back(kind);
        }
      }
    }
    return rows;
  }

  // How many rows of queue/pending.jsonl the task has.
  int QueueRowsOf(const std::string& id) {
    const auto rows = LoadCommentQueueRows(Store());
    EXPECT_TRUE(rows.ok());
    if (!rows.ok()) return 0;
    return static_cast<int>(std::count_if(rows->begin(), rows->end(), [&](const auto& row) { return row.task_id == id; }));
  }

  // Each task the index has pending has one row in queue/pending.jsonl, and no other task has one.
  void ExpectRowsAgree(const std::string& when) {
    const auto rows = LoadCommentQueueRows(Store());
    ASSERT_TRUE(rows.ok()) << rows.error()->message();
    std::map<std::string, int> times;
    for (const auto& row : *rows) ++times[row.task_id];
    const auto places = Places();
    for (const auto& [id, n] : times) {
      auto at = places.find(id);
      EXPECT_TRUE(at != places.end() && at->second == "pending_ids")
          << when << ": " << id << " has a row and stands in " << (at == places.end() ? "no place" : at->second);
      EXPECT_EQ(n, 1) << when << ": " << id << " has " << n << " rows";
    }
    for (const auto& [id, where] : places) {
      if (where == "pending_ids") EXPECT_EQ(times.count(id), 1u) << when << ": pending " << id << " has no row";
    }
  }

  bool HasQueueRow(const std::string& id) {
    const auto rows = LoadCommentQueueRows(Store());
    EXPECT_TRUE(rows.ok());
    if (!rows.ok()) return false;
    for (const auto& row : *rows) {
      if (row.task_id == id) return true;
    }
    return false;
  }

  // What must hold after any run: every task of the queue in one place of the index; no outcome
  // row beside a lease, unless `row_may_stand_beside_lease` (the run died between an outcome's
  // rows and its index); and, while their leases stand, the killed acts' claims with their records:
  // until the end they recorded, and saying that their reply may have gone out (a typing waited
  // for to its end is recorded as submitted, which it may have been).
  void ExpectQueueSound(bool row_may_stand_beside_lease) {
    const auto places = Places();
    for (const std::string id : {kAna, kBruno, kCarla, std::string("old-done"), std::string("old-failed")}) {
      EXPECT_EQ(places.count(id), 1u) << id << " is lost from the index";
    }
    if (!row_may_stand_beside_lease) {
      for (const auto& [id, kinds] : OutcomeRows()) {
        auto at = places.find(id);
        EXPECT_FALSE(at != places.end() && at->second == "processing_ids")
            << id << " has a " << kinds.front() << " row while the index still leases it";
      }
    }
    for (const auto& [id, record] : killed_) {
      auto at = places.find(id);
      if (at == places.end() || at->second != "processing_ids") continue;
      const CommentStateStore real = Store();
      auto claim = CommentActClaims(real).Claim(id);
      ASSERT_TRUE(claim.ok()) << claim.error()->message();
      EXPECT_TRUE(claim->claimed) << "the killed act's claim on " << id << " is lost";
      EXPECT_EQ(claim->typing.typing_ends_by, record.typing_ends_by)
          << "the killed act's record on " << id << " is lost";
      if (record.phase == kActPhaseSubmit) EXPECT_EQ(claim->typing.phase, kActPhaseSubmit);
      const auto over = *ParseUTCISO(record.typing_ends_by) + std::chrono::seconds(1);
      EXPECT_TRUE(EarlierAttemptMayHaveSent(claim->typing, over))
          << "the killed act's reply on " << id << " is forgotten";
    }
  }

  // A consume that ended well with rows of tasks no longer pending left in queue/pending.jsonl
  // says so, naming the file; one that left none says nothing.
  void ExpectRowsLeftAreTold(const CommentConsumeResult& consumed) {
    const auto rows = LoadCommentQueueRows(Store());
    ASSERT_TRUE(rows.ok());
    const auto places = Places();
    const bool left = std::any_of(rows->begin(), rows->end(), [&](const auto& row) {
      auto at = places.find(row.task_id);
      return at == places.end() || at->second != "pending_ids";
    });
    ASSERT_EQ(consumed.warnings.size(), left ? 1u : 0u);
    if (!left) return;
    EXPECT_EQ(consumed.warnings[0].kind, QueueFileWarning::Kind::kRowsNotRewritten);
    EXPECT_EQ(consumed.warnings[0].path, P("queue/pending.jsonl"));
  }

  // Read as the page is about to be cleared, typed into or clicked: Ana's claim is an act's of this
  // version, and records what is about to run for as long as it may run.
  void ExpectRecordFor(const std::string& what) {
    const CommentStateStore real = Store();
    auto claim = CommentActClaims(real).Claim(kAna);
    ASSERT_TRUE(claim.ok()) << claim.error()->message();
    EXPECT_TRUE(claim->claimed) << what << " without the act's claim";
    EXPECT_FALSE(claim->holder.empty()) << what << " under a claim of no act";
    EXPECT_NE(claim->holder, kKilledAct.value) << what << " under the killed act's claim";
    EXPECT_EQ(claim->typing.phase, what == "click" ? kActPhaseSubmit : kActPhaseTyping)
        << what << " without its record";
    auto until = ParseUTCISO(claim->typing.typing_ends_by);
    EXPECT_TRUE(until.ok() && *until >= Now()) << what << " beyond what its record promises";
  }

  std::vector<Step> Steps();

  std::chrono::system_clock::time_point t0_ = now_;
  // The records of the killed acts, by task.
  std::map<std::string, ActTyping> killed_;
};

std::vector<Step> CommentWriteFaultsTest::Steps() {
  const std::string open = CommentSnapshot("post_newer_box_open.txt");
  const std::string typed = CommentSnapshot("post_newer_reply_typed.txt");
  const std::string sent = CommentSnapshot("post_newer_reply_sent.txt");
  // The page of the act that types: Enter leaves the reply in the box, the button sends it.
  const auto script = [typed, sent](RunPage* page) {
    page->on_type = [page, typed] { page->snapshots = {typed}; };
    page->on_click = [page, sent] { page->snapshots = {sent}; };
  };
  // An act over a killed act's claim, whose reply the page shows.
  const auto settled = [this, sent](const char* name, AnaClaim ana) -> Step {
    return {name, ana, 400,
            [this, sent](StepRun& r) -> base::Err {
              r.page->snapshots = {sent};
              auto act = ActOnComment(kCtx, r.page.get(), r.store, {kAna, "reply", kReply});
              EXPECT_TRUE(r.page->typed.empty());
              if (!act) return act.error();
              EXPECT_EQ(act->task.result, "replied");
              EXPECT_EQ(Places()[kAna], "processed_ids");
              EXPECT_EQ(OutcomeRows()[kAna], std::vector<std::string>{"handled"});
              return nullptr;
            },
            [this](StepRun&) { EXPECT_EQ(Places()[kAna], "processing_ids"); },
            [this, sent](StepRun& r, bool step_ok) {
              r.page = Page(nullptr);
              r.page->snapshots = {sent};
              auto act = ActOnComment(kCtx, r.page.get(), r.real, {kAna, "reply", kReply});
              EXPECT_TRUE(r.page->typed.empty()) << "the earlier reply is not typed again";
              if (step_ok) {
                ASSERT_FALSE(act.ok());
                EXPECT_EQ(act.error()->message(), "terminal task cannot flow back");
              } else {
                ASSERT_TRUE(act.ok()) << act.error()->message();
                EXPECT_EQ(act->task.result, "replied") << "settled from the page as the killed act's reply";
              }
              EXPECT_EQ(Places()[kAna], "processed_ids");
            }};
  };
  // An outcome filed by the act that holds Ana's claim, then the other one, as a retry whose
  // verdict changed would file it.
  const auto outcome = [this](bool success) -> Step {
    const auto file = [](const CommentStateStore& store, const StepRun& r, bool as_success) {
      return as_success ? FinalizeLeasedCommentSuccess(store, kLiveAct, kAna, r.lease, "replied", "replied")
                        : FinalizeLeasedCommentFailed(store, kLiveAct, kAna, r.lease, "reply_not_submitted");
    };
    const char* ended = success ? "processed_ids" : "failed_ids";
    const char* retried = success ? "failed_ids" : "processed_ids";
    const std::string kind = success ? "handled" : "failed";
    const std::string retry_kind = success ? "failed" : "handled";
    return {success ? "outcome: handled" : "outcome: failed", AnaClaim::kLiveAct, 400,
            [=, this](StepRun& r) -> base::Err {
              r.lease = LoadCommentsQueueIndex(r.real)->processing_ids.at(kAna);
              auto done = file(r.store, r, success);
              if (!done) return done.error();
              EXPECT_EQ(Places()[kAna], ended);
              EXPECT_EQ(OutcomeRows()[kAna], std::vector<std::string>{kind});
              return nullptr;
            },
            [this](StepRun& r) {
              EXPECT_EQ(Places()[kAna], "processing_ids");
              auto claim = CommentActClaims(r.real, kLiveAct).Claim(kAna);
              EXPECT_TRUE(claim.ok() && CommentActClaims(r.real, kLiveAct).Holds(*claim)) << "the act keeps its claim";
            },
            [=, this](StepRun& r, bool step_ok) {
              auto retry = file(r.real, r, !success);
              if (step_ok) {
                EXPECT_FALSE(retry.ok()) << "an ended task takes no second outcome";
                EXPECT_EQ(Places()[kAna], ended);
                return;
              }
              ASSERT_TRUE(retry.ok()) << retry.error()->message();
              if (r.row_beside_lease && success) {
                // The row of the run that died before its index save is the task's outcome: a
                // failure filed after it takes it and files no row of its own.
                EXPECT_EQ(Places()[kAna], ended);
                EXPECT_EQ(OutcomeRows()[kAna], std::vector<std::string>{kind}) << "one row";
                return;
              }
              EXPECT_EQ(Places()[kAna], retried);
              if (!r.row_beside_lease) {
                EXPECT_EQ(OutcomeRows()[kAna], std::vector<std::string>{retry_kind}) << "no row of the other kind";
              }
            }};
  };

  return {
      // Eva's comment is queued. A scan that fails says whether it queued it; her payload reaches
      // the mirror once, from the step or from the next scan, and her task has one row.
      {"scan", AnaClaim::kNone, 400,
       [this](StepRun& r) -> base::Err {
         r.page->snapshots = {CommentSnapshot("notifications.txt")};
         auto scan = ScanComments(kCtx, r.page.get(), r.store, 20);
         if (!scan) {
           const bool queued = Places().count(kEva) != 0;
           const std::string said = queued ? "the scan queued 1 task, whose mirror payload the next scan hands out: "
                                           : "the scan queued no task: ";
           if (!base::HasTag(scan.error(), testing::kFakeDiskCrashedTag)) {
             EXPECT_EQ(scan.error()->message().rfind(said, 0), 0u) << scan.error()->message();
           }
           return scan.error();
         }
         EXPECT_EQ(scan->summary.enqueued_count, 1);
         for (const auto& p : scan->sync_tasks) r.mirrored.push_back(p.task.task_id);
         EXPECT_EQ(Places()[kEva], "pending_ids");
         EXPECT_TRUE(HasQueueRow(kEva));
         EXPECT_EQ(LoadCommentsMeta(r.real)->latest_seen_task_id, kAna);
         EXPECT_TRUE(LoadCommentsMeta(r.real)->unmirrored_sync_tasks.empty());
         return nullptr;
       },
       nullptr,
       [this](StepRun& r, bool) {
         r.page = Page(nullptr);
         r.page->snapshots = {CommentSnapshot("notifications.txt")};
         auto scan = ScanComments(kCtx, r.page.get(), r.real, 20);
         ASSERT_TRUE(scan.ok()) << scan.error()->message();
         for (const auto& p : scan->sync_tasks) r.mirrored.push_back(p.task.task_id);
         EXPECT_EQ(r.mirrored, std::vector<std::string>{kEva}) << "Eva's task reaches the mirror once";
         EXPECT_EQ(Places()[kEva], "pending_ids");
         EXPECT_EQ(QueueRowsOf(kEva), 1);
         EXPECT_EQ(LoadCommentsMeta(r.real)->latest_seen_task_id, kAna);
         EXPECT_TRUE(LoadCommentsMeta(r.real)->unmirrored_sync_tasks.empty());
       }},

      {"consume", AnaClaim::kNone, 400,
       [this](StepRun& r) -> base::Err {
         r.page->snapshots = {CommentSnapshot("post_older_box_open.txt")};
         auto consumed = ConsumeComments(kCtx, r.page.get(), r.store, 1);
         if (!consumed) return consumed.error();
         ExpectRowsLeftAreTold(*consumed);
         EXPECT_EQ(consumed->summary.at("processing_total"), 3);
         EXPECT_EQ(consumed->tasks.size(), 1u);
         if (consumed->tasks.size() != 1u) return nullptr;
         EXPECT_EQ(consumed->tasks[0].task_id, kBruno);
         const auto index = *LoadCommentsQueueIndex(r.real);
         EXPECT_EQ(index.processing_ids.count(kBruno), 1u) << "a task handed out is leased";
         if (index.processing_ids.count(kBruno)) {
           EXPECT_EQ(index.processing_ids.at(kBruno).context_payload, consumed->tasks[0].context_payload);
         }
         return nullptr;
       },
       [this](StepRun&) { EXPECT_EQ(Places()[kBruno], "pending_ids") << "a consume that failed leased nothing"; },
       [this](StepRun& r, bool step_ok) {
         r.page = Page(nullptr);
         r.page->snapshots = {CommentSnapshot("post_older_box_open.txt")};
         auto consumed = ConsumeComments(kCtx, r.page.get(), r.real, 1);
         ASSERT_TRUE(consumed.ok()) << consumed.error()->message();
         EXPECT_EQ(consumed->tasks.size(), step_ok ? 0u : 1u);
         EXPECT_EQ(Places()[kBruno], "processing_ids");
       }},

      // Bruno's post no longer shows his comment: the consume ends his task failed.
      {"consume of a comment gone from its post", AnaClaim::kNone, 400,
       [this](StepRun& r) -> base::Err {
         auto consumed = ConsumeComments(kCtx, r.page.get(), r.store, 1);
         if (!consumed) return consumed.error();
         ExpectRowsLeftAreTold(*consumed);
         EXPECT_TRUE(consumed->tasks.empty());
         EXPECT_EQ(Places()[kBruno], "failed_ids");
         EXPECT_EQ(LoadCommentsQueueIndex(r.real)->failed_ids[kBruno], "target_comment_not_found");
         EXPECT_EQ(OutcomeRows()[kBruno], std::vector<std::string>{"failed"});
         return nullptr;
       },
       [this](StepRun&) { EXPECT_EQ(Places()[kBruno], "pending_ids") << "a consume that failed leased nothing"; },
       [this](StepRun& r, bool) {
         r.page = Page(nullptr);
         auto consumed = ConsumeComments(kCtx, r.page.get(), r.real, 1);
         ASSERT_TRUE(consumed.ok()) << consumed.error()->message();
         EXPECT_EQ(Places()[kBruno], "failed_ids");
         EXPECT_EQ(LoadCommentsQueueIndex(r.real)->failed_ids[kBruno], "target_comment_not_found");
       }},

      {"claim over a killed act's", AnaClaim::kKilledAct, 400,
       [](StepRun& r) -> base::Err {
         r.token = NewActToken();
         auto earlier = ClaimCommentReplyAttempt(r.store, kAna, r.token);
         if (!earlier) return earlier.error();
         EXPECT_TRUE(*earlier) << "the killed act's claim is an earlier attempt";
         const CommentActClaims mine(r.real, r.token);
         auto claim = mine.Claim(kAna);
         EXPECT_TRUE(claim.ok() && mine.Holds(*claim)) << "the claim said taken is the act's";
         return nullptr;
       },
       nullptr,
       [](StepRun& r, bool) {
         auto earlier = ClaimCommentReplyAttempt(r.real, kAna, NewActToken());
         ASSERT_TRUE(earlier.ok()) << earlier.error()->message();
         EXPECT_TRUE(*earlier) << "the next act reads the page before it types";
       }},

      // The killed act's reply is under the comment: the act settles it from the page, types
      // nothing and files "replied". Its row "claims file too large" is the file-size limit that
      // only the claims file meets: the killed act's claim and its submit still stand, and the
      // next act settles from the page before anything is typed.
      settled("act over a killed act's claim", AnaClaim::kKilledAct),
      // The killed act's typing may still run: the act waits for its end and records that its Enter
      // may have submitted before it reads the page.
      settled("act over a killed act's typing", AnaClaim::kKilledWhileTyping),

      // A reply typed and sent with the button: the claim, the lease's context, the plan recorded
      // before the box is cleared, each typing run's record, the submit press recorded before the
      // click, what came back, the outcome.
      {"act that types its reply", AnaClaim::kNone, 400,
       [this, open, script](StepRun& r) -> base::Err {
         r.page->snapshots = {open};
         script(r.page.get());
         auto act = ActOnComment(kCtx, r.page.get(), r.store, {kAna, "reply", kReply});
         if (!act) {
           // A write that fails once the button sent the reply is never a bare error.
           const std::string said = act.error()->message();
           if (!r.page->clicked.empty() && (said.find("no space left on device") != std::string::npos ||
                                            said.find("file too large") != std::string::npos)) {
             EXPECT_EQ(said.rfind("the reply was submitted but its outcome could not be filed, the task keeps its "
                                  "lease: ",
                                  0),
                       0u)
                 << said;
           }
           return act.error();
         }
         EXPECT_EQ(act->task.result, "replied");
         EXPECT_EQ(r.page->typed.size(), 1u);
         EXPECT_EQ(r.page->clicked.size(), 1u);
         EXPECT_EQ(Places()[kAna], "processed_ids");
         EXPECT_EQ(OutcomeRows()[kAna], std::vector<std::string>{"handled"});
         return nullptr;
       },
       [this](StepRun&) { EXPECT_EQ(Places()[kAna], "processing_ids"); },
       [this, script](StepRun& r, bool step_ok) {
         // The page as the step left it.
         auto first = std::move(r.page);
         r.page = Page(nullptr);
         r.page->snapshots = first->snapshots;
         script(r.page.get());
         auto act = ActOnComment(kCtx, r.page.get(), r.real, {kAna, "reply", kReply});
         if (step_ok) {
           ASSERT_FALSE(act.ok());
           EXPECT_EQ(act.error()->message(), "terminal task cannot flow back");
         } else {
           ASSERT_TRUE(act.ok()) << act.error()->message();
           EXPECT_EQ(act->task.result, "replied");
         }
         EXPECT_EQ(first->clicked.size() + r.page->clicked.size(), 1u) << "the reply is sent once";
         EXPECT_EQ(Places()[kAna], "processed_ids");
       }},

      {"release", AnaClaim::kLiveAct, 400,
       [](StepRun& r) -> base::Err {
         const CommentActClaims live(r.real, kLiveAct);
         base::Err err = CommentActClaims(r.store, kLiveAct).Release(kAna);
         auto claim = live.Claim(kAna);
         EXPECT_TRUE(claim.ok());
         if (err) {
           EXPECT_TRUE(claim.ok() && live.Holds(*claim)) << "a release that failed leaves the act's claim";
           return err;
         }
         EXPECT_FALSE(claim.ok() && claim->claimed) << "a claim given back is no longer taken";
         return nullptr;
       },
       nullptr,
       [](StepRun& r, bool step_ok) {
         auto earlier = ClaimCommentReplyAttempt(r.real, kAna, NewActToken());
         ASSERT_TRUE(earlier.ok()) << earlier.error()->message();
         EXPECT_EQ(*earlier, !step_ok);
       }},

      outcome(true),
      outcome(false),

      // At 10:16:40 Ana's lease (renewed last at 10:00:00) is stale; Carla's (10:05:00) is not.
      {"sweep", AnaClaim::kLiveAct, 1000,
       [this](StepRun& r) -> base::Err {
         CommentsIndex copy;
         auto swept = SweepStaleCommentProcessing(r.store, &copy);
         if (!swept) return swept.error();
         EXPECT_EQ(swept->size(), 1u);
         if (!swept->empty()) EXPECT_EQ(swept->front().task_id, kAna);
         EXPECT_EQ(Places()[kAna], "failed_ids");
         EXPECT_EQ(LoadCommentsQueueIndex(r.real)->failed_ids[kAna], "stale_processing_lock");
         EXPECT_EQ(OutcomeRows()[kAna], std::vector<std::string>{"failed"});
         EXPECT_EQ(copy.processing_ids.count(kAna), 0u);
         EXPECT_EQ(copy.processing_ids.count(kCarla), 1u);
         return nullptr;
       },
       [this](StepRun&) { EXPECT_EQ(Places()[kAna], "processing_ids"); },
       [this](StepRun& r, bool) {
         CommentsIndex copy;
         auto swept = SweepStaleCommentProcessing(r.real, &copy);
         ASSERT_TRUE(swept.ok()) << swept.error()->message();
         EXPECT_EQ(Places()[kAna], "failed_ids");
         EXPECT_EQ(copy.processing_ids.count(kCarla), 1u);
       }},

      {"compaction", AnaClaim::kNone, 400,
       [this](StepRun& r) -> base::Err {
         const std::string index_before = Read("state/index.json");
         auto compacted = CompactComments(r.store, 30);
         if (!compacted) {
           EXPECT_EQ(Read("state/index.json"), index_before) << "a compaction that failed keeps the index";
           return compacted.error();
         }
         EXPECT_EQ(compacted->summary, (std::map<std::string, int64_t>{{"failed_compacted", 1},
                                                                       {"failed_total", 1},
                                                                       {"handled_compacted", 1},
                                                                       {"pending_total", 1},
                                                                       {"processed_total", 1},
                                                                       {"processing_total", 2}}));
         EXPECT_FALSE(Exists("state/handled/2026-02-01.jsonl"));
         EXPECT_FALSE(Exists("state/failed/2026-02-01.jsonl"));
         return nullptr;
       },
       nullptr,
       [this](StepRun& r, bool) {
         auto compacted = CompactComments(r.real, 30);
         ASSERT_TRUE(compacted.ok()) << compacted.error()->message();
         EXPECT_FALSE(Exists("state/handled/2026-02-01.jsonl"));
         EXPECT_FALSE(Exists("state/failed/2026-02-01.jsonl"));
         EXPECT_EQ(LoadCommentsMeta(r.real)->last_compacted_at, FormatUTCISO(Now()));
       }},
  };
}

bool IsPartition(const DiskWrite& w) {
  return w.op == "write" &&
         (w.path.find("/state/handled/") != std::string::npos || w.path.find("/state/failed/") != std::string::npos);
}

TEST_F(CommentWriteFaultsTest, EveryWriteOfEveryStepFailsOrDiesInTurn) {
  for (const Step& step : Steps()) {
    SCOPED_TRACE(step.name);
    TearDown();
    SetUp();
    BuildQueue(step.ana);
    if (HasFatalFailure()) return;
    const auto fixture = Files();

    // The step's writes, as a healthy disk sees them.
    FakeDisk disk;
    At(step.at_seconds);
    {
      StepRun r = NewRun(&disk);
      base::Err err = step.run(r);
      ASSERT_FALSE(err) << err->message();
    }
    const std::vector<DiskWrite> writes = disk.writes();
    ASSERT_FALSE(writes.empty());

    struct Fault {
      std::string what;
      std::function<void(FakeDisk&)> arm;
      const char* cause;  // in the error the step gives; null: the run died, its errors are not read
      bool row_may_stand_beside_lease;
    };
    std::vector<Fault> faults;
    for (int i = 1; i <= static_cast<int>(writes.size()); ++i) {
      const std::string w = writes[i - 1].op + " " + fs::relative(writes[i - 1].path, root_).string();
      faults.push_back({w + " fails", [i](FakeDisk& d) { d.FailWrite(i, ENOSPC); }, "no space left on device", false});
      faults.push_back({"the run dies after " + w, [i](FakeDisk& d) { d.CrashAfterWrite(i); }, nullptr,
                        IsPartition(writes[i - 1])});
    }
    faults.push_back({"the claims file is too large",
                      [](FakeDisk& d) { d.FailWritesTo("state/act_claims.json", EFBIG); }, "file too large", false});

    for (const auto& fault : faults) {
      SCOPED_TRACE(fault.what);
      PutBack(fixture);
      At(step.at_seconds);
      disk.Reset();
      fault.arm(disk);
      StepRun r = NewRun(&disk);
      r.row_beside_lease = fault.row_may_stand_beside_lease;
      base::Err err = step.run(r);
      if (err && fault.cause != nullptr) {
        EXPECT_NE(err->message().find(fault.cause), std::string::npos)
            << "the step hides the cause: " << err->message();
      }
      // What a failure it reports leaves (a run that died reports nothing).
      if (err && step.failed && !disk.crashed()) step.failed(r);
      ExpectQueueSound(fault.row_may_stand_beside_lease);

      // The next command, as a restarted program runs it.
      step.next(r, err == nullptr);
      ExpectQueueSound(false);
      ExpectRowsAgree("after the next command");
      // Much later the sweep ends every lease left, and a compaction follows: each task still
      // stands in one place.
      now_ += std::chrono::seconds(2 * kQueueLeaseTTLSeconds);
      CommentsIndex swept;
      EXPECT_TRUE(SweepStaleCommentProcessing(r.real, &swept).ok());
      EXPECT_TRUE(swept.processing_ids.empty());
      EXPECT_TRUE(CompactComments(r.real, 30).ok());
      ExpectQueueSound(false);
      for (const char* dir : {"state", "queue", "state/handled", "state/failed"}) {
        for (const auto& name : List(dir)) EXPECT_EQ(name.find(".tmp."), std::string::npos) << dir << "/" << name;
      }
      if (HasFatalFailure()) return;
    }
  }
}

// A claims file as this version leaves it before an act records its typing, or as an older one
// left it: the task's member holds the lease's time, with or without what "attempts" keeps of the
// claim. Such a claim is honoured for as long as its lease stands: the next act takes it for an
// earlier attempt and settles it from the page before it types, also after its own claim could not
// be written. Once the lease ends, the claim goes with it.
TEST_F(CommentWriteFaultsTest, AClaimWithoutATypingRecordIsHonouredUntilItsLeaseEnds) {
  for (const bool with_attempts : {false, true}) {
    SCOPED_TRACE(with_attempts ? "with its attempt" : "the task member alone");
    TearDown();
    SetUp();
    BuildQueue(AnaClaim::kNone);
    if (HasFatalFailure()) return;
    const std::string leased_at = LoadCommentsQueueIndex(Store())->processing_ids.at(kAna).lock_at;
    auto claims = base::ParseJson(Read("state/act_claims.json"));
    ASSERT_TRUE(claims.ok());
    (*claims)[kAna] = leased_at;
    if (with_attempts) (*claims)["attempts"][kAna] = {{"replaces", leased_at}, {"token", kKilledAct.value}};
    Write("state/act_claims.json", base::EncodeJson(*claims, base::JsonForm::kIndentedFile));
    const auto fixture = Files();

    // The last second of the lease.
    const auto lease_start = std::chrono::time_point_cast<std::chrono::system_clock::duration>(*ParseUTCISO(leased_at));
    now_ = lease_start + std::chrono::seconds(900);
    EXPECT_TRUE(*CommentReplyAttemptTaken(Store(), kAna));
    FakeDisk disk;
    disk.FailWritesTo("state/act_claims.json", EFBIG);
    auto refused = ClaimCommentReplyAttempt(Store(&disk), kAna, NewActToken());
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(refused.error()->message().find("file too large"), std::string::npos) << refused.error()->message();
    EXPECT_TRUE(*CommentReplyAttemptTaken(Store(), kAna));
    auto page = Page(nullptr);
    page->snapshots = {CommentSnapshot("post_newer_reply_sent.txt")};
    auto act = ActOnComment(kCtx, page.get(), Store(), {kAna, "reply", kReply});
    ASSERT_TRUE(act.ok()) << act.error()->message();
    EXPECT_EQ(act->task.result, "replied") << "the reply under the comment is the earlier attempt's";
    EXPECT_TRUE(page->typed.empty());

    // Past the lease: the sweep ends it, and its claim with it.
    PutBack(fixture);
    now_ = lease_start + std::chrono::seconds(901);
    CommentsIndex copy;
    auto swept = SweepStaleCommentProcessing(Store(), &copy);
    ASSERT_TRUE(swept.ok());
    ASSERT_EQ(swept->size(), 1u);
    EXPECT_EQ(swept->front().task_id, kAna);
    auto left = base::ParseJson(Read("state/act_claims.json"));
    ASSERT_TRUE(left.ok());
    EXPECT_FALSE(left->contains(kAna));
    EXPECT_FALSE((*left)["attempts"].contains(kAna));
    EXPECT_TRUE(left->contains(kCarla)) << "a claim whose lease stands stays";
  }
}

}  // namespace
}  // namespace vantelo::browser::platform::linkedin
