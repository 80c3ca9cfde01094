/*
 * Runs the system controller's Launch against a fake process runner, so no Chrome is needed. In
 * the first test the runner records the request and brings up an HTTP server on the requested
 * port, where Launch then finds the DevTools answer. In the second it reports a start failure,
 * which Launch must return behind its own prefix.
 */
#include <gtest/gtest.h>
#include <httplib.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/process.h"
#include "browser/providers/localchrome/provider.h"
#include "support/local_chrome_processes.h"

namespace vantelo::browser::providers::localchrome {
namespace {

using namespace std::chrono_literals;

// The system controller starts Chrome through the process runner it was handed, with Chrome's
// own argument list, and then finds it by its DevTools answer on loopback HTTP.
TEST(SystemChromeControllerTest, LaunchStartsChromeThroughTheProcessRunner) {
  httplib::Server devtools;
  std::thread serving;
  std::vector<base::ProcessRequest> started;
  const int port = testing::FreePortBlock(1);
  auto processes = std::make_shared<base::FuncProcessRunner>([&](const base::ProcessRequest& req) {
    started.push_back(req);
    // "Chrome" comes up: its DevTools endpoint answers on the requested port.
    devtools.Get("/json/version", [port](const httplib::Request&, httplib::Response& res) {
      res.set_content("{\"webSocketDebuggerUrl\":\"ws://127.0.0.1:" + std::to_string(port) + "/devtools/browser/x\"}",
                      "application/json");
    });
    // Binding before the runner returns means the port already takes connections once Launch looks
    // for the new Chrome. EXPECT rather than ASSERT, since a fatal assertion cannot return from a
    // lambda that yields a value.
    EXPECT_TRUE(devtools.bind_to_port("127.0.0.1", port));
    serving = std::thread([&] { devtools.listen_after_bind(); });
    base::ProcessResult r;
    r.started = true;
    r.pid = 4242;
    return r;
  });
  auto controller = NewSystemChromeController(processes);
  auto info = controller->Launch(base::Context::Background(),
                                 LaunchRequest{"/opt/chrome", "/tmp/profile dir", "Profile 1", port});
  // listen_after_bind blocks until stop, so the join has to follow it. Both come before the
  // ASSERTs, which can leave the test early: destroying a joinable thread would end the whole
  // program. If the runner was never called, there is no thread to join.
  devtools.stop();
  if (serving.joinable()) serving.join();
  ASSERT_TRUE(info.ok()) << info.error()->message();
  EXPECT_EQ(info->Port, port);
  EXPECT_EQ(info->CDPEndpoint, "ws://127.0.0.1:" + std::to_string(port) + "/devtools/browser/x");
  EXPECT_FALSE(info->Reused);
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].program, "/opt/chrome");
  // A path with a space stays one list element, "--user-data-dir=/tmp/profile dir", with no
  // quoting added.
  EXPECT_EQ(started[0].args,
            (std::vector<std::string>{"--remote-debugging-port=" + std::to_string(port),
                                      "--user-data-dir=/tmp/profile dir", "--profile-directory=Profile 1",
                                      "--no-first-run", "--no-default-browser-check"}));
}

TEST(SystemChromeControllerTest, AStartFailureIsTheLaunchError) {
  auto processes = std::make_shared<base::FuncProcessRunner>([](const base::ProcessRequest&) {
    base::ProcessResult r;
    r.start_error = base::NewError("fork/exec /opt/chrome: no such file or directory");
    return r;
  });
  auto info = NewSystemChromeController(processes)->Launch(base::Context::Background(),
                                                           LaunchRequest{"/opt/chrome", "/tmp/p", "Default", testing::FreePortBlock(1)});
  ASSERT_FALSE(info.ok());
  EXPECT_EQ(info.error()->message(), "启动 local Chrome 失败: fork/exec /opt/chrome: no such file or directory");
}

}  // namespace
}  // namespace vantelo::browser::providers::localchrome
