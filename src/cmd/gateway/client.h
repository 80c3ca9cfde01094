#pragma once
// This folder: the commands that call the maker's gateway (search, scrape, inquiry, image-gen,
// upload-file), its client and reply output; the content plan commands take the client from here.
//
// Gateway access of the commands: where the gateway's base address and the PAT come from, and the
// two ways of posting to it (a JSON body, a multipart upload of one file). Each post reads the PAT
// from the default settings file and builds a fresh client, so nothing is shared between calls.

#include <cstdint>
#include <map>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "httpclient/client.h"

namespace vantelo::cmd {

/// The flag value trimmed when not blank, else QUISP_GATEWAY_BASE_URL trimmed when not blank,
/// else the built-in address of the runtime environment. Not validated.
std::string ResolveGatewayBaseURL(const std::string& flag_value);
std::string DefaultGatewayBaseURL();
/// Trimmed, every trailing "/" removed.
std::string NormalizeGatewayBaseURL(const std::string& base_url);
/// New(normalized base, the bearer token (empty: none), 120 s, 1 retry).
httpclient::Client NewGatewayClient(const std::string& base_url, std::string token = "");

/// The PAT of the default settings file. Errors: "读取本地 PAT 配置失败: <cause>",
/// "未配置 PAT，请先执行 vantelo auth login".
base::Expected<std::string> ResolveGatewayPAT();

/// POSTs the payload as compact JSON with the PAT; gives the reply body untouched.
base::Expected<std::string> PostGatewayJSON(const base::Context& ctx, const std::string& base_url, const std::string& path,
                                            const base::Json& payload);

/// A multipart/form-data body: the fields `filename` and `content_type`, then the part `file`.
struct MultipartBody {
  std::string boundary;
  std::string body;
};
base::Expected<MultipartBody> BuildUploadMultipart(const std::string& filename, const std::string& content_type,
                                                   const std::string& bytes);
/// `filename="..."` escaping of a part header: backslash escapes for quotes, backslashes and
/// control or non-printable characters; printable non-ASCII as itself.
std::string QuoteMultipartFilename(const std::string& filename);

/// Uploads one file with the PAT; gives the reply body untouched.
base::Expected<std::string> PostGatewayMultipartUpload(const base::Context& ctx, const std::string& base_url,
                                                       const std::string& path, const std::string& filename,
                                                       const std::string& content_type, const std::string& bytes);

inline constexpr const char* kGatewayUploadPath = "/api/quisp/social/storage/uploads";

/// The most a file sent to the upload endpoint may hold. The file is held in memory whole and
/// sent in one request that has two minutes: images and pages are kilobytes or a few megabytes,
/// and a file past this cannot go through such a request on an ordinary line anyway.
inline constexpr uint64_t kGatewayUploadMaxBytes = uint64_t{1} << 30;

/// The reply of the upload endpoint; missing members stay empty or 0.
struct GatewayUploadedFile {
  std::string provider;
  std::string bucket;
  std::string endpoint;
  std::string object_key;
  std::string url;
  std::string content_type;
  int64_t content_length = 0;
};
base::Expected<GatewayUploadedFile> DecodeGatewayUploadedFile(const std::string& body);

}  // namespace vantelo::cmd
