#include "httpclient/transport.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <mutex>

#include "base/log.h"
#include "base/strings.h"
#include "httpclient/url.h"

namespace vantelo::httpclient {

namespace {

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Body {
  std::string* out;
  bool too_large = false;
};

// Keeps the body up to kMaxReplyBytes; past that, ends the transfer.
size_t CollectBody(char* data, size_t size, size_t n, void* user) {
  auto* body = static_cast<Body*>(user);
  const size_t len = size * n;
  if (len > kMaxReplyBytes - body->out->size()) {
    body->too_large = true;
    return 0;
  }
  body->out->append(data, len);
  return len;
}

std::string ReplyTooLargeText() {
  return "reply body exceeds the limit of " + std::to_string(kMaxReplyBytes >> 20) + " MiB";
}

struct Progress {
  const base::Context* ctx;
};

int CheckContext(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* p = static_cast<Progress*>(user);
  return p->ctx->Cancelled() ? 1 : 0;
}

struct EasyHandle {
  CURL* h = curl_easy_init();
  curl_slist* headers = nullptr;
  ~EasyHandle() {
    if (headers) curl_slist_free_all(headers);
    if (h) curl_easy_cleanup(h);
  }
};

}  // namespace

std::string MethodWord(const std::string& method) {
  std::string out;
  for (size_t i = 0; i < method.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(method[i]);
    out.push_back(static_cast<char>(i == 0 ? std::toupper(c) : std::tolower(c)));
  }
  return out;
}

namespace {

bool IsRedirectStatus(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool HasControl(std::string_view s, bool allow_tab) {
  for (unsigned char c : s) {
    if ((c < 0x20 && !(allow_tab && c == '\t')) || c == 0x7F) return true;
  }
  return false;
}

// The headers one hop sends, as curl takes them.
curl_slist* HeaderList(const std::vector<std::pair<std::string, std::string>>& headers, bool keep_secret) {
  curl_slist* list = nullptr;
  for (const auto& [name, value] : headers) {
    if (!keep_secret && name == "Authorization") continue;
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    list = curl_slist_append(list, line.c_str());
  }
  // No "Expect: 100-continue" round trip for larger bodies.
  return curl_slist_append(list, "Expect:");
}

}  // namespace

base::Err CheckHeaderLines(const std::vector<std::pair<std::string, std::string>>& headers) {
  for (const auto& [name, value] : headers) {
    // The value is never shown: it may be a secret.
    if (name.empty() || HasControl(name, false) || name.find(':') != std::string::npos) {
      return base::NewTaggedError("invalid header name " + base::QuoteGo(name), "invalid_header");
    }
    if (HasControl(value, true)) {
      return base::NewTaggedError("invalid value of header " + base::QuoteGo(name) + ": it holds a control character",
                                  "invalid_header");
    }
  }
  return nullptr;
}

namespace {

bool SameOrigin(const URLParts& a, const URLParts& b) {
  auto port = [](const URLParts& p) { return p.port.empty() ? (p.scheme == "https" ? "443" : "80") : p.port; };
  return a.scheme == b.scheme && a.host == b.host && port(a) == port(b);
}

}  // namespace

base::Expected<Response> Send(const base::Context& ctx, const Request& request) {
  const std::string prefix = MethodWord(request.method) + " \"" + request.url + "\": ";
  auto fail = [&](const base::Err& cause) -> base::Expected<Response> {
    return base::WrapWithMessage(prefix + cause->message(), cause);
  };
  if (auto e = base::ContextError(ctx)) return fail(e);
  auto parts = ParseURL(request.url);
  if (!parts) return base::WrapWithMessage(parts.error()->message(), parts.error());
  if (parts->scheme != "http" && parts->scheme != "https") {
    return fail(base::NewError("unsupported protocol scheme \"" + parts->scheme + "\""));
  }
  if (parts->host.empty()) return fail(base::NewError("no Host in request URL"));
  if (auto e = CheckHeaderLines(request.headers)) return fail(e);

  GlobalInit();
  EasyHandle easy;
  if (easy.h == nullptr) return fail(base::NewError("cannot create HTTP handle"));
  CURL* h = easy.h;
  char errbuf[CURL_ERROR_SIZE] = {0};
  Response response;
  Progress progress{&ctx};

  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirects are followed here, hop by hop, so each hop's headers and body can be decided.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, CollectBody);
  Body body{&response.body};
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
  // A declared length above the limit is refused before any of the body is read.
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxReplyBytes));
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, CheckContext);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &progress);

  // The nearer of the request's own limit and the context's deadline, for the whole chain.
  long limit_ms = static_cast<long>(request.timeout.count());
  bool deadline_first = false;
  if (auto left = ctx.Remaining()) {
    long left_ms = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(*left).count());
    if (left_ms < 1) left_ms = 1;
    if (limit_ms <= 0 || left_ms < limit_ms) {
      limit_ms = left_ms;
      deadline_first = true;
    }
  }
  const auto started = std::chrono::steady_clock::now();

  const URLParts origin = *parts;
  URLParts here = *parts;
  std::string url = request.url;
  std::string method = request.method;
  bool has_body = request.has_body;
  bool keep_secret = true;
  for (int n = 1;; ++n) {
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    // Loopback addresses (and the request's own direct hosts) go direct; others take the
    // environment's proxy, if any. The choice is ours alone: an empty proxy is none at all, and
    // libcurl's own reading of NO_PROXY is switched off.
    const std::string proxy = ProxyFor(url, request.direct_hosts);
    curl_easy_setopt(h, CURLOPT_PROXY, proxy.c_str());
    curl_easy_setopt(h, CURLOPT_NOPROXY, "");
    if (limit_ms > 0) {
      const long spent = static_cast<long>(
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
      curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, std::max(1L, limit_ms - spent));
    }
    if (method == "GET" && !has_body) {
      curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
      curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, static_cast<const char*>(nullptr));
    } else {
      // A body (possibly empty for POST and PUT) goes out as the request's fields; any method other
      // than POST names itself.
      static const std::string kNoBody;
      const std::string& body = has_body ? request.body : kNoBody;
      curl_easy_setopt(h, CURLOPT_POST, 1L);
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
      curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method != "POST" ? method.c_str() : nullptr);
    }
    if (easy.headers) curl_slist_free_all(easy.headers);
    easy.headers = HeaderList(request.headers, keep_secret);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, easy.headers);

    response.body.clear();
    body.too_large = false;
    errbuf[0] = 0;
    const auto sent = std::chrono::steady_clock::now();
    CURLcode rc = curl_easy_perform(h);
    // One record per request of the chain: where it went and how it ended, never the query
    // (it may hold a secret), a header or a body.
    auto debug = [&](const std::string& status) {
      base::log::Debug("http request", {{"method", method},
                                        {"host", here.authority},
                                        {"path", here.path.empty() ? "/" : here.path},
                                        {"status", status},
                                        {"duration", base::log::Millis(std::chrono::steady_clock::now() - sent)}});
    };
    if (rc != CURLE_OK) {
      if (ctx.Cancelled()) {
        debug("cancelled");
        return fail(base::ContextError(ctx));
      }
      if (body.too_large || rc == CURLE_FILESIZE_EXCEEDED) {
        debug("reply_too_large");
        response.body.clear();
        response.body.shrink_to_fit();
        return fail(base::NewTaggedError(ReplyTooLargeText(), "reply_too_large"));
      }
      if (rc == CURLE_OPERATION_TIMEDOUT) debug("timed_out");
      if (rc == CURLE_OPERATION_TIMEDOUT && deadline_first) {
        return fail(base::NewTaggedError("context deadline exceeded", base::kContextDeadlineTag));
      }
      std::string reason = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
      if (rc == CURLE_OPERATION_TIMEDOUT) {
        return fail(base::NewTaggedError("timeout after " + std::to_string(limit_ms / 1000) + "s: " + reason, "timeout"));
      }
      // Nothing reached the server: a caller may safely send the request again.
      if (rc == CURLE_COULDNT_CONNECT || rc == CURLE_COULDNT_RESOLVE_HOST || rc == CURLE_COULDNT_RESOLVE_PROXY) {
        debug("not_sent");
        return fail(base::NewTaggedError(reason, kNotSentTag));
      }
      debug("failed");
      return fail(base::NewError(reason));
    }
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    debug(std::to_string(status));
    char* next = nullptr;
    curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &next);
    if (!IsRedirectStatus(status) || next == nullptr || *next == 0) {
      response.status = static_cast<int>(status);
      response.final_url = url;
      return response;
    }
    if (n >= request.max_requests) {
      return fail(base::NewError("stopped after " + std::to_string(request.max_requests) + " redirects"));
    }
    const std::string target = next;
    auto to = ParseURL(target);
    if (!to) return fail(to.error());
    if (to->scheme != "http" && to->scheme != "https") {
      return fail(base::NewError("redirect to unsupported protocol scheme \"" + to->scheme + "\""));
    }
    // Leaving https for http, or plain http for another machine, is a downgrade: nothing private
    // (body or access token) may follow it.
    const bool downgrade = (here.scheme == "https" && to->scheme == "http") || !IsSecureForSecrets(*to);
    if (status == 307 || status == 308) {
      if (downgrade) {
        return fail(base::NewTaggedError("refusing to follow redirect " + std::to_string(status) + " to " + target +
                                             ": the request's body and credentials may not travel over plain http",
                                         "insecure_redirect"));
      }
    } else if (method != "HEAD") {
      // 301, 302 and 303 continue as a GET without body.
      method = "GET";
      has_body = false;
    }
    // The access token stays with the address it was meant for.
    if (downgrade || !SameOrigin(origin, *to)) keep_secret = false;
    url = target;
    here = *to;
  }
}

}  // namespace vantelo::httpclient
