/*
 * Turns queue files below a store root into checked JSON values and writes daily partitions back.
 * Readers take a missing file as empty but fail on damaged content, so a broken file is not
 * mistaken for an empty queue. Decoded objects then pass through the typed member readers, whose
 * errors name the place and key. Appending merges old lines and new rows and writes the whole file
 * under the queue lock; pruning goes by the date in each file name. Nothing is kept in memory
 * between calls: the files are the shared state.
 */
#include "browser/platform/linkedin/queue_store_internal.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <filesystem>

#include "base/fileio.h"
#include "base/strings.h"

namespace vantelo::browser::platform::linkedin::detail {

namespace fs = std::filesystem;

namespace {

// Builds messages such as "index: pending_ids: want a list of texts". The json_type tag lets a
// caller tell a wrong shape from an I/O failure without reading the message.
Err TypeError(const std::string& where, const char* key, const char* want) {
  return base::NewTaggedError(where + ": " + key + ": " + want, "json_type");
}

}  // namespace

std::string TrimSpace(std::string_view s) { return base::TrimSpaceCopy(s); }

Expected<std::string> ResolveRoot(const std::string& root, const char* default_root) {
  std::string trimmed = TrimSpace(root);
  if (trimmed.empty()) trimmed = default_root;
  // Expansion comes after the default is chosen, so a default root is expanded in the same way as
  // a given one.
  return ExpandCommentUserPath(trimmed);
}

std::string IndexPath(const std::string& root) { return JoinPath({root, "state", "index.json"}); }
std::string MetaPath(const std::string& root) { return JoinPath({root, "state", "meta.json"}); }
std::string QueueRowsPath(const std::string& root) { return JoinPath({root, "queue", "pending.jsonl"}); }
std::string PartitionDir(const std::string& root, const std::string& kind) { return JoinPath({root, "state", kind}); }
std::string PartitionPath(const std::string& root, const std::string& kind, QueueTime t) {
  // The first ten characters of the ISO text are the YYYY-MM-DD day, so all times of one UTC day
  // share one file.
  std::string day = FormatUTCISO(t).substr(0, 10);
  return JoinPath({root, "state", kind, day + ".jsonl"});
}

Err EnsureQueueFolders(const std::string& root) {
  for (const char* rel : {"queue", "state", "state/handled", "state/failed"}) {
    // Stops at the first failure; folders made before it stay.
    if (Err e = base::MkdirAll(JoinPath({root, rel}), 0755)) return e;
  }
  return nullptr;
}

Expected<std::optional<Json>> ReadObjectFile(const std::string& path) {
  auto text = base::ReadFile(path);
  if (!text) {
    // Only a missing file maps to "no value". Other read errors go up, or a caller could start
    // afresh over an index it merely failed to read.
    if (base::HasTag(text.error(), "not_exist")) return std::optional<Json>{};
    return text.error();
  }
  auto doc = base::ParseJson(*text);
  if (!doc) return base::WrapWithMessage("decode " + path + ": " + doc.error()->message(), doc.error());
  if (!doc->is_object()) return base::NewTaggedError("decode " + path + ": not a JSON object", "json_type");
  return std::optional<Json>(std::move(doc.value()));
}

Expected<std::vector<Json>> ReadObjectLines(const std::string& path) {
  std::vector<Json> rows;
  auto text = base::ReadFile(path);
  if (!text) {
    if (base::HasTag(text.error(), "not_exist")) return rows;
    return text.error();
  }
  std::string_view all = *text;
  size_t line_no = 0;
  size_t i = 0;
  // With <= the end position is visited too. For "a\n" the second pass sees an empty last line,
  // which is skipped, and i then becomes size + 1, which ends the loop.
  while (i <= all.size()) {
    size_t j = all.find('\n', i);
    if (j == std::string_view::npos) j = all.size();
    // Counted before blank lines are skipped, so the number in an error matches the line in the
    // file.
    ++line_no;
    std::string line = TrimSpace(all.substr(i, j - i));
    i = j + 1;
    if (line.empty()) continue;
    auto doc = base::ParseJson(line);
    if (!doc) {
      return base::WrapWithMessage("decode " + path + ": line " + std::to_string(line_no) + ": " +
                                       doc.error()->message(),
                                   doc.error());
    }
    if (!doc->is_object()) {
      return base::NewTaggedError("decode " + path + ": line " + std::to_string(line_no) + ": not a JSON object",
                                  "json_type");
    }
    rows.push_back(std::move(doc.value()));
  }
  return rows;
}

// The pointer refers into obj and is valid only while obj lives unchanged. Treating null like a
// missing key here gives the readers below one common rule for both.
const Json* Member(const Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return nullptr;
  return &*it;
}

// A missing or null member leaves *out as the caller had it, so a preset default survives; pass a
// fresh string to get an empty one.
Err ReadText(const Json& obj, const char* key, std::string* out, const std::string& where) {
  const Json* m = Member(obj, key);
  if (m == nullptr) return nullptr;
  if (!m->is_string()) return TypeError(where, key, "want a text");
  *out = m->get<std::string>();
  return nullptr;
}

Err ReadInt(const Json& obj, const char* key, int64_t* out, const std::string& where) {
  const Json* m = Member(obj, key);
  if (m == nullptr) return nullptr;
  // True for signed and unsigned integers alike, but not for a float: 5 is accepted, 5.0 is
  // refused.
  if (m->is_number_integer()) {
    *out = m->get<int64_t>();
    return nullptr;
  }
  return TypeError(where, key, "want an integer");
}

Err ReadOptionalText(const Json& obj, const char* key, std::optional<std::string>* out, const std::string& where) {
  const Json* m = Member(obj, key);
  if (m == nullptr) {
    // Unlike ReadText, this clears an earlier value, so absence can be told from an empty text.
    out->reset();
    return nullptr;
  }
  if (!m->is_string()) return TypeError(where, key, "want a text or null");
  *out = m->get<std::string>();
  return nullptr;
}

// Entries are merged into *out, replacing equal keys, and a null value becomes an empty text. When
// a later value has a wrong type, the entries before it are already stored, so drop *out on error.
Err ReadTextMap(const Json& obj, const char* key, std::map<std::string, std::string>* out, const std::string& where) {
  const Json* m = Member(obj, key);
  if (m == nullptr) return nullptr;
  if (!m->is_object()) return TypeError(where, key, "want an object of texts");
  for (auto it = m->begin(); it != m->end(); ++it) {
    // Members arrive in key order, so each insert lands at the end without a search.
    if (it->is_null()) {
      out->insert_or_assign(out->end(), it.key(), std::string());
    } else if (it->is_string()) {
      out->insert_or_assign(out->end(), it.key(), it->get_ref<const std::string&>());
    } else {
      return TypeError(where, key, "want an object of texts");
    }
  }
  return nullptr;
}

Err ReadTextList(const Json& obj, const char* key, std::vector<std::string>* out, const std::string& where) {
  const Json* m = Member(obj, key);
  if (m == nullptr) return nullptr;
  if (!m->is_array()) return TypeError(where, key, "want a list of texts");
  // Elements are appended to what *out holds; the size is exact only for an empty list.
  out->reserve(m->size());
  for (const auto& e : *m) {
    if (e.is_null()) {
      // A null element keeps its place as an empty text, so positions match the source array.
      out->emplace_back();
    } else if (e.is_string()) {
      out->push_back(e.get<std::string>());
    } else {
      return TypeError(where, key, "want a list of texts");
    }
  }
  return nullptr;
}

// Overwrites *out with JSON null when the member is missing, so no earlier value remains.
Err ReadObject(const Json& obj, const char* key, Json* out, const std::string& where) {
  const Json* m = Member(obj, key);
  if (m == nullptr) {
    *out = nullptr;
    return nullptr;
  }
  if (!m->is_object()) return TypeError(where, key, "want an object");
  *out = *m;
  return nullptr;
}

void PushMember(Ordered& obj, std::string key, Ordered value) {
  auto& members = obj.get_ref<Ordered::object_t&>();
  // The ordered map is a vector of pairs underneath, and its own emplace scans all keys first.
  // Going to the vector skips that scan, so a repeated key would be stored twice.
  static_cast<Ordered::object_t::Container&>(members).emplace_back(std::move(key), std::move(value));
}

Ordered ToOrdered(const Json& value) {
  switch (value.type()) {
    case Json::value_t::object: {
      Ordered o = Ordered::object();
      // Keys of a sorted object are unique, which meets PushMember's condition.
      for (auto it = value.begin(); it != value.end(); ++it) PushMember(o, it.key(), ToOrdered(*it));
      return o;
    }
    case Json::value_t::array: {
      Ordered a = Ordered::array();
      for (const auto& e : value) a.push_back(ToOrdered(e));
      return a;
    }
    case Json::value_t::string: return value.get<std::string>();
    case Json::value_t::boolean: return value.get<bool>();
    case Json::value_t::number_integer: return value.get<int64_t>();
    // Kept apart from the signed case so that values above the int64 maximum survive.
    case Json::value_t::number_unsigned: return value.get<uint64_t>();
    case Json::value_t::number_float: return value.get<double>();
    default: return nullptr;
  }
}

Ordered TextMapToOrdered(const std::map<std::string, std::string>& m) {
  Ordered o = Ordered::object();
  o.get_ref<Ordered::object_t&>().reserve(m.size());
  for (const auto& [k, v] : m) PushMember(o, k, v);
  return o;
}

Err AppendPartitionRows(const std::string& root, const std::string& kind, const std::string& time_text,
                        QueueTime now, const std::vector<Json>& rows) {
  // RecordOutcomes calls this while already inside WithRootLock, so the lock has to admit nested
  // entry from the same caller.
  return WithRootLock(root, [&]() -> Err {
    auto parsed = ParseUTCISO(time_text);
    const QueueTime at = parsed ? *parsed : now;
    const std::string path = PartitionPath(root, kind, at);
    std::string existing;
    auto text = base::ReadFile(path);
    if (text) {
      existing = std::move(text.value());
    } else if (!base::HasTag(text.error(), "not_exist")) {
      // Going on here would replace a partition that could not be read with the new rows alone.
      return text.error();
    }
    std::string out;
    out.reserve(existing.size() + rows.size() * 256);
    std::string_view all = existing;
    size_t i = 0;
    // Old lines are copied as text, not parsed, so a malformed row neither blocks the append nor
    // gets lost. A last line without a line feed gains one, which keeps the first new row from
    // being glued to it.
    while (i < all.size()) {
      size_t j = all.find('\n', i);
      if (j == std::string_view::npos) j = all.size();
      std::string line = TrimSpace(all.substr(i, j - i));
      i = j + 1;
      if (line.empty()) continue;
      out += line;
      out += '\n';
    }
    for (const auto& row : rows) {
      out += base::EncodeJson(row, base::JsonForm::kCompact);
      out += '\n';
    }
    // Old and new rows go out in a single write. Rows are not compared with existing ones, so
    // repeating a call adds them again.
    return AtomicWrite(path, out);
  });
}

Expected<int> PrunePartitions(const std::string& root, const std::string& kind, std::chrono::sys_days cutoff,
                              int* removed_before_error) {
  const std::string dir = PartitionDir(root, kind);
  int removed = 0;
  // Stays 0 on success, where the return value holds the count; only a failed unlink sets it.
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
    // Does not follow links: a link to a folder is judged by its name like a file, and unlink
    // would remove the link, not its target.
    auto st = it->symlink_status(sec);
    if (!sec && fs::is_directory(st)) continue;
    std::string name = it->path().filename().string();
    auto day = ParseCommentPartitionDate(name);
    // Strictly earlier: a partition dated on the cutoff day itself is kept. Names are gathered
    // first so that nothing is deleted while the folder is being read.
    if (day && *day < cutoff) doomed.push_back(std::move(name));
  }
  // A failed increment turns the iterator into the end one, so the loop stops as if finished; this
  // check is what keeps a partial listing from being pruned.
  if (ec) return base::ErrnoError("read " + dir, ec.value());
  // Names made by PartitionPath start with the day, so this removes the oldest first.
  std::sort(doomed.begin(), doomed.end());
  for (const auto& name : doomed) {
    const std::string path = JoinPath({dir, name});
    if (::unlink(path.c_str()) != 0) {
      // Already gone is the wanted result, but it is not counted as removed here.
      if (errno == ENOENT) continue;
      if (removed_before_error) *removed_before_error = removed;
      return base::ErrnoError("remove " + path, errno);
    }
    ++removed;
  }
  return removed;
}

}  // namespace vantelo::browser::platform::linkedin::detail
