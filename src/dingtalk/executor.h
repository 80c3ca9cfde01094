#pragma once
// Runs DingTalk's `dws` tool for AI-table operations: builds the argument vector (credential
// prefix, "aitable", noun, verb, flags, "--format json"), runs the tool without a shell, decodes
// its JSON reply and turns a failed run or reply into an error.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/json_members.h"
#include "base/process.h"
#include "dingtalk/model.h"

namespace vantelo::dingtalk {

/// How the runs of the tool are carried out (null: the real process runner); tests hand in their
/// own to watch the argument lists and script the replies.
using Processes = std::shared_ptr<const base::ProcessRunner>;

/// Reads one member of a reply strictly: a member of another JSON type than expected is an error.
class ReplyReader {
 public:
  /// `v` must be an object or null.
  ReplyReader(const Json& v, std::string path);
  base::Err error() const { return err_; }
  std::string Text(const char* key);
  int64_t Int(const char* key);
  /// An object member (null when absent).
  Json Object(const char* key);
  /// A list member, each element read by `each`.
  template <typename T, typename F>
  std::vector<T> List(const char* key, F each) {
    std::vector<T> out;
    const Json* v = Find(key);
    if (!v || err_) return out;
    if (!v->is_array()) {
      Keep(base::JsonKindError(Rules(), path_, key, *v, Rules().wants.text_list));
      return out;
    }
    for (const auto& e : *v) {
      ReplyReader sub(e, path_ + "." + key);
      out.push_back(each(sub));
      if (sub.error()) Keep(sub.error());
    }
    return out;
  }
  std::vector<std::string> TextList(const char* key);

 private:
  /// How replies are read and their refusals worded.
  static const base::JsonMemberRules& Rules();
  base::JsonMembers<Json> Members() const;
  const Json* Find(const char* key);
  /// Keeps the first error.
  void Keep(base::Err e);
  const Json* obj_ = nullptr;
  std::string path_;
  base::Err err_;
};

Base ReadBase(ReplyReader& r);
TableInfo ReadTableInfo(ReplyReader& r);
Field ReadField(ReplyReader& r);
View ReadView(ReplyReader& r);
Table ReadTable(ReplyReader& r);
Record ReadRecord(ReplyReader& r);

/// Judges a decoded reply: success when `status` is "success" or empty; otherwise "dws error: %s"
/// with the `error` object as compact JSON when it has members, else
/// "dws command failed with status: %s".
base::Err checkResponseError(const std::string& status, const Json& error);

/// The next-page cursor of a reply: `meta.cursor` when it is a text, else empty.
std::string NextCursor(const Envelope& envelope);

/// The debug record of one `dws` run (written only at the debug level): its command words (the
/// leading arguments up to the first flag, at most three, so no flag value and no credential),
/// how long it took and how it ended.
void LogDwsRun(const std::vector<std::string>& args, std::chrono::nanoseconds took, const base::ProcessResult& res);

class Executor;
/// One operation: executeJSON (or executeJSONWithYes when `yes`), then checkResponseError; the
/// envelope is handed back for the cursor.
base::Err runOperation(const Executor& ex, const std::vector<std::string>& args,
                       const std::function<void(ReplyReader& data)>& decode, Envelope* envelope = nullptr,
                       bool yes = false);

class Executor {
 public:
  Executor(std::string dws_path, std::string client_id, std::string client_secret, Processes processes = nullptr);

  const std::string& dwsPath() const { return dws_path_; }

  /// Runs the tool with the credential prefix and these arguments; gives its standard output.
  base::Expected<std::string> execute(const std::vector<std::string>& args) const;
  /// Appends "--format json", runs, and parses the reply. `decode` reads the operation's `data`
  /// from the reply object; an unparsable or ill-typed reply is
  /// "failed to unmarshal dws response: %w, response: %s". The status is not judged here.
  base::Expected<Envelope> executeJSON(const std::vector<std::string>& args,
                                       const std::function<void(ReplyReader& data)>& decode) const;
  /// The same with "--yes" before "--format json" (deletes).
  base::Expected<Envelope> executeJSONWithYes(std::vector<std::string> args,
                                              const std::function<void(ReplyReader& data)>& decode) const;

  // Wider forms of some operations (the Service offers the common ones).
  base::Expected<std::pair<std::vector<Base>, std::string>> ListBases(int64_t limit, const std::string& cursor) const;
  base::Expected<std::pair<std::vector<Base>, std::string>> SearchBases(const std::string& query,
                                                                        const std::string& cursor) const;
  base::Expected<std::string> CreateBase(const std::string& name, const std::string& template_id) const;
  base::Err UpdateBase(const std::string& base_id, const std::string& name, const std::string& desc) const;
  base::Err DeleteBase(const std::string& base_id, const std::string& reason) const;
  base::Expected<Table> GetTable(const std::string& base_id, const std::vector<std::string>& table_ids) const;
  base::Err DeleteTable(const std::string& base_id, const std::string& table_id, const std::string& reason) const;
  base::Expected<std::vector<Field>> GetFields(const std::string& base_id, const std::string& table_id,
                                               const std::vector<std::string>& field_ids) const;
  /// Renames (when `name` is not empty) and/or reconfigures (when `config` is an object).
  base::Err UpdateField(const std::string& base_id, const std::string& table_id, const std::string& field_id,
                        const std::string& name, const Json& config) const;
  base::Expected<std::vector<Record>> UpdateRecords(const std::string& base_id, const std::string& table_id,
                                                    const std::vector<Record>& records) const;
  base::Expected<View> GetView(const std::string& base_id, const std::string& table_id,
                               const std::string& view_id) const;
  /// Always fails: views are made in the DingTalk web interface.
  base::Err CreateGridView(const std::string& base_id, const std::string& table_id,
                           const std::string& view_name) const;

 private:
  std::string dws_path_;
  std::string client_id_;
  std::string client_secret_;
  Processes processes_;
};

/// An executor with no credentials; an empty path becomes "dws".
Executor NewExecutor(std::string dws_path, Processes processes = nullptr);
/// An executor with credentials, stored unchanged.
Executor NewExecutorWithAuth(std::string dws_path, std::string client_id, std::string client_secret,
                             Processes processes = nullptr);

}  // namespace vantelo::dingtalk
