#pragma once
// The account's own display name, read off LinkedIn's feed page: the feed shows the member's own
// profile entry (a link to their "/in/<id>/" page carrying their name), which is how the message
// code tells the account's own turns ("<name> sent the following message at …") from the other
// party's when no name is configured.

#include <string>
#include <string_view>

#include "base/context.h"
#include "browser/core/views.h"

namespace vantelo::browser::platform::linkedin {

/// The own name a feed snapshot shows, or empty. Only a snapshot whose "Page URL" is LinkedIn's
/// feed counts. The own profile is `profile_id` when given, else the page's first "/in/<id>/"
/// link (the one the profile id is read from); the name is the first link to that profile whose
/// label (or, for a generic label such as "Me", a name inside the link) reads as a person's name.
std::string ExtractOwnProfileName(std::string_view snapshot, const std::string& profile_id = "");

/// LINKEDIN_PROFILE_NAME trimmed when set; else the name the current page shows when it is the
/// feed (one snapshot, taken before any navigation: the login check leaves the browser there);
/// else empty.
std::string ReadOwnProfileName(const base::Context& ctx, core::LinkedInMessagesWorkflowCore& page);

}  // namespace vantelo::browser::platform::linkedin
