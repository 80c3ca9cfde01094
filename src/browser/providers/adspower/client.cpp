/*
 * Sends commands to AdsPower's HTTP interface and turns its loosely shaped replies into an
 * endpoint text or an error. Each call goes through GetData, which builds the address, fetches it,
 * checks the reply's shape and its code, and hands back only the data object. Active and Start
 * then read the endpoint from that object with ExtractEndpoint, and Active falls back on IsActive
 * to tell a closed profile from an open one without an endpoint. Between calls the client holds
 * just its base address and HTTP client.
 */
#include "browser/providers/adspower/client.h"

#include <map>
#include <nlohmann/json.hpp>

#include "base/json.h"
#include <utility>
#include <vector>

#include "base/strings.h"
#include "browser/netutil/netutil.h"
#include "httpclient/url.h"

namespace vantelo::browser::providers::adspower {

namespace {

using nlohmann::json;

std::string StripTrailingSlashes(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

// The first of `keys` holding a non-blank text, trimmed.
std::string FirstText(const json& obj, std::initializer_list<const char*> keys) {
  // List order is priority. A key with a non-text or blank value is passed over, so a later key
  // can still supply the result.
  for (const char* k : keys) {
    auto it = obj.find(k);
    if (it != obj.end() && it->is_string()) {
      std::string v = base::TrimAsciiSpaceCopy(it->get<std::string>());
      if (!v.empty()) return v;
    }
  }
  return "";
}

class HTTPClientImpl final : public Client {
 public:
  explicit HTTPClientImpl(std::string base)
      : base_url_(std::move(base)), http_(netutil::NewHTTPClient(std::chrono::seconds(10))) {}

  base::Expected<std::string> Active(const base::Context& ctx, const std::string& user_id) override {
    auto data = GetData(ctx, "/browser/active", {{"user_id", user_id}});
    if (!data) return data.error();
    // An endpoint settles the matter whatever the status says; the status is read only when there
    // is none.
    if (std::string endpoint = ExtractEndpoint(*data); !endpoint.empty()) return endpoint;
    if (!IsActive(*data)) return std::string();
    // An empty result would tell the caller that the profile is closed, so running without an
    // endpoint has to be an error.
    return base::NewError("AdsPower profile 已是 Active，但未返回可用的 cdp endpoint");
  }

  base::Expected<std::string> Start(const base::Context& ctx, const std::string& user_id) override {
    auto data = GetData(ctx, "/browser/start", {{"open_tabs", "1"}, {"ip_tab", "1"}, {"user_id", user_id}});
    if (!data) return data.error();
    std::string endpoint = ExtractEndpoint(*data);
    if (endpoint.empty()) return base::NewError("AdsPower 启动后未返回可用的 cdp endpoint");
    return endpoint;
  }

  base::Err Stop(const base::Context& ctx, const std::string& user_id) override {
    // The reply's data is of no interest; only transport, shape and code failures are passed on.
    return GetData(ctx, "/browser/stop", {{"user_id", user_id}}).error();
  }

 private:
  base::Expected<json> GetData(const base::Context& ctx, const std::string& path,
                               const std::vector<std::pair<std::string, std::string>>& pairs) {
    auto url = BuildURL(path, pairs);
    if (!url) return url.error();
    auto resp = http_->Get(ctx, *url);
    if (!resp) return base::Wrap("AdsPower 请求失败", resp.error());
    auto parsed = base::ParseJson(resp->Body);
    if (!parsed) return base::Wrap("AdsPower 返回数据格式错误", parsed.error());
    json reply = std::move(*parsed);
    const char* shape_error = nullptr;
    // The order matters: contains and value below are meant for objects, and value throws on any
    // other type. Missing or null msg and data are allowed.
    if (!reply.is_object()) {
      shape_error = "reply is not a JSON object";
    } else if (reply.contains("msg") && !reply["msg"].is_string() && !reply["msg"].is_null()) {
      shape_error = "msg is not a text";
    } else if (reply.contains("data") && !reply["data"].is_object() && !reply["data"].is_null()) {
      shape_error = "data is not an object";
    }
    if (shape_error) return base::Wrap("AdsPower 返回数据格式错误", base::NewError(shape_error));
    // A missing code becomes null, which matches neither form below and so counts as failure.
    const json code = reply.value("code", json());
    // Accepts the number 0 and the text "0"; the text "00" is a failure.
    const bool ok = (code.is_number() && code.get<double>() == 0) || (code.is_string() && code.get<std::string>() == "0");
    if (!ok) {
      std::string msg = reply.contains("msg") && reply["msg"].is_string() ? reply["msg"].get<std::string>() : "";
      if (!base::TrimAsciiSpaceCopy(msg).empty()) return base::NewError(msg);
      return base::NewError("AdsPower API 请求失败");
    }
    // An empty object lets the callers look up keys without a null case.
    if (!reply.contains("data") || reply["data"].is_null()) return json::object();
    return reply["data"];
  }

  base::Expected<std::string> BuildURL(const std::string& path,
                                       const std::vector<std::pair<std::string, std::string>>& pairs) {
    // This local hides the namespace for plain lookups, yet base:: still names the namespace,
    // since a name before :: is never looked up as a variable.
    auto base = httpclient::ParseURL(base_url_);
    if (!base) return base::Wrap("AdsPower API 地址无效", base.error());
    // A base path "/api/v1/" becomes "/api/v1", so adding "/browser/active" gives no double slash.
    std::string base_path = StripTrailingSlashes(base->path);
    httpclient::QueryValues query = httpclient::ReadQueryLenient(base->query, httpclient::AddressRule::kStrict);
    for (const auto& [k, v] : pairs) {
      // Blank values are left out of the address altogether, not sent as empty parameters.
      if (base::TrimAsciiSpaceCopy(k).empty() || base::TrimAsciiSpaceCopy(v).empty()) continue;
      // Replaces a parameter of the same name from the base address; its other parameters are
      // kept.
      query[k] = {v};
    }
    // The scheme in lower case, the authority as written.
    std::string out = base->scheme + base->origin_text.substr(base->scheme.size()) + base_path + path;
    std::string encoded = httpclient::EncodeQuery(query);
    if (!encoded.empty()) out += "?" + encoded;
    return out;
  }

  std::string base_url_;
  std::shared_ptr<netutil::HTTPClient> http_;
};

}  // namespace

std::string ExtractEndpoint(const nlohmann::json& data) {
  if (!data.is_object()) return "";
  // Top-level keys win over anything under ws. The text is only trimmed, not checked, so it may be
  // in whatever form the reply used.
  std::string v = FirstText(data, {"cdp_endpoint", "ws_endpoint", "debuggerAddress", "remote_debugging_address",
                                   "puppeteer", "cdp", "selenium"});
  if (!v.empty()) return v;
  auto ws = data.find("ws");
  if (ws == data.end()) return "";
  if (ws->is_string()) return base::TrimAsciiSpaceCopy(ws->get<std::string>());
  if (ws->is_object()) {
    // The nested object has its own priority, with puppeteer first.
    return FirstText(*ws, {"puppeteer", "cdp", "selenium", "ws_endpoint", "debuggerAddress", "remote_debugging_address"});
  }
  return "";
}

bool IsActive(const nlohmann::json& data) {
  if (!data.is_object()) return false;
  auto it = data.find("status");
  if (it == data.end()) return false;
  if (it->is_boolean()) return it->get<bool>();
  // Only 1 means running, so 0, 2 and -1 do not.
  if (it->is_number()) return it->get<double>() == 1;
  if (it->is_string()) {
    std::string s = base::TrimAsciiSpaceCopy(it->get<std::string>());
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Compared after trimming and lowering: " Active " matches, while the text "1" does not.
    return s == "active" || s == "open" || s == "opened" || s == "running";
  }
  return false;
}

std::shared_ptr<Client> NewClient(const std::string& api_base) {
  // Only a base that is wholly blank gives way to the default.
  std::string base = base::TrimAsciiSpaceCopy(api_base).empty() ? std::string(kDefaultAPIBase) : api_base;
  return std::make_shared<HTTPClientImpl>(StripTrailingSlashes(base));
}

}  // namespace vantelo::browser::providers::adspower
