#pragma once
// The built-in addresses of the maker's gateway and OAuth portal, one per runtime environment.
// Environment variables override them (QUISP_GATEWAY_BASE_URL, ZORVIK_OAUTH_BASE_URL).

namespace vantelo::cmd {

inline constexpr const char* kGatewayBaseURLProd = "https://gateway.razereve.com";
inline constexpr const char* kGatewayBaseURLDev = "https://gateway-dev.razereve.com";
inline constexpr const char* kOAuthBaseURLProd = "https://oauth.zorvik.com";
inline constexpr const char* kOAuthBaseURLDev = "https://oauth-dev.zorvik.com";

}  // namespace vantelo::cmd
