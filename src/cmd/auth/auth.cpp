/*
 * Implements the auth command group: login obtains a PAT through a localhost callback or manual
 * entry, and the other subcommands read, blank or use the stored copy. The settings file carries
 * the login from one run to the next; the handlers find it through GetAuthSettingsPath, which
 * reads the group's file flag, and go through patstore to load or save. The userinfo command also
 * sends the stored PAT to the OAuth server and decodes the JSON reply. Successful results leave
 * through PrintData.
 */
#include <unistd.h>

#include <cstdlib>
#include <iostream>

#include "base/context.h"
#include "base/json.h"
#include "base/platform.h"
#include "base/json_members.h"
#include "base/strings.h"
#include "cmd/commands.h"
#include "cmd/maker_endpoints.h"
#include "cmd/runtime_env.h"
#include "httpclient/transport.h"
#include "httpclient/url.h"
#include "oauthpat/service.h"
#include "oauthpat/urls.h"
#include "output/output.h"
#include "paths/paths.h"
#include "oauthpat/pat_token.h"
#include "patstore/patstore.h"

namespace vantelo::cmd {

namespace {

// Used in the portal link, in the login service and in the saved settings, and as the fallback
// when the stored client id is blank.
constexpr const char* kClientID = "razereve";

/// --file when not blank (used as typed), else the default settings file.
base::Expected<std::string> GetAuthSettingsPath(cli::Command& cmd) {
  const std::string file = cmd.GetString("file");
  // Trimming only decides whether the value is blank: " a.json" keeps its leading space, while "
  // " selects the default path.
  if (!base::TrimSpace(file).empty()) return file;
  auto path = paths::SettingsFilePath();
  if (!path) return base::Wrap("获取用户目录失败", path.error());
  return *path;
}

// Only the exact result "prod" selects the production address; every other result selects the
// development one.
std::string DefaultOAuthBaseURL() { return ResolveRuntimeEnv() == "prod" ? kOAuthBaseURLProd : kOAuthBaseURLDev; }

/// ZORVIK_OAUTH_BASE_URL (trimmed) or the built-in address; only http and https addresses with a
/// host are taken; trailing slashes removed.
base::Expected<std::string> ResolveOAuthBaseURL() {
  const char* env = std::getenv("ZORVIK_OAUTH_BASE_URL");
  std::string value = base::TrimSpaceCopy(env ? env : "");
  if (value.empty()) value = DefaultOAuthBaseURL();
  // The check comes before the slashes are removed, so the address is judged as given. The result
  // has no trailing slash, which lets callers append paths such as "/v1/userinfo" without doubling
  // it.
  if (!oauthpat::ValidateWebURL("oauth base URL", value)) {
    return base::NewError("环境变量 ZORVIK_OAUTH_BASE_URL 不是合法 URL");
  }
  while (!value.empty() && value.back() == '/') value.pop_back();
  return value;
}

// An address that fails validation becomes an empty string here, so the status command can still
// report the login state instead of failing over a link it only displays.
std::string ResolvePATPortalURLOrEmpty() {
  auto base = ResolveOAuthBaseURL();
  if (!base) return "";
  return *base + "/pats?client_id=" + kClientID;
}

// Settings with a blank client id are reported under the built-in one; other values are trimmed.
std::string ResolveOAuthClientID(const std::string& client_id) {
  std::string id = base::TrimSpaceCopy(client_id);
  return id.empty() ? kClientID : id;
}

oauthpat::Service NewOAuthPATService() {
  oauthpat::ServiceConfig cfg;
  cfg.client_id = kClientID;
  // The resolver itself is handed over, not its result, so building the service neither reads the
  // environment variable nor fails on a bad address.
  cfg.oauth_base_url = ResolveOAuthBaseURL;
  cfg.callback_url = oauthpat::kDefaultCallbackURL;
  cfg.callback_listen = oauthpat::DefaultCallbackListen;
  cfg.open_url = oauthpat::OpenBrowser;
  // RunLogin's timeout message spells out these 120 seconds, so the two must change together.
  cfg.timeout = std::chrono::seconds(120);
  return oauthpat::New(std::move(cfg));
}

base::Expected<std::string> RunManualPATLogin(cli::Command& cmd) {
  // A pasted secret is not shown on the screen.
  std::function<void()> restore_echo;
  // Echo is switched off only when input is the real standard input; with another stream the
  // terminal is left alone and restore_echo stays empty.
  if (&cmd.In() == &std::cin) restore_echo = base::DisableTerminalEcho(STDIN_FILENO);
  auto result = NewOAuthPATService().ManualLogin(&cmd.In(), &cmd.Err());
  // Restored before the result is examined, so a failed entry also leaves the terminal echoing
  // again.
  if (restore_echo) restore_echo();
  if (!result) return result.error();
  return result->pat;
}

base::Err PrintData(cli::Command& cmd, const base::Ordered& data) { return output::Write(cmd.Out(), cmd.Err(), data); }

base::Err RunLogin(cli::Command& cmd) {
  auto pat = NewOAuthPATService().CallbackLogin(&cmd.Err());
  if (!pat) {
    // Only an unavailable callback listener leads to manual entry. A timeout or another failure
    // ends the command, because the listener did work or the cause lies elsewhere.
    if (oauthpat::IsCallbackUnavailable(pat.error())) {
      cmd.Err() << "127.0.0.1:3000 不可用，已回退到手动输入 PAT\n";
      cmd.Err().flush();
      // The notice tells the user why a PAT is now being asked for; if it could not be written,
      // the command stops before waiting for input.
      if (!cmd.Err()) return base::NewError("write error output: stream failed");
      pat = RunManualPATLogin(cmd);
      if (!pat) return pat.error();
    } else if (oauthpat::IsCallbackTimeout(pat.error())) {
      return base::NewError("120s 内未收到 localhost callback，已停止本地登录监听，请重试");
    } else {
      return pat.error();
    }
  }
  // This function writes nothing until a PAT is in hand, so a failed login leaves the stored one
  // as it was.
  auto path = GetAuthSettingsPath(cmd);
  if (!path) return path.error();
  if (auto e = patstore::SaveOAuth(*path, {kClientID, *pat})) return e;
  return PrintData(cmd, base::Ordered{{"client_id", kClientID}, {"logged_in", true}});
}

base::Err RunStatus(cli::Command& cmd) {
  auto path = GetAuthSettingsPath(cmd);
  if (!path) return path.error();
  auto oauth = patstore::LoadOAuth(*path);
  if (!oauth) return oauth.error();
  base::Ordered data = base::Ordered::object();
  // This says only that a nonblank PAT is stored. The server is not asked, so a revoked PAT still
  // shows as logged in.
  data["logged_in"] = !base::TrimSpace(oauth->pat_token).empty();
  data["client_id"] = ResolveOAuthClientID(oauth->client_id);
  data["pat_url"] = ResolvePATPortalURLOrEmpty();
  return PrintData(cmd, data);
}

base::Err RunLogout(cli::Command& cmd) {
  auto path = GetAuthSettingsPath(cmd);
  if (!path) return path.error();
  auto oauth = patstore::LoadOAuth(*path);
  if (!oauth) return oauth.error();
  // Logout overwrites the PAT with an empty string and keeps the stored client id as loaded; the
  // built-in fallback is applied only to the printed result.
  if (auto e = patstore::SaveOAuth(*path, {oauth->client_id, ""})) return e;
  return PrintData(cmd, base::Ordered{{"client_id", ResolveOAuthClientID(oauth->client_id)}, {"logged_out", true}});
}

base::Expected<base::Ordered> FetchOAuthUserinfo(const base::Context& parent, cli::Command& cmd) {
  auto path = GetAuthSettingsPath(cmd);
  if (!path) return path.error();
  auto oauth = patstore::LoadOAuth(*path);
  if (!oauth) return oauth.error();
  std::string pat = base::TrimSpaceCopy(oauth->pat_token);
  if (pat.empty()) return base::NewError("未登录，无法查询当前 Zorvik 账号。请先执行 vantelo auth login");
  // The PAT is joined into the Authorization header below, so its characters are checked before a
  // request is built.
  if (auto e = oauthpat::CheckPATCharacters(pat)) return base::Wrap("读取本地 PAT 配置失败", e);
  auto base_url = ResolveOAuthBaseURL();
  if (!base_url) return base_url.error();

  httpclient::Request req;
  req.method = "GET";
  req.url = *base_url + "/v1/userinfo";
  auto parts = httpclient::ParseURL(req.url);
  if (!parts) return base::Wrap("创建当前 Zorvik 账号查询请求失败", parts.error());
  // The PAT never travels over plain http to another machine.
  if (!httpclient::IsSecureForSecrets(*parts)) {
    return base::Wrap("查询当前 Zorvik 账号失败",
                      base::NewTaggedError("refusing to send the access token over plain http to " + parts->host +
                                               ": use an https address (plain http is allowed only for loopback addresses)",
                                           "insecure_transport"));
  }
  req.headers = {{"Authorization", "Bearer " + pat}, {"Accept", "application/json"}};
  // The limit of 30 seconds is put on a context derived from the caller's, which itself stays
  // unchanged.
  auto reply = httpclient::Send(parent.WithTimeout(std::chrono::seconds(30)), req);
  if (!reply) return base::Wrap("查询当前 Zorvik 账号失败", reply.error());
  // Tested before the general status check, since both codes call for a new login rather than a
  // bare HTTP number.
  if (reply->status == 401 || reply->status == 403) {
    return base::NewError("当前登录可能已失效，无法查询当前 Zorvik 账号。请重新执行 vantelo auth login");
  }
  // Statuses below 400 go on to the JSON decoding, which decides whether the body is usable.
  if (reply->status >= 400) return base::NewError("查询当前 Zorvik 账号失败: HTTP " + std::to_string(reply->status));
  auto decoded = base::ParseJsonMembers(reply->body, {"user_id", "tenant_id", "email", "nickname"});
  auto fail = [](const base::Err& e) { return base::Wrap("解析当前 Zorvik 账号查询响应失败", e); };
  if (!decoded) return fail(decoded.error());
  // A body can be valid JSON without being an object, for example an array; that is refused before
  // members are looked up.
  if (!decoded->is_object()) {
    return fail(base::NewError(std::string("json: cannot unmarshal ") + decoded->type_name() + " into the userinfo object"));
  }
  const base::JsonMembers<base::Json> members(*decoded, base::kJsonFieldOfTypeMembers, "");
  int64_t user_id = 0, tenant_id = 0;
  std::string email, nickname;
  if (auto e = members.Integer("user_id", &user_id)) return fail(e);
  if (auto e = members.Integer("tenant_id", &tenant_id)) return fail(e);
  if (auto e = members.Text("email", &email)) return fail(e);
  if (auto e = members.Text("nickname", &nickname)) return fail(e);
  base::Ordered out = base::Ordered::object();
  out["user_id"] = user_id;
  out["tenant_id"] = tenant_id;
  out["email"] = email;
  out["nickname"] = nickname;
  return out;
}

}  // namespace

void RegisterAuthCommands(cli::Command& parent) {
  auto& auth = parent.AddCommand("auth", "PAT 登录与本地令牌管理");
  auth.long_help =
      "管理 RazeReve OAuth PAT 登录状态。\n\n"
      "可选环境变量：\n"
      "  ZORVIK_OAUTH_BASE_URL  OAuth 门户基础地址（覆盖默认地址）\n"
      "  ZORVIK_RUNTIME_ENV     运行环境：dev 使用开发环境默认地址，其他值或未设置使用生产环境默认地址";
  auth.silence_usage = true;
  // Declared as a persistent flag on the group, so the subcommands accept it too and
  // GetAuthSettingsPath can read it from whichever one runs.
  auth.PersistentFlags().String("file", "", "", "配置文件路径（默认 ~/.zorvik-agent/social-media/settings.json）");

  auto& login = auth.AddCommand("login", "通过 PAT 登录");
  login.args = cli::NoArgs();
  login.run = [](cli::Command& cmd, const std::vector<std::string>&) { return RunLogin(cmd); };

  auto& status = auth.AddCommand("status", "查看 PAT 登录状态");
  status.args = cli::NoArgs();
  status.run = [](cli::Command& cmd, const std::vector<std::string>&) { return RunStatus(cmd); };

  auto& logout = auth.AddCommand("logout", "清除本地 PAT");
  logout.args = cli::NoArgs();
  logout.run = [](cli::Command& cmd, const std::vector<std::string>&) { return RunLogout(cmd); };

  auto& userinfo = auth.AddCommand("userinfo", "查询当前 PAT 绑定的 Zorvik 账号");
  userinfo.args = cli::NoArgs();
  userinfo.silence_usage = true;
  userinfo.run = [](cli::Command& cmd, const std::vector<std::string>&) -> base::Err {
    // The background context brings no deadline of its own; the time limit is added inside the
    // fetch.
    auto info = FetchOAuthUserinfo(base::Context::Background(), cmd);
    if (!info) return info.error();
    return PrintData(cmd, *info);
  };
}

}  // namespace vantelo::cmd
