#pragma once
// Error conventions of the commands that drive the browser.

#include "base/error.h"

namespace vantelo::cmd {

/// Tag of the exit-code error the browser commands return after printing their own message.
inline constexpr const char* kBrowserExitCodeTag = "browser_exit_code";

/// An error with empty text that asks the program to exit with `code` (1 when `code` is 0 or
/// below) and prints nothing more.
inline base::Err BrowserExitCodeError(int code) {
  return std::make_shared<const base::Error>("", std::vector<base::Err>{}, code > 0 ? code : 1,
                                             kBrowserExitCodeTag);
}

}  // namespace vantelo::cmd
