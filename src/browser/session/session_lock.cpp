#include "browser/session/session_lock.h"

#include <unistd.h>

#include <cstdlib>

#include "base/fileio.h"
#include "base/strings.h"
#include "base/process.h"

namespace vantelo::browser::session {

namespace {

constexpr std::chrono::milliseconds kPollInterval{100};

std::string ParentDir(const std::string& path) {
  auto pos = path.find_last_of('/');
  if (pos == std::string::npos) return ".";
  if (pos == 0) return "/";
  return path.substr(0, pos);
}

// "another vantelo command (pid N)", from what the holder wrote; without the pid when the file
// holds none (the holder has not written it yet).
std::string Holder(const std::string& path) {
  std::string who = "another vantelo command";
  // The holder writes its process id alone; anything else at the path (or a file past a few
  // lines) is not read.
  auto raw = base::ReadInputFile(path, 4096);
  if (!raw) return who;
  const std::string text = base::TrimAsciiSpaceCopy(*raw);
  char* end = nullptr;
  const long pid = std::strtol(text.c_str(), &end, 10);
  if (!text.empty() && end != nullptr && *end == '\0' && pid > 0) who += " (pid " + std::to_string(pid) + ")";
  return who;
}

std::string Span(std::chrono::milliseconds d) {
  const auto ms = d.count();
  auto plural = [](long long n, const char* unit) { return std::to_string(n) + " " + unit + (n == 1 ? "" : "s"); };
  if (ms > 0 && ms % 60000 == 0) return plural(ms / 60000, "minute");
  if (ms > 0 && ms % 1000 == 0) return plural(ms / 1000, "second");
  return plural(ms, "millisecond");
}

}  // namespace

bool browserSessionHeldElsewhere(const std::string& path) {
  if (path.empty() || !base::PathExists(path)) return false;
  if (auto raw = base::ReadInputFile(path, 4096)) {
    if (base::TrimAsciiSpaceCopy(*raw) == std::to_string(base::thisProcessId())) return false;
  }
  auto taken = base::FileLock::TryAcquire(path);
  return taken && !taken->has_value();  // one we got is let go as it leaves scope
}

std::chrono::milliseconds browserSessionLockWait{std::chrono::minutes(10)};

std::string browserSessionLockPath(const std::string& workspace_dir, const std::string& session_name) {
  return workspace_dir + "/" + session_name + ".session.lock";
}

base::Expected<base::FileLock> acquireBrowserSessionLock(const std::string& path, const std::string& session_name,
                                                         std::ostream& err_out, const base::Clock& clock) {
  if (path.empty()) return base::FileLock();
  if (base::Err e = base::MkdirAll(ParentDir(path), 0700)) return e;
  const auto deadline = clock.steady_now() + browserSessionLockWait;
  bool told = false;
  while (true) {
    auto taken = base::FileLock::TryAcquire(path);
    if (!taken) return taken.error();
    if (taken->has_value()) {
      base::FileLock lock = std::move(**taken);
      // Dropped safely: the pid only names the holder to a waiter; a failed write costs nothing else.
      (void)lock.Write(std::to_string(base::thisProcessId()) + "\n", path);
      return lock;
    }
    if (!told) {
      err_out << "waiting for browser session " << session_name << ": " << Holder(path) << " is using it\n";
      err_out.flush();
      told = true;
    }
    if (clock.steady_now() >= deadline) {
      return base::NewError("browser session " + session_name + " is still in use by " + Holder(path) + " after " +
                            Span(browserSessionLockWait) +
                            "; nothing was done, run the command again once it has finished");
    }
    clock.sleep(kPollInterval);
  }
}

}  // namespace vantelo::browser::session
