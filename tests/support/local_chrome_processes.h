#pragma once
// Helpers of the black-box tests that let the program start chromium itself: the settings that
// make it do so on the fixture site, a free block of debugging ports, and the chromium processes
// of one profile folder (to end them afterwards).

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/blackbox.h"
#include "support/fixture_site.h"

namespace vantelo::testing {

/// Makes the program start chromium itself, as its local Chrome, through
/// tests/fakes/chromium-for-tests with this profile folder and debugging port, reaching the
/// fixture site (its flags go to the wrapper); the mirror goes to the `dws` stand-in (tests/fakes
/// first on PATH, its state in dws-state.json under the HOME).
inline void UseProgramChromium(BlackBox& box, const FixtureSite& site, const std::string& profile, int port) {
  box.WriteFile(BlackBox::kSettingsRel,
                "{\"platform\": \"dingtalk\", \"dingtalk\": {\"client_id\": \"cid\", \"client_secret\": \"sec\"}, "
                "\"browser\": {\"provider\": \"local-chrome\", \"local_chrome\": {\"app_path\": \"" +
                    FakesDir() + "/chromium-for-tests\", \"user_data_dir\": \"" + profile +
                    "\", \"remote_debugging_port\": " + std::to_string(port) + "}}}",
                0600);
  std::string flags;
  for (const auto& f : site.ChromeFlags()) flags += (flags.empty() ? "" : "\n") + f;
  box.Setenv("VANTELO_TEST_CHROME_FLAGS", flags);
  box.PrependPath(FakesDir());
  box.Setenv("FAKE_DWS_STATE", box.Path("dws-state.json"));
}

/// A port nobody listens on, with its three neighbours free too (the provider tries four).
inline int FreePortBlock() {
  for (int attempt = 0; attempt < 50; ++attempt) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    int port = ntohs(addr.sin_port);
    if (port > 1024 && port < 65000) return port;
  }
  return 0;
}

/// The pids of chromium processes started with this profile folder.
inline std::vector<int> ChromiumPids(const std::string& profile) {
  std::vector<int> pids;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "cmdline");
    std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (cmdline.find("--user-data-dir=" + profile) != std::string::npos) pids.push_back(std::stoi(name));
  }
  return pids;
}

/// The browser process itself among them (its helpers carry "--type="), or 0. Process ids wrap,
/// so the first of ChromiumPids need not be the browser.
inline int ChromiumBrowserPid(const std::string& profile) {
  for (int pid : ChromiumPids(profile)) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
    std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (cmdline.find("--type=") == std::string::npos) return pid;
  }
  return 0;
}

}  // namespace vantelo::testing
