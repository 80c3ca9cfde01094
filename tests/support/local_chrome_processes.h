#pragma once
// Helpers of the black-box tests that let the program start chromium itself: the settings that
// make it do so on the fixture site, a free block of debugging ports, and the chromium processes
// of one profile folder (to end them afterwards, as the program would).

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "base/fileio.h"
#include "browser/providers/localchrome/provider.h"
#include "support/blackbox.h"
#include "support/chromium.h"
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

/// The first of `count` consecutive ports nobody listens on (the provider tries four), or 0. They
/// lie below the kernel's range of ephemeral ports: a port in that range may be handed to any
/// connection or "any port" server of the busy machine between this look and the browser's start.
inline int FreePortBlock(int count = 4) {
  int ephemeral_low = 32768;
  {
    std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
    int low = 0, high = 0;
    if (range >> low >> high && low > 2048) ephemeral_low = low;
  }
  const int first = ephemeral_low > 20000 + 1000 ? 20000 : 1025;
  const int span = ephemeral_low - count - first;
  if (span <= 0) return 0;
  std::mt19937 rng(std::random_device{}());
  for (int attempt = 0; attempt < 500; ++attempt) {
    const int base = first + static_cast<int>(rng() % static_cast<unsigned>(span));
    bool free = true;
    for (int i = 0; i < count && free; ++i) free = browser::providers::localchrome::IsPortAvailable(base + i);
    if (free) return base;
  }
  return 0;
}

/// The command line of a process as /proc keeps it; empty for a process that is gone, also one
/// that ends while it is read (the read fails then).
inline std::string ProcCmdline(const std::string& pid) {
  auto raw = base::ReadFile("/proc/" + pid + "/cmdline");
  return raw ? *raw : std::string();
}

/// The pids of chromium processes started with this profile folder.
inline std::vector<int> ChromiumPids(const std::string& profile) {
  std::vector<int> pids;
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string cmdline = ProcCmdline(name);
    if (cmdline.find("--user-data-dir=" + profile) != std::string::npos) pids.push_back(std::stoi(name));
  }
  return pids;
}

/// The browser process itself among them (its helpers carry "--type="), or 0. Process ids wrap,
/// so the first of ChromiumPids need not be the browser.
inline int ChromiumBrowserPid(const std::string& profile) {
  for (int pid : ChromiumPids(profile)) {
    const std::string cmdline = ProcCmdline(std::to_string(pid));
    if (cmdline.find("--type=") == std::string::npos) return pid;
  }
  return 0;
}

/// Ends the chromium of this profile folder as the program ends its own (CloseChromium on the
/// debugging port its browser process names), then kills whatever of it is left.
inline void EndChromiumOf(const std::string& profile) {
  const int browser = ChromiumBrowserPid(profile);
  if (browser > 0) {
    const std::string raw = ProcCmdline(std::to_string(browser));
    const auto port = browser::providers::localchrome::RemoteDebuggingPortOf(
        browser::providers::localchrome::ParseProcCmdline(raw));
    if (port) CloseChromium(*port, [&] { return ChromiumPids(profile).empty(); });
  }
  for (int pid : ChromiumPids(profile)) ::kill(pid, SIGKILL);
}

}  // namespace vantelo::testing
