#pragma once
// The settings document: the settings file as a table from each top-level member name to the raw
// JSON text of its value. Members this program does not know survive every rewrite, at every depth.
//
// Typical use (one command: load, update, write):
//   auto doc = settings::Document::Load(path);            // missing file: empty document
//   if (!doc) return doc.error();
//   if (auto e = doc->UpdateSettingsPatch(patch)) return e;
//   if (auto e = doc->Write(path)) return e;             // atomic, 0600, tab-indented
//
// Writers that must replace one top-level member whole (the token store's `oauth`) use SetMember
// and then Write with `final_newline` as their format asks; nobody else formats or replaces the
// settings file by hand.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace vantelo::settings {

/// Options of Document::Write / WriteSettingsFile.
struct WriteOptions {
  /// Append one line break after the closing brace (the token store's form).
  bool final_newline = false;
  /// The token store's wording: each step's own message ("写入临时配置文件失败: <cause>" and the
  /// like) given unwrapped, instead of "写入配置文件失败: <cause>".
  bool step_messages = false;
};

class Document {
 public:
  /// A document that was never loaded: Update*/Write/SetMember fail with "配置文档未初始化";
  /// DecodeSocialSettings leaves its target untouched.
  Document() = default;

  /// Reads the settings file. A leading UTF-8 byte-order mark is skipped. A file that does not exist, an empty or all-white-space file and the
  /// literal null give an empty document. Any other read failure (permissions, a folder at the
  /// path, something that is not a regular file, a file of more than
  /// paths::kSettingsFileMaxBytes) is "读取配置文件失败: <cause>", so a later write never replaces
  /// a file it could not read; content that is not a JSON object is
  /// "解析配置文件失败: <path>: <cause>". The document remembers the path for its decode errors.
  static base::Expected<Document> Load(const std::string& path);

  /// Builds a loaded document from file content with the same rules as Load (tests, callers that
  /// already hold the bytes). `source`, when given, is the file the content came from: parse and
  /// decode errors name it as Load's do.
  static base::Expected<Document> Parse(std::string_view content, const std::string& source = "");
  /// Like Parse, for readers that take the whole file as one JSON value: empty or all-white-space
  /// content is "解析配置文件失败: <cause>" too.
  static base::Expected<Document> ParseValue(std::string_view content, const std::string& source = "");

  /// The file the document was read from; empty for content given by a caller without one.
  const std::string& source() const { return source_; }
  bool loaded() const { return loaded_; }
  bool empty() const { return members_.empty(); }
  /// Top-level members, name -> raw JSON text, in byte order of the names.
  const std::map<std::string, std::string>& members() const { return members_; }
  /// The raw text of one top-level member, if present.
  std::optional<std::string> Raw(const std::string& name) const;

  /// The whole document as one JSON value (members as the file holds them; top level sorted).
  /// A document never loaded leaves `target` untouched and succeeds. Errors:
  /// "序列化配置失败: <cause>", "解析配置文件失败: <cause>" (with the source's path in front of
  /// the cause, as SettingsParseError puts it).
  base::Err DecodeSocialSettings(base::Ordered* target) const;

  /// Like DecodeSocialSettings, but only the named top-level members are decoded (those present),
  /// so a member no reader uses is never refused, whatever it holds.
  base::Err DecodeMembers(const std::vector<std::string>& names, base::Ordered* target) const;

  /// Deep merge that ignores empty values: an empty incoming value (absent, null, "", [], {})
  /// never overwrites a stored non-empty one; at the top level it fills a missing or empty member.
  /// `settings` must be a JSON object ("解析配置失败: <cause>" otherwise).
  base::Err UpdateSocialSettings(const base::Ordered& settings);

  /// Merge patch that stores every given value, null and empty ones included, and deletes nothing.
  /// Objects are merged member by member; anything else replaces the stored value.
  base::Err UpdateSettingsPatch(const base::Ordered& patch);

  /// Replaces one top-level member whole with the encoded `value` (its members in the order the
  /// value holds them).
  base::Err SetMember(const std::string& name, const base::Ordered& value);

  /// The file's bytes: top-level members in byte order of their names, one tab per level, "<>&"
  /// escaped inside strings, no final line break unless asked. An empty document gives "{}".
  std::string Encode(const WriteOptions& options = {}) const;

  /// Writes the file atomically with mode 0600 (WriteSettingsFile). Errors: "配置文档未初始化",
  /// "写入配置文件失败: <cause>" (among them, before anything is written, "write <path>: file is
  /// larger than 1 MiB" for a document Load would refuse to read back).
  base::Err Write(const std::string& path, const WriteOptions& options = {}) const;

 private:
  base::Err RequireLoaded() const;

  bool loaded_ = false;
  std::string source_;
  std::map<std::string, std::string> members_;
};

/// "解析配置文件失败: <source>: <cause>": the settings file that does not parse or decode, named;
/// without a source (content that came from no file) "解析配置文件失败: <cause>".
base::Err SettingsParseError(const std::string& source, const base::Err& cause);

/// The one way to replace the settings file's bytes: a temporary file "<name>.tmp-<random>" created
/// with mode 0600 in the same folder (missing folders made 0755), flushed, renamed over the target.
/// The target is never written in place or removed first, so a reader sees the old file or the new
/// one, and an existing file with wider permissions ends up 0600. A target that is a symbolic link
/// stays one: the file it points to is replaced. Temporary files older than a minute, left by a
/// writer that died, are removed first. The error is the file layer's own (callers wrap it) unless
/// `step_messages` asks for the token store's wording.
base::Err WriteSettingsFile(const std::string& path, std::string_view content, bool step_messages = false);

}  // namespace vantelo::settings
