#pragma once
// The account's public profile id, shared by the comment and the message queues.
#include <chrono>
#include <functional>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "browser/core/views.h"

namespace vantelo::browser::platform::linkedin {

/// What the feed-page search needs of a page view and a store.
struct ProfileIDSteps {
  std::function<base::Err(const std::string& url)> navigate;
  std::function<core::TextResult()> snapshot_full;
  std::function<void(std::chrono::milliseconds)> sleep;
  /// The address the page is on now; empty (or no function): unknown.
  std::function<std::string()> current_url;
};

/// LINKEDIN_PROFILE_ID trimmed, when not empty; else the feed page is opened (its navigation
/// error is given back) unless the page is on it already (the login check opened it), then after
/// a 2 s pause (none when it was open already) the first "/in/<id>/" link of a full snapshot
/// whose id is longer than 5 characters and holds a "-" is taken, polled every 2 s for 15 s of
/// wall-clock time. Fails with "could not extract profile ID from feed page".
base::Expected<std::string> ResolveProfileIDFromFeed(const ProfileIDSteps& steps);

/// The same for any page view with Navigate and SnapshotFull and any store with Sleep.
template <typename Page, typename Store>
base::Expected<std::string> ResolveProfileIDFromFeed(const base::Context& ctx, Page& page, const Store& store) {
  return ResolveProfileIDFromFeed(ProfileIDSteps{
      [&](const std::string& url) { return page.Navigate(ctx, url); },
      [&] { return page.SnapshotFull(ctx); },
      [&](std::chrono::milliseconds d) { store.Sleep(d); },
      [&] { return page.CurrentPageURL(); },
  });
}

}  // namespace vantelo::browser::platform::linkedin
