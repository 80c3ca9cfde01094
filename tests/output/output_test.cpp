/*
 * Checks how results leave the program: as a JSON envelope on standard output, or as a file whose
 * path the envelope then names. Files are never overwritten; a taken name gets a counter, and the
 * choice is made again at creation because the earlier answer may be out of date. The file tests
 * share a fixture that moves the whole process into a temporary folder, so they rely on the
 * current folder and cannot run side by side in one process. Error output and the escaping of
 * outside text for terminals are covered at the end.
 */
#include "output/output.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/fileio.h"
#include "support/blackbox.h"

namespace vantelo::output {
namespace {

namespace fs = std::filesystem;

// Runs the test inside a fresh temporary folder so relative paths stay inside it.
class OutputDirTest : public ::testing::Test {
 protected:
  // The old folder is recorded first, since it cannot be recovered after the switch.
  void SetUp() override {
    old_cwd_ = fs::current_path();
    dir_ = vantelo::testing::MakeTempDir("vantelo-output-");
    fs::current_path(dir_);
  }
  // Leaves the folder before deleting it, so that the process is not left in a missing one. The
  // error_code overload keeps a failed cleanup from throwing.
  void TearDown() override {
    fs::current_path(old_cwd_);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  static void Touch(const std::string& rel) {
    fs::path p(rel);
    // A bare name such as "notes" has an empty parent, and there is no folder to create for it.
    if (p.has_parent_path()) fs::create_directories(p.parent_path());
    ASSERT_EQ(base::WriteFileInPlace(rel, "x"), nullptr);
  }
  static std::string Read(const std::string& rel) {
    auto r = base::ReadFile(rel);
    // ASSERT macros need a function returning void, so this one records the failure and returns an
    // empty string.
    EXPECT_TRUE(r.ok()) << rel;
    return r.ok() ? *r : std::string();
  }

  fs::path old_cwd_;
  std::string dir_;
};

TEST(EnvelopeTest, PrintsInStandardOutputForm) {
  struct Case {
    const char* name;
    // nullopt leaves the "data" member out, while an empty object or list is still printed.
    std::optional<base::Ordered> data;
    std::string want;
  };
  // An Ordered object keeps insertion order, so zeta stays before alpha. The Json table below
  // sorts its keys, and converting it to Ordered keeps that sorted order.
  base::Ordered record = base::Ordered::object();
  record["zeta"] = "<b>&</b>";
  record["alpha"] = 1;
  base::Json table = base::Json::object();
  table["b"] = 2;
  table["a"] = 1;
  const Case cases[] = {
      {"no data", std::nullopt, "{\n  \"success\": true\n}\n"},
      {"empty object is printed", base::Ordered::object(), "{\n  \"success\": true,\n  \"data\": {}\n}\n"},
      {"empty list is printed", base::Ordered::array(), "{\n  \"success\": true,\n  \"data\": []\n}\n"},
      {"record keeps member order, html raw", record,
       "{\n  \"success\": true,\n  \"data\": {\n    \"zeta\": \"<b>&</b>\",\n    \"alpha\": 1\n  }\n}\n"},
      {"generic table in byte order", base::Ordered(table),
       "{\n  \"success\": true,\n  \"data\": {\n    \"a\": 1,\n    \"b\": 2\n  }\n}\n"},
  };
  for (const auto& c : cases) {
    std::ostringstream out, err;
    EXPECT_EQ(Write(out, err, c.data), nullptr) << c.name;
    EXPECT_EQ(out.str(), c.want) << c.name;
    EXPECT_EQ(err.str(), "") << c.name;
  }
}

TEST(EnvelopeTest, FailedStreamReportsEncodeErrorOnStderr) {
  std::ostringstream out, err;
  // With badbit set every write to the stream fails, which stands in for a closed or full output.
  out.setstate(std::ios::badbit);
  auto e = Write(out, err, base::Ordered("x"));
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(err.str().rfind("output encode error: ", 0), 0u) << err.str();
}

TEST(EnvelopeTest, FailedStreamTextsAreExact) {
  std::ostringstream out, err;
  out.setstate(std::ios::badbit);
  auto e = Write(out, err, base::Ordered("x"));
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->message(), "write standard output failed");
  EXPECT_EQ(err.str(), "output encode error: write standard output failed\n");
}

TEST_F(OutputDirTest, WriteToPathEscapesHtmlWithoutNewlineAndReportsFile) {
  base::Ordered data = base::Ordered::object();
  data["html"] = "<a href=\"x\">&</a>";
  std::ostringstream out, err;
  ASSERT_EQ(Write(out, err, data, "out/report.json"), nullptr);
  EXPECT_EQ(out.str(), "{\n  \"success\": true,\n  \"file\": \"out/report.json\"\n}\n");
  EXPECT_EQ(Read("out/report.json"),
            "{\n  \"html\": \"\\u003ca href=\\\"x\\\"\\u003e\\u0026\\u003c/a\\u003e\"\n}");
  struct stat st {};
  ASSERT_EQ(::stat("out/report.json", &st), 0);
  // The mask can only be read by setting it, so it is set to 0 and put straight back.
  mode_t um = ::umask(0);
  ::umask(um);
  // The expected mode follows the caller's mask: 022 gives 0644, 077 gives 0600.
  EXPECT_EQ(st.st_mode & 0777, 0644u & ~um);

  // The second and third writes never overwrite: report(1).json, then report(2).json.
  std::ostringstream out2, out3;
  ASSERT_EQ(Write(out2, err, data, "out/report.json"), nullptr);
  // The path is cleaned before the search for a free name, so this spelling meets the same two
  // files and moves on to (2).
  ASSERT_EQ(Write(out3, err, data, "./out//report.json"), nullptr);
  EXPECT_EQ(out2.str(), "{\n  \"success\": true,\n  \"file\": \"out/report(1).json\"\n}\n");
  EXPECT_EQ(out3.str(), "{\n  \"success\": true,\n  \"file\": \"out/report(2).json\"\n}\n");
  EXPECT_EQ(Read("out/report.json"), Read("out/report(2).json"));
}

TEST_F(OutputDirTest, WriteFailureIsReturnedAndNothingPrinted) {
  Touch("blocker");  // a file where a folder is needed
  std::ostringstream out, err;
  auto e = Write(out, err, base::Ordered(1), "blocker/sub/r.json");
  ASSERT_NE(e, nullptr);
  EXPECT_NE(e->message().find("not a directory"), std::string::npos) << e->message();
  // No success envelope may appear when the file could not be written, and reporting the error is
  // left to the caller.
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(err.str(), "");
}

// The counter goes before the last extension: archive.tar.gz becomes archive.tar(1).gz, and .env,
// being all extension, becomes (1).env. Counting starts at 1 and takes the first free number, so
// taken.txt with (1) and (2) present gives (3). A path in a missing folder comes back unchanged.
TEST_F(OutputDirTest, ResolveOutputPathNamesNothingYet) {
  Touch("out/report.json");
  Touch("notes");
  Touch(".env");
  Touch("archive.tar.gz");
  Touch("taken.txt");
  Touch("taken(1).txt");
  fs::create_directories("taken(2).txt");  // a folder at a candidate counts as taken
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"", ""},
      {"fresh.json", "fresh.json"},
      {"./new/../fresh.json", "fresh.json"},
      {"missing/dir/r.json", "missing/dir/r.json"},
      {"out/report.json", "out/report(1).json"},
      {"out//./report.json", "out/report(1).json"},
      {"notes", "notes(1)"},
      {".env", "(1).env"},
      {"archive.tar.gz", "archive.tar(1).gz"},
      {"taken.txt", "taken(3).txt"},
      {dir_ + "/notes", dir_ + "/notes(1)"},
  };
  for (const auto& c : cases) EXPECT_EQ(ResolveOutputPath(c.in), c.want) << c.in;
  Touch("out/report(1).json");
  EXPECT_EQ(ResolveOutputPath("out/report.json"), "out/report(2).json");
}

TEST_F(OutputDirTest, CreateUniqueFileNeverWritesThroughLinks) {
  // A link at the final name, dangling or not, is a taken name: the target is never created or
  // truncated.
  Touch("victim");
  ASSERT_EQ(::symlink("victim", "live.json"), 0);
  ASSERT_EQ(::symlink("nowhere/created", "dangling.json"), 0);
  // Had the link been followed, "victim" would now hold "new".
  auto a = CreateUniqueFile("live.json", "new");
  ASSERT_TRUE(a.ok()) << a.error()->message();
  EXPECT_EQ(*a, "live(1).json");
  EXPECT_EQ(Read("victim"), "x");
  auto b = CreateUniqueFile("dangling.json", "new");
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(*b, "dangling(1).json");
  // Not even the missing folder that the link points into may be created.
  EXPECT_FALSE(fs::exists("nowhere"));
  EXPECT_EQ(Read("dangling(1).json"), "new");
}

TEST_F(OutputDirTest, CreateUniqueFileTakesTheNextNameWhenOneAppearsAfterTheCheck) {
  // Simulates a name that another process creates between choosing and creating: whatever
  // ResolveOutputPath said, the write moves on instead of truncating it.
  const std::string chosen = ResolveOutputPath("race.json");
  EXPECT_EQ(chosen, "race.json");
  Touch("race.json");  // appears after the check
  auto r = CreateUniqueFile(chosen, "mine");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, "race(1).json");
  EXPECT_EQ(Read("race.json"), "x");
  EXPECT_EQ(Read("race(1).json"), "mine");
}

TEST_F(OutputDirTest, CreateUniqueFileWithoutParentsFailsOnMissingFolder) {
  CreateOptions opts;
  // Without this option's default the missing folder is an error. It must not be mistaken for a
  // taken name, which would set off a search through numbered names.
  opts.create_parents = false;
  auto r = CreateUniqueFile("absent/r.json", "x", opts);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error()->message(), "open absent/r.json: no such file or directory");
  EXPECT_FALSE(fs::exists("absent"));
}

// Thrown in place of exiting, so that the test gets control back from WriteError, which otherwise
// does not return.
struct ExitCalled {
  int code;
};

TEST(WriteErrorTest, PrintsFailureEnvelopeAndExitsOne) {
  // The exit function is shared by the whole process, so the earlier one is kept and put back
  // below.
  auto previous = SetExitFuncForTesting([](int code) { throw ExitCalled{code}; });
  std::ostringstream out;
  try {
    // Quotes and the backslash have to be escaped for valid JSON; <, > and & stay raw, as in the
    // success envelope.
    WriteError(out, base::NewError("读取 \"a.md\" 失败: <x> & \\ y"));
    FAIL() << "WriteError returned";
  } catch (const ExitCalled& e) {
    EXPECT_EQ(e.code, 1);
  }
  SetExitFuncForTesting(previous);
  EXPECT_EQ(out.str(),
            "{\n  \"success\": false,\n  \"error\": \"读取 \\\"a.md\\\" 失败: <x> & \\\\ y\"\n}\n");
}

TEST(OutsideTextStreamTest, LinesAreEscapedWholeOnATerminalAndPassAsTheyAreElsewhere) {
  struct Case {
    std::vector<std::string> writes;  // each written on its own, a flush after the ones ending "|"
    bool escape;
    std::string want;
  } cases[] = {
      {{"a \x1b[31mred\x07\n"}, true, "a \\x1b[31mred\\x07\n"},
      {{"a \x1b[31mred\x07\n"}, false, "a \x1b[31mred\x07\n"},
      // A character written in two pieces is one character, not two broken bytes.
      {{"\xe4\xb8", "\xad\xc2\x9b\n"}, true, "中\\u009b\n"},
      // Text without its line feed goes out at a flush, and at the end of the stream.
      {{"held|", " tail"}, true, "held tail"},
      {{"x\ry\r\n"}, true, "x\\x0dy\r\n"},
  };
  for (const auto& c : cases) {
    std::ostringstream out;
    {
      // The inner scope ends the stream before the final check, because its destructor writes out
      // any text still held.
      OutsideTextStream s(out, c.escape);
      // Taken by copy because the "|" marker is cut off before writing.
      for (std::string w : c.writes) {
        const bool flush = !w.empty() && w.back() == '|';
        if (flush) w.pop_back();
        s << w;
        if (flush) {
          s.flush();
          // Holds only while the flushed piece is the first write, as it is in the table: out then
          // contains that piece alone.
          EXPECT_EQ(out.str(), w);
        }
      }
    }
    // In the last row the lone carriage return is escaped, as it could overwrite the line on a
    // terminal, while the one before a line feed passes as part of the line ending.
    EXPECT_EQ(out.str(), c.want) << c.writes.front();
  }
}

TEST(WriteErrorDeathTest, EndsTheProcessWithCodeOne) {
  // Runs in a child process with the real exit function, so the process really ends.
  EXPECT_EXIT(WriteError(base::NewError("boom")), ::testing::ExitedWithCode(1), "");
}

}  // namespace
}  // namespace vantelo::output
