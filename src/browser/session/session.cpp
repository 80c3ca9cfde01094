#include "browser/session/session.h"

#include <algorithm>
#include <cctype>

#include "base/strings.h"
#include "browser/core/outcome.h"
#include "httpclient/url.h"
#include "settings/settings.h"

namespace vantelo::browser::session {

namespace {

constexpr auto kCloseBudget = std::chrono::seconds(30);

}  // namespace

bool IsSessionNotOpenError(const core::Result& result, const base::Err& err) {
  return core::ToolSessionNotOpen(result, err);
}

std::string NormalizeCDPEndpoint(const std::string& endpoint) {
  const std::string trimmed = base::TrimAsciiSpaceCopy(endpoint);
  if (trimmed.empty()) return trimmed;
  std::string out = trimmed;
  // Only an address with a scheme has a host part; "localhost:9222" alone is left as it is.
  auto parts = httpclient::ParseURL(trimmed);
  // A well-formed address only: a bracketed host, a port above 65535, a blank or a second "@"
  // leaves the text as it is.
  const bool well_formed = parts && !parts->authority.starts_with("[") && parts->port.size() <= 5 &&
                           (parts->port.empty() || std::stoi(parts->port) <= 65535) &&
                           trimmed.find_first_of(" \t") == std::string::npos &&
                           std::count(parts->origin_text.begin(), parts->origin_text.end(), '@') <= 1;
  if (well_formed && base::ToLowerAscii(parts->host) == "localhost") {
    // Replace the host text only, so scheme, port, path and query stay exactly as written.
    const size_t host_start = parts->origin_text.size() - parts->authority.size();
    out = trimmed.substr(0, host_start) + "127.0.0.1" + trimmed.substr(host_start + parts->host.size());
  }
  return out;
}

std::vector<std::string> PrefixArgs(const Session* session) {
  if (!session) return {};
  return session->PrefixArgs();
}

std::vector<std::string> Session::PrefixArgs() const {
  if (!manager_) return {};
  return {manager_->SessionFlag()};
}

base::Err Session::Close(const base::Context& /*ctx*/) { return CloseOrStop(false); }
base::Err Session::Stop(const base::Context& /*ctx*/) { return CloseOrStop(true); }

base::Err Session::CloseOrStop(bool stop) {
  if (!manager_) return nullptr;
  std::lock_guard<std::mutex> lock(manager_->mu_);
  if (closed_) return nullptr;
  // A fresh deadline: a caller that gave up must not keep the session from being closed.
  const base::Context ctx = base::Context::Background().WithTimeout(kCloseBudget);
  if (auto err = manager_->CloseManagedSessionLocked(ctx)) return err;
  if (provider_ == kProviderAdsPower) {
    if (stop && manager_->adspower_ && !user_id_.empty()) {
      if (auto err = manager_->adspower_->Stop(ctx, user_id_)) return err;
    }
  } else if (manager_->local_chrome_) {
    if (auto err = manager_->local_chrome_->Stop(ctx, local_info_)) return err;
  }
  closed_ = true;
  return nullptr;
}

Manager::Manager(std::shared_ptr<const core::CommandRunner> runner,
                 std::shared_ptr<providers::adspower::Client> adspower,
                 std::shared_ptr<providers::localchrome::Provider> local_chrome)
    : runner_(std::move(runner)), adspower_(std::move(adspower)), local_chrome_(std::move(local_chrome)) {}

std::unique_ptr<Manager> NewManager(std::shared_ptr<const core::CommandRunner> runner,
                                    std::shared_ptr<providers::adspower::Client> adspower,
                                    std::shared_ptr<providers::localchrome::Provider> local_chrome) {
  return std::make_unique<Manager>(std::move(runner), std::move(adspower), std::move(local_chrome));
}

std::string Manager::SessionFlag() const { return "-s=" + session_name_; }

providers::adspower::Client& Manager::EnsureAdsPower(const settings::Settings& settings) {
  if (!adspower_) adspower_ = providers::adspower::NewClient(settings.adspower.api_base);
  return *adspower_;
}

providers::localchrome::Provider& Manager::EnsureLocalChrome() {
  if (!local_chrome_) local_chrome_ = providers::localchrome::NewProvider();
  return *local_chrome_;
}

base::Expected<bool> Manager::PlaywrightSessionReadyLocked(const base::Context& ctx, LastRun* last) {
  if (!runner_) return base::NewError("缺少 playwright runner");
  auto [result, err] = runner_->Run(ctx, core::Command{{SessionFlag()}, "tab-list", {}, {}, ""});
  if (last) *last = {"tab-list", err ? "" : result.Stdout};
  if (!err) return true;
  if (IsSessionNotOpenError(result, err)) return false;
  return err;
}

base::Err Manager::RunCloseLocked(const base::Context& ctx) {
  if (!runner_) return base::NewError("缺少 playwright runner");
  auto [result, err] = runner_->Run(ctx, core::Command{{SessionFlag()}, "close", {}, {}, ""});
  if (IsSessionNotOpenError(result, err)) return nullptr;
  return err;
}

base::Err Manager::CloseManagedSessionLocked(const base::Context& ctx) {
  // No probe first: the session is closed whatever a probe would say (a session whose browser
  // went away can still be closed), and the tool answers a close of a session that is not open
  // with its not-open words, which count as closed.
  return RunCloseLocked(ctx);
}

base::Expected<Manager::Endpoint> Manager::ResolveEndpointLocked(const base::Context& ctx,
                                                                const settings::Settings& settings,
                                                                const std::string& provider,
                                                                const std::string& user_id) {
  if (provider == kProviderAdsPower) {
    auto& client = EnsureAdsPower(settings);
    if (user_id.empty()) return base::NewError("缺少 AdsPower user_id");
    // A restart: whatever ran before goes first. A profile that was not running cannot be
    // stopped, and a stop that failed shows in the start that follows.
    (void)client.Stop(ctx, user_id);
    auto endpoint = client.Start(ctx, user_id);
    if (!endpoint) return endpoint.error();
    return Endpoint{*endpoint, SessionInfo{}};
  }
  auto info = EnsureLocalChrome().AttachOrLaunch(ctx, settings);
  if (!info) return info.error();
  if (info->CDPEndpoint.empty()) return base::NewError("local Chrome 未返回可用的 cdp endpoint");
  return Endpoint{info->CDPEndpoint, *info};
}

base::Err Manager::AttachSessionLocked(const base::Context& ctx, const std::string& endpoint, LastRun* last) {
  if (!runner_) return base::NewError("缺少 playwright runner");
  auto [result, err] = runner_->Run(
      ctx, core::Command{{}, "attach", {"--cdp", NormalizeCDPEndpoint(endpoint), "--session", session_name_}, {}, ""});
  if (last) *last = {"attach", err ? "" : result.Stdout};
  return err;
}

base::Expected<SessionInfo> Manager::AttachSessionWithRecoveryLocked(const base::Context& ctx,
                                                                    const settings::Settings& settings,
                                                                    const std::string& provider,
                                                                    const std::string& user_id,
                                                                    const Endpoint& first, LastRun* last) {
  auto err = AttachSessionLocked(ctx, first.endpoint, last);
  if (!err) return first.info;
  if (provider == kProviderAdsPower) return err;
  // One recovery for a local Chrome: drop the session and the Chrome, then find or launch anew.
  // Both are best effort: a session or Chrome that will not go shows in the attach that follows,
  // whose error is the one reported.
  (void)RunCloseLocked(ctx);
  if (local_chrome_ && first.info.Port > 0) (void)local_chrome_->Stop(ctx, first.info);
  auto again = ResolveEndpointLocked(ctx, settings, provider, user_id);
  if (!again) return base::Wrap("attach 本地浏览器会话失败，恢复浏览器失败", again.error());
  if (auto err2 = AttachSessionLocked(ctx, again->endpoint, last)) {
    return base::Wrap("attach 本地浏览器会话失败，恢复后重试仍失败", err2);
  }
  return again->info;
}

base::Expected<std::unique_ptr<Session>> Manager::Start(const base::Context& ctx, const settings::Settings& settings) {
  if (!runner_) return base::NewError("缺少 playwright runner");
  std::lock_guard<std::mutex> lock(mu_);
  const std::string provider = settings::ResolveProvider(settings);
  LastRun last;
  auto ready = PlaywrightSessionReadyLocked(ctx, &last);
  if (!ready) return ready.error();
  bool open = *ready;
  const std::string user_id = base::TrimAsciiSpaceCopy(settings.adspower.user_id);
  auto make = [&](const SessionInfo& info) {
    auto s = std::make_unique<Session>();
    s->manager_ = this;
    s->provider_ = provider;
    s->user_id_ = user_id;
    s->local_info_ = info;
    s->start_action_ = last.action;
    s->start_output_ = last.output;
    return s;
  };
  if (open && provider == kProviderAdsPower) {
    if (auto err = RunCloseLocked(ctx)) return err;
    open = false;
  }
  if (open) {
    // The open session is reused as it is; only make sure a Chrome is up on the configured ports.
    auto info = EnsureLocalChrome().AttachOrLaunch(ctx, settings);
    if (!info) return info.error();
    return make(*info);
  }
  auto endpoint = ResolveEndpointLocked(ctx, settings, provider, user_id);
  if (!endpoint) return endpoint.error();
  auto info = AttachSessionWithRecoveryLocked(ctx, settings, provider, user_id, *endpoint, &last);
  if (!info) return info.error();
  return make(*info);
}

base::Err Manager::CloseManagedSession(const base::Context& /*ctx*/) {
  if (!runner_) return nullptr;
  std::lock_guard<std::mutex> lock(mu_);
  return CloseManagedSessionLocked(base::Context::Background().WithTimeout(kCloseBudget));
}

base::Err Manager::StopProvider(const base::Context& /*ctx*/, const settings::Settings& settings) {
  std::lock_guard<std::mutex> lock(mu_);
  const base::Context ctx = base::Context::Background().WithTimeout(kCloseBudget);
  if (settings::ResolveProvider(settings) != kProviderAdsPower) return nullptr;
  auto& client = EnsureAdsPower(settings);
  const std::string user_id = base::TrimAsciiSpaceCopy(settings.adspower.user_id);
  if (user_id.empty()) return base::NewError("缺少 AdsPower user_id");
  return client.Stop(ctx, user_id);
}

}  // namespace vantelo::browser::session
