#pragma once
// The process-wide logger's records captured into a text for one scope, at a chosen level; the
// logger is back at its start-up state (INFO, standard error) afterwards.

#include <sstream>
#include <string>
#include <vector>

#include "base/log.h"

namespace vantelo::testing {

class CapturedLog {
 public:
  explicit CapturedLog(base::log::Level level) { base::log::Install(level, &out_); }
  ~CapturedLog() { base::log::Install(base::log::Level::kInfo, nullptr); }
  CapturedLog(const CapturedLog&) = delete;
  CapturedLog& operator=(const CapturedLog&) = delete;

  std::string Text() const { return out_.str(); }
  /// The records, one per line, without their line feeds.
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    std::istringstream in(out_.str());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

 private:
  std::ostringstream out_;
};

}  // namespace vantelo::testing
