// `browser linkedin login` and `browser facebook login` from the parser with their bodies
// replaced: what each prints and the exit code of each outcome, with the body swapped after the
// command tree is built (as a test or a caller may do).
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "base/error.h"
#include "cli/cli.h"
#include "cmd/browser/platform_session.h"
#include "cmd/commands.h"

namespace vantelo::cmd {
namespace {

class HookGuard {
 public:
  explicit HookGuard(LoginCommandFunc& hook) : hook_(hook), saved_(hook) {}
  ~HookGuard() { hook_ = saved_; }

 private:
  LoginCommandFunc& hook_;
  LoginCommandFunc saved_;
};

TEST(PlatformLoginCommandTest, PrintsTheNoticeOrOneErrorLineWithExitCodeOne) {
  struct Platform {
    const char* name;
    LoginCommandFunc* hook;
  };
  const Platform platforms[] = {{"linkedin", &runLinkedInLoginCommand}, {"facebook", &runFacebookLoginCommand}};
  struct Case {
    const char* name;
    base::Err answer;
    int want_code;
    std::string want_out;
    std::string want_err;
  };
  const Case cases[] = {
      {"opened", nullptr, 0, "notice\n", ""},
      {"failed", base::NewError("登录页打不开"), 1, "notice\n", "ERROR: 登录页打不开\n"},
  };
  for (const auto& p : platforms) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(p.name) + ": " + c.name);
      HookGuard guard(*p.hook);
      std::ostringstream out, err;
      auto root = NewRootCommand();
      root->SetIO(cli::IO{&out, &err, nullptr});
      int calls = 0;
      // Replaced after the tree exists: the command must still run the body named now.
      *p.hook = [&](const base::Context&, std::ostream& o, std::ostream&) -> base::Err {
        ++calls;
        o << "notice\n";
        return c.answer;
      };
      const int code = base::ExitCodeForError(cli::Execute(*root, {"browser", p.name, "login"}));
      EXPECT_EQ(calls, 1);
      EXPECT_EQ(code, c.want_code);
      EXPECT_EQ(out.str(), c.want_out);
      EXPECT_EQ(err.str(), c.want_err);
    }
  }
}

}  // namespace
}  // namespace vantelo::cmd
