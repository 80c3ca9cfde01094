// `browser close` when the session probe fails for another reason than "not open": the close is
// still run for the session. In-process, so the probe's retry pauses are skipped.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/error.h"
#include "cli/cli.h"
#include "cmd/browser/runtime.h"
#include "cmd/commands.h"
#include "support/blackbox.h"

namespace vantelo::cmd {
namespace {

// Sets an environment variable for one scope and, on destruction, puts the former value back or
// unsets the variable if there was none. It keeps only the pointer to the name, so the name must
// outlive the object; the uses here pass literals.
class ScopedVar {
 public:
  ScopedVar(const char* name, const std::string& value) : name_(name) {
    // The old value is copied before setenv, which may invalidate the pointer getenv returned.
    // had_ tells a variable that was unset from one set to the empty string.
    if (const char* old = std::getenv(name)) old_ = old, had_ = true;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedVar() {
    if (had_) {
      ::setenv(name_, old_.c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::string old_;
  bool had_ = false;
};

TEST(BrowserCloseTest, AFailingProbeStillClosesTheSession) {
  const std::string home = testing::MakeTempDir("vantelo-close-");
  const std::string tool = home + "/tool";
  std::filesystem::create_directories(tool);
  const char* path = std::getenv("PATH");
  ScopedVar h("HOME", home);
  // The fake's directory comes first, so it is found before a playwright-cli installed further
  // along PATH.
  ScopedVar p("PATH", testing::FakesDir() + "/playwright:" + (path ? path : ""));
  ScopedVar d("FAKE_PLAYWRIGHT_DIR", tool);
  auto saved_sleep = browserReadySleep;
  browserReadySleep = [](std::chrono::milliseconds) {};

  struct Case {
    const char* name;
    std::string close_exit;
    int want_code;
    std::string want_out;
  };
  const Case cases[] = {
      {"close succeeds", "0", 0,
       "{\n  \"closed\": true,\n  \"command\": \"close\",\n  \"session\": \"social-browser\",\n  \"success\": true\n}\n"},
      {"close fails too", "1", 1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The log of the previous case would already hold "run close", so it has to go before the
    // check below can prove anything.
    std::filesystem::remove(tool + "/log");
    std::ofstream(tool + "/tab-list.out") << "Error: Target page, context or browser has been closed\n";
    std::ofstream(tool + "/tab-list.exit") << "1";
    std::ofstream(tool + "/close.exit") << c.close_exit;
    std::ostringstream out, err;
    auto root = NewRootCommand();
    root->SetIO(cli::IO{&out, &err, nullptr});
    const int code = base::ExitCodeForError(cli::Execute(*root, {"browser", "close"}));
    EXPECT_EQ(code, c.want_code) << err.str();
    EXPECT_EQ(out.str(), c.want_out);
    std::ifstream log(tool + "/log");
    const std::string text((std::istreambuf_iterator<char>(log)), {});
    EXPECT_NE(text.find("run close\n"), std::string::npos) << text;
    // rfind with position 0 matches only at the start, so this is a prefix test.
    if (c.want_code != 0) EXPECT_EQ(err.str().rfind("ERROR: ", 0), 0u) << err.str();
  }
  browserReadySleep = saved_sleep;
  std::filesystem::remove_all(home);
}

}  // namespace
}  // namespace vantelo::cmd
