#pragma once
// The steps of a page workflow as a person watching the command sees them: a workflow says, as each
// step starts, what it is doing (the page it opens, what it has read so far, the reply it types,
// the check after a submit). Where the steps go is the command's choice: nowhere by default, a line
// each on a terminal's standard error, a list in a test.

#include <string>
#include <string_view>

#include "base/unicode.h"

namespace vantelo::browser::core {

/// Where a workflow tells its steps.
class Progress {
 public:
  virtual ~Progress() = default;
  /// One step starts. `text` is a short phrase in the program's language; it may quote a page's
  /// text (a name, an address), which the sink shows safely.
  virtual void Step(const std::string& text) = 0;
};

/// The sink that drops every step: what a workflow tells when nobody watches.
class NoSteps final : public Progress {
 public:
  void Step(const std::string&) override {}
};

/// The one NoSteps every view hands out by default.
inline Progress& NoProgress() {
  static NoSteps none;
  return none;
}

/// "输入<what>（<N> 个字符）": the step that types `text` (N its characters), what being "回复" or
/// "帖子".
inline std::string TypingStep(std::string_view what, std::string_view text) {
  return "输入" + std::string(what) + "（" + std::to_string(base::RuneCount(text)) + " 个字符）";
}

/// "检查回复是否已发出": the step that reads the page after a reply was submitted.
/// The step of uploading image `i` (from 0) of `n`, named by its file name.
inline std::string UploadStep(size_t i, size_t n, std::string_view file_name) {
  return "上传图片 " + std::to_string(i + 1) + "/" + std::to_string(n) + ": " + std::string(file_name);
}

inline constexpr const char* kReplyCheckStep = "检查回复是否已发出";

}  // namespace vantelo::browser::core
