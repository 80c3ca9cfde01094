/*
 * Carries one reply save from its flags to the printed record id. The backend from the settings
 * decides the path: for "dingtalk" the base and table are resolved to ids and written into process
 * environment variables, while other backends skip the lookup entirely. The `save` callback runs
 * after that, so the variables are in place when it is called. The clocks and the lookup factory
 * are replaceable function objects, which lets a caller swap them without touching the save
 * itself.
 */
#include "cmd/records/reply_save.h"

#include <cerrno>
#include <cstdlib>
#include <ostream>

#include "base/strings.h"
#include "dingtalk/service.h"
#include "settings/social.h"

namespace vantelo::cmd {

std::function<storage::Time()> nowCommentReplyTime = [] { return storage::Now(); };
std::function<storage::Time()> nowPrivateMessageReplyTime = [] { return storage::Now(); };
std::function<std::unique_ptr<DingtalkLookupService>(const storage::dingtalk::DingTalkConfig&)>
    newDingtalkLookupService = [](const storage::dingtalk::DingTalkConfig& cfg) -> std::unique_ptr<DingtalkLookupService> {
  // An empty configured path falls back to the bare command name, the last step in the order flag,
  // DINGTALK_DWS_PATH, loaded config, default.
  const std::string path = cfg.dws_path.empty() ? "dws" : cfg.dws_path;
  return std::make_unique<ServiceLookup>(dingtalk::NewServiceWithAuth(path, cfg.client_id, cfg.client_secret));
};

namespace {

std::string Env(const char* name) {
  // getenv gives null for an unset variable, which must not reach the std::string constructor.
  // Unset and empty therefore look the same to callers.
  const char* v = std::getenv(name);
  return v ? v : "";
}

base::Err SetEnv(const char* name, const std::string& value, const char* context) {
  if (::setenv(name, value.c_str(), 1) != 0) return base::Wrap(context, base::ErrnoError("setenv " + std::string(name), errno));
  return nullptr;
}

// Blank text counts as missing, and the winner is returned trimmed: "  " and " x " give "x".
std::string FirstNonEmptyTrimmed(const std::string& a, const std::string& b) {
  for (const std::string* v : {&a, &b}) {
    std::string t = base::TrimSpaceCopy(*v);
    if (!t.empty()) return t;
  }
  return "";
}

}  // namespace

std::string ReplyTimeText(const storage::Time& t) { return storage::FormatRFC3339(t.In(storage::Zone::Local())); }

void AddReplyTargetFlags(cli::Command& save) {
  save.Flags().String("dingtalk-base-id", "", "", "钉钉多维表 base ID（可选，默认读取 settings.json 中的 base_id）");
  save.Flags().String("dingtalk-table-id", "", "", "钉钉多维表 table ID（可选，默认在目标 base 中按表名自动解析）");
  save.Flags().String("dingtalk-base-name", "", "", "钉钉多维表文档名（可选，自动解析 base ID）");
  save.Flags().String("dingtalk-table-name", "", "", "钉钉数据表名（可选，自动解析 table ID）");
  save.Flags().String("dws-path", "", "", "dws 可执行文件路径（可选，默认 dws）");
}

base::Err RunReplySave(cli::Command& cmd, const ReplySaveKind& kind, const ReplySaveFunc& save) {
  const std::string base_id_flag = cmd.GetString("dingtalk-base-id");
  const std::string table_id_flag = cmd.GetString("dingtalk-table-id");
  const std::string base_name = cmd.GetString("dingtalk-base-name");
  const std::string table_name = cmd.GetString("dingtalk-table-name");
  const std::string dws_flag = cmd.GetString("dws-path");

  // In this mode the flag values are stored untrimmed before the backend is known, so they stay
  // set in the process even when the backend lookup fails or picks another store.
  if (kind.set_target_from_flags_first) {
    if (!base_id_flag.empty()) {
      if (auto err = SetEnv(kind.base_env, base_id_flag, "设置评论回复 base ID 失败")) return err;
    }
    if (!table_id_flag.empty()) {
      if (auto err = SetEnv(kind.table_env, table_id_flag, "设置评论回复 table ID 失败")) return err;
    }
  }

  auto backend = settings::ResolveReplyStorageBackend();
  if (!backend) return base::Wrap(kind.backend_error, backend.error());

  std::string dws_path = base::TrimSpaceCopy(dws_flag);
  if (dws_path.empty()) dws_path = base::TrimSpaceCopy(Env("DINGTALK_DWS_PATH"));

  // Stays default-constructed for any backend other than "dingtalk"; `save` still receives it.
  storage::dingtalk::DingTalkConfig cfg;
  if (*backend == "dingtalk") {
    cfg = storage::dingtalk::LoadDingTalkConfig();
    if (!dws_path.empty()) cfg.dws_path = dws_path;
    auto lookup = newDingtalkLookupService(cfg);
    // A flag wins over the environment variable, for the base and the table independently. The
    // names are handed on as given.
    const std::string base_id = FirstNonEmptyTrimmed(base_id_flag, Env(kind.base_env));
    const std::string table_id = FirstNonEmptyTrimmed(table_id_flag, Env(kind.table_env));
    auto ids = ResolveDingTalkTargetIDs(*lookup, base_id, table_id, base_name, table_name);
    if (!ids) return ids.error();
    // An id that came back empty leaves its variable as it was instead of overwriting it with an
    // empty value.
    if (!ids->base_id.empty()) {
      if (auto err = SetEnv(kind.base_env, ids->base_id, kind.set_resolved_base_error)) return err;
    }
    if (!ids->table_id.empty()) {
      if (auto err = SetEnv(kind.table_env, ids->table_id, kind.set_resolved_table_error)) return err;
    }
  }

  auto id = save(*backend, cfg);
  if (!id) return id.error();
  auto& out = cmd.Out();
  // The id comes from the store's service: shown without control characters.
  out << "保存成功\n后端: " << *backend << "\n记录ID: " << base::ShowControls(*id) << "\n";
  // Flushing before the test brings a buffered write failure into the stream state. By now the
  // record is already saved, so an error from here does not mean that nothing was stored.
  out.flush();
  if (!out) return base::Wrap(kind.print_error, base::NewError("write to standard output failed"));
  return nullptr;
}

}  // namespace vantelo::cmd
