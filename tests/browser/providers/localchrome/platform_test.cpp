/*
 * Checks the system defaults for Chrome, the parsing of process listings, the choice of processes
 * by debugging port and user-data folder, and the verdict on who holds a loopback listener. Parsed
 * records, with process id, arguments, user id and working folder, go into matchers that return
 * ports or process ids. Most tests use hand-written text or records, while two start real shells
 * under the name chromium and read them back from the live listing. Those two poll until the
 * children appear before they judge the result, and kill the process groups at the end.
 */
#include "browser/providers/localchrome/platform.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <thread>

#include "base/process.h"
#include "support/blackbox.h"
#include "support/wait_until.h"

namespace vantelo::browser::providers::localchrome {
namespace {

using namespace std::chrono_literals;

// The values are templates: %NAME% and ~ are still unexpanded here, so a caller has to expand them
// before using them as paths.
TEST(ChromeDefaultsTest, PerSystemData) {
  auto win = DefaultsFor("windows");
  EXPECT_EQ(win.AppPath, "%ProgramFiles%/Google/Chrome/Application/chrome.exe");
  EXPECT_EQ(win.SourceRootDir, "%LOCALAPPDATA%/Google/Chrome/User Data");
  EXPECT_EQ(win.UserDataDir, "%LOCALAPPDATA%/Google/Chrome-Social/User Data");
  auto linux_ = DefaultsFor("linux");
  EXPECT_EQ(linux_.AppPath, "/usr/bin/google-chrome");
  EXPECT_EQ(linux_.SourceRootDir, "~/.config/google-chrome");
  EXPECT_EQ(linux_.UserDataDir, "~/.config/google-chrome-social");
  // The macOS paths double as the fallback, so an unknown system name and the empty name both get
  // them instead of an error.
  for (const char* other : {"darwin", "freebsd", ""}) {
    auto mac = DefaultsFor(other);
    EXPECT_EQ(mac.AppPath, "/Applications/Google Chrome.app/Contents/MacOS/Google Chrome") << other;
    EXPECT_EQ(mac.SourceRootDir, "~/Library/Application Support/Google/Chrome") << other;
    EXPECT_EQ(mac.UserDataDir, "~/Library/Application Support/Google/Chrome-Social") << other;
  }
  // Holds only on a Linux host, which the tests that read /proc need as well.
  EXPECT_EQ(CurrentGOOS(), "linux");
}

// The text has no quoting, so a blank inside a path looks like a blank between arguments. The
// expected split opens a new argument only at a blank followed by two dashes, which keeps
// "Application Support" and "Google Chrome" whole.
TEST(ChromeProcessTest, PgrepLinesKeepPathsWithBlanksWhole) {
  const std::string out =
      "501 /Applications/Google Chrome.app/Contents/MacOS/Google Chrome --remote-debugging-port=19422 "
      "--user-data-dir=/Users/a/Library/Application Support/Google/Chrome-Social --profile-directory=Default\n"
      "502 /Applications/Google Chrome.app/Contents/Frameworks/Google Chrome Helper (Renderer).app/Contents/MacOS/"
      "Google Chrome Helper (Renderer) --type=renderer --remote-debugging-port=19422\n"
      "garbage line\n";
  // Three lines go in and two records come out: the last line does not begin with a process id and
  // is dropped without failing the rest.
  auto procs = ParsePgrepOutput(out);
  ASSERT_EQ(procs.size(), 2u);
  EXPECT_EQ(procs[0].PID, 501);
  EXPECT_EQ(procs[0].Argv,
            (std::vector<std::string>{"/Applications/Google Chrome.app/Contents/MacOS/Google Chrome",
                                      "--remote-debugging-port=19422",
                                      "--user-data-dir=/Users/a/Library/Application Support/Google/Chrome-Social",
                                      "--profile-directory=Default"}));
  EXPECT_TRUE(IsChromeProgram(procs[0].Argv));
  // The blanks around the wanted folder are trimmed before comparing. Process 502 has the port but
  // no folder argument, so 19422 comes from 501 alone.
  EXPECT_EQ(RemoteDebugPortsByUserDataDir(procs, " /Users/a/Library/Application Support/Google/Chrome-Social "),
            std::vector<int>{19422});
}

TEST(ChromeProcessTest, ProcCmdlineImages) {
  using V = std::vector<std::string>;
  // The literal ends in a written NUL and the compiler adds another. Taking sizeof minus one keeps
  // the written one, as a real command-line image ends, and the explicit length stops std::string
  // from ending at the first NUL.
  const char image[] = "/usr/lib/chromium/chromium\0--remote-debugging-port=9\0--x=a b\0";
  // With NULs present only they separate, so the blank in "--x=a b" survives. The next image has
  // no NUL and is split at blanks instead.
  EXPECT_EQ(ParseProcCmdline(std::string(image, sizeof image - 1)),
            (V{"/usr/lib/chromium/chromium", "--remote-debugging-port=9", "--x=a b"}));
  // A helper that rewrote its title into one text.
  EXPECT_EQ(ParseProcCmdline("/usr/lib/chromium/chromium --type=renderer --remote-debugging-port=9"),
            (V{"/usr/lib/chromium/chromium", "--type=renderer", "--remote-debugging-port=9"}));
  // An empty image, which Linux gives for kernel threads, yields no arguments, not one empty
  // argument.
  EXPECT_TRUE(ParseProcCmdline("").empty());
}

// Owners of a port are matched by the parsed number, never by a substring; the user-data folder
// likewise by the whole value.
TEST(ChromeProcessTest, PortsAndFoldersMatchExactly) {
  // Each record tests one way of matching too much or too little: 10 has 1962 as a mere prefix, 12
  // is a helper, 13 is not Chrome, 14 has a letter after the number, and 15 has a leading zero and
  // a slash after the folder.
  const std::vector<ChromeProcess> procs = {
      {10, {"/usr/lib/chromium/chromium", "--remote-debugging-port=19622", "--user-data-dir=/p/social-2"}},
      {11, {"/usr/lib/chromium/chromium", "--remote-debugging-port=1962", "--user-data-dir=/p/social"}},
      {12, {"/usr/lib/chromium/chromium", "--type=renderer", "--remote-debugging-port=1962", "--user-data-dir=/p/social"}},
      {13, {"/usr/bin/python3", "--remote-debugging-port=1962"}},
      {14, {"C:/Program Files/Google/Chrome/Application/chrome.exe", "--remote-debugging-port=1962x"}},
      {15, {"google-chrome", "--remote-debugging-port=01962", "--user-data-dir=/p/social/"}},
  };
  // 01962 parses to 1962, so 15 counts, and so does helper 12. 1962x is refused as a whole instead
  // of being read as 1962.
  EXPECT_EQ(ChromePIDsByPort(procs, 1962), (std::vector<int>{11, 12, 15}));
  EXPECT_EQ(ChromePIDsByPort(procs, 19622), (std::vector<int>{10}));
  // Port 0 means no port, so it must not select the processes whose port could not be parsed.
  EXPECT_TRUE(ChromePIDsByPort(procs, 0).empty());
  // Processes 11, 12 and 15 all match the folder with the same port, and the port is reported
  // once.
  EXPECT_EQ(RemoteDebugPortsByUserDataDir(procs, "/p/social"), (std::vector<int>{1962}));
  // A blank folder trims to nothing and must match nothing. Otherwise it could select 14, which
  // names no folder.
  EXPECT_TRUE(RemoteDebugPortsByUserDataDir(procs, " ").empty());
  // The --type argument marks a helper; 11 has the same port and folder without it and counts as
  // the browser process.
  EXPECT_TRUE(IsChromeHelper(procs[2].Argv));
  EXPECT_FALSE(IsChromeHelper(procs[1].Argv));
  for (const char* program : {"/usr/bin/google-chrome", "chrome.exe", "/usr/lib/chromium/chromium",
                              "/snap/bin/chromium-browser", "/opt/google/chrome/chrome"}) {
    EXPECT_TRUE(IsChromeProgram({program})) << program;
  }
  // chromedriver begins with "chrome", so the program name has to be compared whole and not by its
  // beginning.
  for (const char* program : {"/usr/bin/chromedriver", "/bin/sh", "node"}) {
    EXPECT_FALSE(IsChromeProgram({program})) << program;
  }
}

// The real listing reads /proc: two stand-in "chromium" processes on ports 1962 and 19622 are
// told apart.
TEST(ChromeProcessTest, ListsRunningProcessesThroughProc) {
  const std::string dir = testing::MakeTempDir();
  const std::string fake = dir + "/chromium";
  // The shell runs under a path ending in chromium, so its command line passes the program-name
  // test without a browser being installed.
  std::filesystem::create_symlink("/bin/sh", fake);
  auto start = [&](const std::string& port) {
    base::ProcessRequest r;
    r.program = fake;
    // After -c and its command text, the shell takes further words as positional parameters. The
    // two flags therefore do nothing but still show in the process's command line.
    r.args = {"-c", "sleep 30", "--remote-debugging-port=" + port, "--user-data-dir=" + dir + "/profile"};
    auto pid = base::StartDetached(r);
    EXPECT_TRUE(pid.ok());
    return pid.ok() ? *pid : 0;
  };
  const int a = start("1962");
  const int b = start("19622");
  // Both are listed once both have started (each is its own program only after its exec).
  auto both_listed = [&] {
    auto procs = ListChromeProcesses();
    EXPECT_TRUE(procs.ok());
    return procs.ok() && !ChromePIDsByPort(*procs, 1962).empty() && !ChromePIDsByPort(*procs, 19622).empty();
  };
  EXPECT_TRUE(testing::WaitUntil(both_listed, testing::kHangLimit, 10ms));
  auto procs = ListChromeProcesses();
  ASSERT_TRUE(procs.ok());
  EXPECT_EQ(ChromePIDsByPort(*procs, 1962), std::vector<int>{a});
  // Both processes name the same folder, so this lookup returns both ports, while the lookup by
  // 1962 above must leave out 19622.
  EXPECT_EQ(RemoteDebugPortsByUserDataDir(*procs, dir + "/profile"), (std::vector<int>{1962, 19622}));
  EXPECT_EQ(TerminatePID(a), nullptr);
  // Their sleeps go with them.
  ::kill(-a, SIGKILL);
  ::kill(-b, SIGKILL);
  std::filesystem::remove_all(dir);
}

// One folder written several ways is one folder; a relative one is read against the process's
// own working folder, and a link to the folder is the folder.
TEST(ChromeProcessTest, UserDataFoldersCompareCanonically) {
  const std::string dir = testing::MakeTempDir();
  std::filesystem::create_directories(dir + "/p/social");
  std::filesystem::create_directory_symlink(dir + "/p/social", dir + "/link");
  // The expected value goes through the same function, so the comparison holds even when the
  // temporary folder is itself reached through a link.
  const std::string want = CanonicalUserDataDir(dir + "/p/social");
  // Each pair is a folder as written and the base for a relative one: "social" against dir/p gives
  // dir/p/social. The folder p/x does not exist, so "x/.." has to cancel out without x being
  // looked up.
  for (const auto& [written, base] : std::vector<std::pair<std::string, std::string>>{
           {dir + "/p/social/", ""}, {dir + "//p/./social", ""}, {dir + "/p/x/../social", ""},
           {"social", dir + "/p"}, {dir + "/link", ""}}) {
    EXPECT_EQ(CanonicalUserDataDir(written, base), want) << written << " in " << base;
  }
  EXPECT_NE(CanonicalUserDataDir(dir + "/p/social-2"), want);
  // A folder that is not there yet is still normalised, here by losing its last slash, so it can
  // be compared before Chrome creates it.
  EXPECT_EQ(CanonicalUserDataDir("/not/there/yet/"), "/not/there/yet");
  // Empty stays empty and does not turn into the current folder, which keeps "no folder" distinct
  // from a real one.
  EXPECT_EQ(CanonicalUserDataDir(""), "");

  const long me = CurrentUID();
  // The folder is relative and the last field is the working folder, so this process uses
  // dir/p/social. The link with a slash after it, used next, leads to the same place.
  const ChromeProcess ours{7, {"/usr/lib/chromium/chromium", "--user-data-dir=social"}, me, dir + "/p"};
  EXPECT_TRUE(IsOwnChrome(ours, dir + "/link/", me));
  EXPECT_FALSE(IsOwnChrome(ours, dir + "/p/social", me + 1));
  EXPECT_FALSE(IsOwnChrome(ours, "", me));
  // -1 marks an unknown user. Even a wanted id of -1 must not match it, or two unknowns would
  // count as the same owner.
  ChromeProcess unknown_user = ours;
  unknown_user.UID = -1;
  EXPECT_FALSE(IsOwnChrome(unknown_user, dir + "/p/social", -1));
  // Without a folder argument nothing shows which profile the process uses, so it is not claimed
  // although the program and the user fit.
  const ChromeProcess no_folder{8, {"/usr/lib/chromium/chromium", "--remote-debugging-port=9"}, me};
  EXPECT_FALSE(IsOwnChrome(no_folder, dir + "/p/social", me));
  const ChromeProcess not_chrome{9, {"/usr/bin/python3", "--user-data-dir=" + dir + "/p/social"}, me};
  EXPECT_FALSE(IsOwnChrome(not_chrome, dir + "/p/social", me));
  std::filesystem::remove_all(dir);
}

// The real listing says whose each process is and where it runs, so a relative folder on its
// command line is found.
TEST(ChromeProcessTest, TheListingGivesOwnerAndWorkingFolder) {
  const std::string dir = testing::MakeTempDir();
  const std::string fake = dir + "/chromium";
  std::filesystem::create_symlink("/bin/sh", fake);
  base::ProcessRequest r;
  r.program = fake;
  // The child starts in this folder, so its relative "profile" argument means dir/profile.
  r.dir = dir;
  r.args = {"-c", "sleep 30", "--remote-debugging-port=1964", "--user-data-dir=profile"};
  auto pid = base::StartDetached(r);
  ASSERT_TRUE(pid.ok());
  auto listed = [&] {
    auto procs = ListChromeProcesses();
    return procs.ok() && !ChromePIDsByPort(*procs, 1964).empty();
  };
  EXPECT_TRUE(testing::WaitUntil(listed, testing::kHangLimit, 10ms));
  auto procs = ListChromeProcesses();
  ASSERT_TRUE(procs.ok());
  // The loop checks nothing if the process is not listed; the exact id expected from
  // OwnChromePIDsByPort below covers that case.
  for (const auto& p : *procs) {
    if (p.PID != *pid) continue;
    EXPECT_EQ(p.UID, CurrentUID());
    // The kernel reports a working folder with its links resolved, so the expected path is made
    // canonical too.
    EXPECT_EQ(p.Cwd, CanonicalUserDataDir(dir));
  }
  EXPECT_EQ(OwnChromePorts(*procs, dir + "/profile", CurrentUID()), std::vector<int>{1964});
  EXPECT_EQ(OwnChromePIDsByPort(*procs, 1964, dir + "/profile", CurrentUID()), std::vector<int>{*pid});
  EXPECT_TRUE(OwnChromePorts(*procs, dir + "/profile", CurrentUID() + 1).empty());
  ::kill(-*pid, SIGKILL);
  std::filesystem::remove_all(dir);
}

// Who holds the listener a connection to 127.0.0.1:<port> reaches, from the socket table and the
// descriptors of the Chromes of ours on that port (pids 40 and 41).
TEST(ListenerOwnerTest, DecidesFromTheTableAndOurDescriptors) {
  constexpr int kPort = 19422;
  constexpr long kUs = 1000;
  constexpr long kOther = 65534;
  using Sockets = std::vector<base::ListeningSocket>;
  using Inodes = std::map<int, std::vector<std::uint64_t>>;
  // Sockets are written as address, port, user id and inode. An inode found among a process's
  // descriptors ties the socket to that process.
  struct Case {
    std::string name;
    Sockets sockets;
    Inodes held;                 // pid -> the sockets it holds; a pid not named cannot be read
    bool table_fails = false;
    ListenerOwner want;
    std::string want_cause;
  };
  // Process 40 holds socket 7. Process 41 holds none but can be read, which differs from being
  // left out of the map.
  const Inodes both_readable = {{40, {7}}, {41, {}}};
  const std::vector<Case> cases = {
      {"another user holds 127.0.0.1, ours had to take ::1",
       {{"127.0.0.1", kPort, kOther, 5}, {"::1", kPort, kUs, 7}}, both_readable, false, ListenerOwner::kNotOurs, ""},
      {"ours holds 127.0.0.1", {{"127.0.0.1", kPort, kUs, 7}}, both_readable, false, ListenerOwner::kOurs, ""},
      {"held by a helper-listed pid while the other cannot be read",
       {{"127.0.0.1", kPort, kUs, 8}}, {{41, {8}}}, false, ListenerOwner::kOurs, ""},
      {"this user's socket held by no Chrome of ours", {{"127.0.0.1", kPort, kUs, 9}}, both_readable, false,
       ListenerOwner::kNotOurs, ""},
      {"this user's socket, and a Chrome of ours that cannot be read", {{"127.0.0.1", kPort, kUs, 9}}, {{41, {}}},
       false, ListenerOwner::kUnknown, "open /proc/40/fd: permission denied"},
      {"only ::1 listens", {{"::1", kPort, kUs, 7}}, both_readable, false, ListenerOwner::kNotOurs, ""},
      {"nothing on the port", {{"127.0.0.1", kPort + 1, kUs, 7}}, both_readable, false, ListenerOwner::kNotOurs, ""},
      {"another user on every address", {{"0.0.0.0", kPort, kOther, 5}}, both_readable, false,
       ListenerOwner::kNotOurs, ""},
      {"ours on every IPv6 address", {{"::", kPort, kUs, 7}}, both_readable, false, ListenerOwner::kOurs, ""},
      {"ours on 127.0.0.1 goes before another user's on every address",
       {{"0.0.0.0", kPort, kOther, 5}, {"127.0.0.1", kPort, kUs, 7}}, both_readable, false, ListenerOwner::kOurs, ""},
      {"another user's on 127.0.0.1 goes before ours on every address",
       {{"::", kPort, kUs, 7}, {"::ffff:127.0.0.1", kPort, kOther, 5}}, both_readable, false,
       ListenerOwner::kNotOurs, ""},
      {"two listeners on the address, one not ours",
       {{"127.0.0.1", kPort, kUs, 7}, {"127.0.0.1", kPort, kUs, 9}}, both_readable, false, ListenerOwner::kNotOurs,
       ""},
      {"a table that cannot be read", {}, both_readable, true, ListenerOwner::kUnknown,
       "open /proc/net/tcp: no such file or directory"},
  };
  for (const auto& c : cases) {
    SocketTables tables;
    tables.listeners = [&]() -> base::Expected<Sockets> {
      if (c.table_fails) return base::NewError("open /proc/net/tcp: no such file or directory");
      return c.sockets;
    };
    // A process absent from the map gives an error naming its id, so the expected cause also shows
    // which process could not be read.
    tables.socket_inodes = [&](int pid) -> base::Expected<std::vector<std::uint64_t>> {
      auto it = c.held.find(pid);
      if (it == c.held.end()) return base::NewError("open /proc/" + std::to_string(pid) + "/fd: permission denied");
      return it->second;
    };
    const ListenerCheck got = LoopbackListenerOwner(kPort, kUs, {40, 41}, tables);
    EXPECT_EQ(got.owner, c.want) << c.name;
    // No cause compares as the empty text, so the cases that reach a verdict must not carry an
    // error along.
    EXPECT_EQ(got.cause ? got.cause->message() : "", c.want_cause) << c.name;
  }
}

}  // namespace
}  // namespace vantelo::browser::providers::localchrome
