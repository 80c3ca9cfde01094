#pragma once
// The loopback HTTP server of one callback login: it answers the portal's redirect back to the
// callback address, checks the state, and hands over the first delivery code it accepts.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "oauthpat/pkce.h"

namespace httplib {
class Server;
}

namespace vantelo::oauthpat {

/// Binds the server to an address ("tcp", "127.0.0.1:3000"); the error is the platform's listen
/// failure. Tests put their own in place.
using ListenFunc = std::function<base::Err(httplib::Server& server, const std::string& network, const std::string& address)>;

/// The platform's plain TCP listen on exactly that address (no port sharing with other sockets).
base::Err PlainTCPListen(httplib::Server& server, const std::string& network, const std::string& address);

/// What the result page shows.
struct CallbackPageData {
  std::string variant;  // "success" or "failure"
  std::string eyebrow;
  std::string title;
  std::string lead;
  std::vector<std::string> tips;
  std::string footer;
};

const CallbackPageData& CallbackSuccessPage();
const CallbackPageData& CallbackFailurePage();

/// The page's HTML with every value escaped for its place.
std::string RenderCallbackPage(const CallbackPageData& data);

inline constexpr const char* kCallbackUnavailableTag = "oauth_callback_unavailable";
inline constexpr const char* kCallbackTimeoutTag = "oauth_callback_timeout";

/// "oauth callback timeout", tagged kCallbackTimeoutTag.
base::Err ErrCallbackTimeout();
/// True when the error is, or wraps, the callback-unavailable / timeout error.
bool IsCallbackUnavailable(const base::Err& err);
bool IsCallbackTimeout(const base::Err& err);

class CallbackServer {
 public:
  /// Listens on `listen_address` with `listen` and serves in the background. A listen failure is
  /// "oauth callback server unavailable: <cause>", tagged kCallbackUnavailableTag.
  static base::Expected<std::unique_ptr<CallbackServer>> Start(const LoginSession& session, const std::string& listen_address,
                                                              const std::string& callback_path, const ListenFunc& listen);
  ~CallbackServer();
  CallbackServer(const CallbackServer&) = delete;
  CallbackServer& operator=(const CallbackServer&) = delete;

  /// The first accepted code, or ErrCallbackTimeout when none came within `timeout`.
  base::Expected<std::string> WaitForDelivery(std::chrono::milliseconds timeout);

  /// Stops serving; requests under way get up to about a second to finish.
  base::Err Close();

 private:
  CallbackServer(LoginSession session, std::string path);
  void Handle(const std::string& path, const std::string& code, const std::string& state, int* status, std::string* page);

  LoginSession session_;
  std::string path_;
  std::unique_ptr<httplib::Server> server_;
  std::thread serving_;
  /// Set once the accept loop has returned (or failed to start).
  std::atomic<bool> loop_over_{false};
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<std::string> slot_;  // one queued code at most
  bool taken_ = false;               // a code was handed over; later ones are never read
  bool closed_ = false;
};

}  // namespace vantelo::oauthpat
