/*
 * Screens an act's command-line values for invalid UTF-8, stopping at the first refusal.
 */
#include "browser/platform/linkedin/act/act_input.h"

#include <utility>

#include "base/unicode.h"

namespace vantelo::browser::platform::linkedin {

base::Err CheckActInputUtf8(std::string_view task_id, std::string_view action, std::string_view text) {
  // The first entry must name std::pair: the list's element type is deduced from it.
  for (const auto& [flag, value] : {std::pair{"--task-id", task_id}, {"--action", action}, {"--text", text}}) {
    if (base::Err e = base::RefuseInvalidUtf8(flag, value)) return e;
  }
  return nullptr;
}

}  // namespace vantelo::browser::platform::linkedin
