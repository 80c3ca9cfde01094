#pragma once
// Where a freshly published LinkedIn post lives. The address is looked for first in snapshot
// text the caller already holds, then by asking the browser (the tab list, the current page's
// location, the snapshots), opening the post's detail view once through a visible "View post"
// control. Every candidate goes through one normaliser that accepts only LinkedIn post
// addresses and gives them in one canonical form:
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

/// Finds the new post's address: the seeds first (no browser action when one holds it), then
/// up to 8 looks at the browser, clicking a "View post" control once it is seen (writing
/// "   Opened post detail via View Post to capture URL..." to `out`, which may be null). Every
/// pause goes through `sleep`. Empty when nothing was found.
std::string captureLinkedInPostURL(const base::Context& ctx, PostCore& core, std::ostream* out,
                                   const SleepFunc& sleep, const std::vector<std::string>& seed_snapshots);

/// One look at the browser: each tab's address, the whole tab list, the current location, a
/// full and a plain snapshot, in that order; the first post address wins.
std::string probeLinkedInPostURL(const base::Context& ctx, PostCore& core);

/// The reference of a visible "View post" (or "View details", "查看帖子", ...) control in a plain
/// and a full snapshot taken now; empty when none.
std::string findLinkedInViewPostRefFromCore(const base::Context& ctx, PostCore& core);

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
