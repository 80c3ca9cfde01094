/*
 * Sends JSON or one file to the gateway with the stored PAT and decodes the reply to an upload. A
 * caller first resolves the base address, then passes it to one of the two post functions; each
 * builds its body, reads the PAT and posts through a new client. The body comes first, so a body
 * that cannot be built fails before the settings are read. Replies come back as raw text, and the
 * upload reply is then given to DecodeGatewayUploadedFile.
 */
#include "cmd/gateway/client.h"

#include <openssl/rand.h>

#include <cstdlib>

#include "base/json_members.h"
#include "base/strings.h"
#include "cmd/maker_endpoints.h"
#include "cmd/runtime_env.h"
#include "oauthpat/pat_token.h"
#include "patstore/patstore.h"
#include "settings/social.h"

namespace vantelo::cmd {

namespace {

// An unset variable reads as empty, so callers treat unset and empty alike and never build a
// string from a null pointer.
std::string Getenv(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// Gives 60 hex characters from 30 random bytes, within the 70 that MIME allows for a boundary.
// Randomness is what keeps the boundary from turning up inside the file's bytes. Empty means that
// the random source failed, and BuildUploadMultipart makes that an error.
std::string RandomBoundary() {
  unsigned char bytes[30];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return "";
  static const char* kHex = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

// The blank line (CRLF twice) separates the part's header from its value, and the last CRLF lets
// the next "--boundary" start on its own line.
std::string FieldPart(const std::string& boundary, const std::string& name, const std::string& value) {
  return "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
}

}  // namespace

std::string DefaultGatewayBaseURL() {
  return ResolveRuntimeEnv() == "prod" ? kGatewayBaseURLProd : kGatewayBaseURLDev;
}

std::string ResolveGatewayBaseURL(const std::string& flag_value) {
  std::string flag = base::TrimSpaceCopy(flag_value);
  if (!flag.empty()) return flag;
  std::string env = base::TrimSpaceCopy(Getenv("QUISP_GATEWAY_BASE_URL"));
  if (!env.empty()) return env;
  return DefaultGatewayBaseURL();
}

std::string NormalizeGatewayBaseURL(const std::string& base_url) {
  std::string out = base::TrimSpaceCopy(base_url);
  while (!out.empty() && out.back() == '/') out.pop_back();
  return out;
}

httpclient::Client NewGatewayClient(const std::string& base_url, std::string token) {
  return httpclient::New(NormalizeGatewayBaseURL(base_url), std::move(token), 120, 1);
}

base::Expected<std::string> ResolveGatewayPAT() {
  auto path = settings::DefaultSocialMediaSettingsPath();
  if (!path) return base::Wrap("读取本地 PAT 配置失败", path.error());
  auto oauth = patstore::LoadOAuth(*path);
  if (!oauth) return base::Wrap("读取本地 PAT 配置失败", oauth.error());
  // Trimmed first, so a token of spaces counts as not configured and leads to the login hint, not
  // to a character error.
  std::string pat = base::TrimSpaceCopy(oauth->pat_token);
  if (pat.empty()) return base::NewError("未配置 PAT，请先执行 vantelo auth login");
  if (auto e = oauthpat::CheckPATCharacters(pat)) return base::Wrap("读取本地 PAT 配置失败", e);
  return pat;
}

base::Expected<std::string> PostGatewayJSON(const base::Context& ctx, const std::string& base_url, const std::string& path,
                                            const base::Json& payload) {
  std::string body = base::EncodeJson(payload, base::JsonForm::kCompact);
  auto pat = ResolveGatewayPAT();
  if (!pat) return pat.error();
  httpclient::RequestOpts opts;
  opts.body = std::move(body);
  return NewGatewayClient(base_url, *pat).Post(ctx, path, opts);
}

std::string QuoteMultipartFilename(const std::string& filename) {
  // The quoted form of messages, without its surrounding quotes.
  std::string q = base::QuoteGo(filename);
  // Drops the first and last byte, since the part header supplies its own quotes: "a.png" with its
  // quotes is 7 bytes, and substr(1, 5) leaves a.png.
  return q.substr(1, q.size() - 2);
}

base::Expected<MultipartBody> BuildUploadMultipart(const std::string& filename, const std::string& content_type,
                                                   const std::string& bytes) {
  MultipartBody out;
  out.boundary = RandomBoundary();
  if (out.boundary.empty()) return base::NewError("multipart: cannot make a random boundary");
  out.body += FieldPart(out.boundary, "filename", filename);
  out.body += FieldPart(out.boundary, "content_type", content_type);
  out.body += "--" + out.boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" +
              QuoteMultipartFilename(filename) + "\"\r\nContent-Type: " + content_type + "\r\n\r\n";
  out.body += bytes;
  // The CRLF ends the file's bytes without being part of them, and the "--" after the boundary
  // marks the end of the whole body.
  out.body += "\r\n--" + out.boundary + "--\r\n";
  return out;
}

base::Expected<std::string> PostGatewayMultipartUpload(const base::Context& ctx, const std::string& base_url,
                                                       const std::string& path, const std::string& filename,
                                                       const std::string& content_type, const std::string& bytes) {
  auto multipart = BuildUploadMultipart(filename, content_type, bytes);
  if (!multipart) return multipart.error();
  auto pat = ResolveGatewayPAT();
  if (!pat) return pat.error();
  httpclient::RequestOpts opts;
  // The header must name the very boundary used inside the body, or the receiver cannot split the
  // parts. Only the body member is moved from on the next line.
  opts.headers["Content-Type"] = "multipart/form-data; boundary=" + multipart->boundary;
  opts.body = std::move(multipart->body);
  return NewGatewayClient(base_url, *pat).Post(ctx, path, opts);
}

base::Expected<GatewayUploadedFile> DecodeGatewayUploadedFile(const std::string& body) {
  auto value = base::ParseJsonMembers(
      body, {"provider", "bucket", "endpoint", "object_key", "url", "content_type", "content_length"});
  if (!value) return value.error();
  GatewayUploadedFile out;
  // A JSON null counts as an empty reply and leaves every field at its default; an array, string
  // or number is an error.
  if (value->is_null()) return out;
  if (!value->is_object()) {
    return base::NewError(std::string("json: cannot unmarshal ") + value->type_name() +
                          " into the upload reply object");
  }
  const base::JsonMembers<base::Json> members(*value, base::kJsonFieldOfTypeMembers, "");
  // Pairs each text member with the field it fills; the first member that fails to decode ends the
  // function, and the partly filled result is discarded.
  for (auto [key, into] : {std::pair{"provider", &out.provider}, std::pair{"bucket", &out.bucket},
                           std::pair{"endpoint", &out.endpoint}, std::pair{"object_key", &out.object_key},
                           std::pair{"url", &out.url}, std::pair{"content_type", &out.content_type}}) {
    if (auto e = members.Text(key, into)) return e;
  }
  if (auto e = members.Integer("content_length", &out.content_length)) return e;
  return out;
}

}  // namespace vantelo::cmd
