#pragma once
// What both LinkedIn acts check of their input before anything else: the task id, the action word
// and the reply text come from the command line, and bytes that are not UTF-8 reach neither the
// queue files nor the page (the page would get U+FFFD in their place).

#include <string_view>

#include "base/error.h"

namespace vantelo::browser::platform::linkedin {

/// The first of the act's flags, in the order --task-id, --action, --text, that is not valid
/// UTF-8: "--task-id is not valid UTF-8" (and so on). Nothing when all three are.
base::Err CheckActInputUtf8(std::string_view task_id, std::string_view action, std::string_view text);

}  // namespace vantelo::browser::platform::linkedin
