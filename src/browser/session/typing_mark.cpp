#include "browser/session/typing_mark.h"

#include <unistd.h>

#include <cerrno>

#include "base/json.h"
#include "base/process.h"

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

enum class MarkState {
  kNone,
  kRead,
  // There, but it cannot be read (a read error), does not parse or tells no end: it may be the
  // mark of a typing that still runs.
  kUnreadable,
};

MarkState ReadMark(base::Disk& disk, const std::string& path, Mark* mark) {
  auto raw = disk.Read(path);
  if (!raw) return base::HasTag(raw.error(), "not_exist") ? MarkState::kNone : MarkState::kUnreadable;
  auto doc = base::ParseJson(*raw);
  if (!doc || !doc->is_object()) return MarkState::kUnreadable;
  auto until = doc->find("until_ms");
  if (until == doc->end() || !until->is_number_integer()) return MarkState::kUnreadable;
  mark->until_ms = until->get<long long>();
  if (auto it = doc->find("pid"); it != doc->end() && it->is_number_integer()) mark->pid = it->get<long long>();
  if (auto it = doc->find("what"); it != doc->end() && it->is_string()) mark->what = it->get<std::string>();
  return MarkState::kRead;
}

// A mark that cannot be read counts as a typing that may still run, for as long as any marked
// typing may: the tool's session is ended, and only then is the mark removed (one that cannot be
// removed, a folder say, stays for the user to look at); when the end is not confirmed, the
// command waits that long and leaves the mark where it is.
void SettleUnreadableMark(const std::string& path, std::ostream& err_out, const BrowserTypingSettle& hooks) {
  if (hooks.end_tool_session && hooks.end_tool_session()) {
    err_out << "an earlier act may still be typing into the page (its typing mark " << path
            << " cannot be read): ended the browser tool's session to stop it\n";
    err_out.flush();
    (void)hooks.disk->Remove(path);  // dropped: nothing types any more; a mark that stays costs the next command a stop
    return;
  }
  err_out << "waiting " << kLongestMarkedTyping.count() << " s before touching the page: an earlier act may still be "
          << "typing into it (its typing mark " << path
          << " cannot be read) and the browser tool's session could not be ended\n";
  err_out.flush();
  hooks.clock.sleep(kLongestMarkedTyping);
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
  mark["pid"] = static_cast<long long>(base::thisProcessId());
  mark["until_ms"] = EpochMs(*until);
  mark["what"] = what;
  base::Err err = disk->WriteAtomicBytes(path, base::EncodeJson(mark, base::JsonForm::kCompact) + "\n", {});
  if (err && base::HasTag(err, "errno:" + std::to_string(EISDIR))) {
    // Nothing of ours makes a folder there: it can hold no mark, only keep every act from marking.
    return base::NewTaggedError("the typing mark " + path + " is a folder, so no act can mark its typing: remove "
                                    "the folder (it holds no mark of ours) and run the act again",
                                "typing_mark_folder");
  }
  return err;
}

void settleBrowserTyping(const std::string& lock_path, std::ostream& err_out, const BrowserTypingSettle& hooks,
                         const std::string& leave_what) {
  HeldLockPath() = lock_path;
  if (lock_path.empty()) return;
  const std::string path = browserTypingMarkPath(lock_path);
  Mark read;
  switch (ReadMark(*hooks.disk, path, &read)) {
    case MarkState::kNone: return;
    case MarkState::kUnreadable: return SettleUnreadableMark(path, err_out, hooks);
    case MarkState::kRead: break;
  }
  const Mark* mark = &read;
  const auto now = hooks.clock.now();
  const chr::system_clock::time_point until{chr::milliseconds(mark->until_ms)};
  if (mark->pid == static_cast<long long>(base::thisProcessId()) || until <= now) {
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
