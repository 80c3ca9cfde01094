/*
 * Generates an image from a prompt through the gateway, saves it locally, uploads the saved file
 * and prints the resulting URL. RunImageGen does this in a straight line, each step using the
 * value of the one before: JSON post, decode, write, read back, multipart post, decode. Each
 * failure goes to FailWithEnvelope under a message naming its step. An upload failure comes after
 * the image was saved, and nothing here removes that file.
 */
#include "base/context.h"
#include "base/fileio.h"
#include "base/log.h"
#include "base/json_members.h"
#include "base/strings.h"
#include "cmd/commands.h"
#include "cmd/gateway/content_type.h"
#include "cmd/gateway/client.h"
#include "cmd/gateway/output.h"
#include "imagegen/imagegen.h"
#include "output/output.h"
#include "paths/paths.h"

namespace vantelo::cmd {

namespace {

constexpr const char* kImageGeneratePath = "/api/quisp/social/media/images/generate";

struct GatewayImageGenerateResult {
  std::string image_base64;
  std::string mime_type;
};

base::Expected<GatewayImageGenerateResult> DecodeImageResult(const std::string& body) {
  auto value = base::ParseJsonMembers(body, {"image_base64", "mime_type"});
  if (!value) return value.error();
  GatewayImageGenerateResult out;
  // A null reply passes as an empty result; WriteGatewayImage then refuses it for its missing
  // image_base64.
  if (value->is_null()) return out;
  if (!value->is_object()) {
    return base::NewError(std::string("json: cannot unmarshal ") + value->type_name() + " into the image reply object");
  }
  const base::JsonMembers<base::Json> members(*value, base::kJsonFieldOfTypeMembers, "");
  for (auto [key, into] : {std::pair{"image_base64", &out.image_base64}, std::pair{"mime_type", &out.mime_type}}) {
    if (auto e = members.Text(key, into)) return e;
  }
  return out;
}

base::Err RunImageGen(cli::Command& cmd) {
  const std::string prompt = cmd.GetString("prompt");
  const std::string ratio = base::TrimSpaceCopy(cmd.GetString("ratio"));
  const std::string output_dir = cmd.GetString("output");
  // This command has no gateway flag, so the empty value makes the environment variable or the
  // built-in address decide.
  const std::string gateway = ResolveGatewayBaseURL("");
  // The log shows the ratio after ResolveRatio, while the request below sends the user's own
  // trimmed value.
  base::log::Info("开始生成图片", {{"ratio", imagegen::ResolveRatio(ratio)}, {"prompt", prompt}, {"gateway", gateway}});
  auto ctx = base::Context::Background();

  auto reply = PostGatewayJSON(ctx, gateway, kImageGeneratePath, base::Json{{"prompt", prompt}, {"ratio", ratio}});
  // FailWithEnvelope must not return: the next line dereferences the reply without another test,
  // and the later steps rely on this in the same way.
  if (!reply) FailWithEnvelope(cmd, base::Wrap("图片生成失败", reply.error()));
  auto result = DecodeImageResult(*reply);
  if (!result) FailWithEnvelope(cmd, base::Wrap("解析 gateway 响应失败", result.error()));
  auto path = WriteGatewayImage(output_dir, result->image_base64, result->mime_type);
  if (!path) FailWithEnvelope(cmd, base::Wrap("图片保存失败", path.error()));

  base::log::Info("上传图片到 OSS", {{"file", *path}});
  // The type follows from the saved file's name, not from the reply's mime_type:
  // "/tmp/images/image.jpg" gives ".jpg" and so "image/jpeg", even if the gateway said
  // "image/jpg".
  const std::string content_type = DetectContentType(LowerExtension(*path));
  // What is uploaded is read back from disk, under the size limit for uploads, so the bytes sent
  // are those of the saved file.
  auto bytes = base::ReadInputFile(*path, kGatewayUploadMaxBytes);
  if (!bytes) FailWithEnvelope(cmd, base::Wrap("读取图片文件失败", bytes.error()));
  auto upload = PostGatewayMultipartUpload(ctx, gateway, kGatewayUploadPath, paths::Base(*path), content_type, *bytes);
  if (!upload) FailWithEnvelope(cmd, base::Wrap("图片上传失败", upload.error()));
  auto uploaded = DecodeGatewayUploadedFile(*upload);
  if (!uploaded) FailWithEnvelope(cmd, base::Wrap("解析 OSS 上传响应失败", uploaded.error()));
  // Only the uploaded URL goes into the printed result; the local path appears in the log line
  // above.
  return output::Write(cmd.Out(), cmd.Err(), imagegen::ToJson({uploaded->url}));
}

}  // namespace

void RegisterImageGenCommand(cli::Command& parent) {
  auto& c = parent.AddCommand("image-gen", "生成社媒配图");
  c.long_help =
      "通过 Tarvish Gateway 生成社交媒体帖子配图并下载到本地。\n\n"
      "支持的比例：\n"
      "  linkedin-landscape, linkedin-square, linkedin-banner,\n"
      "  youtube-thumbnail, youtube-banner,\n"
      "  facebook-shared, facebook-square, facebook-cover,\n"
      "  1:1, 16:9, 9:16, 4:3, 3:4, 3:1, 2:1";
  c.example =
      "  vantelo image-gen --prompt \"团队在办公室协作的场景\" --ratio linkedin-landscape --output /tmp/images\n"
      "  vantelo image-gen --prompt \"科技感产品发布海报\" --ratio 16:9 --output /tmp/images";
  c.Flags().String("prompt", "", "", "图片描述提示词（必填）");
  c.Flags().String("ratio", "", "", "图片比例（必填），如 linkedin-landscape, 16:9 等");
  c.Flags().String("output", "", "", "图片保存目录（必填，绝对路径）");
  // Required means present on the command line. Blank values are not caught in RunImageGen, which
  // passes the prompt on as typed and the ratio trimmed.
  c.Flags().MarkRequired("prompt");
  c.Flags().MarkRequired("ratio");
  c.Flags().MarkRequired("output");
  c.run = [](cli::Command& cmd, const std::vector<std::string>&) { return RunImageGen(cmd); };
}

}  // namespace vantelo::cmd
