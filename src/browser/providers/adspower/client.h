#pragma once
// Client of AdsPower's local HTTP interface: start and stop a browser profile by user id.

#include <memory>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include <nlohmann/json_fwd.hpp>

namespace vantelo::browser::providers::adspower {

/// Default base address of the local interface.
inline constexpr const char* kDefaultAPIBase = "http://local.adspower.net:50325/api/v1";

class Client {
 public:
  virtual ~Client() = default;
  /// The running profile browser's CDP endpoint; empty when the profile is not active.
  virtual base::Expected<std::string> Active(const base::Context& ctx, const std::string& user_id) = 0;
  /// Opens the profile's browser and gives its CDP endpoint.
  virtual base::Expected<std::string> Start(const base::Context& ctx, const std::string& user_id) = 0;
  /// Closes the profile's browser.
  virtual base::Err Stop(const base::Context& ctx, const std::string& user_id) = 0;
};

/// The CDP endpoint a reply's `data` names (empty when none).
std::string ExtractEndpoint(const nlohmann::json& data);
/// Whether `data.status` says the profile's browser is running.
bool IsActive(const nlohmann::json& data);

/// A client for `api_base` (blank: kDefaultAPIBase).
std::shared_ptr<Client> NewClient(const std::string& api_base);

}  // namespace vantelo::browser::providers::adspower
