#pragma once
// What the fixture LinkedIn pages tell the site, for a test to wait on rather than a clock: how
// far a typing has got (the comment reply boxes and the message box post {"box": <the comment's
// URN or the thread's id>, "length": <characters in the box>} to /fixture/linkedin/typed on every
// change), and when a submit arrived.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

#include "support/fixture_site.h"
#include "support/tool_run_log.h"

namespace vantelo::testing {

/// The most characters the box `box` has held so far; 0 when it never changed.
inline size_t MostTypedInto(const FixtureSite& site, const std::string& box) {
  size_t most = 0;
  for (const auto& req : site.RequestsTo("POST", "/fixture/linkedin/typed")) {
    auto doc = nlohmann::json::parse(req.body, nullptr, false);
    if (!doc.is_object() || doc.value("box", "") != box) continue;
    const auto length = doc.value("length", 0);
    if (length > 0 && static_cast<size_t>(length) > most) most = static_cast<size_t>(length);
  }
  return most;
}

/// How long after the first POST to `submit_path` reached the site the first of `runs` whose
/// arguments hold `fragment` (the page's address) started, in milliseconds; none when either is
/// missing.
inline std::optional<long long> MsFromSubmitToRun(const FixtureSite& site, const std::string& submit_path,
                                                  const std::vector<ToolRun>& runs, const std::string& fragment) {
  const auto submits = site.RequestsTo("POST", submit_path);
  const auto run = FirstRunWith(runs, fragment);
  if (submits.empty() || !run) return std::nullopt;
  return *run - submits.front().at_ms;
}

}  // namespace vantelo::testing
