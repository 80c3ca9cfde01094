#include "browser/providers/adspower/client.h"

#include <curl/curl.h>

#include <map>
#include <nlohmann/json.hpp>

#include "base/json.h"
#include <utility>
#include <vector>

#include "base/strings.h"
#include "browser/netutil/netutil.h"

namespace vantelo::browser::providers::adspower {

namespace {

using nlohmann::json;

std::string QueryEscape(const std::string& s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

std::string QueryUnescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out.push_back(' ');
    } else if (s[i] == '%' && i + 2 < s.size() + 0 && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
               i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out.push_back(static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

using Query = std::map<std::string, std::vector<std::string>>;

Query ParseQuery(const std::string& q) {
  Query out;
  size_t start = 0;
  while (start <= q.size()) {
    size_t end = q.find('&', start);
    if (end == std::string::npos) end = q.size();
    std::string piece = q.substr(start, end - start);
    start = end + 1;
    if (piece.empty()) continue;
    auto eq = piece.find('=');
    std::string k = QueryUnescape(piece.substr(0, eq));
    std::string v = eq == std::string::npos ? "" : QueryUnescape(piece.substr(eq + 1));
    out[k].push_back(v);
  }
  return out;
}

std::string EncodeQuery(const Query& q) {
  std::string out;
  for (const auto& [k, vs] : q) {
    for (const auto& v : vs) {
      if (!out.empty()) out.push_back('&');
      out += QueryEscape(k) + "=" + QueryEscape(v);
    }
  }
  return out;
}

std::string StripTrailingSlashes(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

// The first of `keys` holding a non-blank text, trimmed.
std::string FirstText(const json& obj, std::initializer_list<const char*> keys) {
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
    if (std::string endpoint = ExtractEndpoint(*data); !endpoint.empty()) return endpoint;
    if (!IsActive(*data)) return std::string();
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
    if (!reply.is_object()) {
      shape_error = "reply is not a JSON object";
    } else if (reply.contains("msg") && !reply["msg"].is_string() && !reply["msg"].is_null()) {
      shape_error = "msg is not a text";
    } else if (reply.contains("data") && !reply["data"].is_object() && !reply["data"].is_null()) {
      shape_error = "data is not an object";
    }
    if (shape_error) return base::Wrap("AdsPower 返回数据格式错误", base::NewError(shape_error));
    const json code = reply.value("code", json());
    const bool ok = (code.is_number() && code.get<double>() == 0) || (code.is_string() && code.get<std::string>() == "0");
    if (!ok) {
      std::string msg = reply.contains("msg") && reply["msg"].is_string() ? reply["msg"].get<std::string>() : "";
      if (!base::TrimAsciiSpaceCopy(msg).empty()) return base::NewError(msg);
      return base::NewError("AdsPower API 请求失败");
    }
    if (!reply.contains("data") || reply["data"].is_null()) return json::object();
    return reply["data"];
  }

  base::Expected<std::string> BuildURL(const std::string& path,
                                       const std::vector<std::pair<std::string, std::string>>& pairs) {
    CURLU* h = curl_url();
    CURLUcode rc = curl_url_set(h, CURLUPART_URL, base_url_.c_str(), 0);
    if (rc != CURLUE_OK) {
      curl_url_cleanup(h);
      return base::Wrap("AdsPower API 地址无效",
                        base::NewError("parse \"" + base_url_ + "\": " + curl_url_strerror(rc)));
    }
    auto get = [&](CURLUPart part) {
      char* v = nullptr;
      std::string s;
      if (curl_url_get(h, part, &v, 0) == CURLUE_OK && v) s = v;
      curl_free(v);
      return s;
    };
    std::string base_path = StripTrailingSlashes(get(CURLUPART_PATH));
    Query query = ParseQuery(get(CURLUPART_QUERY));
    for (const auto& [k, v] : pairs) {
      if (base::TrimAsciiSpaceCopy(k).empty() || base::TrimAsciiSpaceCopy(v).empty()) continue;
      query[k] = {v};
    }
    std::string full_path = base_path + path;
    curl_url_set(h, CURLUPART_PATH, full_path.c_str(), 0);
    std::string encoded = EncodeQuery(query);
    curl_url_set(h, CURLUPART_QUERY, encoded.empty() ? nullptr : encoded.c_str(), 0);
    curl_url_set(h, CURLUPART_FRAGMENT, nullptr, 0);
    std::string out = get(CURLUPART_URL);
    curl_url_cleanup(h);
    return out;
  }

  std::string base_url_;
  std::shared_ptr<netutil::HTTPClient> http_;
};

}  // namespace

std::string ExtractEndpoint(const nlohmann::json& data) {
  if (!data.is_object()) return "";
  std::string v = FirstText(data, {"cdp_endpoint", "ws_endpoint", "debuggerAddress", "remote_debugging_address",
                                   "puppeteer", "cdp", "selenium"});
  if (!v.empty()) return v;
  auto ws = data.find("ws");
  if (ws == data.end()) return "";
  if (ws->is_string()) return base::TrimAsciiSpaceCopy(ws->get<std::string>());
  if (ws->is_object()) {
    return FirstText(*ws, {"puppeteer", "cdp", "selenium", "ws_endpoint", "debuggerAddress", "remote_debugging_address"});
  }
  return "";
}

bool IsActive(const nlohmann::json& data) {
  if (!data.is_object()) return false;
  auto it = data.find("status");
  if (it == data.end()) return false;
  if (it->is_boolean()) return it->get<bool>();
  if (it->is_number()) return it->get<double>() == 1;
  if (it->is_string()) {
    std::string s = base::TrimAsciiSpaceCopy(it->get<std::string>());
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s == "active" || s == "open" || s == "opened" || s == "running";
  }
  return false;
}

std::shared_ptr<Client> NewClient(const std::string& api_base) {
  std::string base = base::TrimAsciiSpaceCopy(api_base).empty() ? std::string(kDefaultAPIBase) : api_base;
  return std::make_shared<HTTPClientImpl>(StripTrailingSlashes(base));
}

}  // namespace vantelo::browser::providers::adspower
