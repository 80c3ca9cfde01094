#pragma once
// The managed browser session: one named session of the Playwright tool ("social-browser")
// attached over CDP to a browser from one of two providers (local Chrome or AdsPower). A
// `Manager` owns it for the length of one command; `Start` gives the `Session` handle whose
// `PrefixArgs` bind page actions to it.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "browser/core/runner.h"
#include "browser/providers/adspower/client.h"
#include "browser/providers/localchrome/provider.h"

namespace vantelo::settings {
struct Settings;
}

namespace vantelo::browser::session {

inline constexpr const char* kSessionName = "social-browser";
inline constexpr const char* kProviderLocalChrome = "local-chrome";
inline constexpr const char* kProviderAdsPower = "adspower";

using SessionInfo = providers::localchrome::SessionInfo;

class Manager;

/// Handle of the session `Manager::Start` opened.
class Session {
 public:
  /// Closes the tool session (30 s deadline of its own) and, for a local Chrome, stops it.
  /// A failure leaves the session open so the call can be repeated; once closed, does nothing.
  base::Err Close(const base::Context& ctx);
  /// Like Close, but stops the AdsPower profile's browser too.
  base::Err Stop(const base::Context& ctx);
  /// {"-s=social-browser"}; empty for a session without a manager.
  std::vector<std::string> PrefixArgs() const;
  /// "local-chrome" or "adspower".
  const std::string& Provider() const { return provider_; }
  const std::string& UserID() const { return user_id_; }
  const SessionInfo& LocalInfo() const { return local_info_; }
  bool Closed() const { return closed_; }
  /// What the tool printed last while the session was made ready, so that the page-driving core
  /// need not ask again: the action ("tab-list" when an open session was reused, else "attach")
  /// and its standard output.
  const std::string& StartAction() const { return start_action_; }
  const std::string& StartOutput() const { return start_output_; }

 private:
  friend class Manager;
  base::Err CloseOrStop(bool stop);

  Manager* manager_ = nullptr;
  std::string provider_;
  std::string user_id_;
  SessionInfo local_info_;
  bool closed_ = false;
  std::string start_action_;
  std::string start_output_;
};

class Manager {
 public:
  /// Any collaborator may be null: the AdsPower client is then made from the settings'
  /// `adspower.api_base` on first need, the local provider with system defaults.
  Manager(std::shared_ptr<const core::CommandRunner> runner, std::shared_ptr<providers::adspower::Client> adspower,
          std::shared_ptr<providers::localchrome::Provider> local_chrome);
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  /// Makes sure the tool session is open and attached to a running browser.
  /// The Session must not outlive this Manager.
  base::Expected<std::unique_ptr<Session>> Start(const base::Context& ctx, const settings::Settings& settings);
  /// Closes only the tool session (30 s deadline of its own); no browser is touched.
  base::Err CloseManagedSession(const base::Context& ctx);
  /// Stops the configured provider's browser without a session handle (AdsPower only).
  base::Err StopProvider(const base::Context& ctx, const settings::Settings& settings);

  const std::string& SessionName() const { return session_name_; }
  /// "-s=" followed by the session name.
  std::string SessionFlag() const;

 private:
  friend class Session;
  // The last run of Start, for Session::StartAction and StartOutput.
  struct LastRun {
    std::string action;
    std::string output;
  };
  base::Expected<bool> PlaywrightSessionReadyLocked(const base::Context& ctx, LastRun* last = nullptr);
  // Runs the tool's close; a session the tool answers is not open counts as closed.
  base::Err RunCloseLocked(const base::Context& ctx);
  base::Err CloseManagedSessionLocked(const base::Context& ctx);
  struct Endpoint {
    std::string endpoint;
    SessionInfo info;
  };
  base::Expected<Endpoint> ResolveEndpointLocked(const base::Context& ctx, const settings::Settings& settings,
                                                 const std::string& provider, const std::string& user_id);
  base::Err AttachSessionLocked(const base::Context& ctx, const std::string& endpoint, LastRun* last);
  base::Expected<SessionInfo> AttachSessionWithRecoveryLocked(const base::Context& ctx,
                                                              const settings::Settings& settings,
                                                              const std::string& provider,
                                                              const std::string& user_id, const Endpoint& first,
                                                              LastRun* last);
  providers::adspower::Client& EnsureAdsPower(const settings::Settings& settings);
  providers::localchrome::Provider& EnsureLocalChrome();

  std::shared_ptr<const core::CommandRunner> runner_;
  std::shared_ptr<providers::adspower::Client> adspower_;
  std::shared_ptr<providers::localchrome::Provider> local_chrome_;
  std::string session_name_ = kSessionName;
  std::mutex mu_;
};

/// Builds a manager (the three collaborators may be null; see Manager).
std::unique_ptr<Manager> NewManager(std::shared_ptr<const core::CommandRunner> runner,
                                    std::shared_ptr<providers::adspower::Client> adspower = nullptr,
                                    std::shared_ptr<providers::localchrome::Provider> local_chrome = nullptr);

/// Trimmed endpoint with a "localhost" host replaced by 127.0.0.1 (port, scheme and path kept).
std::string NormalizeCDPEndpoint(const std::string& endpoint);
/// The tool answered that it has no open session of that name (core::ToolSessionNotOpen): read
/// from the run's result, never from the error's text.
bool IsSessionNotOpenError(const core::Result& result, const base::Err& err);

/// The prefix arguments of a session (empty for null).
std::vector<std::string> PrefixArgs(const Session* session);

}  // namespace vantelo::browser::session
