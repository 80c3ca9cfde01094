// `schedule update`: writes back what a caller produced for a planned post, in three separate
// requests (image prompt, AI review, fields); a local image is uploaded through the gateway first.

#include <ostream>
#include <sys/stat.h>

#include "base/context.h"
#include "base/fileio.h"
#include "base/json.h"
#include "base/strings.h"
#include "cmd/gateway/content_type.h"
#include "cmd/gateway/client.h"
#include "cmd/schedule/schedule_commands.h"
#include "cmd/schedule/fields.h"
#include "cmd/schedule/storage.h"
#include "paths/paths.h"

namespace vantelo::cmd {

namespace {

bool Blank(const std::string& s) { return base::TrimSpace(s).empty(); }

// A member by its exact name, else by a case-insensitive match.
const base::Json* Member(const base::Json& obj, const std::string& name) {
  // The exact name wins wherever it stands: {"ID":"a","id":"b"} gives "b" for "id". Without an
  // exact match, the first member that differs just in case is taken. The pointer leads into `obj`
  // and must not outlive it.
  if (auto it = obj.find(name); it != obj.end()) return &*it;
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    if (base::EqualFold(it.key(), name)) return &*it;
  }
  return nullptr;
}

// Strict about types but lenient about absence: a missing or null member leaves the item's
// default, while a wrong type rejects the whole list, so a partly decoded list is not returned.
base::Expected<std::vector<storage::pallora::AIReviewInspectionItem>> DecodeInspectionItems(const base::Json& doc) {
  if (!doc.is_array()) {
    return base::NewError(std::string("json: cannot unmarshal ") + doc.type_name() + " into an array of inspection items");
  }
  std::vector<storage::pallora::AIReviewInspectionItem> items;
  for (const auto& el : doc) {
    storage::pallora::AIReviewInspectionItem item;
    // A null element becomes an item with default values instead of being dropped, so [null,
    // {"id":"a"}] gives two items.
    if (el.is_null()) {
      items.push_back(item);
      continue;
    }
    if (!el.is_object()) {
      return base::NewError(std::string("json: cannot unmarshal ") + el.type_name() + " into an inspection item");
    }
    // Each pair joins a member name to the address of its target in `item`, so one loop checks and
    // fills the three text fields.
    for (auto [name, into] : {std::pair{"id", &item.id}, std::pair{"name", &item.name},
                              std::pair{"description", &item.description}}) {
      const base::Json* v = Member(el, name);
      if (!v || v->is_null()) continue;
      if (!v->is_string()) {
        return base::NewError(std::string("json: cannot unmarshal ") + v->type_name() + " into field " + name +
                              " of type string");
      }
      *into = v->get<std::string>();
    }
    if (const base::Json* v = Member(el, "is_passed"); v && !v->is_null()) {
      // A real JSON boolean is required here; the text "true" is refused, although
      // --is-overall-passed itself takes text.
      if (!v->is_boolean()) {
        return base::NewError(std::string("json: cannot unmarshal ") + v->type_name() +
                              " into field is_passed of type bool");
      }
      item.is_passed = v->get<bool>();
    }
    items.push_back(item);
  }
  return items;
}

}  // namespace

base::Expected<bool> ParseBoolString(const std::string& text) {
  // " TRUE " is accepted as true, while "1", "yes" and an empty text are errors.
  const std::string v = base::ToLowerUnicode(base::TrimSpaceCopy(text));
  if (v == "true") return true;
  if (v == "false") return false;
  return base::NewError("invalid bool");
}

base::Expected<AIReviewFlags> ParseAIReviewResultFlags(const std::string& passed, const std::string& items) {
  AIReviewFlags out;
  // A blank flag leaves the verdict absent, which is different from false: the caller can then
  // pass on items alone.
  if (!Blank(passed)) {
    auto v = ParseBoolString(passed);
    if (!v) return base::Wrap("--is-overall-passed 仅支持 true 或 false", v.error());
    out.is_overall_passed = *v;
  }
  if (!Blank(items)) {
    auto doc = base::ParseJson(items);
    if (!doc) return base::Wrap("--inspection-items 必须是合法 JSON 数组", doc.error());
    // JSON null counts as not given, whereas [] sets an empty list that is present and is passed
    // on.
    if (!doc->is_null()) {
      auto list = DecodeInspectionItems(*doc);
      if (!list) return base::Wrap("--inspection-items 必须是合法 JSON 数组", list.error());
      out.inspection_items = std::move(*list);
    }
  }
  // RunUpdate calls this when either flag is non-empty, so this error covers flags that hold
  // nothing usable, such as spaces alone or the items text null.
  if (!out.is_overall_passed && !out.inspection_items) {
    return base::NewError("请至少提供 --is-overall-passed 或 --inspection-items");
  }
  return out;
}

base::Expected<std::string> UploadImageFile(const std::string& path) {
  // The size cap is handed to the read, so a file over it is refused before anything is sent.
  auto bytes = base::ReadRegularFile(path, kGatewayUploadMaxBytes);
  if (!bytes) return base::Wrap("读取文件失败", bytes.error());
  // The type is told from the file name's extension; the bytes are not examined.
  const std::string content_type = DetectContentType(LowerExtension(path));
  const std::string gateway = ResolveGatewayBaseURL("");
  auto reply = PostGatewayMultipartUpload(base::Context::Background(), gateway, kGatewayUploadPath, paths::Base(path),
                                          content_type, *bytes);
  if (!reply) return base::Wrap("上传到 OSS 失败", reply.error());
  auto uploaded = DecodeGatewayUploadedFile(*reply);
  if (!uploaded) return base::Wrap("解析上传响应失败", uploaded.error());
  // A reply without an address would drop the image silently: it is a failed upload.
  if (Blank(uploaded->url)) return base::NewError("上传响应缺少 url");
  return uploaded->url;
}

base::Expected<std::string> ResolveImageValue(std::ostream& out, const std::string& value) {
  struct stat st {};
  // A web address normally names no local file, so stat fails and the value is kept as given. Any
  // other stat failure, such as a path that does not exist, has the same result.
  if (::stat(value.c_str(), &st) != 0) return value;
  out << "正在上传本地文件到 OSS: " << value << "\n";
  auto url = UploadImageFile(value);
  if (!url) return base::Wrap("上传文件到 OSS 失败", url.error());
  // The address comes from the service's reply, so control characters in it are made visible
  // before it is printed.
  out << "上传成功: " << base::ShowControls(*url) << "\n";
  return *url;
}

// The id is left out of the test on purpose of meaning: it says which post to change, not what to
// change. A null patch counts as empty.
bool HasScheduleUpdatePatch(const storage::ContentMatrix* patch) {
  if (!patch) return false;
  for (const std::string* v : {&patch->content, &patch->image_link, &patch->post_link, &patch->status,
                               &patch->error_message}) {
    if (!Blank(*v)) return true;
  }
  return false;
}

namespace {

struct UpdateFlags {
  std::string id, content, image_url, image_prompt, is_overall_passed, inspection_items, post_link, error_message,
      status;
};

base::Err RunUpdate(cli::Command& cmd, const UpdateFlags& f) {
  // MarkRequired asks for the flag to be present; this also stops --id "" before a store is opened
  // or a file is uploaded.
  if (f.id.empty()) return base::NewError("--id 必填");
  auto store = newScheduleStorage();
  if (!store) return store.error();
  auto& out = cmd.Out();

  storage::ContentMatrix patch;
  patch.id = f.id;
  // An empty flag is treated like an omitted one, here and for the fields below, so --content ""
  // does not count as an update.
  if (!f.content.empty()) patch.content = f.content;
  if (!f.image_url.empty()) {
    // The upload comes before the update requests, so when it fails the post has not been changed.
    auto image = ResolveImageValue(out, f.image_url);
    if (!image) return image.error();
    patch.image_link = *image;
  }
  if (!f.post_link.empty()) patch.post_link = f.post_link;
  if (!f.status.empty()) patch.status = NormalizeScheduleStatus(f.status);
  if (!f.error_message.empty()) patch.error_message = f.error_message;

  const auto ctx = base::Context::Background();
  bool sent = false;
  // The three requests run in a fixed order and the first error ends the command. Nothing is
  // rolled back: if the review request fails, an image prompt sent before it stays written.
  if (!f.image_prompt.empty()) {
    if (auto err = (*store)->UpdatePostImagePrompt(ctx, f.id, f.image_prompt)) return base::Wrap("更新失败", err);
    sent = true;
  }
  if (!f.is_overall_passed.empty() || !f.inspection_items.empty()) {
    auto review = ParseAIReviewResultFlags(f.is_overall_passed, f.inspection_items);
    if (!review) return review.error();
    // Both values go over as optionals, so a verdict given without items, or items without a
    // verdict, is passed on as just that.
    if (auto err = (*store)->UpdatePostAIReviewResult(ctx, f.id, review->is_overall_passed, review->inspection_items)) {
      return base::Wrap("更新失败", err);
    }
    sent = true;
  }
  // The patch has its id set in any case, so the other fields decide whether a request is made.
  // With --content of spaces alone, none is.
  if (HasScheduleUpdatePatch(&patch)) {
    if (auto err = (*store)->UpdateContentMatrix(ctx, &patch)) return base::Wrap("更新失败", err);
    sent = true;
  }
  // Reached when --id came alone or with nothing but blank patch values, so success is not
  // reported for a run that sent no request.
  if (!sent) return base::NewError("请至少提供一个更新字段");
  out << "更新成功：ID " << f.id << "\n";
  return nullptr;
}

}  // namespace

void AddScheduleUpdateCommand(cli::Command& schedule) {
  auto& c = schedule.AddCommand("update", "更新排期记录");
  c.long_help =
      "通过 ID 更新排期记录的字段。\n\n示例:\n  # 更新内容\n  vantelo schedule update --id fb_111111 --content \"新内容\"\n\n"
      "  # 更新状态\n  vantelo schedule update --id fb_111111 --status 已发布\n\n"
      "  # 同时更新多个字段\n  vantelo schedule update --id fb_111111 --content \"新内容\" --status 已发布 --image-url "
      "\"https://...\"\n\n"
      "  # 更新图片提示词\n  vantelo schedule update --id fb_111111 --image-prompt \"clean studio shot, blue background\"\n\n"
      "  # 更新 AI 质检结果\n  vantelo schedule update --id fb_111111 --is-overall-passed \"true\" --inspection-items "
      "'[{\"id\":\"content_compliance\",\"name\":\"内容合规\",\"is_passed\":true,\"description\":"
      "\"无绝对化表达、无竞品点名、无明显硬广问题\"}]'\n\n"
      "  # 生成失败时回写错误信息\n  vantelo schedule update --id fb_111111 --status 生成失败 --error-message \"图片生成超时\"";
  c.Flags().String("id", "", "", " ID（必填）");
  c.Flags().MarkRequired("id");
  c.Flags().String("content", "", "", "更新正文内容");
  c.Flags().String("image-url", "", "", "更新图片链接");
  c.Flags().String("image-prompt", "", "", "更新图片生成提示词");
  // A text flag, not a boolean one, so that an omitted verdict can be told from an explicit false.
  c.Flags().String("is-overall-passed", "", "", "更新 AI 质检整体结果（true/false）");
  c.Flags().String("inspection-items", "", "", "更新 AI 质检检查项 JSON 数组");
  c.Flags().String("post-link", "", "", "更新帖子链接");
  c.Flags().String("error-message", "", "", "更新错误信息");
  c.Flags().String("status", "s", "", "更新状态");
  c.run = [](cli::Command& cmd, const std::vector<std::string>&) {
    UpdateFlags f;
    f.id = cmd.GetString("id");
    f.content = cmd.GetString("content");
    f.image_url = cmd.GetString("image-url");
    f.image_prompt = cmd.GetString("image-prompt");
    f.is_overall_passed = cmd.GetString("is-overall-passed");
    f.inspection_items = cmd.GetString("inspection-items");
    f.post_link = cmd.GetString("post-link");
    f.error_message = cmd.GetString("error-message");
    f.status = cmd.GetString("status");
    return RunUpdate(cmd, f);
  };
}

}  // namespace vantelo::cmd
