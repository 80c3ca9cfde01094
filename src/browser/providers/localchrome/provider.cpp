#include "browser/providers/localchrome/provider.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <set>

#include "base/context_error.h"
#include "base/strings.h"
#include "paths/expand.h"
#include "paths/paths.h"
#include "settings/settings.h"

namespace vantelo::browser::providers::localchrome {

namespace fs = std::filesystem;

namespace {

class SystemFS final : public FileSystem {
 public:
  base::Err CopyDir(const base::Context& ctx, const std::string& src, const std::string& dst) override {
    if (auto err = base::ContextError(ctx)) return err;
    if (auto err = CopyTree(ctx, src, dst)) return base::Wrap("目录复制失败", err);
    return nullptr;
  }
  bool Exists(const std::string& path) override {
    std::error_code ec;
    return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
  }
  base::Err MkdirAll(const std::string& path, unsigned mode) override {
    std::error_code ec;
    fs::path p(path);
    std::vector<fs::path> missing;
    for (fs::path cur = p; !cur.empty() && !fs::exists(cur, ec); cur = cur.parent_path()) {
      missing.push_back(cur);
      if (cur == cur.parent_path()) break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
      if (::mkdir(it->c_str(), mode) != 0 && errno != EEXIST) return base::ErrnoError("mkdir " + it->string(), errno);
    }
    if (!fs::is_directory(p, ec)) return base::NewError("mkdir " + path + ": not a directory");
    return nullptr;
  }
  base::Err Rename(const std::string& from, const std::string& to) override {
    if (::rename(from.c_str(), to.c_str()) != 0) return base::ErrnoError("rename " + from + " " + to, errno);
    return nullptr;
  }
  base::Err RemoveAll(const std::string& path) override {
    std::error_code ec;
    fs::remove_all(path, ec);
    if (ec) return base::NewError("remove " + path + ": " + ec.message());
    return nullptr;
  }

 private:
  // Folders become owner-only, files keep their owner bits; links are copied as links, and
  // sockets and other special files (Chrome's singleton locks) are skipped.
  static base::Err CopyTree(const base::Context& ctx, const fs::path& src, const fs::path& dst) {
    std::error_code ec;
    auto st = fs::symlink_status(src, ec);
    if (ec || st.type() == fs::file_type::not_found) {
      return base::NewError("stat " + src.string() + ": " + (ec ? ec.message() : "no such file or directory"));
    }
    if (st.type() != fs::file_type::directory) return base::NewError("stat " + src.string() + ": not a directory");
    if (::mkdir(dst.c_str(), 0700) != 0) return base::ErrnoError("mkdir " + dst.string(), errno);
    for (auto it = fs::directory_iterator(src, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
      if (auto err = base::ContextError(ctx)) return err;
      const fs::path from = it->path();
      const fs::path to = dst / from.filename();
      auto type = it->symlink_status(ec).type();
      if (ec) return base::NewError("stat " + from.string() + ": " + ec.message());
      if (type == fs::file_type::directory) {
        if (auto err = CopyTree(ctx, from, to)) return err;
      } else if (type == fs::file_type::regular) {
        fs::copy_file(from, to, fs::copy_options::none, ec);
        if (ec) return base::NewError("copy " + from.string() + ": " + ec.message());
        auto perms = fs::status(from, ec).permissions() & fs::perms::owner_all;
        fs::permissions(to, perms | fs::perms::owner_read | fs::perms::owner_write, ec);
        ec.clear();
      } else if (type == fs::file_type::symlink) {
        auto target = fs::read_symlink(from, ec);
        if (!ec) fs::create_symlink(target, to, ec);
        if (ec) return base::NewError("symlink " + from.string() + ": " + ec.message());
      }
    }
    if (ec) return base::NewError("read " + src.string() + ": " + ec.message());
    return nullptr;
  }
};

std::atomic<unsigned> g_clone_seq{0};

}  // namespace

base::Err ErrPortConflict() {
  static const base::Err err = base::NewTaggedError("local chrome remote debugging port conflict", kPortConflictTag);
  return err;
}

std::vector<int> CandidatePorts(int port) { return {port, port + 1, port + 2, port + 3}; }

std::vector<int> MergePorts(const std::vector<int>& first, const std::vector<int>& second) {
  std::vector<int> out;
  std::set<int> seen;
  for (const auto* list : {&first, &second}) {
    for (int p : *list) {
      if (p <= 0 || !seen.insert(p).second) continue;
      out.push_back(p);
    }
  }
  return out;
}

std::string ExpandEnvVars(const std::string& s,
                          const std::function<std::optional<std::string>(const std::string&)>& getenv) {
  return paths::ExpandEnvVars(s, paths::EnvironmentOf(getenv));
}

base::Expected<std::string> ExpandUserPath(
    const std::string& s, const std::function<std::optional<std::string>(const std::string&)>& getenv) {
  const paths::Environment env = paths::EnvironmentOf(getenv);
  auto path = paths::ExpandTilde(paths::ExpandEnvVars(s, env), paths::TildeName::kBelowHome, env);
  if (!path) return base::Wrap("解析用户目录失败", path.error());
  return *path;
}

base::Expected<ResolvedSettings> ResolveLocalChromeSettings(
    const settings::Settings& settings, const std::string& goos,
    const std::function<std::optional<std::string>(const std::string&)>& getenv) {
  const auto& lc = settings.local_chrome;
  const ChromeDefaults defaults = DefaultsFor(goos);
  ResolvedSettings r;
  r.AppPath = ExpandEnvVars(!lc.app_path.empty() ? lc.app_path : defaults.AppPath, getenv);
  auto source = ExpandUserPath(defaults.SourceRootDir, getenv);
  if (!source) return source.error();
  r.SourceRootDir = *source;
  auto user_data = ExpandUserPath(!lc.user_data_dir.empty() ? lc.user_data_dir : defaults.UserDataDir, getenv);
  if (!user_data) return user_data.error();
  r.UserDataDir = *user_data;
  r.ProfileDirectory = !lc.profile_directory.empty() ? lc.profile_directory : kDefaultProfileDirectory;
  r.RemoteDebuggingPort = lc.remote_debugging_port != 0 ? static_cast<int>(lc.remote_debugging_port)
                                                        : kDefaultRemoteDebuggingPort;
  return r;
}

LocalProvider::LocalProvider(ProviderOptions options) : o_(std::move(options)) {
  if (!o_.fs) o_.fs = NewSystemFS();
  if (!o_.list_processes) {
    o_.list_processes = [processes = o_.processes] { return ListChromeProcesses(base::ProcessesOrSystem(processes)); };
  }
  if (!o_.uid) o_.uid = CurrentUID();
  if (!o_.discover_ports) {
    o_.discover_ports = [list = o_.list_processes, uid = *o_.uid](const std::string& dir)
        -> base::Expected<std::vector<int>> {
      auto procs = list();
      if (!procs) return procs.error();
      return OwnChromePorts(*procs, dir, uid);
    };
  }
  if (!o_.check_listener) {
    o_.check_listener = [list = o_.list_processes, uid = *o_.uid](int port, const std::string& dir) -> ListenerCheck {
      auto procs = list();
      if (!procs) return {ListenerOwner::kUnknown, procs.error()};
      return LoopbackListenerOwner(port, uid, OwnChromePIDsByPort(*procs, port, dir, uid), SystemSocketTables());
    };
  }
  if (!o_.terminate) o_.terminate = TerminatePID;
  if (o_.goos.empty()) o_.goos = CurrentGOOS();
  {
    auto sys = base::SystemClock();
    if (!o_.clock.now) o_.clock.now = sys.now;
    if (!o_.clock.sleep) o_.clock.sleep = sys.sleep;
    if (!o_.clock.steady_now) o_.clock.steady_now = sys.steady_now;
  }
  if (!o_.controller) o_.controller = NewSystemChromeController(o_.processes, o_.clock);
}

base::Expected<ResolvedSettings> LocalProvider::Resolve(const settings::Settings& settings) const {
  return ResolveLocalChromeSettings(settings, o_.goos, o_.getenv);
}

base::Err LocalProvider::EnsureProfile(const base::Context& ctx, const settings::Settings& settings) {
  auto r = Resolve(settings);
  if (!r) return r.error();
  const std::string target = paths::Join({r->UserDataDir, r->ProfileDirectory});
  if (o_.fs->Exists(target)) return nullptr;
  // The profile carries cookies and logins: owner-only from the start.
  if (auto err = o_.fs->MkdirAll(r->UserDataDir, 0700)) return base::Wrap("创建 Chrome-Social 目录失败", err);
  const std::string source = paths::Join({r->SourceRootDir, r->ProfileDirectory});
  const std::string staging = paths::Join({r->UserDataDir, "." + fs::path(target).filename().string() + ".clone-" +
                                                                std::to_string(::getpid()) + "-" +
                                                                std::to_string(g_clone_seq.fetch_add(1))});
  // A leftover staging folder of an earlier clone goes first; should it stay, the copy into it
  // fails and says so.
  (void)o_.fs->RemoveAll(staging);
  if (auto err = o_.fs->CopyDir(ctx, source, staging)) {
    // Dropped: the copy's own error is the one to report; a staging folder left behind is hidden
    // and named for this process, and never taken for the profile.
    (void)o_.fs->RemoveAll(staging);
    return base::Wrap("复制 Chrome profile 失败", err);
  }
  if (auto err = o_.fs->Rename(staging, target)) {
    // Dropped, as above: the rename's error is reported.
    (void)o_.fs->RemoveAll(staging);
    return base::Wrap("复制 Chrome profile 失败", err);
  }
  return nullptr;
}

void LocalProvider::Warn(const std::string& what, const base::Err& cause) const {
  if (o_.warnings == nullptr) return;
  *o_.warnings << "WARNING: " << what << ": " << base::TerminalSafe(cause->message()) << "\n";
  o_.warnings->flush();
}

base::Expected<SessionInfo> LocalProvider::AttachOrLaunch(const base::Context& ctx, const settings::Settings& settings) {
  auto r = Resolve(settings);
  if (!r) return r.error();
  if (auto err = EnsureProfile(ctx, settings)) Warn("初始化 local Chrome profile 失败，已跳过", err);
  // The Chromes of ours: only these are reused. Another user's Chrome, or one with another
  // profile folder, answers on its port all the same; that port counts as taken.
  auto ours = o_.discover_ports(r->UserDataDir);
  if (!ours) Warn("无法读取 Chrome 进程列表，调试端口上的 Chrome 未经核对即被复用", ours.error());
  const std::vector<int> candidates = CandidatePorts(r->RemoteDebuggingPort);
  auto reused = ReuseRunning(ctx, *r, ours, candidates);
  if (!reused) return reused.error();
  if (*reused) return **reused;
  return LaunchOnCandidates(ctx, *r, candidates, ours.ok());
}

base::Expected<std::optional<SessionInfo>> LocalProvider::ReuseRunning(const base::Context& ctx,
                                                                      const ResolvedSettings& r,
                                                                      const base::Expected<std::vector<int>>& ours,
                                                                      const std::vector<int>& candidates) {
  const std::vector<int> running = ours ? *ours : std::vector<int>{};
  auto listed_as_ours = [&](int port) {
    return !ours || std::find(running.begin(), running.end(), port) != running.end();
  };
  for (int port : MergePorts(running, candidates)) {
    auto probe = o_.controller->Probe(ctx, port);
    if (!probe) {
      if (base::IsCanceled(probe.error())) return probe.error();
      if (base::IsDeadlineExceeded(probe.error()) && ctx.Done()) return probe.error();
      continue;
    }
    if (!probe->Alive || !listed_as_ours(port)) continue;
    if (ours) {
      auto usable = UsableListener(port, r.UserDataDir);
      if (!usable) return usable.error();
      if (!*usable) continue;
    }
    SessionInfo info = probe->Info;
    info.Port = port;
    info.Reused = true;
    info.UserDataDir = r.UserDataDir;
    return std::optional<SessionInfo>(std::move(info));
  }
  return std::optional<SessionInfo>{};
}

base::Expected<SessionInfo> LocalProvider::LaunchOnCandidates(const base::Context& ctx, const ResolvedSettings& r,
                                                              const std::vector<int>& candidates, bool checked) {
  for (int port : candidates) {
    auto launched = o_.controller->Launch(ctx, LaunchRequest{r.AppPath, r.UserDataDir, r.ProfileDirectory, port});
    if (!launched) {
      if (base::HasTag(launched.error(), kPortConflictTag)) continue;
      return launched.error();
    }
    // Another program may have taken 127.0.0.1:<port> between the port test and Chrome's start;
    // what answered the launch's probe is then not the Chrome just started.
    if (checked) {
      auto usable = UsableListener(port, r.UserDataDir);
      if (!usable) return usable.error();
      if (!*usable) continue;
    }
    launched->Reused = false;
    launched->UserDataDir = r.UserDataDir;
    return launched;
  }
  return base::NewError("local Chrome remote-debugging-port 冲突，最多已重试 " +
                        std::to_string(candidates.size() - 1) + " 次");
}

base::Expected<bool> LocalProvider::UsableListener(int port, const std::string& user_data_dir) {
  const ListenerCheck check = o_.check_listener(port, user_data_dir);
  switch (check.owner) {
    case ListenerOwner::kOurs:
      return true;
    case ListenerOwner::kUnknown:
      Warn("无法核对 remote-debugging-port=" + std::to_string(port) + " 上应答的是否为本程序的 Chrome，未经核对即被使用",
           check.cause);
      return true;
    case ListenerOwner::kNotOurs:
      break;
  }
  // A Chrome of ours with this port on its command line that does not hold 127.0.0.1:<port>
  // could not bind it (chromium then listens on [::1] only): it is never reached, and it keeps
  // the user-data folder from the Chrome a launch on the next candidate would start.
  if (auto err = EndOwnChromes(port, user_data_dir)) return err;
  return false;
}

base::Err LocalProvider::EndOwnChromes(int port, const std::string& user_data_dir) {
  auto own_pids = [&] {
    auto procs = o_.list_processes();
    // A listing that fails now (it was read a moment ago) ends the wait: the launch that follows
    // shows whether the folder is free.
    return procs ? OwnChromePIDsByPort(*procs, port, user_data_dir, *o_.uid) : std::vector<int>{};
  };
  const std::vector<int> pids = own_pids();
  if (pids.empty()) return nullptr;
  // A signal that cannot be sent (the process is gone already) is no failure: the listing below
  // decides.
  for (int pid : pids) (void)o_.terminate(pid);
  constexpr auto kBudget = std::chrono::seconds(5);
  constexpr auto kPause = std::chrono::milliseconds(100);
  const auto deadline = o_.clock.steady_now() + kBudget;
  while (!own_pids().empty()) {
    if (o_.clock.steady_now() >= deadline) {
      return base::NewError("remote-debugging-port=" + std::to_string(port) +
                            " 已被另一个程序占用，本程序在该端口上的 Chrome 无法结束");
    }
    o_.clock.sleep(kPause);
  }
  return nullptr;
}

std::vector<int> LocalProvider::CloseOwnChrome(int port, const std::string& user_data_dir,
                                               const std::vector<int>& pids) {
  // The command goes to whatever holds 127.0.0.1:<port>: only to a Chrome of ours, or to one that
  // cannot be told from it, as the attach before took it.
  if (o_.check_listener(port, user_data_dir).owner == ListenerOwner::kNotOurs) return pids;
  const base::Context ask = base::Context::Background().WithTimeout(kCloseAskBudget);
  if (auto err = o_.controller->Close(ask, port)) {
    // Dropped: a browser that cannot be asked (its DevTools do not answer) is killed at once, as
    // one always was; the stop's own wait says whether it ended.
    return pids;
  }
  auto still_running = [&]() -> std::vector<int> {
    auto procs = o_.list_processes();
    // A listing that fails now (it was read a moment ago) ends the wait: the kill goes to all.
    if (!procs) return pids;
    std::vector<int> left;
    for (int pid : OwnChromePIDsByPort(*procs, port, user_data_dir, *o_.uid)) {
      if (std::find(pids.begin(), pids.end(), pid) != pids.end()) left.push_back(pid);
    }
    return left;
  };
  constexpr auto kPause = std::chrono::milliseconds(100);
  const auto deadline = o_.clock.steady_now() + kCloseWait;
  for (;;) {
    std::vector<int> left = still_running();
    if (left.empty() || o_.clock.steady_now() >= deadline) return left;
    o_.clock.sleep(kPause);
  }
}

base::Err LocalProvider::Stop(const base::Context& /*ctx*/, const SessionInfo& info) {
  if (info.Port <= 0) return nullptr;
  std::vector<int> pids;
  // Only a Chrome of ours is ended: a port that another user's Chrome, or one with another
  // profile folder, took over meanwhile keeps its browser (and the wait below then fails).
  auto procs = o_.list_processes();
  if (procs) {
    pids = OwnChromePIDsByPort(*procs, info.Port, info.UserDataDir, *o_.uid);
  } else {
    Warn("无法读取 Chrome 进程列表，未结束任何 Chrome 进程", procs.error());
  }
  // Asked first, the browser ends as it would by its own menu: it writes its profile and removes
  // its temporary folders, which a killed one leaves behind. Only those still running are killed.
  if (!pids.empty()) pids = CloseOwnChrome(info.Port, info.UserDataDir, pids);
  // A signal that cannot be sent (the process is gone already) is no failure: the probe below
  // decides whether the browser stopped.
  for (int pid : pids) (void)o_.terminate(pid);
  // The budget does not depend on the caller: a stop is seen through even for a cancelled caller.
  constexpr auto kBudget = std::chrono::seconds(5);
  constexpr auto kPause = std::chrono::milliseconds(200);
  const auto deadline = o_.clock.steady_now() + kBudget;
  const base::Context budget_ctx = base::Context::Background().WithTimeout(kBudget);
  const std::string failure =
      "停止 local Chrome 失败: remote-debugging-port=" + std::to_string(info.Port) + " 仍可访问";
  bool killed_again = false;
  for (;;) {
    auto probe = o_.controller->Probe(budget_ctx, info.Port);
    if (!probe || !probe->Alive) return nullptr;
    auto left = deadline - o_.clock.steady_now();
    if (left <= decltype(left)::zero()) return base::NewError(failure);
    if (!killed_again && left <= std::chrono::seconds(2) && !pids.empty()) {
      for (int pid : pids) (void)o_.terminate(pid);  // the probe decides, as above
      killed_again = true;
    }
    if (left < kPause) return base::NewError(failure);
    o_.clock.sleep(kPause);
  }
}

std::shared_ptr<FileSystem> NewSystemFS() { return std::make_shared<SystemFS>(); }

std::shared_ptr<LocalProvider> NewProvider(ProviderOptions options) {
  return std::make_shared<LocalProvider>(std::move(options));
}

std::shared_ptr<Provider> NewProvider() { return NewProvider(ProviderOptions{}); }

}  // namespace vantelo::browser::providers::localchrome
