#pragma once
// Host names of the outside sites the page workflows and the login check open or recognise.
// Only these constants name them; paths and query keys stay with the code that uses them.

namespace vantelo::browser::core {

/// LinkedIn's registered domain.
inline constexpr const char* kLinkedInDomain = "linkedin.com";
/// LinkedIn's main web host.
inline constexpr const char* kLinkedInWebHost = "www.linkedin.com";
/// The tracking host LinkedIn pages load in hidden frames and tabs.
inline constexpr const char* kLinkedInMerchantPoolHost = "merchantpool1.linkedin.com";
/// The bot-check host LinkedIn pages open beside themselves.
inline constexpr const char* kLinkedInAuxiliaryHost = "li.protechts.net";
/// Facebook's registered domain.
inline constexpr const char* kFacebookDomain = "facebook.com";
/// Facebook's main web host.
inline constexpr const char* kFacebookWebHost = "www.facebook.com";

}  // namespace vantelo::browser::core
