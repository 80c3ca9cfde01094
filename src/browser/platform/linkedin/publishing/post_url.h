#pragma once
// Where a freshly published LinkedIn post lives. The address is looked for first in snapshot
// text the caller already holds (the success notice's "View post" link), then by asking the
// browser about the current tab (its address in the tab list, its location, the page address
// and the notice of its snapshot), opening the post's detail view once through the notice's
// "View post" control. Only the notice and the current tab speak for the new post: another
// post's link elsewhere on the page, or another tab showing a post, never does. Every
// candidate goes through one normaliser that accepts only LinkedIn post addresses and gives
// them in one canonical form:
//   https://www.linkedin.com/feed/update/urn:li:activity:N   (or .../posts/<slug>)
// without query, fragment or trailing slash, with the path's percent escapes resolved.
//
// Nothing here fails: a tool run that fails only yields less text to look at.

#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "browser/core/views.h"

namespace vantelo::browser::platform::linkedin {

using PostCore = core::LinkedInPostWorkflowCore;
using SleepFunc = std::function<void(std::chrono::milliseconds)>;

/// "https://www.linkedin.com": the site root every LinkedIn page and post address starts with.
std::string LinkedInSiteRoot();

/// Finds the new post's address: the seeds' success notices first (no browser action when one
/// holds it), then up to 8 looks at the browser, clicking the notice's "View post" control once
/// it is seen (writing
/// "   Opened post detail via View Post to capture URL..." to `out`, which may be null). Every
/// pause goes through `sleep`. Empty when nothing was found.
std::string captureLinkedInPostURL(const base::Context& ctx, PostCore& core, std::ostream* out,
                                   const SleepFunc& sleep, const std::vector<std::string>& seed_snapshots);

/// One look at the current tab: its address in the tab list, its location, then a full and a
/// plain snapshot (the notice's "View post" link, then the page address); the first post
/// address wins.
std::string probeLinkedInPostURL(const base::Context& ctx, PostCore& core);

/// The reference of the success notice's "View post" (or "View details", "查看帖子", ...)
/// control in a plain and a full snapshot taken now; empty when none.
std::string findLinkedInViewPostRefFromCore(const base::Context& ctx, PostCore& core);

/// The lines of the snapshot's success notice ("Post successful", "posted successfully", "your
/// post is live", "post published"): the status or alert node around the first such text, else
/// the node that holds it (never the page's top node). Empty when there is no such text.
std::vector<std::string> linkedInSuccessNoticeLines(std::string_view snapshot);

/// The post address of the success notice's "View post" link; empty when the notice has none.
std::string findLinkedInNoticePostURL(std::string_view snapshot);

/// The reference on the first snapshot line that is a link or button labelled "View post" (or
/// one of the other detail labels); empty when none.
std::string findLinkedInViewPostRef(std::string_view snapshot);

/// The first LinkedIn post address in free text: absolute LinkedIn addresses left to right,
/// then "/url: /path" link targets; empty when none normalises.
std::string extractLinkedInPostURLFromText(std::string_view text);

/// The canonical post address of a raw address, following addresses nested in a `url` query
/// parameter and percent-encoded forms; empty when it is no LinkedIn post address.
std::string normalizeLinkedInPostURL(std::string_view raw);

/// White space trimmed, then quotes and angle brackets at both ends, then trailing ".", ","
/// and ")".
std::string trimURLNoise(std::string_view raw);

/// The label substrings of "View post" controls, in priority order.
const std::vector<std::string>& linkedInViewPostPatterns();

}  // namespace vantelo::browser::platform::linkedin
