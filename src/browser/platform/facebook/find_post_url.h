#pragma once
// Finding the address of a published post: open the profile page, screenshot it, then search the
// timeline for the post's text by its fingerprints, click the nearest time link above the text
// (the small "2h" / "March 3 at 9:15 AM" link that leads to the post) and read the post's address
// from the current tab. Only canonical post addresses are accepted and returned.

#include <chrono>
#include <iosfwd>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "browser/platform/facebook/post.h"

namespace vantelo::browser::platform::facebook {

struct FindPostURLOptions {
  /// Performs every pause; empty: real sleeping.
  SleepFunc Sleep;
  /// Progress lines (the command passes its error stream); null: discarded.
  std::ostream* Log = nullptr;
  /// Folder of the per-attempt debug snapshots; blank: the user's temporary folder.
  std::string DebugDir;
};

/// One time link of a timeline snapshot.
struct TimelineTimeLink {
  std::string Ref;
  std::string Label;
  std::string URL;
  int Line = 0;
};

/// Searches for the post. Errors only for a missing core ("缺少 facebook workflow core"), a blank
/// text ("post text 不能为空") and a failed navigation to the profile page. Not found is success
/// with `uncertain` true; found but not shown with the searched text on the opened post is the
/// address with `uncertain` true.
std::pair<FindPostURLResult, base::Err> RunFacebookFindPostURL(const base::Context& ctx, PostWorkflowCore* core,
                                                               const std::string& text,
                                                               const FindPostURLOptions& options = {});

/// The first line holding a fingerprint, trying the longest fingerprint first over all lines,
/// then the next; gives the line index (-1 when none) and the fingerprint that matched.
std::pair<int, std::string> FindTextLineInSnapshot(const std::vector<std::string>& lines,
                                                   const std::vector<std::string>& fingerprints);
/// The links below the posts heading whose label looks like a time or whose target is a
/// timeline time link; one per reference, in line order. None without a posts heading.
std::vector<TimelineTimeLink> ExtractFacebookTimelineTimeLinks(std::string_view snapshot);
/// Index of the first posts heading ("Posts", "帖子", "贴文", "動態", "动态"); -1 when none.
int FindFacebookPostsSectionStartLine(const std::vector<std::string>& lines);
/// The "/url:" target among the link's descendants (at most eight lines down); empty when none.
std::string ExtractFacebookLinkURLFromSnapshotDescendants(const std::vector<std::string>& lines, int index, int indent);
bool LooksLikeFacebookTimeLabel(std::string_view label);
bool LooksLikeFacebookTimeLinkURL(std::string_view target);
/// The reference of the nearest time link above the text line, at most 240 lines above; empty
/// when none.
std::string FindClosestTimeLinkAbove(const std::vector<TimelineTimeLink>& links, int text_line);
/// The first canonical post address in free text: absolute Facebook addresses first, then
/// "/url:" paths read on Facebook's www host.
std::string ExtractFacebookPostURLFromText(std::string_view text);
/// The canonical post address of an address (following nested "url"/"u" values and escaped
/// forms on Facebook's hosts); empty when it is not a post address.
std::string NormalizeFacebookPostURL(std::string_view raw);
/// Trims white space, reads "&amp;" as "&", drops surrounding quotes and angle brackets and
/// trailing ".", "," and ")".
std::string TrimFacebookURLNoise(std::string_view raw);
/// The address of the current tab in a tab-list output; empty when no tab is marked current.
std::string CurrentTabURL(std::string_view tab_list_output);
/// The file a screenshot output names ("[Screenshot ...](path)"), else the whole output, cleaned
/// lexically; empty for an empty output.
std::string ScreenshotPathFromOutput(std::string_view output);

}  // namespace vantelo::browser::platform::facebook
