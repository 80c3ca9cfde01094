/*
 * Checks the fault-injecting disk against real files in a scratch root. The tests set faults, make
 * calls through disk_, then compare the errors returned, the files left behind and the numbered
 * log of writes. The fixture's own Write, Read and Exists go round disk_, so setup and file checks
 * neither take a write number nor meet a fault.
 */
#include "support/fake_disk.h"

#include <gtest/gtest.h>

#include "support/queue_fixture.h"

namespace vantelo::testing {
namespace {

// gtest builds a fresh fixture object for each test, so disk_ starts numbering at 1 and no fault
// carries over.
class FakeDiskTest : public QueueRootTest {
 protected:
  // Null means the write went through, which is why success is asserted with ASSERT_FALSE. The
  // call reaches disk_ as one WriteAtomic and is logged as "write".
  base::Err Put(const std::string& rel, const std::string& text) {
    return disk_.WriteAtomicBytes(P(rel), text, base::AtomicWriteOptions{});
  }
  // The writes seen, as "<op> <path below the root>" with " (failed)" for one that did not happen.
  std::vector<std::string> Seen() const {
    std::vector<std::string> out;
    for (const auto& w : disk_.writes()) {
      // The extra 1 drops the slash after the root: under root /tmp/r, /tmp/r/state/a.json becomes
      // state/a.json. A path outside the root is kept whole.
      std::string path = w.path.substr(0, root_.size()) == root_ ? w.path.substr(root_.size() + 1) : w.path;
      out.push_back(w.op + " " + path + (w.failed ? " (failed)" : ""));
    }
    return out;
  }

  FakeDisk disk_;
};

TEST_F(FakeDiskTest, PassesEverythingOnAndListsTheWritesInOrder) {
  // Two folder levels made in one call give one log entry.
  ASSERT_FALSE(disk_.MakeDirs(P("state/handled"), 0755));
  ASSERT_FALSE(disk_.MakeDirs(P("state"), 0755));  // stands already: no write
  ASSERT_FALSE(Put("state/index.json", "{}\n"));
  ASSERT_FALSE(Put("state/handled/2026-03-31.jsonl", "{\"a\":1}\n"));
  ASSERT_FALSE(disk_.Remove(P("state/handled/2026-03-31.jsonl")));
  // This error comes from the real disk, not from an injected fault, so the entry is listed
  // without "(failed)".
  EXPECT_TRUE(base::HasTag(disk_.Remove(P("state/missing.json")), "not_exist"));

  EXPECT_EQ(Seen(), (std::vector<std::string>{"mkdir state/handled", "write state/index.json",
                                              "write state/handled/2026-03-31.jsonl",
                                              "remove state/handled/2026-03-31.jsonl", "remove state/missing.json"}));
  EXPECT_EQ(disk_.write_count(), 5);
  EXPECT_EQ(Read("state/index.json"), "{}\n");
  EXPECT_FALSE(Exists("state/handled/2026-03-31.jsonl"));
  auto read = disk_.Read(P("state/index.json"));
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(*read, "{}\n");
  EXPECT_FALSE(disk_.crashed());
}

TEST_F(FakeDiskTest, FailsTheNthWriteWithTheChosenErrnoAndLeavesItsFileAsItWas) {
  struct Case {
    int errnum;
    const char* text;
    const char* tag;
  };
  for (const Case& c : {Case{ENOSPC, "no space left on device", "errno:28"}, Case{EIO, "input/output error", "errno:5"},
                        Case{EFBIG, "file too large", "errno:27"}}) {
    SCOPED_TRACE(c.text);
    Write("a.json", "old a");
    Write("b.json", "old b");
    // Clears the log as well as the last round's fault, so that a.json is write 1 and b.json write
    // 2 in every round.
    disk_.Reset();
    disk_.FailWrite(2, c.errnum);
    EXPECT_FALSE(Put("a.json", "new a"));
    base::Err failed = Put("b.json", "new b");
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->message(), "write " + P("b.json") + ": " + c.text);
    EXPECT_TRUE(base::HasTag(failed, c.tag));
    EXPECT_FALSE(disk_.Remove(P("a.json")));  // the third goes through again
    EXPECT_EQ(Read("b.json"), "old b");
    EXPECT_FALSE(Exists("a.json"));
    EXPECT_EQ(Seen(), (std::vector<std::string>{"write a.json", "write b.json (failed)", "remove a.json"}));
  }
}

TEST_F(FakeDiskTest, FailsEveryWriteOfANamedFileOnly) {
  disk_.FailWritesTo("state/act_claims.json", EFBIG);
  ASSERT_FALSE(Put("state/index.json", "index"));
  base::Err failed = Put("state/act_claims.json", "claims");
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->message(), "write " + P("state/act_claims.json") + ": file too large");
  EXPECT_TRUE(Put("state/act_claims.json", "claims again"));
  // The path ends in .bak, so the comparison of endings fails and the write goes through.
  EXPECT_FALSE(Put("other/act_claims.json.bak", "a name that only ends alike"));
  EXPECT_FALSE(Exists("state/act_claims.json"));
  EXPECT_EQ(Read("state/index.json"), "index");
}

TEST_F(FakeDiskTest, FailsEveryReadOfANamedFileOnlyWithoutCountingIt) {
  Write("state/act_claims.json", "{}\n");
  Write("state/index.json", "index");
  disk_.FailReadsOf("state/act_claims.json", EIO);
  const std::string expected = "read " + P("state/act_claims.json") + ": input/output error";
  // All three calls are made while the list is built, before the loop body first runs. A refusal
  // comes back as the error of the Expected.
  for (base::Err refused : {disk_.Read(P("state/act_claims.json")).error(),
                            disk_.ReadRegular(P("state/act_claims.json")).error(),
                            disk_.Open(P("state/act_claims.json")).error()}) {
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->message(), expected);
    EXPECT_TRUE(base::HasTag(refused, "errno:5"));
  }
  EXPECT_EQ(*disk_.Read(P("state/index.json")), "index");
  EXPECT_EQ(disk_.write_count(), 0);
  disk_.Heal();
  EXPECT_EQ(*disk_.Read(P("state/act_claims.json")), "{}\n");
}

TEST_F(FakeDiskTest, ACrashAfterAWriteKeepsThatWriteAndRefusesEveryLaterOne) {
  Write("state/index.json", "old index");
  disk_.CrashAfterWrite(1);
  ASSERT_FALSE(Put("state/index.json", "new index"));
  EXPECT_TRUE(disk_.crashed());
  // List elements are evaluated left to right, which fixes the order the log is compared with
  // below. The refused lock has no entry there, because locks are not numbered.
  for (base::Err refused : {Put("state/meta.json", "meta"), disk_.MakeDirs(P("queue"), 0755),
                            disk_.Remove(P("state/index.json")), disk_.Lock(P("state/queue.lock")).error()}) {
    ASSERT_TRUE(refused);
    EXPECT_TRUE(base::HasTag(refused, kFakeDiskCrashedTag)) << refused->message();
  }
  // The files stand as the run left them, and can still be read.
  EXPECT_EQ(Read("state/index.json"), "new index");
  EXPECT_FALSE(Exists("state/meta.json"));
  EXPECT_FALSE(Exists("queue"));
  EXPECT_EQ(*disk_.Read(P("state/index.json")), "new index");
  EXPECT_EQ(Seen(), (std::vector<std::string>{"write state/index.json", "write state/meta.json (failed)",
                                              "mkdir queue (failed)", "remove state/index.json (failed)"}));

  // Healed, it writes again and keeps what it saw.
  disk_.Heal();
  EXPECT_FALSE(Put("state/meta.json", "meta"));
  // One write done, three refused and one after Heal: 1 + 3 + 1 = 5.
  EXPECT_EQ(disk_.write_count(), 5);
  EXPECT_TRUE(disk_.Lock(P("state/queue.lock")).ok());
}

TEST_F(FakeDiskTest, ACrashBeforeAnyWriteWritesNothing) {
  // An empty log already satisfies 0 >= 0, so the crash starts inside this call and the first Put
  // is refused.
  disk_.CrashAfterWrite(0);
  EXPECT_TRUE(base::HasTag(Put("state/index.json", "x"), kFakeDiskCrashedTag));
  EXPECT_FALSE(Exists("state/index.json"));
}

}  // namespace
}  // namespace vantelo::testing
