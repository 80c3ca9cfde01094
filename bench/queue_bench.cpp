// Cost of the LinkedIn queue operations against the size of the queue, next to the bare cost of
// reading and parsing the same index file.
//
//   build/queue_bench [--benchmark_filter=...]
//   QUEUE_BENCH_DIR=/dev/shm build/queue_bench    (a folder on tmpfs leaves out the disk flushes)
//   QUEUE_BENCH_KEEP=1 ...                         (leaves the generated queues in place)
//
// Each queue of N tasks holds 70% handled, 10% failed, 10% pending and 10% leased tasks (the
// leases an hour old, so every one is stale for the sweep). Operations that change the queue run
// against a fresh copy of its files each iteration (restored outside the timed part).

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>
#include <filesystem>
#include <map>
#include <string>

#include "base/fileio.h"
#include "base/json.h"
#include "browser/platform/linkedin/comments/comment_state_store.h"
#include "browser/platform/linkedin/comments/comment_workflows.h"

// Heap accounting for the peak-memory counters: every allocation of the process passes here.
namespace {
std::atomic<int64_t> heap_now{0};
std::atomic<int64_t> heap_peak{0};
void Account(int64_t delta) {
  const int64_t now = heap_now.fetch_add(delta, std::memory_order_relaxed) + delta;
  int64_t peak = heap_peak.load(std::memory_order_relaxed);
  while (now > peak && !heap_peak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
  }
}
}  // namespace

void* operator new(std::size_t n) {
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  Account(static_cast<int64_t>(malloc_usable_size(p)));
  return p;
}
void operator delete(void* p) noexcept {
  if (p == nullptr) return;
  Account(-static_cast<int64_t>(malloc_usable_size(p)));
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

namespace li = vantelo::browser::platform::linkedin;
namespace fs = std::filesystem;

namespace {

const std::chrono::system_clock::time_point kNow =
    std::chrono::sys_days{std::chrono::year{2026} / 3 / 31} + std::chrono::hours{10};

struct Fixture {
  std::string root;
  li::CommentStateStore store;
  std::string index_bytes;
  std::string rows_bytes;
  std::vector<li::CommentPendingTask> pending_rows;
  std::vector<std::string> leased_ids;
};

std::string BenchDir() {
  const char* dir = std::getenv("QUEUE_BENCH_DIR");
  return dir && *dir ? dir : fs::temp_directory_path().string();
}

// One fixture per size, built once and kept for the whole run.
Fixture& FixtureFor(int64_t n) {
  static std::map<int64_t, Fixture> fixtures;
  auto it = fixtures.find(n);
  if (it != fixtures.end()) return it->second;
  Fixture& f = fixtures[n];
  f.root = BenchDir() + "/vantelo-queue-bench-" + std::to_string(getpid()) + "-" + std::to_string(n);
  fs::remove_all(f.root);
  f.store = li::NewCommentStateStore(f.root);
  f.store.now = [] { return kNow; };
  li::CommentsIndex idx;
  const std::string lock_at = li::FormatUTCISO(std::chrono::system_clock::time_point(kNow - std::chrono::hours{1}));
  for (int64_t i = 0; i < n; ++i) {
    li::CommentPendingTask row;
    row.profile_id = "jane-doe-12";
    row.comment_urn = "urn:li:comment:(activity:7000000000000000000," + std::to_string(i) + ")";
    row.task_id = *li::BuildCommentTaskID(row.profile_id, row.comment_urn);
    row.detail_url = "https://www.linkedin.com/feed/update/urn:li:activity:7000000000000000000/?commentUrn=" +
                     row.comment_urn;
    row.comment_preview = "Thanks for sharing, this is a preview of comment " + std::to_string(i);
    row.status = "pending";
    row.created_at = lock_at;
    const int64_t slot = i % 10;
    if (slot < 7) {
      idx.processed_ids[row.task_id] = "replied";
    } else if (slot == 7) {
      idx.failed_ids[row.task_id] = "reply_not_submitted";
    } else if (slot == 8) {
      idx.pending_ids.push_back(row.task_id);
      f.pending_rows.push_back(row);
    } else {
      li::CommentProcessingRecord rec;
      rec.status = "processing";
      rec.lock_owner = "comments-cli:4242";
      rec.lock_at = lock_at;
      rec.profile_id = row.profile_id;
      rec.comment_urn = row.comment_urn;
      rec.detail_url = row.detail_url;
      rec.comment_preview = row.comment_preview;
      rec.context_payload = {{"post", {{"author", "Jane Doe"}, {"text", "A post"}}},
                             {"target_comment", {{"author", "Ann"}, {"text", row.comment_preview}}}};
      idx.processing_ids[row.task_id] = rec;
      f.leased_ids.push_back(row.task_id);
    }
  }
  if (auto e = li::SaveCommentsQueueIndex(f.store, idx)) std::abort();
  if (auto e = li::SaveCommentQueueRows(f.store, f.pending_rows)) std::abort();
  f.index_bytes = *vantelo::base::ReadFile(f.root + "/state/index.json");
  f.rows_bytes = *vantelo::base::ReadFile(f.root + "/queue/pending.jsonl");
  return f;
}

// Puts the queue back as it was built (index, rows, no partitions).
void Restore(Fixture& f) {
  (void)vantelo::base::WriteFileAtomic(f.root + "/state/index.json", f.index_bytes);
  (void)vantelo::base::WriteFileAtomic(f.root + "/queue/pending.jsonl", f.rows_bytes);
  for (const char* kind : {"handled", "failed"}) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(f.root + "/state/" + kind, ec)) fs::remove(e.path(), ec);
  }
}

void Report(benchmark::State& state, int64_t n) {
  state.counters["tasks"] = static_cast<double>(n);
  state.counters["per_task"] =
      benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate |
                                                     benchmark::Counter::kInvert);
  state.counters["index_bytes"] = static_cast<double>(FixtureFor(n).index_bytes.size());
}

void BM_BareReadParse(benchmark::State& state) {
  Fixture& f = FixtureFor(state.range(0));
  for (auto _ : state) {
    auto text = vantelo::base::ReadFile(f.root + "/state/index.json");
    auto doc = nlohmann::json::parse(*text);
    benchmark::DoNotOptimize(doc);
  }
  Report(state, state.range(0));
}

void BM_LoadSaveIndex(benchmark::State& state) {
  Fixture& f = FixtureFor(state.range(0));
  for (auto _ : state) {
    auto idx = li::LoadCommentsQueueIndex(f.store);
    if (auto e = li::SaveCommentsQueueIndex(f.store, *idx)) state.SkipWithError(e->message().c_str());
  }
  Report(state, state.range(0));
}

void BM_Stats(benchmark::State& state) {
  Fixture& f = FixtureFor(state.range(0));
  for (auto _ : state) {
    auto stats = li::CommentStats(f.store);
    benchmark::DoNotOptimize(stats);
  }
  Report(state, state.range(0));
}

void BM_Compact(benchmark::State& state) {
  Fixture& f = FixtureFor(state.range(0));
  for (auto _ : state) {
    auto r = li::CompactComments(f.store, 30);
    if (!r) state.SkipWithError(r.error()->message().c_str());
  }
  Report(state, state.range(0));
}

void BM_Lease(benchmark::State& state) {
  Fixture& f = FixtureFor(state.range(0));
  int64_t peak = 0;
  for (auto _ : state) {
    const int64_t base = heap_now.load();
    heap_peak.store(base);
    auto lease = li::LeaseCommentTask(f.store, f.pending_rows.front());
    if (!lease || !lease->has_value()) state.SkipWithError("lease failed");
    peak = std::max(peak, heap_peak.load() - base);
    state.PauseTiming();
    Restore(f);
    state.ResumeTiming();
  }
  Report(state, state.range(0));
  // The most the heap grew during one lease, and that against the size of the index file.
  state.counters["peak_heap"] = static_cast<double>(peak);
  state.counters["peak_per_index"] = static_cast<double>(peak) / static_cast<double>(f.index_bytes.size());
}

void BM_Finalize(benchmark::State& state) {
  Fixture& f = FixtureFor(state.range(0));
  for (auto _ : state) {
    auto done = li::FinalizeCommentSuccess(f.store, f.leased_ids.front(), "replied", "replied");
    if (!done) state.SkipWithError(done.error()->message().c_str());
    state.PauseTiming();
    Restore(f);
    state.ResumeTiming();
  }
  Report(state, state.range(0));
}

// Sweeps every lease (10% of the tasks) in one go.
void BM_SweepStale(benchmark::State& state) {
  Fixture& f = FixtureFor(state.range(0));
  for (auto _ : state) {
    li::CommentsIndex copy;
    auto swept = li::SweepStaleCommentProcessing(f.store, &copy);
    if (!swept || swept->size() != f.leased_ids.size()) state.SkipWithError("sweep failed");
    state.PauseTiming();
    Restore(f);
    state.ResumeTiming();
  }
  Report(state, state.range(0));
}

// A consume that finds nothing pending: it sweeps every lease, then answers from the files alone
// (the steps every consume takes before it opens a page, and after its leases).
void BM_ConsumeWithoutPage(benchmark::State& state) {
  Fixture& f = FixtureFor(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    // Nothing pending: the consume goes on to its sweep and its counts.
    (void)vantelo::base::WriteFileAtomic(f.root + "/queue/pending.jsonl", "");
    state.ResumeTiming();
    auto r = li::ConsumeCommentsWithoutPage(f.store, 1);
    if (!r || !r->has_value()) state.SkipWithError("consume without page failed");
    state.PauseTiming();
    Restore(f);
    state.ResumeTiming();
  }
  Report(state, state.range(0));
}

#define QUEUE_SIZES ->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)

BENCHMARK(BM_BareReadParse) QUEUE_SIZES;
BENCHMARK(BM_LoadSaveIndex) QUEUE_SIZES;
BENCHMARK(BM_Stats) QUEUE_SIZES;
BENCHMARK(BM_Compact) QUEUE_SIZES;
BENCHMARK(BM_Lease) QUEUE_SIZES;
BENCHMARK(BM_Finalize) QUEUE_SIZES;
BENCHMARK(BM_SweepStale) QUEUE_SIZES;
BENCHMARK(BM_ConsumeWithoutPage) QUEUE_SIZES;

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (std::getenv("QUEUE_BENCH_KEEP") != nullptr) return 0;  // leave the queues for inspection
  for (const char* sub : {"1000", "10000", "100000"}) {
    std::error_code ec;
    fs::remove_all(BenchDir() + "/vantelo-queue-bench-" + std::to_string(getpid()) + "-" + sub, ec);
  }
  return 0;
}
