#pragma once
// Local Chrome provider: finds a Chrome that answers on one of the debugging ports, or launches
// one with a dedicated profile folder (cloned once from the user's Chrome profile), and stops
// the Chrome that owns a port.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/process.h"
#include "browser/providers/localchrome/platform.h"

namespace vantelo::settings {
struct Settings;
}

namespace vantelo::browser::providers::localchrome {

inline constexpr int kDefaultRemoteDebuggingPort = 19422;
inline constexpr const char* kDefaultProfileDirectory = "Default";

/// One local Chrome: the port it answers on, its CDP endpoint, and whether it was already running.
struct SessionInfo {
  int Port = 0;
  /// The browser-level WebSocket debugger address exactly as Chrome reports it.
  std::string CDPEndpoint;
  /// True when the Chrome already answered before the call, false when the call launched it.
  bool Reused = false;
  /// The user-data folder it runs with, as the settings gave it: Stop ends a Chrome on the port
  /// only when it runs with this folder and as this user.
  std::string UserDataDir;
};

struct LaunchRequest {
  std::string AppPath;
  std::string UserDataDir;
  std::string ProfileDirectory;
  int Port = 0;
};

/// The settings after defaults and expansion.
struct ResolvedSettings {
  std::string AppPath;
  std::string SourceRootDir;
  std::string UserDataDir;
  std::string ProfileDirectory;
  int RemoteDebuggingPort = 0;
};

/// Tag of the error `Launch` gives when the port cannot be taken.
inline constexpr const char* kPortConflictTag = "local_chrome_port_conflict";
/// "local chrome remote debugging port conflict" (tag kPortConflictTag).
base::Err ErrPortConflict();

/// Probe result: alive with its info, or not alive.
struct ProbeResult {
  SessionInfo Info;
  bool Alive = false;
};

/// Starts, probes and closes Chrome.
class ChromeController {
 public:
  virtual ~ChromeController() = default;
  /// Starts Chrome on the port and waits (up to 10 s) until it answers.
  virtual base::Expected<SessionInfo> Launch(const base::Context& ctx, const LaunchRequest& req) = 0;
  /// GET /json/version on 127.0.0.1:port. Connection failures are "not alive" without error;
  /// cancellation and deadlines (the 500 ms limit included) are errors.
  virtual base::Expected<ProbeResult> Probe(const base::Context& ctx, int port) = 0;
  /// Asks the Chrome on 127.0.0.1:<port> to close: the DevTools `Browser.close`, sent over the
  /// browser's WebSocket that /json/version names (on 127.0.0.1, whatever host that address
  /// gives). Done once the browser took the command; an error when nothing answers there or the
  /// exchange fails. Every wait is bounded by `ctx`.
  virtual base::Err Close(const base::Context& ctx, int port) = 0;
};

/// The files the profile clone touches.
class FileSystem {
 public:
  virtual ~FileSystem() = default;
  /// Copies the tree `src` into the new folder `dst` ("目录复制失败: <cause>").
  virtual base::Err CopyDir(const base::Context& ctx, const std::string& src, const std::string& dst) = 0;
  virtual bool Exists(const std::string& path) = 0;
  virtual base::Err MkdirAll(const std::string& path, unsigned mode) = 0;
  virtual base::Err Rename(const std::string& from, const std::string& to) = 0;
  virtual base::Err RemoveAll(const std::string& path) = 0;
};

/// The seams of a provider; every empty member takes the system's own.
struct ProviderOptions {
  std::shared_ptr<ChromeController> controller;
  std::shared_ptr<FileSystem> fs;
  /// Debugging ports of the running Chromes of ours: run by this user with this user-data folder.
  /// Only a Chrome on one of these ports is attached; an error (the process listing cannot be
  /// read) lets any Chrome that answers be attached, with a warning.
  std::function<base::Expected<std::vector<int>>(const std::string& user_data_dir)> discover_ports;
  /// Lists running Chrome processes (the default `discover_ports`, and Stop).
  std::function<base::Expected<std::vector<ChromeProcess>>()> list_processes;
  /// Who holds the listener that a connection to 127.0.0.1:<port> reaches, given the settings'
  /// user-data folder (asked only when the process listing can be read). Null: the system's
  /// socket tables against the Chromes of ours that `list_processes` shows on that port.
  std::function<ListenerCheck(int port, const std::string& user_data_dir)> check_listener;
  /// The user whose Chromes are ours; unset: the user this program runs as.
  std::optional<long> uid;
  /// Ends a process (Stop).
  std::function<base::Err(int pid)> terminate;
  /// Name of the system whose defaults apply ("windows", "linux", other: macOS).
  std::string goos;
  /// Environment lookup for path expansion, standing in for the whole environment (null: the
  /// process's, with the system's user database behind an unset $HOME).
  std::function<std::optional<std::string>(const std::string&)> getenv;
  /// Where the warnings go (the profile clone, a process listing that cannot be read; the command
  /// passes its error stream); null: discarded.
  std::ostream* warnings = nullptr;
  /// Clock of the stop budget and its pauses.
  base::Clock clock;
  /// How Chrome and the process listing are run when `controller` and `list_processes` are the
  /// system's; null: the real process runner.
  std::shared_ptr<const base::ProcessRunner> processes;
};

/// What the session manager needs of a local Chrome provider.
class Provider {
 public:
  virtual ~Provider() = default;
  /// Makes sure a Chrome with a remote-debugging port for these settings is running (reused or
  /// launched) and reports its port and CDP endpoint. Only a Chrome of ours is reused: one that
  /// runs as this user with the settings' user-data folder, and holds the listener of
  /// 127.0.0.1:<port> itself. Any other Chrome's port counts as taken, like a port another
  /// program holds; so does a port where a Chrome of ours runs but another program holds that
  /// listener, and the Chrome of ours there, which cannot be reached, is ended first. A launched
  /// Chrome is checked the same way.
  virtual base::Expected<SessionInfo> AttachOrLaunch(const base::Context& ctx, const settings::Settings& settings) = 0;
  /// Ends the Chrome processes of ours (this user, `info.UserDataDir`) that own `info.Port`
  /// (nothing for a port of 0 or below), and waits until the port no longer answers. The browser
  /// is asked to close first (ChromeController::Close, when the listener of 127.0.0.1:<port> is
  /// ours) and given a few seconds to end; what still runs then is killed.
  virtual base::Err Stop(const base::Context& ctx, const SessionInfo& info) = 0;
};

/// How long Stop waits for the browser's answer when it asks it to close.
inline constexpr std::chrono::seconds kCloseAskBudget{2};
/// How long Stop lets a browser that took the close command take to end before it kills it.
inline constexpr std::chrono::seconds kCloseWait{5};

/// The real provider.
class LocalProvider : public Provider {
 public:
  explicit LocalProvider(ProviderOptions options);
  base::Expected<SessionInfo> AttachOrLaunch(const base::Context& ctx, const settings::Settings& settings) override;
  base::Err Stop(const base::Context& ctx, const SessionInfo& info) override;
  /// Clones the user's own profile into the dedicated folder when the dedicated profile is
  /// missing. The clone is made in a temporary sibling (owner-only) and renamed into place, so a
  /// failed clone leaves nothing behind and is tried again next time.
  base::Err EnsureProfile(const base::Context& ctx, const settings::Settings& settings);
  base::Expected<ResolvedSettings> Resolve(const settings::Settings& settings) const;

 private:
  /// "WARNING: <what>: <cause>" on the warnings stream.
  void Warn(const std::string& what, const base::Err& cause) const;
  /// Whether what answers on 127.0.0.1:<port> may be used as the Chrome of `user_data_dir`: true
  /// when the listener is ours, and (with a warning) when that cannot be told. When it is not, a
  /// Chrome of ours on that port is ended and false given; an error when it does not end.
  base::Expected<bool> UsableListener(int port, const std::string& user_data_dir);
  /// The first Chrome of ours that answers on a port of `ours` (the ports of the Chromes of ours,
  /// or the listing's error) or of `candidates`; none when no such port holds one. With a listing
  /// that could not be read, any Chrome that answers, unchecked.
  base::Expected<std::optional<SessionInfo>> ReuseRunning(const base::Context& ctx, const ResolvedSettings& r,
                                                         const base::Expected<std::vector<int>>& ours,
                                                         const std::vector<int>& candidates);
  /// Launches on the first candidate that can be taken; `checked`: the listener of a launched
  /// Chrome is checked (the process listing could be read).
  base::Expected<SessionInfo> LaunchOnCandidates(const base::Context& ctx, const ResolvedSettings& r,
                                                 const std::vector<int>& candidates, bool checked);
  /// Ends the Chromes of ours on `port` and waits (up to 5 s) until the listing no longer shows
  /// them. They are killed without being asked to close: such a Chrome could not bind
  /// 127.0.0.1:<port>, and what answers there is another program.
  base::Err EndOwnChromes(int port, const std::string& user_data_dir);
  /// Asks the Chrome of ours on `port` (its processes `pids`) to close and waits (up to
  /// kCloseWait) until the listing no longer shows them; gives those still running. Nothing is
  /// asked, and all of `pids` are given at once, when the listener of 127.0.0.1:<port> is not
  /// ours or the browser cannot be asked (within kCloseAskBudget).
  std::vector<int> CloseOwnChrome(int port, const std::string& user_data_dir, const std::vector<int>& pids);
  ProviderOptions o_;
};

/// The provider with the system's Chrome controller and file system.
std::shared_ptr<Provider> NewProvider();
std::shared_ptr<LocalProvider> NewProvider(ProviderOptions options);

/// The system controller (probes through a 500 ms client that never uses a proxy for 127.0.0.1);
/// Chrome is started through `processes` (null: the real process runner); the launch's wait for
/// the instance measures and pauses on `clock` (empty parts: the system's).
std::shared_ptr<ChromeController> NewSystemChromeController(std::shared_ptr<const base::ProcessRunner> processes = nullptr,
                                                            base::Clock clock = base::SystemClock());

/// Whether a listener could be opened on 127.0.0.1:port now (it is opened and closed at once).
bool IsPortAvailable(int port);
/// The system file system.
std::shared_ptr<FileSystem> NewSystemFS();

/// The ports to try launching on: the port and the three after it.
std::vector<int> CandidatePorts(int port);
/// `first` then `second`, without ports of 0 or below and without repeats.
std::vector<int> MergePorts(const std::vector<int>& first, const std::vector<int>& second);

/// $VAR / ${VAR} first, then %VAR% (names of letters, digits and underscores); getenv as in
/// ProviderOptions.
std::string ExpandEnvVars(const std::string& s,
                          const std::function<std::optional<std::string>(const std::string&)>& getenv);
/// ExpandEnvVars, then a leading "~" to the home folder ("~name" too, below it; "解析用户目录失败:
/// <cause>"). Other paths stay as they are, relative ones included.
base::Expected<std::string> ExpandUserPath(
    const std::string& s, const std::function<std::optional<std::string>(const std::string&)>& getenv);

/// The settings' local Chrome values over the defaults of `goos`.
base::Expected<ResolvedSettings> ResolveLocalChromeSettings(
    const settings::Settings& settings, const std::string& goos,
    const std::function<std::optional<std::string>(const std::string&)>& getenv);

}  // namespace vantelo::browser::providers::localchrome
