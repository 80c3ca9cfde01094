// Every write of each step of the message queue's life, made to fail (ENOSPC) and made the last one
// before the run dies, in turn, on a fake disk over the real files: the step reports the failure
// or did what it says; nothing is typed unless the lease records that typing; an earlier act's
// claim and its record survive; every task stands in exactly one place of the index, after the
// step, after a compaction and after the next normal command, which works.
#include <gtest/gtest.h>
#include <unistd.h>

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
#include "browser/core/core.h"
#include "browser/platform/linkedin/act/act_typing.h"
#include "browser/platform/linkedin/messages/message_act_claims.h"
#include "browser/platform/linkedin/messages/message_state_store.h"
#include "browser/platform/linkedin/messages/message_workflows.h"
#include "support/fake_disk.h"
#include "support/linkedin_messaging_pages.h"
#include "support/queue_fixture.h"

namespace vantelo::browser::platform::linkedin {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::FakeClock;
using testing::FakeDisk;
using testing::MessagingPages;

const base::Context kCtx = base::Context::Background();
const std::string kReply = "Thanks Ada, next week works.\nSlides are attached.";
// A lease of Grace's conversation, claimed by an act that was killed after it recorded its submit
// press two minutes before the step.
const std::string kEarlier = "t-earlier";
const std::string kEarlierReply = "See you at the meetup, Grace.";
const ActToken kEarlierAct = NewActToken();
// A lease nobody renewed for 20 minutes.
const std::string kStale = "t-stale";

QueueTime At(std::chrono::system_clock::time_point t) { return std::chrono::floor<std::chrono::microseconds>(t); }

/// How many places of an index file hold each task: its keys in processed_ids, failed_ids and
/// processing_ids, and its entries in pending_ids (the file as it is, before any load cleans it).
std::map<std::string, int> IndexPlaces(const std::string& text) {
  std::map<std::string, int> places;
  auto doc = base::ParseJson(text);
  if (!doc || !doc->is_object()) return places;
  for (const char* map : {"processed_ids", "failed_ids", "processing_ids"}) {
    if (auto it = doc->find(map); it != doc->end() && it->is_object()) {
      for (const auto& [id, value] : it->items()) ++places[id];
    }
  }
  if (auto it = doc->find("pending_ids"); it != doc->end() && it->is_array()) {
    for (const auto& id : *it) ++places[id.is_string() ? id.get<std::string>() : id.dump()];
  }
  return places;
}

enum class Fault { kFail, kCrash };

// One step of the queue's life, from a fixture (a template of the root's files).
struct Step {
  std::string name;
  std::string fixture;
  /// The step acts on the killed act's lease (and may take its claim over or end it).
  bool on_earlier = false;
  /// What the page does meanwhile (set before the step and kept for the next command).
  std::function<void(MessagingPages&)> page;
  /// Runs the step and checks that what it reports happened on disk. No fault: the counting run.
  std::function<void(std::optional<Fault>)> run;
  /// The next normal command, on the real disk, and what it must leave.
  std::function<void(Fault)> then;
};

class MessageWriteFaultsTest : public testing::QueueRootTest {
 protected:
  const std::chrono::system_clock::time_point kStart = now_;

  void SetUp() override {
    QueueRootTest::SetUp();
    ::setenv("LINKEDIN_PROFILE_ID", "fixture-member", 1);
    ::unsetenv("LINKEDIN_PROFILE_NAME");
    store_.root = root_;
    store_.now = Clock();
    // A wait of the act passes on the queue's clock (an earlier typing waited out, say).
    store_.sleep = [this](std::chrono::milliseconds d) { now_ += d; };
    real_ = store_;
    NewPages();
  }
  void TearDown() override {
    ::unsetenv("LINKEDIN_PROFILE_ID");
    std::error_code ec;
    fs::remove_all(root_ + "-fixtures", ec);
    fs::remove_all(root_ + "-stash", ec);
    QueueRootTest::TearDown();
  }

  // ---- the page and the command ----

  /// A LinkedIn of its own for each row: what a step sent there stays for the next command.
  void NewPages() {
    pages_ = std::make_unique<MessagingPages>();
    // Told once the click on Send pressed it; nothing was written in between.
    pages_->send_click_reply = [this] {
      ExpectRecorded("click Send", kActPhaseSubmit);
      return testing::ToolOk();
    };
    NewCore();
  }
  /// A core of its own for every command, whose tool runs pass the record check first.
  void NewCore() {
    core_ = core::Core();
    auto tool = pages_->runner();
    core_.Runner = std::make_shared<core::FuncRunner>([this, tool](const base::Context& ctx, const core::Command& c) {
      if (c.Name == "fill" || c.Name == "type" || c.Name == "run-code" ||
          (c.Name == "press" && !c.Args.empty() && c.Args.back() == "Shift+Enter")) {
        ExpectRecorded(c.Name, kActPhaseTyping);
      } else if (c.Name == "press") {
        ExpectRecorded("press " + (c.Args.empty() ? "" : c.Args.back()), kActPhaseSubmit);
      }
      return tool->Run(ctx, c);
    });
    core_.PrefixArgs = {"-s=social-browser"};
    core_.Sleep = clock_.SleepFn();
    core_.Now = clock_.NowFn();
  }
  /// A typing or submit run is starting: the watched lease, on disk, must record it.
  void ExpectRecorded(const std::string& run, const char* phase) {
    auto index = LoadMessagesIndex(real_);
    ASSERT_TRUE(index.ok()) << index.error()->message();
    auto it = index->processing_ids.find(watched_);
    const std::string recorded = it == index->processing_ids.end() ? "no lease" : it->second.act_phase;
    EXPECT_EQ(recorded, phase) << run << " ran for " << watched_ << " without its record";
    if (it != index->processing_ids.end()) EXPECT_TRUE(MessageLeaseClaimedByAct(it->second)) << run;
  }

  // ---- the files ----

  MessagesIndex RealIndex() {
    auto index = LoadMessagesIndex(real_);
    EXPECT_TRUE(index.ok()) << index.error()->message();
    return index.ok() ? *index : MessagesIndex{};
  }
  /// The rows of each task in the kind's partitions.
  std::map<std::string, int> PartitionRows(const std::string& kind) {
    std::map<std::string, int> rows;
    for (const auto& name : List("state/" + kind)) {
      std::istringstream lines(Read("state/" + kind + "/" + name));
      for (std::string line; std::getline(lines, line);) {
        auto row = base::ParseJson(line);
        if (row && row->is_object() && row->contains("task_id")) ++rows[(*row)["task_id"].get<std::string>()];
      }
    }
    return rows;
  }
  /// Each task the index has pending has one row in queue/pending.jsonl, and no other task has one.
  bool RowsAgree() {
    auto rows = LoadMessageQueueRows(real_);
    EXPECT_TRUE(rows.ok());
    if (!rows.ok()) return false;
    std::map<std::string, int> times;
    for (const auto& row : *rows) ++times[row.task_id];
    const MessagesIndex index = RealIndex();
    std::map<std::string, int> pending;
    for (const auto& id : index.pending_ids) pending[id] = 1;
    return times == pending;
  }

  void ExpectOnePlace(const std::string& when) {
    for (const auto& [id, places] : IndexPlaces(Read("state/index.json"))) {
      EXPECT_EQ(places, 1) << when << ": " << id << " stands in " << places << " places of the index";
    }
  }
  /// No partition holds a row for a task the index has not ended (leased or pending).
  void ExpectNoRowsForOpenTasks(const std::string& when) {
    const auto handled = PartitionRows(kPartitionHandled), failed = PartitionRows(kPartitionFailed);
    const MessagesIndex index = RealIndex();
    std::vector<std::string> open = index.pending_ids;
    for (const auto& [id, lease] : index.processing_ids) open.push_back(id);
    for (const auto& id : open) {
      EXPECT_EQ(handled.count(id) + failed.count(id), 0u)
          << when << ": " << id << " is not ended and has an outcome row";
    }
  }
  /// The killed act's claim on its lease and its submit record read back as it left them.
  void ExpectEarlierClaim(const std::string& when, bool taken_over_or_ended) {
    const MessageActClaims claims(real_);
    auto claim = claims.Claim(kEarlier);
    ASSERT_TRUE(claim.ok()) << claim.error()->message();
    if (taken_over_or_ended) {
      // The act under test took the claim over: the lease, while it stands, keeps the record.
      if (!claim->claimed && RealIndex().processed_ids.count(kEarlier)) return;
    } else {
      EXPECT_EQ(claim->holder, kEarlierAct.value) << when;
    }
    EXPECT_TRUE(claim->claimed) << when << ": the earlier act's claim is lost";
    EXPECT_EQ(claim->typing.phase, kActPhaseSubmit) << when << ": the earlier act's record is lost";
    EXPECT_EQ(claim->typing.reply_start, ActReplyStart(kEarlierReply)) << when;
  }

  /// The root's files into a template, and back.
  void SaveFixture(const std::string& name) {
    fs::create_directories(root_ + "-fixtures");
    fs::copy(root_, root_ + "-fixtures/" + name, fs::copy_options::recursive);
  }
  void CopyOver(const std::string& from) {
    fs::remove_all(root_);
    fs::copy(from, root_, fs::copy_options::recursive);
  }
  void Restore(const std::string& fixture) {
    CopyOver(root_ + "-fixtures/" + fixture);
    now_ = kStart;
  }

  // ---- the fixtures ----

  void BuildFixtures() {
    // Grace's lease, claimed by the act that was killed after recording its submit press.
    ASSERT_FALSE(EnsureMessageStorage(real_));
    now_ = kStart - 2min;
    ASSERT_TRUE(UpdateMessagesIndex(real_, [&](MessagesIndex& index) -> base::Err {
                  MessageProcessingRecord& lease = index.processing_ids[kEarlier];
                  lease.status = "processing";
                  lease.lock_owner = "messages-cli:" + std::to_string(::getpid());
                  lease.lock_at = FormatUTCISO(At(now_));
                  lease.profile_id = "fixture-member";
                  lease.conversation_name = "Grace Hopper";
                  lease.thread_url = "https://www.linkedin.com/messaging/thread/2-grace/";
                  lease.unread_streak_count = 1;
                  lease.unread_streak = {"See you at the meetup."};
                  return nullptr;
                }).ok());
    ASSERT_EQ(*ClaimMessageLeaseForAct(real_, kEarlier, RealIndex().processing_ids.at(kEarlier), kEarlierAct),
              MessageActClaim::kClaimed);
    ActTyping pressed = SubmitPressed(At(now_));
    pressed.reply_start = ActReplyStart(kEarlierReply);
    ASSERT_EQ(RecordMessageLeaseTyping(real_, kEarlier, pressed, kEarlierAct), nullptr);
    now_ = kStart;
    SaveFixture("fresh");

    // A lease that went stale beside it.
    ASSERT_TRUE(UpdateMessagesIndex(real_, [&](MessagesIndex& index) -> base::Err {
                  MessageProcessingRecord& lease = index.processing_ids[kStale];
                  lease.status = "processing";
                  lease.lock_owner = "messages-cli:1";
                  lease.lock_at = FormatUTCISO(At(kStart - 20min));
                  lease.conversation_name = "Katherine Johnson";
                  return nullptr;
                }).ok());
    SaveFixture("stale");

    // Ada's and Alan's conversations queued; then Ada's leased.
    Restore("fresh");
    ASSERT_TRUE(ScanMessages(kCtx, &core_, real_, 20).ok());
    SaveFixture("scanned");
    NewCore();
    auto consumed = ConsumeMessages(kCtx, &core_, real_, 1);
    ASSERT_TRUE(consumed.ok());
    ASSERT_EQ(consumed->tasks.size(), 1u);
    ada_ = consumed->tasks[0].task_id;
    SaveFixture("leased");

    // Outcomes older than 30 days beside newer ones.
    auto file = [this](const std::string& id, const std::string& at, bool handled) {
      base::Json r = {{"task_id", id}, {"status", handled ? "replied" : "failed"}};
      r[handled ? "handled_at" : "failed_at"] = at;
      r[handled ? "result" : "reason"] = handled ? "reply_submitted" : "conversation_open_failed";
      return AppendMessagePartitionRow(real_, handled ? kPartitionHandled : kPartitionFailed, at, r);
    };
    ASSERT_FALSE(file("old-h", "2026-02-10T09:00:00Z", true));
    ASSERT_FALSE(file("old-f", "2026-02-11T09:00:00Z", false));
    ASSERT_FALSE(file("new-h", "2026-03-30T09:00:00Z", true));
    ASSERT_TRUE(UpdateMessagesIndex(real_, [&](MessagesIndex& index) -> base::Err {
                  index.processed_ids["old-h"] = "replied";
                  index.processed_ids["new-h"] = "replied";
                  index.failed_ids["old-f"] = "conversation_open_failed";
                  return nullptr;
                }).ok());
    SaveFixture("aged");

    // Ada's lease pointing at another conversation's thread.
    Restore("leased");
    ASSERT_TRUE(UpdateMessagesIndex(real_, [&](MessagesIndex& index) -> base::Err {
                  index.processing_ids.at(ada_).thread_url = "https://www.linkedin.com/messaging/thread/2-grace/";
                  return nullptr;
                }).ok());
    SaveFixture("leased, another thread");
  }

  // ---- the steps ----

  /// What an act reports happened: an outcome filed in its one place with its row, or a refusal
  /// that leaves the lease; an act that fails files nothing, and sent nothing: a reply that went
  /// out and could not be filed says so ("reply_submitted_not_filed").
  void ExpectActHonest(const std::string& id, const base::Expected<MessageActResult>& r) {
    const MessagesIndex index = RealIndex();
    if (!r.ok()) {
      EXPECT_EQ(index.processing_ids.count(id), 1u) << "the act failed (" << r.error()->message() << ") but filed";
      EXPECT_TRUE(pages_->sent_to().empty()) << "a reply that went out is reported as a bare error: "
                                             << r.error()->message();
      return;
    }
    if (r->task) {
      const bool handled = r->task->status != "failed";
      EXPECT_EQ(r->exit_code, handled ? 0 : 1);
      if (handled) {
        EXPECT_EQ(index.processed_ids.count(id) ? index.processed_ids.at(id) : "", r->task->status);
      } else {
        EXPECT_EQ(index.failed_ids.count(id) ? index.failed_ids.at(id) : "", r->task->reason);
      }
      EXPECT_GE(PartitionRows(handled ? kPartitionHandled : kPartitionFailed)[id], 1) << "filed without its row";
      return;
    }
    ASSERT_TRUE(r->error);
    EXPECT_EQ(r->exit_code, 1);
    EXPECT_EQ(index.processing_ids.count(id), r->error->reason == "task_not_processing" ? 0u : 1u) << r->error->reason;
  }

  /// An act with this reply on the task; the next command runs `repair` first and acts again.
  Step ActStep(std::string name, std::string fixture, std::function<std::string()> task, std::string reply,
               std::function<void(MessagingPages&)> page, std::function<void()> repair = nullptr) {
    Step s;
    s.name = std::move(name);
    s.fixture = std::move(fixture);
    s.page = std::move(page);
    auto act = [this, task, reply] {
      watched_ = task();
      auto r = ActOnMessage(kCtx, &core_, store_, {watched_, "reply", reply});
      ExpectActHonest(watched_, r);
      return r;
    };
    s.run = [act](std::optional<Fault>) { (void)act(); };
    s.then = [this, act, task, repair](Fault) {
      // LinkedIn shows what went out; the page works again.
      if (!pages_->sent_to().empty()) {
        pages_->Override("messaging_thread_ada", testing::MessagingSnapshot("messaging_thread_ada_sent"));
      }
      pages_->goto_fails = false;
      if (repair) repair();
      auto r = act();
      ASSERT_TRUE(r.ok()) << r.error()->message();
      const MessagesIndex index = RealIndex();
      const std::string id = task();
      EXPECT_EQ(index.processing_ids.count(id), 0u) << "the next act ends the task";
      const bool replied = id == ada_ && index.processed_ids.count(id) && index.processed_ids.at(id) == "replied";
      EXPECT_EQ(pages_->sent_to().size(), replied ? 1u : 0u) << "exactly one reply goes out for an answered task";
    };
    return s;
  }

  std::vector<Step> Steps() {
    std::vector<Step> steps;
    const auto ada = [this] { return ada_; };

    Step scan;
    scan.name = "scan";
    scan.fixture = "fresh";
    // Ada's and Alan's conversations are queued. A scan that fails says how many it queued; each
    // one's payload reaches the mirror once, from the step or from the next scan.
    scan.run = [this](std::optional<Fault> fault) {
      auto r = ScanMessages(kCtx, &core_, store_, 20);
      if (!r.ok()) {
        const bool queued = !RealIndex().pending_ids.empty();
        const std::string said = queued ? "the scan queued 2 tasks, whose mirror payloads the next scan hands out: "
                                        : "the scan queued no task: ";
        if (fault == Fault::kFail) EXPECT_EQ(r.error()->message().rfind(said, 0), 0u) << r.error()->message();
        return;
      }
      for (const auto& p : r->sync_tasks) mirrored_.push_back(p.task.task_id);
      EXPECT_TRUE(LoadMessagesMeta(real_)->unmirrored_sync_tasks.empty());
      const MessagesIndex index = RealIndex();
      auto rows = LoadMessageQueueRows(real_);
      ASSERT_TRUE(rows.ok());
      for (const auto& task : r->sync_tasks) {
        const std::string& id = task.task.task_id;
        EXPECT_EQ(std::count(index.pending_ids.begin(), index.pending_ids.end(), id), 1) << id << " reported enqueued";
        EXPECT_TRUE(std::any_of(rows->begin(), rows->end(), [&](const auto& row) { return row.task_id == id; })) << id;
      }
      EXPECT_EQ(LoadMessagesMeta(real_)->latest_seen_task_id.value_or(""), r->summary["latest_seen_task_id"]);
    };
    scan.then = [this](Fault) {
      auto again = ScanMessages(kCtx, &core_, real_, 20);
      ASSERT_TRUE(again.ok()) << again.error()->message();
      for (const auto& p : again->sync_tasks) mirrored_.push_back(p.task.task_id);
      std::map<std::string, int> times;
      for (const auto& id : mirrored_) ++times[id];
      EXPECT_EQ(times.size(), 2u) << "both conversations reach the mirror";
      for (const auto& [id, n] : times) EXPECT_EQ(n, 1) << id << " reaches the mirror " << n << " times";
      EXPECT_TRUE(LoadMessagesMeta(real_)->unmirrored_sync_tasks.empty());
      auto queue = LoadMessageQueueRows(real_);
      ASSERT_TRUE(queue.ok());
      std::map<std::string, int> rows;
      for (const auto& row : *queue) ++rows[row.task_id];
      for (const auto& id : RealIndex().pending_ids) {
        EXPECT_EQ(rows[id], 1) << id << " is queued " << rows[id] << " times";
      }
      NewCore();
      auto consumed = ConsumeMessages(kCtx, &core_, real_, 2);
      ASSERT_TRUE(consumed.ok()) << consumed.error()->message();
      EXPECT_EQ(consumed->tasks.size(), 2u) << "both conversations are queued once the scan is run again";
    };
    steps.push_back(scan);

    // A consume leases one task; the next hands out the other. No task is handed out twice, and a
    // consume that fails has leased nothing.
    for (bool answered : {false, true}) {
      Step consume;
      consume.name = answered ? "consume, Ada's conversation answered meanwhile" : "consume";
      consume.fixture = "scanned";
      if (answered) {
        consume.page = [](MessagingPages& p) {
          p.Override("messaging_thread_ada", testing::MessagingSnapshot("messaging_thread_ada_sent"));
        };
      }
      consume.run = [this](std::optional<Fault> fault) {
        auto r = ConsumeMessages(kCtx, &core_, store_, 1);
        const MessagesIndex index = RealIndex();
        if (!r.ok()) {
          if (fault == Fault::kFail) {
            EXPECT_EQ(index.processing_ids.size(), 1u) << "a consume that failed (" << r.error()->message()
                                                        << ") leased a task it handed to nobody";
          }
          return;
        }
        for (const auto& task : r->tasks) {
          handed_out_.push_back(task.task_id);
          EXPECT_EQ(index.processing_ids.count(task.task_id), 1u) << "handed out without its lease";
        }
        // Rows of tasks no longer pending left in the queue file are told, naming it (what a run
        // that died would have told is never read).
        if (fault == Fault::kCrash) return;
        const bool left = !RowsAgree();
        ASSERT_EQ(r->warnings.size(), left ? 1u : 0u);
        if (left) {
          EXPECT_EQ(r->warnings[0].kind, QueueFileWarning::Kind::kRowsNotRewritten);
          EXPECT_EQ(r->warnings[0].path, P("queue/pending.jsonl"));
        }
        EXPECT_EQ(r->summary["processing_total"], static_cast<int64_t>(index.processing_ids.size()));
      };
      consume.then = [this, answered](Fault fault) {
        auto r = ConsumeMessages(kCtx, &core_, real_, 1);
        ASSERT_TRUE(r.ok()) << r.error()->message();
        for (const auto& task : r->tasks) handed_out_.push_back(task.task_id);
        std::map<std::string, int> times;
        for (const auto& id : handed_out_) ++times[id];
        for (const auto& [id, n] : times) EXPECT_EQ(n, 1) << id << " handed out " << n << " times";
        // After a write that failed the first task to lease is handed out all the same: Ada's, or
        // Alan's once hers ended answered.
        if (fault == Fault::kFail && answered) {
          EXPECT_EQ(RealIndex().processed_ids.count(ada_), 1u);
          EXPECT_EQ(handed_out_.size(), 1u) << "Alan's task is lost";
        } else if (fault == Fault::kFail) {
          EXPECT_EQ(times[ada_], 1) << "Ada's task is lost";
        }
      };
      steps.push_back(consume);
    }

    // Alan's row is lost: the consume files his task failed before it leases Ada's, so a filing
    // that fails leases nothing and names nothing, and one that works names it.
    Step rowless;
    rowless.name = "consume, a pending task without a row";
    rowless.fixture = "scanned";
    rowless.run = [this](std::optional<Fault> fault) {
      auto rows = LoadMessageQueueRows(real_);
      ASSERT_TRUE(rows.ok());
      std::vector<MessagePendingTask> kept;
      for (const auto& row : *rows) {
        if (row.task_id == ada_) kept.push_back(row);
      }
      ASSERT_EQ(kept.size(), 1u);
      ASSERT_FALSE(SaveMessageQueueRows(real_, kept));
      const size_t leased_before = RealIndex().processing_ids.size();
      auto r = ConsumeMessages(kCtx, &core_, store_, 1);
      const MessagesIndex index = RealIndex();
      if (!r.ok()) {
        if (fault == Fault::kFail) {
          EXPECT_EQ(index.processing_ids.size(), leased_before)
              << "a consume that failed (" << r.error()->message() << ") leased a task it handed to nobody";
        }
        return;
      }
      for (const auto& task : r->tasks) handed_out_.push_back(task.task_id);
      if (fault == Fault::kCrash) return;
      std::vector<std::string> named;
      for (const auto& w : r->warnings) {
        if (w.kind == QueueFileWarning::Kind::kTaskRecordMissing) named.push_back(w.task_id);
      }
      ASSERT_EQ(index.pending_ids.size(), 0u) << "a pending task without a row is left in silence";
      EXPECT_EQ(named.size(), 1u);
      for (const auto& id : named) EXPECT_EQ(index.failed_ids.count(id) ? index.failed_ids.at(id) : "", "task_record_missing");
    };
    rowless.then = [this](Fault) {
      auto r = ConsumeMessages(kCtx, &core_, real_, 1);
      ASSERT_TRUE(r.ok()) << r.error()->message();
      for (const auto& task : r->tasks) handed_out_.push_back(task.task_id);
      const MessagesIndex index = RealIndex();
      EXPECT_TRUE(index.pending_ids.empty());
      int missing = 0;
      for (const auto& [id, reason] : index.failed_ids) missing += reason == "task_record_missing" ? 1 : 0;
      EXPECT_EQ(missing, 1);
      EXPECT_EQ(std::count(handed_out_.begin(), handed_out_.end(), ada_), 1) << "Ada's task is handed out once";
    };
    steps.push_back(rowless);

    // The act: its claim, the typing and the submit records, the outcome's row and index.
    steps.push_back(ActStep("act: a reply sent", "leased", ada, kReply, nullptr));
    // The claim is given back: the thread that opened is another conversation's.
    steps.push_back(ActStep("act: released, another conversation's thread", "leased, another thread", ada, kReply,
                            nullptr, [this] {
                              ASSERT_TRUE(UpdateMessagesIndex(real_, [&](MessagesIndex& index) -> base::Err {
                                            index.processing_ids.at(ada_).thread_url =
                                                "https://www.linkedin.com/messaging/thread/2-ada/";
                                            return nullptr;
                                          }).ok());
                            }));
    steps.push_back(ActStep("act: a failed outcome, the thread cannot be opened", "leased", ada, kReply,
                            [](MessagingPages& p) { p.goto_fails = true; }));
    // Over the killed act's claim: Grace's newest turn is ours, the task ends answered.
    Step takeover = ActStep("act: over an earlier act's claim", "leased", [] { return kEarlier; },
                            "Thanks Grace, see you there.", nullptr);
    takeover.on_earlier = true;
    steps.push_back(takeover);

    Step sweep;
    sweep.name = "sweep";
    sweep.fixture = "stale";
    sweep.run = [this](std::optional<Fault>) {
      MessagesIndex copy;
      auto r = SweepStaleMessageProcessing(store_, &copy);
      if (!r.ok()) return;
      ASSERT_EQ(r->size(), 1u);
      EXPECT_EQ(RealIndex().failed_ids.count(kStale) ? RealIndex().failed_ids.at(kStale) : "", "stale_processing_lock");
      EXPECT_EQ(PartitionRows(kPartitionFailed)[kStale], 1);
      EXPECT_EQ(copy.processing_ids.count(kStale), 0u);
    };
    sweep.then = [this](Fault) {
      MessagesIndex copy;
      ASSERT_TRUE(SweepStaleMessageProcessing(real_, &copy).ok());
      EXPECT_EQ(RealIndex().failed_ids.count(kStale), 1u);
    };
    steps.push_back(sweep);

    // The sweep of a consume that needs no page, from the copy it read, then its tidying.
    Step quiet = sweep;
    quiet.name = "sweep of a consume without a page";
    quiet.run = [this](std::optional<Fault>) {
      auto r = ConsumeMessagesWithoutPage(store_, 1);
      if (!r.ok()) return;
      ASSERT_TRUE(r->has_value());
      EXPECT_EQ((*r)->summary["stale_failed_count"], 1);
      EXPECT_EQ(RealIndex().failed_ids.count(kStale), 1u);
      EXPECT_EQ(PartitionRows(kPartitionFailed)[kStale], 1);
    };
    quiet.then = [this](Fault) {
      auto r = ConsumeMessagesWithoutPage(real_, 1);
      ASSERT_TRUE(r.ok()) << r.error()->message();
      EXPECT_EQ(RealIndex().failed_ids.count(kStale), 1u);
    };
    steps.push_back(quiet);

    Step compact;
    compact.name = "compaction";
    compact.fixture = "aged";
    compact.run = [this](std::optional<Fault>) {
      auto r = CompactMessages(store_, 30);
      if (!r.ok()) return;
      const MessagesIndex index = RealIndex();
      EXPECT_EQ(r->summary["processed_total"], static_cast<int64_t>(index.processed_ids.size()));
      EXPECT_EQ(r->summary["failed_total"], static_cast<int64_t>(index.failed_ids.size()));
      EXPECT_EQ(r->summary["handled_compacted"], 1);
      EXPECT_EQ(r->summary["failed_compacted"], 1);
      EXPECT_EQ(List("state/handled"), std::vector<std::string>{"2026-03-30.jsonl"});
    };
    compact.then = [this](Fault) {
      ASSERT_TRUE(CompactMessages(real_, 30).ok());
      const MessagesIndex index = RealIndex();
      EXPECT_EQ(index.processed_ids.count("old-h") + index.failed_ids.count("old-f"), 0u);
      EXPECT_EQ(index.processed_ids.count("new-h"), 1u);
      EXPECT_TRUE(List("state/failed").empty());
    };
    steps.push_back(compact);
    return steps;
  }

  /// One run of the step with the fault at its `n`th write, and the checks of every row.
  void RunRow(const Step& step, int n, Fault fault, const testing::DiskWrite& planned) {
    Restore(step.fixture);
    NewPages();
    if (step.page) step.page(*pages_);
    handed_out_.clear();
    mirrored_.clear();
    watched_.clear();
    disk_.Reset();
    if (fault == Fault::kFail) {
      disk_.FailWrite(n, ENOSPC);
    } else {
      disk_.CrashAfterWrite(n);
    }
    store_.disk = &disk_;
    step.run(fault);
    store_.disk = base::RealDisk();
    const auto seen = disk_.writes();
    ASSERT_GE(seen.size(), static_cast<size_t>(n));
    ASSERT_EQ(seen[n - 1].op + " " + seen[n - 1].path, planned.op + " " + planned.path) << "the step took another way";
    ASSERT_EQ(seen[n - 1].failed, fault == Fault::kFail);

    const bool on_earlier = step.on_earlier;
    ExpectOnePlace("after the step");
    ExpectEarlierClaim("after the step", on_earlier);
    if (fault == Fault::kFail) ExpectNoRowsForOpenTasks("after the step");

    // A compaction now (on a copy of the files) leaves each task in one place, and no lease
    // beside an outcome row, whatever the run left.
    const std::string stash = root_ + "-stash";
    fs::remove_all(stash);
    fs::copy(root_, stash, fs::copy_options::recursive);
    auto compacted = CompactMessages(real_, 30);
    ASSERT_TRUE(compacted.ok()) << compacted.error()->message();
    ExpectOnePlace("after a compaction");
    ExpectNoRowsForOpenTasks("after a compaction");
    ExpectEarlierClaim("after a compaction", on_earlier);
    CopyOver(stash);

    // The next command, on the real disk, as a restarted program runs it.
    NewCore();
    step.then(fault);
    ExpectOnePlace("after the next command");
    EXPECT_TRUE(RowsAgree()) << "after the next command, the rows and the index's pending tasks differ";
    ExpectEarlierClaim("after the next command", on_earlier);
    if (fault == Fault::kFail) {
      const auto handled = PartitionRows(kPartitionHandled), failed = PartitionRows(kPartitionFailed);
      for (const auto& [id, rows] : handled) {
        EXPECT_EQ(failed.count(id), 0u) << id << " has rows of both kinds after a retry";
      }
    }
    compacted = CompactMessages(real_, 30);
    ASSERT_TRUE(compacted.ok()) << compacted.error()->message();
    ExpectOnePlace("after the next command and a compaction");
    ExpectEarlierClaim("after the next command and a compaction", on_earlier);
  }

  std::unique_ptr<MessagingPages> pages_;
  FakeClock clock_;
  core::Core core_;
  MessageStateStore store_;  // the step's: its disk is the fake while the step runs
  MessageStateStore real_;   // the same root on the real disk
  FakeDisk disk_;
  std::string ada_;
  std::string watched_;
  std::vector<std::string> handed_out_;
  /// The tasks whose scan payloads were handed out, by the step and by the command after it.
  std::vector<std::string> mirrored_;
};

TEST_F(MessageWriteFaultsTest, EveryWriteOfEveryStepFailsOrCrashesSafely) {
  BuildFixtures();
  ASSERT_FALSE(ada_.empty());
  for (const Step& step : Steps()) {
    SCOPED_TRACE(step.name);
    // The writes the step makes when nothing fails.
    Restore(step.fixture);
    NewPages();
    if (step.page) step.page(*pages_);
    watched_.clear();
    disk_.Reset();
    store_.disk = &disk_;
    step.run(std::nullopt);
    store_.disk = base::RealDisk();
    const std::vector<testing::DiskWrite> writes = disk_.writes();
    ASSERT_FALSE(writes.empty());
    for (const auto& w : writes) ASSERT_FALSE(w.failed) << w.path;
    std::string list;
    for (const auto& w : writes) list += "\n  " + w.op + " " + w.path.substr(root_.size() + 1);
    SCOPED_TRACE("its writes:" + list);

    for (int n = 1; n <= static_cast<int>(writes.size()); ++n) {
      for (Fault fault : {Fault::kFail, Fault::kCrash}) {
        SCOPED_TRACE((fault == Fault::kFail ? "write " : "crash after write ") + std::to_string(n) + ": " +
                     writes[n - 1].op + " " + writes[n - 1].path.substr(root_.size() + 1));
        RunRow(step, n, fault, writes[n - 1]);
        if (HasFatalFailure()) return;
      }
    }
  }
}

}  // namespace
}  // namespace vantelo::browser::platform::linkedin
