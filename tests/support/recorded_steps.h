#pragma once
// A progress sink that keeps the steps a workflow told, in order, for a test to compare.

#include <string>
#include <vector>

#include "browser/core/progress.h"

namespace vantelo::testing {

class RecordedSteps : public browser::core::Progress {
 public:
  void Step(const std::string& text) override { steps.push_back(text); }
  std::vector<std::string> steps;
};

}  // namespace vantelo::testing
