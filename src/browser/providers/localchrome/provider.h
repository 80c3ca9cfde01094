#pragma once
// Local Chrome provider: finds a Chrome that answers on one of the debugging ports, or launches
// one with a dedicated profile folder (cloned once from the user's Chrome profile), and stops
// the Chrome that owns a port.

#include <memory>
#include <string>

#include "base/context.h"
#include "base/error.h"

namespace vantelo::browser::config {
struct Settings;
}

namespace vantelo::browser::providers::localchrome {

/// One local Chrome: the port it answers on, its CDP endpoint, and whether it was already running.
struct SessionInfo {
  int Port = 0;
  std::string CDPEndpoint;
  bool Reused = false;
};

/// What the session manager needs of a local Chrome provider.
class Provider {
 public:
  virtual ~Provider() = default;
  /// Makes sure a Chrome with a remote-debugging port for these settings is running (reused or
  /// launched) and reports its port and CDP endpoint.
  virtual base::Expected<SessionInfo> AttachOrLaunch(const base::Context& ctx, const config::Settings& settings) = 0;
  /// Ends the Chrome processes that own `info.Port` (nothing for a port of 0 or below).
  virtual base::Err Stop(const base::Context& ctx, const SessionInfo& info) = 0;
};

/// The provider with the system's Chrome controller and file system.
std::shared_ptr<Provider> NewProvider();

}  // namespace vantelo::browser::providers::localchrome
