#include "browser/platform/linkedin/queue/queue_store_internal.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "base/fileio.h"
#include "base/strings.h"

namespace vantelo::browser::platform::linkedin::detail {

namespace fs = std::filesystem;

std::string TrimSpace(std::string_view s) { return base::TrimSpaceCopy(s); }

std::string RootOrDefault(const std::string& root, const char* default_root) {
  std::string trimmed = TrimSpace(root);
  if (trimmed.empty()) trimmed = default_root;
  return trimmed;
}

std::string IndexPath(const std::string& root) { return JoinPath({root, "state", "index.json"}); }
std::string MetaPath(const std::string& root) { return JoinPath({root, "state", "meta.json"}); }
std::string QueueRowsPath(const std::string& root) { return JoinPath({root, "queue", "pending.jsonl"}); }
std::string PartitionDir(const std::string& root, const std::string& kind) { return JoinPath({root, "state", kind}); }
std::string PartitionPath(const std::string& root, const std::string& kind, QueueTime t) {
  std::string day = FormatUTCISO(t).substr(0, 10);
  return JoinPath({root, "state", kind, day + ".jsonl"});
}

Err EnsureQueueFolders(const std::string& root) {
  for (const char* rel : {"queue", "state", "state/handled", "state/failed"}) {
    if (Err e = base::MkdirAll(JoinPath({root, rel}), 0755)) return e;
  }
  return nullptr;
}

Expected<std::optional<Json>> ReadObjectFile(const std::string& path) {
  auto text = base::ReadFile(path);
  if (!text) {
    if (base::HasTag(text.error(), "not_exist")) return std::optional<Json>{};
    return text.error();
  }
  auto doc = ParseDocument(*text);
  if (!doc) return base::WrapWithMessage("decode " + path + ": " + doc.error()->message(), doc.error());
  if (!doc->is_object()) return base::NewTaggedError("decode " + path + ": not a JSON object", "json_type");
  return std::optional<Json>(std::move(doc.value()));
}

Expected<std::vector<Json>> ReadObjectLines(const std::string& path) {
  std::vector<Json> rows;
  if (Err e = ForEachObjectLine(path, [&](Json& row) -> Err {
        rows.push_back(std::move(row));
        return nullptr;
      })) {
    return e;
  }
  return rows;
}

Err ForEachObjectLine(const std::string& path, const std::function<Err(Json&)>& fn) {
  auto text = base::ReadFile(path);
  if (!text) {
    if (base::HasTag(text.error(), "not_exist")) return nullptr;
    return text.error();
  }
  std::string_view all = *text;
  size_t line_no = 0;
  size_t i = 0;
  while (i <= all.size()) {
    size_t j = all.find('\n', i);
    if (j == std::string_view::npos) j = all.size();
    ++line_no;
    std::string line = TrimSpace(all.substr(i, j - i));
    i = j + 1;
    if (line.empty()) continue;
    auto doc = ParseDocument(line);
    if (!doc) {
      return base::WrapWithMessage("decode " + path + ": line " + std::to_string(line_no) + ": " +
                                       doc.error()->message(),
                                   doc.error());
    }
    if (!doc->is_object()) {
      return base::NewTaggedError("decode " + path + ": line " + std::to_string(line_no) + ": not a JSON object",
                                  "json_type");
    }
    if (Err e = fn(doc.value())) return e;
  }
  return nullptr;
}

Err AppendPartitionRows(const std::string& root, const std::string& kind, const std::string& time_text,
                        QueueTime now, const std::vector<Json>& rows) {
  std::string lines;
  for (const auto& row : rows) {
    lines += base::EncodeJson(row, base::JsonForm::kCompact);
    lines += '\n';
  }
  return AppendPartitionLines(root, kind, time_text, now, lines);
}

Err AppendPartitionLines(const std::string& root, const std::string& kind, const std::string& time_text,
                         QueueTime now, std::string_view lines) {
  return WithRootLock(root, [&]() -> Err {
    auto parsed = ParseUTCISO(time_text);
    const QueueTime at = parsed ? *parsed : now;
    const std::string path = PartitionPath(root, kind, at);
    std::string existing;
    auto text = base::ReadFile(path);
    if (text) {
      existing = std::move(text.value());
    } else if (!base::HasTag(text.error(), "not_exist")) {
      return text.error();
    }
    std::string out;
    out.reserve(existing.size() + lines.size());
    std::string_view all = existing;
    size_t i = 0;
    while (i < all.size()) {
      size_t j = all.find('\n', i);
      if (j == std::string_view::npos) j = all.size();
      std::string line = TrimSpace(all.substr(i, j - i));
      i = j + 1;
      if (line.empty()) continue;
      out += line;
      out += '\n';
    }
    out += lines;
    return AtomicWrite(path, out);
  });
}

Expected<int> PrunePartitions(const std::string& root, const std::string& kind, std::chrono::sys_days cutoff,
                              int* removed_before_error) {
  const std::string dir = PartitionDir(root, kind);
  int removed = 0;
  if (removed_before_error) *removed_before_error = 0;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) {
    if (ec == std::errc::no_such_file_or_directory) return 0;
    return base::ErrnoError("open " + dir, ec.value());
  }
  std::vector<std::string> doomed;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code sec;
    auto st = it->symlink_status(sec);
    if (!sec && fs::is_directory(st)) continue;
    std::string name = it->path().filename().string();
    auto day = ParsePartitionDate(name);
    if (day && *day < cutoff) doomed.push_back(std::move(name));
  }
  if (ec) return base::ErrnoError("read " + dir, ec.value());
  std::sort(doomed.begin(), doomed.end());
  for (const auto& name : doomed) {
    const std::string path = JoinPath({dir, name});
    if (::unlink(path.c_str()) != 0) {
      if (errno == ENOENT) continue;
      if (removed_before_error) *removed_before_error = removed;
      return base::ErrnoError("remove " + path, errno);
    }
    ++removed;
  }
  return removed;
}


// ---- the queue lock and leftover temporary files ----

namespace {

bool IsOurTemporaryName(std::string_view name) {
  // The atomic writer's naming: ".tmp." + decimal digits + ".swap".
  constexpr std::string_view kPrefix = ".tmp.", kSuffix = ".swap";
  if (name.size() <= kPrefix.size() + kSuffix.size()) return false;
  if (name.substr(0, kPrefix.size()) != kPrefix || name.substr(name.size() - kSuffix.size()) != kSuffix) return false;
  for (char c : name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size())) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

thread_local int lock_depth = 0;

}  // namespace

void RemoveLeftoverTemporaries(const std::string& root) {
  for (const char* rel : {"state", "queue", "state/handled", "state/failed"}) {
    const std::string dir = JoinPath({root, rel});
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) continue;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (!IsOurTemporaryName(name)) continue;
      std::error_code sec;
      if (!fs::is_regular_file(it->symlink_status(sec)) || sec) continue;
      ::unlink(it->path().c_str());
    }
  }
}

Err WithRootLock(const std::string& root, const std::function<Err()>& fn) {
  return WithQueueLock(JoinPath({root, "state"}), [&]() -> Err {
    struct Depth {
      Depth() { ++lock_depth; }
      ~Depth() { --lock_depth; }
    } depth;
    if (lock_depth == 1) RemoveLeftoverTemporaries(root);
    return fn();
  });
}

// ---- store plumbing ----

Expected<std::string> PrepareRoot(Expected<std::string> root) {
  if (!root) return root.error();
  if (Err e = EnsureQueueFolders(*root)) return e;
  return root;
}

Expected<std::string> PathBelow(Expected<std::string> root, std::string (*path)(const std::string&)) {
  if (!root) return root.error();
  return path(*root);
}

OutcomeRequest SuccessRequest(const std::string& task_id, const std::string& status, const std::string& result) {
  OutcomeRequest r;
  r.task_id = task_id;
  r.success = true;
  r.status = status;
  r.result = result;
  return r;
}

OutcomeRequest FailureRequest(const std::string& task_id, const std::string& reason) {
  OutcomeRequest r;
  r.task_id = task_id;
  r.success = false;
  r.reason = reason;
  return r;
}

QueueTime StoreNow(const std::function<base::SystemTime()>& hook, const base::Clock& clock) {
  auto t = hook ? hook() : clock.now();
  return std::chrono::floor<std::chrono::microseconds>(t);
}

void StoreSleep(const std::function<void(std::chrono::milliseconds)>& hook, const base::Clock& clock,
                std::chrono::milliseconds d) {
  if (hook) {
    hook(d);
  } else {
    clock.sleep(d);
  }
}

}  // namespace vantelo::browser::platform::linkedin::detail
