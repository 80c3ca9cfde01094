// The seeded simulation of the agent loop (sim_agent.h) over both LinkedIn queues.
//
// Shard/AgentLoopSim.FixedSeeds/0..3 run a fixed set of seeds, in shards that CTest runs side by
// side; a seed that breaks an invariant prints the one command that replays it and the steps that
// led there. AgentLoopSimReplay.Seeds runs what the environment asks for and is skipped otherwise:
//
//   VANTELO_SIM_SEED=N          one seed: the steps before a failure, or the whole trace of a run
//                               that passes (VANTELO_SIM_TRACE=1: the whole trace always;
//                               VANTELO_SIM_TRACE_RUNS=1: with every tool run and write in it);
//   VANTELO_SIM_SEEDS=N         N seeds from VANTELO_SIM_FIRST_SEED (1), and a summary of what broke;
//   VANTELO_SIM_STEPS=N         steps per seed (the fixed set's own when unset);
//   VANTELO_SIM_KEEP=1          the seeds' files are kept (their folder is printed);
//   VANTELO_SIM_FAULTS=…        the faults injected: "all", "none", names separated by commas,
//                               or "all,-name" (unset: all, sim_world.h kDefaultFaults):
//                               kill_run, kill_write, fail_write,
//                               damage, bad_utf8, second_agent, tool_fault (tool runs that fail
//                               after their effect), odd_page (a slow, odd page, hostile texts),
//                               beside (commands beside an act), sleep (a machine asleep past a
//                               lease), clock_back, mirror_fail (a mirror's delivery that fails);
//   VANTELO_SIM_CHECKS=…        the invariants checked, the same way: one_reply, truthful, index,
//                               dup_rows, stale_rows, lost_rows, typed_with_claim, page_quiet,
//                               mirror, mirror_text, stats, utf8, answer_filed, lease_kept,
//                               claims_refused, mark_gone (sim_checks.h);
//   VANTELO_SIM_QUEUES=…        the queues driven: comments, messages;
//   VANTELO_SIM_DAMAGE=…        the files the damage fault hits: index, meta, pending, act_claims,
//                               act_claims_lost, partitions, typing_mark (unset: all);
//   VANTELO_SIM_SITE=plain      the site shows the account's replies the plain way, under the
//                               name the program is told (else each seed draws its ways).

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <map>
#include <string>
#include <system_error>

#include "sim_agent.h"
#include "support/blackbox.h"

namespace vantelo::sim {
namespace {

constexpr int kShards = 4;
constexpr int kSeedsPerShard = 8;
constexpr int kFixedSteps = 400;

// The seeds' files live in memory where the machine has a tmpfs for it: nothing of them needs to
// outlast the run, and the file system calls are most of a step's time on a disk.
class Scratch {
 public:
  Scratch() {
    std::error_code ec;
    const std::string shm = "/dev/shm";
    if (std::getenv("TMPDIR") == nullptr && std::filesystem::is_directory(shm, ec) &&
        ::access(shm.c_str(), W_OK) == 0) {
      std::string tmpl = shm + "/vantelo-sim-XXXXXX";
      if (::mkdtemp(tmpl.data()) != nullptr) path_ = tmpl;
    }
    if (path_.empty()) path_ = testing::MakeTempDir("vantelo-sim-");
  }
  ~Scratch() {
    std::error_code ec;
    if (std::getenv("VANTELO_SIM_KEEP") == nullptr) {
      std::filesystem::remove_all(path_, ec);
    } else {
      std::cout << "the files are kept in " << path_ << "\n";
    }
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

class AgentLoopSim : public ::testing::TestWithParam<int> {};

TEST_P(AgentLoopSim, FixedSeeds) {
  const SimConfig config = ConfigFromEnvironment(kFixedSteps);
  const Scratch scratch;
  int failed = 0;
  for (int i = 0; i < kSeedsPerShard; ++i) {
    const uint64_t seed = static_cast<uint64_t>(GetParam() * kSeedsPerShard + i + 1);
    const SeedOutcome out = RunSeed(seed, config, scratch.path());
    if (out.failed) {
      ++failed;
      ADD_FAILURE() << out.report;
      continue;
    }
    // A seed that ran its course worked both queues: its pages were read, its replies sent.
    if (config.queues.size() == 2 && out.steps_run >= kFixedSteps) {
      for (int q = 0; q < 2; ++q) {
        EXPECT_GT(out.mirrored[q], 0) << "seed " << seed << ": no scan queued a task of "
                                      << QueueName(static_cast<Queue>(q));
        EXPECT_GT(out.replies[q], 0) << "seed " << seed << ": no reply of " << QueueName(static_cast<Queue>(q))
                                     << " reached the site";
      }
    }
  }
  EXPECT_EQ(failed, 0);
}

INSTANTIATE_TEST_SUITE_P(Shard, AgentLoopSim, ::testing::Range(0, kShards));

TEST(AgentLoopSimReplay, Seeds) {
  const char* one = std::getenv("VANTELO_SIM_SEED");
  const char* many = std::getenv("VANTELO_SIM_SEEDS");
  if (one == nullptr && many == nullptr) GTEST_SKIP() << "set VANTELO_SIM_SEED or VANTELO_SIM_SEEDS";
  const SimConfig config = ConfigFromEnvironment(kFixedSteps);
  const Scratch scratch;
  if (one != nullptr) {
    const SeedOutcome out = RunSeed(std::strtoull(one, nullptr, 10), config, scratch.path(), 60, true);
    if (!out.failed || std::getenv("VANTELO_SIM_TRACE") != nullptr) std::cout << out.trace;
    std::cout << "seed " << out.seed << ": " << out.steps_run << " steps in " << out.seconds << " s; tasks mirrored "
              << out.mirrored[0] << " comments, " << out.mirrored[1] << " messages; replies on the site "
              << out.replies[0] << " comments, " << out.replies[1] << " messages\n";
    if (out.failed) ADD_FAILURE() << out.report;
    return;
  }
  const char* first_text = std::getenv("VANTELO_SIM_FIRST_SEED");
  const uint64_t first = first_text != nullptr ? std::strtoull(first_text, nullptr, 10) : 1;
  const uint64_t count = std::strtoull(many, nullptr, 10);
  struct Found {
    int seeds = 0;
    uint64_t first_seed = 0;
    int first_step = 0;
    long long steps = 0;
    // The steps run, and the time taken, up to the first find: every seed before it, and its own.
    long long steps_to_first = 0;
    double seconds_to_first = 0;
    std::string first_report;
  };
  std::map<std::string, Found> found;
  long long steps = 0;
  int failed = 0;
  const auto started = std::chrono::steady_clock::now();
  for (uint64_t seed = first; seed < first + count; ++seed) {
    const SeedOutcome out = RunSeed(seed, config, scratch.path());
    steps += out.steps_run;
    if (!out.failed) continue;
    ++failed;
    Found& f = found[out.check];
    if (f.seeds++ == 0) {
      f.first_seed = seed;
      f.first_step = out.step;
      f.first_report = out.report;
      f.steps_to_first = steps - out.steps_run + out.step;
      f.seconds_to_first = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    }
    f.steps += out.step;
    std::cout << out.report.substr(0, out.report.find('\n')) << "\n";
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::cout << count << " seeds, " << steps << " steps in " << seconds << " s; " << failed << " failed\n";
  for (const auto& [check, f] : found) {
    std::cout << "  " << check << ": " << f.seeds << " seed(s), first seed " << f.first_seed << " at step "
              << f.first_step << " (" << f.steps_to_first << " steps, " << f.seconds_to_first
              << " s from the start), mean step " << f.steps / f.seeds << "\n";
  }
  for (const auto& [check, f] : found) ADD_FAILURE() << f.first_report;
}

}  // namespace
}  // namespace vantelo::sim
