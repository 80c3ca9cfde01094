#include "httpclient/transport.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <mutex>

#include "httpclient/url.h"

namespace vantelo::httpclient {

namespace {

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

size_t CollectBody(char* data, size_t size, size_t n, void* user) {
  auto* out = static_cast<std::string*>(user);
  out->append(data, size * n);
  return size * n;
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

  GlobalInit();
  EasyHandle easy;
  if (easy.h == nullptr) return fail(base::NewError("cannot create HTTP handle"));
  CURL* h = easy.h;
  char errbuf[CURL_ERROR_SIZE] = {0};
  Response response;
  Progress progress{&ctx};

  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, static_cast<long>(std::max(0, request.max_requests - 1)));
  // Credentials stay with the host they were meant for.
  curl_easy_setopt(h, CURLOPT_UNRESTRICTED_AUTH, 0L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, CollectBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &response.body);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, CheckContext);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &progress);
  if (IsLoopbackHost(parts->host)) curl_easy_setopt(h, CURLOPT_PROXY, "");

  // The nearer of the request's own limit and the context's deadline.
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
  if (limit_ms > 0) curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, limit_ms);

  if (request.method == "GET" && !request.has_body) {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else {
    // A body (possibly empty for POST and PUT) goes out as the request's fields; any method other
    // than POST names itself.
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
    if (request.method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }

  for (const auto& [name, value] : request.headers) {
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    easy.headers = curl_slist_append(easy.headers, line.c_str());
  }
  // No "Expect: 100-continue" round trip for larger bodies.
  easy.headers = curl_slist_append(easy.headers, "Expect:");
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, easy.headers);

  CURLcode rc = curl_easy_perform(h);
  if (rc != CURLE_OK) {
    if (ctx.Cancelled()) return fail(base::ContextError(ctx));
    if (rc == CURLE_OPERATION_TIMEDOUT && deadline_first) {
      return fail(base::NewTaggedError("context deadline exceeded", base::kContextDeadlineTag));
    }
    if (rc == CURLE_TOO_MANY_REDIRECTS) {
      return fail(base::NewError("stopped after " + std::to_string(request.max_requests) + " redirects"));
    }
    std::string reason = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
    if (rc == CURLE_OPERATION_TIMEDOUT) {
      return fail(base::NewTaggedError("timeout after " + std::to_string(limit_ms / 1000) + "s: " + reason, "timeout"));
    }
    if (rc == CURLE_COULDNT_CONNECT || rc == CURLE_COULDNT_RESOLVE_HOST || rc == CURLE_COULDNT_RESOLVE_PROXY) {
      return fail(base::NewTaggedError(reason, kNotSentTag));
    }
    return fail(base::NewError(reason));
  }
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  response.status = static_cast<int>(status);
  char* effective = nullptr;
  curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &effective);
  if (effective) response.final_url = effective;
  return response;
}

}  // namespace vantelo::httpclient
