/*
 * Holds the settings file as raw JSON text per top-level member and changes it by merging texts,
 * so a value no update touches keeps its number spelling and member order. Load and Parse fill the
 * table and mark the document loaded. The two updates pass each given member through one of two
 * merges, which differ in how they treat empty values, while the decode methods join the raw texts
 * again and parse them for readers. Changes stay in memory until Write encodes the table and hands
 * the bytes to WriteSettingsFile.
 */
#include "settings/document.h"

#include "base/fileio.h"
#include "base/strings.h"
#include "paths/paths.h"
#include "settings/json_fields.h"
#include "settings/raw_json.h"

namespace vantelo::settings {

namespace {

// Deep merge in which an empty incoming value never overwrites a stored one.
std::string MergeNestedObjects(const std::string& existing, const std::string& incoming) {
  // This test comes first, so when both sides are empty the incoming one wins: stored null and
  // incoming {} give {}.
  if (IsEmptyValue(existing)) return incoming;
  if (IsEmptyValue(incoming)) return existing;
  if (!IsObject(existing) || !IsObject(incoming)) return incoming;
  auto in = SplitRawObject(incoming);
  auto base = SplitRawObject(existing);
  if (!in || !base) return incoming;
  bool any = false;
  for (const auto& m : *in) any = any || !IsEmptyValue(m.raw);
  // With nothing to take over, the stored text is returned as it is, without the reordering by
  // name that a merge through the map brings. Stored {"b":1,"a":2} with incoming {"a":null} stays
  // {"b":1,"a":2}.
  if (!any) return existing;
  std::map<std::string, std::string> merged;
  for (auto& m : *base) merged[m.name] = std::move(m.raw);
  for (auto& m : *in) {
    if (IsEmptyValue(m.raw)) continue;
    auto it = merged.find(m.name);
    if (it != merged.end() && IsObject(it->second) && IsObject(m.raw)) {
      // Only two objects are merged deeper. Any other pair, such as an array over an array, is
      // replaced whole by the incoming value.
      it->second = MergeNestedObjects(it->second, m.raw);
    } else {
      merged[m.name] = std::move(m.raw);
    }
  }
  std::vector<RawMember> out;
  for (auto& [k, v] : merged) out.push_back({k, std::move(v)});
  return JoinRawObject(out);
}

// Merge patch that stores every given value and deletes nothing.
std::string MergePatchObject(const std::string& existing, const std::string& value) {
  // Null and empty values are stored like any other here: {"b":1,"c":2} patched with {"b":null}
  // gives {"b":null,"c":2}, where MergeNestedObjects would keep b at 1.
  if (!IsObject(value)) return value;
  auto patch = SplitRawObject(value);
  if (!patch) return value;
  std::map<std::string, std::string> merged;
  // A stored value that is absent or not an object adds no members, so the result then holds just
  // the patch's members, sorted by name.
  if (IsObject(existing)) {
    if (auto base = SplitRawObject(existing)) {
      for (auto& m : *base) merged[m.name] = std::move(m.raw);
    }
  }
  for (auto& m : *patch) {
    auto it = merged.find(m.name);
    if (it != merged.end() && IsObject(it->second) && IsObject(m.raw)) {
      it->second = MergePatchObject(it->second, m.raw);
    } else {
      merged[m.name] = std::move(m.raw);
    }
  }
  std::vector<RawMember> out;
  for (auto& [k, v] : merged) out.push_back({k, std::move(v)});
  return JoinRawObject(out);
}

// The members of a value given by a caller; it must be an object.
base::Expected<std::vector<RawMember>> MembersOfGiven(const base::Ordered& value) {
  // Null is refused too, so a caller with nothing to change must pass an empty object.
  if (!value.is_object()) {
    return base::Wrap("解析配置失败",
                      base::NewError(std::string("json: cannot unmarshal ") + base::JsonTypeName(value) + " into an object"));
  }
  std::vector<RawMember> out;
  for (auto it = value.begin(); it != value.end(); ++it) {
    out.push_back({it.key(), base::EncodeJson(it.value(), base::JsonForm::kCompact)});
  }
  return out;
}

}  // namespace

// The source is joined in only when there is one; otherwise the message would carry an empty part
// between two colons.
base::Err SettingsParseError(const std::string& source, const base::Err& cause) {
  return base::Wrap(source.empty() ? std::string("解析配置文件失败") : "解析配置文件失败: " + source, cause);
}

base::Expected<Document> Document::Load(const std::string& path) {
  auto content = base::ReadInputFile(path, paths::kSettingsFileMaxBytes);
  if (!content) {
    // Only a missing file counts as an empty document. It is marked loaded so that updates and
    // Write work and can create the file for the first time.
    if (base::HasTag(content.error(), "not_exist")) {
      Document doc;
      doc.loaded_ = true;
      doc.source_ = path;
      return doc;
    }
    return base::Wrap("读取配置文件失败", content.error());
  }
  return Parse(*content, path);
}

base::Expected<Document> Document::Parse(std::string_view content, const std::string& source) {
  Document doc;
  doc.loaded_ = true;
  doc.source_ = source;
  const std::string_view t = base::TrimAsciiSpace(base::SkipByteOrderMark(content));
  if (t.empty() || t == "null") return doc;
  auto members = SplitRawObject(t);
  if (!members) return SettingsParseError(source, members.error());
  // SplitRawObject has already folded repeated names into one, so no value is lost by the map
  // here. The map sorts the names, which sets the top-level order Encode writes.
  for (auto& m : *members) doc.members_[m.name] = std::move(m.raw);
  return doc;
}

base::Expected<Document> Document::ParseValue(std::string_view content, const std::string& source) {
  // Blank content would pass Parse as an empty document, so it is stopped here; the parser is run
  // on it just to obtain the cause. The literal null still goes on to Parse and gives an empty
  // document.
  if (base::TrimAsciiSpace(base::SkipByteOrderMark(content)).empty()) {
    return SettingsParseError(source, base::ParseOrdered(content).error());
  }
  return Parse(content, source);
}

// An absent member gives nullopt, while one stored as null gives the text "null".
std::optional<std::string> Document::Raw(const std::string& name) const {
  auto it = members_.find(name);
  if (it == members_.end()) return std::nullopt;
  return it->second;
}

// Guards each change and Write. A document never loaded has no members, so writing it would
// replace the file with "{}".
base::Err Document::RequireLoaded() const {
  if (!loaded_) return base::NewError("配置文档未初始化");
  return nullptr;
}

base::Err Document::DecodeSocialSettings(base::Ordered* target) const {
  if (!loaded_) return nullptr;
  std::vector<RawMember> all;
  for (const auto& [k, v] : members_) all.push_back({k, v});
  auto parsed = base::ParseOrdered(JoinRawObject(all));
  // The target is assigned after this check, so a failed parse leaves the caller's value as it
  // was.
  if (!parsed) return SettingsParseError(source_, parsed.error());
  *target = std::move(*parsed);
  return nullptr;
}

base::Err Document::DecodeMembers(const std::vector<std::string>& names, base::Ordered* target) const {
  if (!loaded_) return nullptr;
  std::vector<RawMember> wanted;
  // Names that are not in the document are passed over. When none is present the joined text is
  // "{}", and the target becomes an empty object.
  for (const auto& name : names) {
    if (auto it = members_.find(name); it != members_.end()) wanted.push_back({name, it->second});
  }
  auto parsed = base::ParseOrdered(JoinRawObject(wanted));
  if (!parsed) return SettingsParseError(source_, parsed.error());
  *target = std::move(*parsed);
  return nullptr;
}

base::Err Document::UpdateSocialSettings(const base::Ordered& settings) {
  if (auto e = RequireLoaded()) return e;
  // The whole input is checked and encoded before the loop, so a refused value leaves the document
  // unchanged.
  auto given = MembersOfGiven(settings);
  if (!given) return given.error();
  for (auto& m : *given) {
    auto it = members_.find(m.name);
    // A missing member is merged as an empty string, which counts as empty, so the given value is
    // stored even if it is itself null or "".
    const std::string existing = it == members_.end() ? std::string() : it->second;
    members_[m.name] = MergeNestedObjects(existing, m.raw);
  }
  return nullptr;
}

base::Err Document::UpdateSettingsPatch(const base::Ordered& patch) {
  if (auto e = RequireLoaded()) return e;
  auto given = MembersOfGiven(patch);
  if (!given) return given.error();
  for (auto& m : *given) {
    auto it = members_.find(m.name);
    // An empty string stands for a missing member; it is not an object, so the patch value is
    // stored without a base.
    const std::string existing = it == members_.end() ? std::string() : it->second;
    members_[m.name] = MergePatchObject(existing, m.raw);
  }
  return nullptr;
}

base::Err Document::SetMember(const std::string& name, const base::Ordered& value) {
  if (auto e = RequireLoaded()) return e;
  // Nothing of the old value is merged in, so nested members the caller does not include are
  // dropped.
  members_[name] = base::EncodeJson(value, base::JsonForm::kCompact);
  return nullptr;
}

std::string Document::Encode(const WriteOptions& options) const {
  std::string out;
  if (members_.empty()) {
    out = "{}";
  } else {
    out = "{";
    bool first = true;
    for (const auto& [name, raw] : members_) {
      out += first ? "\n\t" : ",\n\t";
      first = false;
      out += base::QuoteJsonString(name, true);
      out += ": ";
      // Members sit one level inside the outer brace, hence depth 1: an object's own members get
      // two tabs and its closing brace one.
      out += IndentRaw(raw, 1);
    }
    out += "\n}";
  }
  if (options.final_newline) out += '\n';
  return out;
}

base::Err Document::Write(const std::string& path, const WriteOptions& options) const {
  if (auto e = RequireLoaded()) return e;
  // Encoding comes before any file work, and the size checked below includes the final line break
  // when one is asked for.
  const std::string content = Encode(options);
  // Members are indented one tab per level, so a deeply nested member can come out much bigger
  // than it went in: a file this program could not read again is never written.
  if (content.size() > paths::kSettingsFileMaxBytes) {
    return base::Wrap("写入配置文件失败", base::FileTooLarge("write", path, paths::kSettingsFileMaxBytes));
  }
  auto err = WriteSettingsFile(path, content, options.step_messages);
  // With step messages the error already names the step that failed, so a general prefix would
  // only blur it.
  if (err && !options.step_messages) return base::Wrap("写入配置文件失败", err);
  return err;
}

base::Err WriteSettingsFile(const std::string& path, std::string_view content, bool step_messages) {
  base::AtomicWriteOptions opts;
  opts.mode = 0600;
  opts.dir_mode = 0755;
  opts.sync = true;
  opts.follow_symlink = true;
  opts.named_temp = true;
  opts.remove_stale_temp_after_sec = 60;
  if (step_messages) {
    // The texts are given by position: folder, temporary file, permissions, content, close,
    // replace. Reordering them would attach a message to the wrong step.
    opts.contexts = {"创建配置目录失败",     "创建临时配置文件失败", "设置临时配置文件权限失败",
                     "写入临时配置文件失败", "关闭临时配置文件失败", "替换配置文件失败"};
  }
  return base::WriteFileAtomic(path, content, opts);
}

}  // namespace vantelo::settings
