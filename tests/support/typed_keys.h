#pragma once
// How far a typing has got, as the fixture LinkedIn pages tell the site: the comment reply boxes
// and the message box post {"box": <the comment's URN or the thread's id>, "length": <characters
// in the box>} to /fixture/linkedin/typed on every change. A test waits on these, not on a clock,
// for a typing to be under way or done.

#include <nlohmann/json.hpp>

#include <string>

#include "support/fixture_site.h"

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

}  // namespace vantelo::testing
