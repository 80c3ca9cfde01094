#include "browser/session/typing_mark.h"

#include <unistd.h>

#include "base/json.h"

namespace vantelo::browser::session {

namespace {

namespace chr = std::chrono;

constexpr const char* kLockSuffix = ".session.lock";

// The lock this process holds, once taken: its mark is where noteBrowserTyping writes.
std::string& HeldLockPath() {
  static std::string path;
  return path;
}

struct Mark {
  long long pid = 0;
  long long until_ms = 0;
  std::string what;
};

std::optional<Mark> ReadMark(base::Disk& disk, const std::string& path) {
  auto raw = disk.Read(path);
  if (!raw) return std::nullopt;
  auto doc = base::ParseJson(*raw);
  if (!doc || !doc->is_object()) return Mark{};  // unreadable: treated as over, and removed
  Mark m;
  if (auto it = doc->find("pid"); it != doc->end() && it->is_number_integer()) m.pid = it->get<long long>();
  if (auto it = doc->find("until_ms"); it != doc->end() && it->is_number_integer()) m.until_ms = it->get<long long>();
  if (auto it = doc->find("what"); it != doc->end() && it->is_string()) m.what = it->get<std::string>();
  return m;
}

long long EpochMs(chr::system_clock::time_point t) {
  return chr::duration_cast<chr::milliseconds>(t.time_since_epoch()).count();
}

}  // namespace

std::string browserTypingMarkPath(const std::string& lock_path) {
  std::string base = lock_path;
  const std::string suffix = kLockSuffix;
  if (base.size() >= suffix.size() && base.compare(base.size() - suffix.size(), suffix.size(), suffix) == 0) {
    base.resize(base.size() - suffix.size());
  }
  return base + ".typing.json";
}

void SayTypingStopped(std::ostream& err, const std::string& what) {
  err << "an earlier act of " << what << " may still be typing into the page: ended the browser tool's session to stop it\n";
  err.flush();
}

void SayTypingWaitedFor(std::ostream& err, long long seconds, const std::string& what) {
  err << "waiting " << seconds << " s before touching the page: an earlier act of " << what
      << " may still be typing into it and the browser tool's session could not be ended\n";
  err.flush();
}

base::Err noteBrowserTyping(const std::string& what, std::optional<chr::system_clock::time_point> until) {
  return noteBrowserTyping(what, until, base::SystemClock());
}

base::Err noteBrowserTyping(const std::string& what, std::optional<chr::system_clock::time_point> until,
                            const base::Clock& clock, base::Disk* disk) {
  const std::string& lock = HeldLockPath();
  if (lock.empty()) return nullptr;
  const std::string path = browserTypingMarkPath(lock);
  if (!until || *until <= clock.now()) {
    // A mark that stays only makes the next command end the tool's session, or wait, needlessly;
    // dropped: a mark that cannot be removed is at worst such a needless stop.
    (void)disk->Remove(path);
    return nullptr;
  }
  base::Json mark = base::Json::object();
  mark["pid"] = static_cast<long long>(::getpid());
  mark["until_ms"] = EpochMs(*until);
  mark["what"] = what;
  return disk->WriteAtomicBytes(path, base::EncodeJson(mark, base::JsonForm::kCompact) + "\n", {});
}

void settleBrowserTyping(const std::string& lock_path, std::ostream& err_out, const BrowserTypingSettle& hooks,
                         const std::string& leave_what) {
  HeldLockPath() = lock_path;
  if (lock_path.empty()) return;
  const std::string path = browserTypingMarkPath(lock_path);
  const auto mark = ReadMark(*hooks.disk, path);
  if (!mark) return;
  const auto now = hooks.clock.now();
  const chr::system_clock::time_point until{chr::milliseconds(mark->until_ms)};
  if (mark->pid == static_cast<long long>(::getpid()) || until <= now) {
    (void)hooks.disk->Remove(path);  // dropped: a mark left over is over, and is removed next time
    return;
  }
  if (!leave_what.empty() && mark->what == leave_what) return;
  const std::string what = mark->what.empty() ? "another command" : mark->what;
  if (hooks.end_tool_session && hooks.end_tool_session()) {
    SayTypingStopped(err_out, what);
  } else {
    const auto wait = chr::ceil<chr::milliseconds>(until - now);
    SayTypingWaitedFor(err_out, chr::ceil<chr::seconds>(wait).count(), what);
    hooks.clock.sleep(wait);
  }
  (void)hooks.disk->Remove(path);  // dropped as above
}

}  // namespace vantelo::browser::session
