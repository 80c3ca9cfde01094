/*
 * Uploads one local file through the gateway and prints where it was stored. RunUploadFile reads
 * the whole file into memory, posts it as a multipart form and decodes the object key and URL from
 * the reply. Each step depends on the one before, and a failure in any of them prints the failure
 * envelope and ends the process.
 */
#include "base/context.h"
#include "base/fileio.h"
#include "cmd/commands.h"
#include "cmd/gateway/content_type.h"
#include "cmd/gateway/client.h"
#include "cmd/gateway/output.h"
#include "output/output.h"
#include "paths/paths.h"

namespace vantelo::cmd {

namespace {

base::Err RunUploadFile(cli::Command& cmd) {
  const std::string file = cmd.GetString("file");
  const std::string gateway = ResolveGatewayBaseURL("");
  auto bytes = base::ReadRegularFile(file, kGatewayUploadMaxBytes);
  if (!bytes) FailWithEnvelope(cmd, base::Wrap("读取文件失败", bytes.error()));
  // The type comes from the file name's extension; the bytes are not looked at.
  const std::string content_type = DetectContentType(LowerExtension(file));
  // Only the last part of the path is sent: /tmp/images/image.png goes out as image.png.
  auto reply = PostGatewayMultipartUpload(base::Context::Background(), gateway, kGatewayUploadPath, paths::Base(file),
                                          content_type, *bytes);
  if (!reply) FailWithEnvelope(cmd, base::Wrap("上传文件失败", reply.error()));
  auto uploaded = DecodeGatewayUploadedFile(*reply);
  if (!uploaded) FailWithEnvelope(cmd, base::Wrap("解析 gateway 上传响应失败", uploaded.error()));
  // `file` repeats the path as it was typed, not the shortened name sent to the gateway.
  base::Json data = {{"file", file}, {"object_key", uploaded->object_key}, {"url", uploaded->url}};
  return output::Write(cmd.Out(), cmd.Err(), ToOrderedJson(data));
}

}  // namespace

void RegisterUploadFileCommand(cli::Command& parent) {
  auto& c = parent.AddCommand("upload-file", "上传文件");
  c.long_help = "通过 gateway 的通用上传接口上传本地文件，文件会转存到云存储并返回公开访问地址。";
  c.example =
      "  vantelo upload-file --file /tmp/images/image.png\n"
      "  vantelo upload-file --file ./report.html";
  c.Flags().String("file", "", "", "要上传的文件路径（必填）");
  c.Flags().MarkRequired("file");
  c.run = [](cli::Command& cmd, const std::vector<std::string>&) { return RunUploadFile(cmd); };
}

}  // namespace vantelo::cmd
