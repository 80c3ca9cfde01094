/*
 * Starts outside programs with posix_spawn and turns their end into a result. RunProcess,
 * RunProcessAttached and StartDetached all go through Spawn, which builds the environment, finds
 * the program on that environment's PATH and sets up descriptors, signals and process group. They
 * differ in what they pass as descriptors 0 to 2 and in who waits: RunProcess reads two pipes
 * until both end and then reaps the child, the attached form only reaps it, and the detached form
 * leaves that to a thread. A child with its own group has a group id equal to its pid, which is
 * what lets RunProcess end the whole group.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "base/process.h"

extern char** environ;

namespace vantelo::base {

// The function object lives in a local static, built on first use, and is returned by reference so
// that assigning to the result installs the override.
std::function<int()>& processIdOverride() {
  static std::function<int()> override_id;
  return override_id;
}

int thisProcessId() {
  const auto& override_id = processIdOverride();
  return override_id ? override_id() : static_cast<int>(::getpid());
}

namespace {

// The regular-file test matters because directories usually carry the execute bit too, so access()
// alone would accept a folder.
bool IsExecutableFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// Merges the inherited (or given) entries with the request's own. With base A=1, B=2 and env A=3
// the result is A=3, B=2: the value changes, the place does not.
std::vector<std::string> BuildEnv(const ProcessRequest& r) {
  std::vector<std::string> base;
  if (r.base_env) {
    base = *r.base_env;
  } else {
    // environ itself may be null, for example after clearenv().
    for (char** e = environ; e && *e; ++e) base.emplace_back(*e);
  }
  // Later entries replace earlier ones with the same name; order of first appearance is kept.
  std::vector<std::string> out;
  // Name to index in `out`, so a later entry overwrites the earlier one in place.
  std::map<std::string, size_t> pos;
  auto put = [&](const std::string& entry) {
    auto eq = entry.find('=');
    // An entry without '=' counts as a name as a whole.
    std::string name = eq == std::string::npos ? entry : entry.substr(0, eq);
    auto it = pos.find(name);
    if (it != pos.end()) {
      out[it->second] = entry;
    } else {
      pos[name] = out.size();
      out.push_back(entry);
    }
  };
  for (const auto& e : base) put(e);
  for (const auto& e : r.env) put(e);
  return out;
}

// Searches the PATH of the environment the child will get, so a PATH in the request decides which
// program is found. The built-in list serves only when there is no PATH entry at all. A name with
// a slash skips the search.
std::string FindInPath(const std::string& program, const std::vector<std::string>& env) {
  if (program.find('/') != std::string::npos) return IsExecutableFile(program) ? program : "";
  std::string path = "/usr/local/bin:/usr/bin:/bin";
  for (const auto& e : env) {
    if (e.rfind("PATH=", 0) == 0) { path = e.substr(5); break; }
  }
  size_t start = 0;
  // `<=` lets a trailing colon count as an empty entry: for "/bin:" (5 characters) the second
  // round starts at 5 and tries the current folder.
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    // An empty entry names the current folder.
    const std::string dir = end > start ? path.substr(start, end - start) : std::string(".");
    std::string cand = dir + "/" + program;
    if (IsExecutableFile(cand)) return cand;
    start = end + 1;
  }
  return "";
}

// Either `pid` is set or `error` is, never both.
struct Spawned {
  pid_t pid = -1;
  Err error;
};

// Spawns with the given descriptors as 0, 1, 2 and its own process group. Every other
// descriptor of ours is closed in the child (close-on-exec is set on all pipes we make).
Spawned Spawn(const ProcessRequest& r, int in_fd, int out_fd, int err_fd, bool own_group = true) {
  Spawned s;
  auto env = BuildEnv(r);
  // Resolved before spawning so that a missing program gets the "not_found" tag, which the other
  // start errors here do not carry.
  std::string exe = FindInPath(r.program, env);
  if (exe.empty()) {
    s.error = NewTaggedError("exec: \"" + r.program + "\": executable file not found in $PATH", "not_found");
    return s;
  }
  // Checked ahead so that a bad folder is reported as a chdir error naming the folder, not as a
  // failure to execute the program.
  if (!r.dir.empty()) {
    struct stat st {};
    if (::stat(r.dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      s.error = ErrnoError("chdir " + r.dir, errno ? errno : ENOTDIR);
      return s;
    }
  }
  std::vector<std::string> argv_s;
  argv_s.push_back(r.program);
  for (const auto& a : r.args) argv_s.push_back(a);
  // The pointers refer into `argv_s` and `env`, so both must be complete before this point and
  // stay unchanged until the spawn: a push_back could move the strings. The child's argv[0] is the
  // name as requested, not the resolved path.
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  // File actions run in the child in the order added. The dup2 calls must come before the close of
  // 3 and up, which would otherwise close the descriptors they copy from.
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in_fd, 0);
  posix_spawn_file_actions_adddup2(&fa, out_fd, 1);
  posix_spawn_file_actions_adddup2(&fa, err_fd, 2);
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  if (!r.dir.empty()) posix_spawn_file_actions_addchdir_np(&fa, r.dir.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // An ignored signal stays ignored across exec, and RunProcess's feeder thread ignores SIGPIPE
  // for the whole process, so the default action is restored for the child.
  sigset_t def;
  sigemptyset(&def);
  sigaddset(&def, SIGPIPE);
  sigaddset(&def, SIGXFSZ);  // ignored by us (IgnoreFileSizeLimitSignal), not by what we start
  posix_spawnattr_setsigdefault(&attr, &def);
  // The signal mask is inherited as well; an empty one keeps the child from starting with signals
  // blocked.
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  // Group 0 means a new group whose id is the child's pid. It takes effect only with
  // POSIX_SPAWN_SETPGROUP, set below when `own_group` is true.
  posix_spawnattr_setpgroup(&attr, 0);
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  if (own_group) flags |= POSIX_SPAWN_SETPGROUP;
  posix_spawnattr_setflags(&attr, flags);
  pid_t pid = -1;
  int rc;
  if (r.umask) {
    // The child takes the mask it is spawned with; ours is put back at once. The lock keeps two
    // spawns from restoring each other's mask.
    static std::mutex umask_mu;
    std::lock_guard<std::mutex> hold(umask_mu);
    const mode_t old = ::umask(*r.umask);
    rc = posix_spawn(&pid, exe.c_str(), &fa, &attr, argv.data(), envp.data());
    ::umask(old);
  } else {
    rc = posix_spawn(&pid, exe.c_str(), &fa, &attr, argv.data(), envp.data());
  }
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  // posix_spawn returns the error number itself; errno is not the place to look.
  if (rc != 0) {
    s.error = ErrnoError("fork/exec " + exe, rc);
    return s;
  }
  s.pid = pid;
  return s;
}

// Turns a wait status into one number the way shells do: exit 3 gives 3, SIGKILL (9) gives 128 + 9
// = 137.
int DecodeStatus(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

// An empty request means our own environment, so this finds what RunProcess would find for a
// request that changes no environment.
std::string LookPath(const std::string& program) {
  ProcessRequest r;
  return FindInPath(program, BuildEnv(r));
}

ProcessResult RunProcess(const ProcessRequest& r) {
  ProcessResult res;
  const auto t0 = std::chrono::steady_clock::now();
  int out_p[2], err_p[2], in_p[2] = {-1, -1};
  // Close-on-exec is set as the pipe is made, so a program started from another thread at that
  // moment cannot inherit a write end and hold back our end of file.
  if (::pipe2(out_p, O_CLOEXEC) != 0) { res.start_error = ErrnoError("pipe", errno); return res; }
  if (::pipe2(err_p, O_CLOEXEC) != 0) {
    res.start_error = ErrnoError("pipe", errno);
    ::close(out_p[0]); ::close(out_p[1]);
    return res;
  }
  int in_fd = -1;
  if (r.stdin_data) {
    if (::pipe2(in_p, O_CLOEXEC) != 0) {
      res.start_error = ErrnoError("pipe", errno);
      ::close(out_p[0]); ::close(out_p[1]); ::close(err_p[0]); ::close(err_p[1]);
      return res;
    }
    in_fd = in_p[0];
  } else {
    in_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  }
  // The child's ends are closed on our side straight after the spawn, whether it worked or not. If
  // we kept a write end, the reads below would never see end of file.
  Spawned s = Spawn(r, in_fd, out_p[1], err_p[1]);
  ::close(out_p[1]);
  ::close(err_p[1]);
  ::close(in_fd);
  if (!s.error && r.stdin_data) {
    // Feed standard input from a helper thread so a child that prints before reading cannot
    // deadlock against us.
    int wfd = in_p[1];
    // A copy, because the detached thread may outlive the request.
    std::string data = *r.stdin_data;
    std::thread([wfd, data]() {
      size_t off = 0;
      // Writing to a pipe whose reader has gone raises SIGPIPE, which would end our process.
      // Ignored, the write fails instead and the loop stops. The setting is process-wide, not per
      // thread.
      signal(SIGPIPE, SIG_IGN);
      // One write may take only part of the data, so `off` moves on by what was accepted. Closing
      // the pipe afterwards gives the child its end of input.
      while (off < data.size()) {
        ssize_t n = ::write(wfd, data.data() + off, data.size() - off);
        if (n < 0) { if (errno == EINTR) continue; break; }
        off += static_cast<size_t>(n);
      }
      ::close(wfd);
    }).detach();
  } else if (r.stdin_data) {
    ::close(in_p[1]);
  }
  if (s.error) {
    ::close(out_p[0]);
    ::close(err_p[0]);
    res.start_error = s.error;
    res.duration = std::chrono::steady_clock::now() - t0;
    return res;
  }
  res.started = true;
  res.pid = static_cast<int>(s.pid);
  const bool has_deadline = r.timeout.count() > 0;
  // Counted from `t0`, so time spent starting the program uses up part of the timeout.
  const auto deadline = t0 + r.timeout;
  pollfd fds[2] = {{out_p[0], POLLIN, 0}, {err_p[0], POLLIN, 0}};
  int open_count = 2;
  char buf[65536];
  bool killed = false;
  std::chrono::steady_clock::time_point killed_at{};
  // Ends when both streams reach end of file, not when the program exits: a descendant that still
  // holds a pipe keeps the loop reading until the deadline or a cancel.
  while (open_count > 0) {
    const auto now = std::chrono::steady_clock::now();
    if (!killed) {
      const bool expired = has_deadline && now >= deadline;
      // An expired deadline wins and `cancelled` is not asked, so at most one of the two result
      // flags is set.
      const bool cancelled = !expired && r.cancelled && r.cancelled();
      if (expired || cancelled) {
        ::kill(-s.pid, SIGKILL);
        killed = true;
        killed_at = now;
        res.timed_out = expired;
        res.cancelled = cancelled;
      }
    }
    int wait_ms = -1;
    if (killed) {
      // Whatever escaped the group and keeps our pipes open must not hold us: read what is
      // already there, then stop.
      if (now - killed_at > std::chrono::milliseconds(500)) break;
      wait_ms = 100;
    } else {
      if (has_deadline) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
        // The cast drops fractions, so 2.7 ms left becomes 2; the added 1 keeps poll from waking
        // just before the deadline and spinning on zero waits.
        wait_ms = static_cast<int>(left.count()) + 1;
      }
      // Caps the wait so `cancelled` is asked often enough: 3000 ms left becomes 50.
      if (r.cancelled && (wait_ms < 0 || wait_ms > 50)) wait_ms = 50;
    }
    int n = ::poll(fds, 2, wait_ms);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (n == 0) continue;
    for (int i = 0; i < 2; ++i) {
      // A hang-up is read like data, since output may still sit in the pipe; only a read of 0
      // marks the end.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
      if (got > 0) {
        (i == 0 ? res.out : res.err).append(buf, static_cast<size_t>(got));
      } else if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) {
        ::close(fds[i].fd);
        // poll skips negative descriptors, so the other stream can go on alone.
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  // Pipes are still open here only after the grace period ran out or poll failed.
  for (auto& f : fds) if (f.fd >= 0) ::close(f.fd);
  int status = 0;
  while (::waitpid(s.pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (killed) {
    // Whatever is left of the group goes too.
    ::kill(-s.pid, SIGKILL);
  }
  if (WIFSIGNALED(status)) res.signal = WTERMSIG(status);
  res.exit_code = DecodeStatus(status);
  res.duration = std::chrono::steady_clock::now() - t0;
  return res;
}

// Staying in our process group matters on a terminal: a program in a background group is stopped
// when it reads from it.
ProcessResult RunProcessAttached(const ProcessRequest& r) {
  ProcessResult res;
  const auto t0 = std::chrono::steady_clock::now();
  Spawned s = Spawn(r, 0, 1, 2, /*own_group=*/false);
  if (s.error) {
    res.start_error = s.error;
    res.duration = std::chrono::steady_clock::now() - t0;
    return res;
  }
  res.started = true;
  res.pid = static_cast<int>(s.pid);
  int status = 0;
  while (::waitpid(s.pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFSIGNALED(status)) res.signal = WTERMSIG(status);
  res.exit_code = DecodeStatus(status);
  res.duration = std::chrono::steady_clock::now() - t0;
  return res;
}

Expected<int> StartDetached(const ProcessRequest& r) {
  int devnull_in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  int devnull_out = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (devnull_in < 0 || devnull_out < 0) {
    // Saved first, because the close calls may overwrite errno.
    int e = errno;
    if (devnull_in >= 0) ::close(devnull_in);
    if (devnull_out >= 0) ::close(devnull_out);
    return ErrnoError("open /dev/null", e);
  }
  Spawned s = Spawn(r, devnull_in, devnull_out, devnull_out);
  ::close(devnull_in);
  ::close(devnull_out);
  if (s.error) return s.error;
  pid_t pid = s.pid;
  // The thread captures only the pid, so it depends on nothing that ends with this call.
  std::thread([pid]() {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return static_cast<int>(pid);
}

namespace {

class SystemRunner final : public ProcessRunner {
 public:
  ProcessResult Run(const ProcessRequest& request) const override { return RunProcess(request); }
  ProcessResult RunAttached(const ProcessRequest& request) const override { return RunProcessAttached(request); }
  Expected<int> Start(const ProcessRequest& request) const override { return StartDetached(request); }
};

}  // namespace

std::shared_ptr<const ProcessRunner> SystemProcessRunner() {
  static const std::shared_ptr<const ProcessRunner> runner = std::make_shared<SystemRunner>();
  return runner;
}

// A caller's runner is returned by reference and is valid only while its shared_ptr keeps it
// alive; the system runner is held by a static.
const ProcessRunner& ProcessesOrSystem(const std::shared_ptr<const ProcessRunner>& runner) {
  return runner ? *runner : *SystemProcessRunner();
}

// Maps a full result onto a start: the pid when `started` is set, else the given error, or a
// generic one so that a failure never comes back without an error.
Expected<int> FuncProcessRunner::Start(const ProcessRequest& request) const {
  ProcessResult r = fn_(request);
  if (!r.started) return r.start_error ? r.start_error : NewError("exec: " + request.program + ": not started");
  return r.pid;
}

}  // namespace vantelo::base
