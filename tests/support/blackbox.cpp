/*
 * Gives each test a private HOME and runs the built program in it as a child process. Set-up calls
 * only change stored state (variables to set or leave out, folders for PATH, the log path).
 * RunEnvironment turns that state into a full environment each time, so a change affects later
 * runs but not one already started. Run passes that environment to the process helper and copies
 * the outcome into a RunResult. SystemTempWatch stands apart: it compares two listings of the
 * system temporary folder.
 */
#include "support/blackbox.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "base/fileio.h"
#include "base/process.h"

namespace vantelo::testing {

namespace fs = std::filesystem;

std::string MakeTempDir(const std::string& prefix) {
  // mkdtemp overwrites the six X characters in this buffer with the name it chose, so tmpl is the
  // finished path afterwards.
  std::string tmpl = (fs::temp_directory_path() / (prefix + "XXXXXX")).string();
  if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return tmpl;
}

std::string FakesDir() { return std::string(VANTELO_SOURCE_DIR) + "/tests/fakes"; }

BlackBox::BlackBox() : home_(MakeTempDir("vantelo-home-")) {
  fs::create_directories(TempDir());
  fs::permissions(TempDir(), fs::perms::owner_all, fs::perm_options::replace);
}

BlackBox::~BlackBox() {
  // Only the variable's presence counts: even an empty value keeps the folder.
  if (std::getenv("VANTELO_KEEP_TEST_HOME") == nullptr) {
    std::error_code ec;
    // A test may have taken permissions away from the home folder itself; without them remove_all
    // could not list or empty it. Errors go into ec because a destructor must not throw.
    fs::permissions(home_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(home_, ec);
  }
}

// An absolute `rel` replaces home_ entirely, as filesystem path joining does, so callers pass
// relative paths.
std::string BlackBox::Path(const std::string& rel) const { return (fs::path(home_) / rel).string(); }

void BlackBox::Setenv(const std::string& name, const std::string& value) {
  env_[name] = value;
  // A name is in env_ or in unset_, not in both, so the later of Setenv and Unsetenv wins.
  unset_.erase(name);
}
void BlackBox::Unsetenv(const std::string& name) {
  env_.erase(name);
  unset_.insert(name);
}
// The latest folder goes in front: after "a" and then "b", PATH begins "b:a:".
void BlackBox::PrependPath(const std::string& dir) { path_prefix_.insert(path_prefix_.begin(), dir); }
void BlackBox::LogToolRuns() { tool_run_log_ = Path("tool-runs.log"); }

std::vector<std::string> BlackBox::RunEnvironment() const {
  std::string path;
  // The logging stand-in goes first, so it is the playwright-cli every run finds.
  if (!tool_run_log_.empty()) path += ToolRunLogDir() + ":";
  for (const auto& p : path_prefix_) path += p + ":";
  path += std::string(VANTELO_SOURCE_DIR) + "/tools/node_modules/.bin:/usr/local/bin:/usr/bin:/bin";
  std::map<std::string, std::string> env = {
      {"HOME", home_}, {"TMPDIR", TempDir()}, {"PATH", path}, {"NO_UPDATE_NOTIFIER", "1"}, {"LANG", "C.UTF-8"},
      {"TZ", "UTC"}};
  // Order matters here: the test's values replace the defaults, then unset names are dropped, and
  // the log variable comes last so that neither Setenv nor Unsetenv can disconnect the log.
  for (const auto& [k, v] : env_) env[k] = v;
  for (const auto& k : unset_) env.erase(k);
  if (!tool_run_log_.empty()) env["VANTELO_TOOL_RUN_LOG"] = tool_run_log_;
  std::vector<std::string> out;
  for (const auto& [k, v] : env) out.push_back(k + "=" + v);
  return out;
}

std::string BlackBox::Binary() { return VANTELO_BINARY; }

SystemTempWatch::SystemTempWatch(std::vector<std::string> prefixes) : prefixes_(std::move(prefixes)) {
  std::error_code ec;
  dir_ = fs::temp_directory_path(ec).string();
  if (ec) dir_ = "/tmp";
  before_ = Matching();
}

std::vector<std::string> SystemTempWatch::Matching() const {
  std::vector<std::string> names;
  std::error_code ec;
  // The error_code forms keep a vanished or unreadable folder from throwing; the listing then just
  // ends early.
  for (fs::directory_iterator it(dir_, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    for (const auto& p : prefixes_) {
      if (name.rfind(p, 0) == 0) {
        names.push_back(name);
        // One match is enough; going on would list a name twice when two prefixes fit it.
        break;
      }
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> SystemTempWatch::Added() const {
  std::vector<std::string> added;
  const std::vector<std::string> now = Matching();
  // set_difference needs both lists sorted, which Matching guarantees. An entry deleted and made
  // again under the same name does not count as added.
  std::set_difference(now.begin(), now.end(), before_.begin(), before_.end(), std::back_inserter(added));
  return added;
}

RunResult BlackBox::Run(const std::vector<std::string>& args, const Options& options) {
  // The log holds this run's tool runs only.
  if (!tool_run_log_.empty()) {
    std::error_code ec;
    fs::remove(tool_run_log_, ec);
  }
  base::ProcessRequest req;
  req.program = options.program.empty() ? std::string(VANTELO_BINARY) : options.program;
  req.args = args;
  req.dir = options.cwd.empty() ? home_ : options.cwd;
  req.base_env = RunEnvironment();
  req.stdin_data = options.stdin_data;
  req.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(options.timeout);
  req.cancelled = options.kill_when;
  auto r = base::RunProcess(req);
  // Only a failure to start throws. A non-zero exit, a time-out or a kill comes back in the result
  // for the test to check.
  if (r.start_error) throw std::runtime_error("cannot start vantelo: " + r.start_error->message());
  RunResult result{r.out, r.err, r.exit_code, r.timed_out, r.cancelled, r.pid, {}};
  if (!tool_run_log_.empty()) {
    // A run belongs to the command whose process started it: a killed command's runs that end
    // meanwhile (the tool finishes what a killed caller asked for) are not this one's.
    for (auto& run : ReadToolRunLog(tool_run_log_)) {
      if (run.caller_pid == r.pid) result.tool_runs.push_back(std::move(run));
    }
  }
  return result;
}

void BlackBox::WriteFile(const std::string& rel, const std::string& content, mode_t mode) const {
  auto p = fs::path(Path(rel));
  fs::create_directories(p.parent_path());
  // The chmod that follows makes the mode exact, whatever the umask or the mode of a file that was
  // already there.
  if (auto e = base::WriteFileInPlace(p.string(), content, mode)) throw std::runtime_error(e->message());
  ::chmod(p.c_str(), mode);
}

std::string BlackBox::ReadFile(const std::string& rel) const {
  auto r = base::ReadFile(Path(rel));
  if (!r.ok()) throw std::runtime_error(r.error()->message());
  return *r;
}

bool BlackBox::Exists(const std::string& rel) const { return base::PathExists(Path(rel)); }

mode_t BlackBox::Mode(const std::string& rel) const {
  struct stat st {};
  // A file that cannot be examined gives 0, the same as one with no permission bits; Exists tells
  // them apart. The mask drops the file type, so 0100600 becomes 0600.
  if (::stat(Path(rel).c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

}  // namespace vantelo::testing
