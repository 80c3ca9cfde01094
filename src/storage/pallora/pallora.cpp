/*
 * Talks to a content service over HTTP and turns its JSON replies into content-plan records.
 * Requests pass through DoJSON, which picks the verb and turns a non-zero business code into an
 * error. Replies are then narrowed by EnvelopeData to the wanted members, decoded by DecodePost
 * and mapped by ToContentMatrix. The update methods fill a sparse record and hand it to
 * UpdateWithOptions, which sends just the parts that are given. The daily report walks ListPage
 * through the shared pager, while media accounts, replies, direct messages and leads are answered
 * with a fixed error.
 */
#include "storage/pallora/pallora.h"

#include "base/json.h"
#include "base/json_members.h"
#include "base/strings.h"
#include "storage/dailystats.h"
#include "storage/pager.h"

namespace vantelo::storage::pallora {

namespace {

using base::Json;
using base::TrimSpaceCopy;

// The content center's form of one post.
struct PostResponse {
  std::string id, title, publish_platform, content_type, target_audience, trending_topic, keywords;
  std::optional<Time> publish_date;
  std::string status, content, post_url, image_url, writing_idea, publish_region, language, error_message;
};

// The content center's replies: a member of the wrong kind is named by its (quoted) name.
const base::JsonMemberRules kReplyMembers{
    .pattern = "json: cannot unmarshal field \"{key}\" into {want}",
    .wants = {.text = "string", .integer = "int64"},
};

// Binds an object to the shared rules, so a wrong kind is worded alike in envelopes, lists and
// posts.
base::JsonMembers<Json> Members(const Json& obj) { return {obj, kReplyMembers, ""}; }

// A null result means success, also when no member is found; `out` then keeps what it held. A
// member that is not text, or text that does not parse as RFC 3339, is an error and leaves `out`
// alone too.
base::Err ReadTime(const Json& obj, const char* key, std::optional<Time>& out) {
  const Json* m = base::FindJsonMember(obj, key);
  if (m == nullptr) return nullptr;
  if (!m->is_string()) return base::JsonKindError(kReplyMembers, "", key, *m, "time");
  auto t = ParseRFC3339(m->get<std::string>());
  if (!t) return t.error();
  out = *t;
  return nullptr;
}

// A null post decodes to a blank one instead of failing, so a caller that needs an id must check
// for it, as SaveContentMatrix does.
base::Expected<PostResponse> DecodePost(const Json& j) {
  if (j.is_null()) return PostResponse{};
  if (!j.is_object()) return base::NewError("json: cannot unmarshal " + std::string(j.type_name()) + " into post");
  PostResponse p;
  struct TextField {
    const char* key;
    std::string* out;
  };
  // Pairs each text member with its place in `p`. A new text member needs a row here, its name in
  // PostMembers and a line in ToContentMatrix; without the name in PostMembers it is left out of
  // the parse and looks absent here.
  const TextField texts[] = {
      {"id", &p.id},
      {"title", &p.title},
      {"publish_platform", &p.publish_platform},
      {"content_type", &p.content_type},
      {"target_audience", &p.target_audience},
      {"trending_topic", &p.trending_topic},
      {"keywords", &p.keywords},
      {"status", &p.status},
      {"content", &p.content},
      {"post_url", &p.post_url},
      {"image_url", &p.image_url},
      {"writing_idea", &p.writing_idea},
      {"publish_region", &p.publish_region},
      {"language", &p.language},
      {"error_message", &p.error_message},
  };
  // The first member of a wrong kind ends the decoding, and the half-filled post is dropped.
  for (const auto& f : texts) {
    if (auto e = Members(j).Text(f.key, f.out)) return e;
  }
  if (auto e = ReadTime(j, "publish_date", p.publish_date)) return e;
  return p;
}

// The members of a post that the store reads; the others (review notes, bookkeeping times, and
// whatever the service adds) are never decoded, so none of them can fail a reply.
const std::vector<std::string>& PostMembers() {
  // Must cover what DecodePost reads, the date included. The names are bare because the two
  // callers put different prefixes before them: a listing nests posts under `data.items[]`, a
  // single post sits in `data` itself.
  static const std::vector<std::string> kMembers = {
      "id",        "title",        "publish_platform", "content_type",   "target_audience", "trending_topic",
      "keywords",  "status",       "content",          "post_url",       "image_url",       "writing_idea",
      "language",  "publish_date", "error_message",    "publish_region"};
  return kMembers;
}

// With the prefix "data.items[]." the member "id" becomes "data.items[].id".
std::vector<std::string> Prefixed(const std::string& prefix, const std::vector<std::string>& members) {
  std::vector<std::string> out;
  for (const auto& m : members) out.push_back(prefix + m);
  return out;
}

/// The `data` member of a reply envelope (null when absent), holding only the members at `paths`
/// (each starting "data.").
base::Expected<Json> EnvelopeData(const std::string& body, const std::vector<std::string>& paths) {
  // Just the members at `paths` are kept, so a caller that reads a further member must add its
  // path or it will seem to be missing.
  auto parsed = base::ParseJsonMembers(body, paths);
  if (!parsed) return parsed.error();
  if (!parsed->is_object()) return base::NewError("json: cannot unmarshal " + std::string(parsed->type_name()) + " into envelope");
  auto it = parsed->find("data");
  // Absent and null data look the same to callers: DecodePost makes a blank post of it, and
  // ListPage a page without items.
  if (it == parsed->end()) return Json(nullptr);
  return *it;
}

// Some names change on the way: trending_topic becomes hot_topic, language becomes publish_lang,
// and the two url members become links. Status and error message are trimmed and the other texts
// are kept as received. The record id stays empty.
ContentMatrix ToContentMatrix(const PostResponse& p) {
  ContentMatrix m;
  m.id = p.id;
  m.publish_platform = p.publish_platform;
  m.content_type = p.content_type;
  m.target_audience = p.target_audience;
  m.status = TrimSpaceCopy(p.status);
  m.content = p.content;
  m.post_link = p.post_url;
  m.image_link = p.image_url;
  m.writing_idea = p.writing_idea;
  m.title = p.title;
  m.publish_region = p.publish_region;
  m.publish_lang = p.language;
  m.hot_topic = p.trending_topic;
  m.keywords = p.keywords;
  m.error_message = TrimSpaceCopy(p.error_message);
  // A zero time is treated as no date, so code after this point can test the optional alone.
  if (p.publish_date && !p.publish_date->IsZero()) m.publish_date = p.publish_date;
  return m;
}

// Go's path-segment escaping: unreserved characters and "$&+,:;=@" stay, every other byte is %XX.
std::string EscapePathSegment(const std::string& s) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  // The byte must be unsigned: with a signed char, a byte above 0x7F would shift to a negative
  // index into kHex. As it is, 0xE4 gives 14 and 4, written as %E4.
  for (unsigned char c : s) {
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
                c == '.' || c == '~' || c == '$' || c == '&' || c == '+' || c == ',' || c == ':' || c == ';' ||
                c == '=' || c == '@';
    if (keep) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

// Both ends belong to the range. Both dates are dereferenced unchecked, so the caller must have
// made sure that they are set.
bool InRange(const Time& t, const QueryParams& p) {
  return !(t < *p.start_date) && !(t > *p.end_date);
}

// Keeps exact matches in their order; an empty type keeps everything. The filter runs here because
// ListPage does not send the content type to the service, so a filtered page can hold fewer items
// than were asked for, or none, and still have a next cursor.
void FilterContentType(std::vector<ContentMatrix>& items, const std::string& content_type) {
  if (content_type.empty()) return;
  std::vector<ContentMatrix> kept;
  for (auto& m : items) {
    if (m.content_type == content_type) kept.push_back(std::move(m));
  }
  items = std::move(kept);
}

// Looked for as part of an error's text, so it depends on DoJSON keeping the service's message in
// the error it builds.
const char* kNotFoundTag = "post_not_found";

}  // namespace

// Both settings are trimmed before the check, so a value of blanks is refused like an empty one.
// Trailing slashes are then cut from the address, however many there are.
base::Expected<std::unique_ptr<Storage>> New(Config config) {
  std::string base_url = TrimSpaceCopy(config.base_url);
  std::string pat = TrimSpaceCopy(config.pat);
  if (base_url.empty()) return base::NewError("gateway base url 不能为空");
  if (pat.empty()) return base::NewError("gateway PAT 不能为空");
  while (!base_url.empty() && base_url.back() == '/') base_url.pop_back();
  return std::make_unique<Storage>(httpclient::New(base_url, "", kDefaultTimeoutSec, kDefaultMaxRetries), pat);
}

base::Expected<std::string> PostPath(const std::string& id) {
  std::string trimmed = TrimSpaceCopy(id);
  // EscapePathSegment leaves dots as they are, so "." and ".." would reach the URL as steps within
  // the path and address something other than a post. They are refused here together with blank
  // ids.
  if (trimmed.empty() || trimmed == "." || trimmed == "..") {
    return base::NewError("无效的帖子 id: " + base::QuoteGo(trimmed));
  }
  return std::string(kPostsPath) + "/" + EscapePathSegment(trimmed);
}

// Reads what NextCursor writes: "page:3" gives 3. One plus sign is accepted, so "page:+3" gives 3
// as well, while "page:", "page:0" and "page:-1" are errors.
base::Expected<int64_t> ParseCursor(const std::string& cursor) {
  std::string c = TrimSpaceCopy(cursor);
  const std::string prefix = "page:";
  auto bad = [] { return base::NewError("无效游标"); };
  if (c.rfind(prefix, 0) != 0) return bad();
  std::string digits = c.substr(prefix.size());
  if (!digits.empty() && digits[0] == '+') digits.erase(0, 1);
  // Eighteen digits make at most 999999999999999999, which fits in int64_t, so the multiplication
  // below cannot overflow. Leading zeros count towards the limit.
  if (digits.empty() || digits.size() > 18) return bad();
  int64_t n = 0;
  for (char ch : digits) {
    if (ch < '0' || ch > '9') return bad();
    n = n * 10 + (ch - '0');
  }
  if (n <= 0) return bad();
  return n;
}

// An empty result means the last page. With 20 posts a page and a total of 45, page 2 has covered
// 40 and gives "page:3"; page 3 reaches 60 and gives nothing.
std::string NextCursor(int64_t page, int64_t page_size, int64_t total) {
  // Counts of zero or below say nothing about the position, so the walk ends. The largest page
  // number is excluded because `page + 1` below would overflow.
  if (page <= 0 || page_size <= 0 || page == INT64_MAX) return "";
  // Numbers of a reply past what the product can hold count as past the total.
  int64_t seen = 0;
  if (__builtin_mul_overflow(page, page_size, &seen) || seen >= total) return "";
  return "page:" + std::to_string(page + 1);
}

// Gives back the whole body of the reply, and callers pick their members from it. A null payload
// sets no body. Failures of the client are passed on unchanged, and a method other than GET, POST
// and PUT is refused before anything is sent.
base::Expected<std::string> Storage::DoJSON(const base::Context& ctx, const std::string& method,
                                            const std::string& path, const std::map<std::string, std::string>& query,
                                            const base::Ordered* payload) {
  httpclient::RequestOpts opts;
  if (payload) opts.body = base::EncodeJson(*payload, base::JsonForm::kCompact);
  opts.query = query;
  base::Expected<std::string> reply = std::string();
  if (method == "GET") {
    reply = client_.Get(ctx, path, opts);
  } else if (method == "POST") {
    // A create is repeated only when it never reached the service: after a time-out or an error
    // reply the post may already exist, and a second try would file it twice.
    opts.retry_only_unsent = true;
    reply = client_.Post(ctx, path, opts);
  } else if (method == "PUT") {
    reply = client_.Put(ctx, path, opts);
  } else {
    return base::NewError("不支持的方法: " + method);
  }
  if (!reply) return reply.error();

  // A reply the client accepted can still report a failure in its body, so the code is checked
  // here once for all callers.
  auto parsed = base::ParseJsonMembers(*reply, {"code", "message"});
  // A body that is not a JSON object is no error at this point: it is returned as it came, and
  // callers that read data get the parse error from EnvelopeData under their own wording.
  if (!parsed || !parsed->is_object()) return reply;
  int64_t code = 0;
  std::string message;
  // A code or message of an unexpected kind does not count as a business error either, and the
  // body goes back untouched.
  if (Members(*parsed).Integer("code", &code) || Members(*parsed).Text("message", &message)) return reply;
  if (code == 0) return reply;
  message = TrimSpaceCopy(message);
  // Keeps the error from ending in nothing: code 7 with a blank message reads "业务错误(code=7):
  // business error code=7".
  if (message.empty()) message = "business error code=" + std::to_string(code);
  return base::NewError("业务错误(code=" + std::to_string(code) + "): " + message);
}

base::Err Storage::Init(const base::Context&) { return nullptr; }

// Creates a post and writes its new id into `model`, which is changed on success alone. A publish
// date is required. Status, post link and error message are not part of the request, so they need
// an update afterwards.
base::Expected<std::string> Storage::SaveContentMatrix(const base::Context& ctx, ContentMatrix* model) {
  if (!model) return base::NewError("model 不能为空");
  if (!model->publish_date) return base::NewError("publishDate 不能为空");
  // Compact JSON with the keys in ascending order, as the service's map decoding expects.
  base::Ordered body = base::Ordered::object();
  body["content"] = TrimSpaceCopy(model->content);
  body["content_type"] = TrimSpaceCopy(model->content_type);
  body["image_url"] = TrimSpaceCopy(model->image_link);
  body["keywords"] = TrimSpaceCopy(model->keywords);
  body["language"] = TrimSpaceCopy(model->publish_lang);
  body["publish_platform"] = TrimSpaceCopy(model->publish_platform);
  body["publish_region"] = TrimSpaceCopy(model->publish_region);
  // Members are named differently when written than when read: the date is read back as
  // publish_date, and the writing_motivation below as writing_idea.
  body["scheduled_publish_date"] = FormatRFC3339(*model->publish_date);
  body["target_audience"] = TrimSpaceCopy(model->target_audience);
  body["title"] = TrimSpaceCopy(model->title);
  body["trending_topic"] = TrimSpaceCopy(model->hot_topic);
  body["writing_motivation"] = TrimSpaceCopy(model->writing_idea);
  auto reply = DoJSON(ctx, "POST", kPostsPath, {}, &body);
  if (!reply) return reply.error();
  // Just the id is taken from the reply, so the kind of another member cannot make a successful
  // create look like a failure.
  auto data = EnvelopeData(*reply, {"data.id"});
  if (!data) return base::Wrap("解析创建响应失败", data.error());
  auto post = DecodePost(*data);
  if (!post) return base::Wrap("解析创建响应失败", post.error());
  // Also catches a reply with null or absent data, which DecodePost has turned into a blank post.
  if (TrimSpaceCopy(post->id).empty()) return base::NewError("创建响应缺少 id");
  model->id = TrimSpaceCopy(post->id);
  return post->id;
}

// Fetches one page. Platform, status and dates are filtered by the service, the content type
// afterwards in this method.
base::Expected<ListedPage> Storage::ListPage(const base::Context& ctx, const ContentMatrix& model,
                                             const QueryParams& params) {
  std::map<std::string, std::string> query;
  int64_t page = 1;
  // A blank cursor means page 1; a malformed one fails before a request is made.
  if (!TrimSpaceCopy(params.cursor).empty()) {
    auto n = ParseCursor(params.cursor);
    if (!n) return n.error();
    page = *n;
  }
  query["page"] = std::to_string(page);
  // A limit outside 1 to 100 is replaced, not clamped: 100 stays 100, but 101 and 0 both become
  // 20.
  query["page_size"] = std::to_string(params.limit >= 1 && params.limit <= 100 ? params.limit : 20);
  if (auto v = TrimSpaceCopy(model.publish_platform); !v.empty()) query["publish_platform"] = v;
  if (auto v = TrimSpaceCopy(model.status); !v.empty()) query["status"] = v;
  // Each bound is sent by itself, so a range open at one end works here, unlike in the lookup by
  // id.
  if (params.start_date) query["scheduled_start_date"] = FormatDate(*params.start_date);
  if (params.end_date) query["scheduled_end_date"] = FormatDate(*params.end_date);

  auto reply = DoJSON(ctx, "GET", kPostsPath, query, nullptr);
  if (!reply) return reply.error();
  auto fail = [](const base::Err& e) { return base::Wrap("解析列表响应失败", e); };
  std::vector<std::string> members = Prefixed("data.items[].", PostMembers());
  for (const char* m : {"data.total", "data.page", "data.page_size"}) members.push_back(m);
  auto data = EnvelopeData(*reply, members);
  if (!data) return fail(data.error());
  ListedPage out;
  if (!data->is_null()) {
    if (!data->is_object()) return fail(base::NewError("json: cannot unmarshal " + std::string(data->type_name()) + " into list"));
    if (auto e = Members(*data).Integer("total", &out.total)) return fail(e);
    if (auto e = Members(*data).Integer("page", &out.page_number)) return fail(e);
    if (auto e = Members(*data).Integer("page_size", &out.page_size)) return fail(e);
    auto items = data->find("items");
    // Missing or null items count as an empty list; another kind that is not an array is an error.
    if (items != data->end() && !items->is_null()) {
      if (!items->is_array()) return fail(base::JsonKindError(kReplyMembers, "", "items", *items, "array"));
      for (const auto& item : *items) {
        // One post that cannot be decoded fails the page as a whole, so a caller does not get a
        // listing with silent gaps.
        auto post = DecodePost(item);
        if (!post) return fail(post.error());
        out.page.items.push_back(ToContentMatrix(*post));
      }
    }
  }
  FilterContentType(out.page.items, model.content_type);
  // Uses the page and size reported in the reply, not those requested. If 100 were asked for and
  // the service gave pages of 50, the position is still counted in fifties.
  out.page.next_cursor = NextCursor(out.page_number, out.page_size, out.total);
  // This is the service's count, taken before the content type filter, so it can exceed what a
  // caller is able to collect.
  out.page.total = out.total;
  return out;
}

// Takes one of two ways: a blank id lists a page, and a given id fetches that single post. Limit
// and cursor have no effect on the second way, and its result carries no next cursor.
base::Expected<ContentPage> Storage::QueryContentMatrixWithCursor(const base::Context& ctx, const ContentMatrix& model,
                                                                  const std::vector<QueryOption>& opts) {
  const QueryParams params = ApplyQueryOptions(opts);
  if (TrimSpaceCopy(model.id).empty()) {
    auto listed = ListPage(ctx, model, params);
    if (!listed) return listed.error();
    return std::move(listed->page);
  }
  auto path = PostPath(model.id);
  if (!path) return path.error();
  auto reply = DoJSON(ctx, "GET", *path, {}, nullptr);
  if (!reply) {
    // A post the service does not know is an empty page rather than an error, so callers must
    // check for emptiness.
    if (reply.error()->message().find(kNotFoundTag) != std::string::npos) return ContentPage{};
    return reply.error();
  }
  auto data = EnvelopeData(*reply, Prefixed("data.", PostMembers()));
  if (!data) return base::Wrap("解析详情响应失败", data.error());
  auto post = DecodePost(*data);
  if (!post) return base::Wrap("解析详情响应失败", post.error());
  ContentMatrix m = ToContentMatrix(*post);
  ContentPage out;
  // The lookup by id sends no query, so the range is checked here, and just when both ends are
  // given. A post without a date then falls outside it.
  if (params.start_date && params.end_date && (!m.publish_date || !InRange(*m.publish_date, params))) return out;
  out.items.push_back(std::move(m));
  FilterContentType(out.items, model.content_type);
  return out;
}

// Drops the cursor, so the caller gets a single page: at most 20 posts are requested unless a
// limit from 1 to 100 is passed.
base::Expected<std::vector<ContentMatrix>> Storage::QueryContentMatrix(const base::Context& ctx,
                                                                       const ContentMatrix& model,
                                                                       const std::vector<QueryOption>& opts) {
  auto page = QueryContentMatrixWithCursor(ctx, model, opts);
  if (!page) return page.error();
  return std::move(page->items);
}

base::Expected<PostContent> Storage::GetPostContent(const base::Context& ctx, const std::string& id) {
  ContentMatrix example;
  example.id = id;
  auto items = QueryContentMatrix(ctx, example, {WithLimit(1)});
  if (!items) return items.error();
  // An unknown id arrives here as an empty list and becomes an error, since this method has to
  // return content.
  if (items->empty()) return base::NewError("未找到 ID 为 " + id + " 的记录");
  return PostContent{items->front().content, items->front().image_link};
}

// The common end of the update methods. The checks on id, status and empty updates come before the
// request, so a refused update changes nothing at the service.
base::Err Storage::UpdateWithOptions(const base::Context& ctx, const ContentMatrix* model,
                                     const UpdatePostOptions& opts) {
  if (!model) return base::NewError("model 不能为空");
  if (TrimSpaceCopy(model->id).empty()) return base::NewError("id 不能为空");
  const std::string status = TrimSpaceCopy(model->status);
  // These three statuses cannot be set through this store, whichever update method they come from.
  if (status == "已驳回" || status == "待发布" || status == "待生成") {
    return base::NewError("cli 不支持的更新状态: " + status);
  }
  // Only the parts given, keys in ascending order.
  base::Ordered body = base::Ordered::object();
  // A blank value is left out, so an update cannot clear a text that the service already holds.
  auto put_text = [&](const char* key, const std::string& value) {
    std::string v = TrimSpaceCopy(value);
    if (!v.empty()) body[key] = v;
  };
  put_text("content", model->content);
  put_text("error_message", model->error_message);
  put_text("image_prompt", opts.image_prompt);
  put_text("image_url", model->image_link);
  // Presence counts, not length: a list that is given but empty is sent as an empty array and is
  // enough to make the update non-empty.
  if (opts.inspection_items) {
    base::Ordered items = base::Ordered::array();
    for (const auto& item : *opts.inspection_items) {
      base::Ordered o = base::Ordered::object();
      o["id"] = item.id;
      o["name"] = item.name;
      o["is_passed"] = item.is_passed;
      o["description"] = item.description;
      items.push_back(o);
    }
    body["inspection_items"] = items;
  }
  // Tests whether a verdict was given, not its value, so a verdict of false is sent as well.
  if (opts.is_overall_passed) body["is_overall_passed"] = *opts.is_overall_passed;
  put_text("post_url", model->post_link);
  put_text("status", model->status);
  if (body.empty()) {
    // A blank value counts as not given, so this names nothing in practice and ends in "无".
    auto given_text = [](const std::string& v) { return !TrimSpaceCopy(v).empty(); };
    std::vector<std::string> given;
    if (given_text(model->content)) given.push_back("content");
    if (given_text(model->image_link)) given.push_back("image_url");
    if (given_text(model->post_link)) given.push_back("post_link");
    if (!status.empty()) given.push_back("status=" + status);
    if (given_text(model->error_message)) given.push_back("error_message");
    if (given_text(opts.image_prompt)) given.push_back("image_prompt");
    if (opts.is_overall_passed) given.push_back("is_overall_passed");
    if (opts.inspection_items) given.push_back("inspection_items");
    std::string names;
    for (const auto& g : given) names += (names.empty() ? "" : ", ") + g;
    return base::NewError("不支持空更新，当前传入字段：" + (names.empty() ? std::string("无") : names));
  }
  auto path = PostPath(model->id);
  if (!path) return path.error();
  auto reply = DoJSON(ctx, "PUT", *path, {}, &body);
  // The body of a successful reply is not read; null means that the service accepted the update.
  return reply ? nullptr : reply.error();
}

// Sends content, error message, image link, post link and status. Changes to other fields of the
// model, such as title or date, are not transmitted.
base::Err Storage::UpdateContentMatrix(const base::Context& ctx, const ContentMatrix* model) {
  return UpdateWithOptions(ctx, model, {});
}

// A blank content or image address leaves that part as it was at the service; if both are blank,
// the update is refused as empty.
base::Err Storage::UpdateArticle(const base::Context& ctx, const std::string& id, const std::string& content,
                                 const std::string& image_url) {
  ContentMatrix m;
  m.id = id;
  m.content = content;
  m.image_link = image_url;
  return UpdateWithOptions(ctx, &m, {});
}

// The status passes the check in UpdateWithOptions, so "待发布", for one, comes back as an error
// without a request.
base::Err Storage::UpdatePublishStatus(const base::Context& ctx, const std::string& id, const std::string& status) {
  ContentMatrix m;
  m.id = id;
  m.status = status;
  return UpdateWithOptions(ctx, &m, {});
}

// A blank link is left out of the request, and the status is still set.
base::Err Storage::MarkAsPublished(const base::Context& ctx, const std::string& id, const std::string& post_link) {
  ContentMatrix m;
  m.id = id;
  m.status = "已发布";
  m.post_link = post_link;
  return UpdateWithOptions(ctx, &m, {});
}

base::Err Storage::UpdatePostImagePrompt(const base::Context& ctx, const std::string& id,
                                         const std::string& image_prompt) {
  if (TrimSpaceCopy(id).empty()) return base::NewError("id 不能为空");
  // Checked here so that the caller is told which argument is blank instead of getting the general
  // error for an empty update.
  if (TrimSpaceCopy(image_prompt).empty()) return base::NewError("image_prompt 不能为空");
  ContentMatrix m;
  m.id = id;
  UpdatePostOptions opts;
  opts.image_prompt = image_prompt;
  return UpdateWithOptions(ctx, &m, opts);
}

// Either part may be given without the other, and the missing one is not sent. A verdict of false
// or an empty list counts as given.
base::Err Storage::UpdatePostAIReviewResult(const base::Context& ctx, const std::string& id,
                                            std::optional<bool> is_overall_passed,
                                            std::optional<std::vector<AIReviewInspectionItem>> inspection_items) {
  if (TrimSpaceCopy(id).empty()) return base::NewError("id 不能为空");
  if (!is_overall_passed && !inspection_items) return base::NewError("ai_review_result 不能为空");
  ContentMatrix m;
  m.id = id;
  UpdatePostOptions opts;
  opts.is_overall_passed = is_overall_passed;
  opts.inspection_items = std::move(inspection_items);
  return UpdateWithOptions(ctx, &m, opts);
}

// From here to SaveLead, the methods return an error without a request, so a caller sees that the
// feature is absent and does not mistake it for an empty result.
base::Expected<TextMap> Storage::QueryMediaAccount(const base::Context&, const std::string&, const std::string&,
                                                   const std::string&, const std::string&, int64_t) {
  return base::NewError("pallora storage 不支持社媒账号");
}
base::Expected<std::string> Storage::SaveMediaAccount(const base::Context&, const MediaAccount*) {
  return base::NewError("pallora storage 不支持社媒账号");
}
base::Err Storage::UpdateMediaAccountStatus(const base::Context&, const std::string&, const std::string&) {
  return base::NewError("pallora storage 不支持社媒账号");
}
base::Expected<TextMap> Storage::QueryReply(const base::Context&, const std::string&, const std::string&,
                                            const std::string&, const std::string&, const Time&, const Time&,
                                            const std::string&, const std::string&, int64_t) {
  return base::NewError("pallora storage 不支持评论回复");
}
base::Expected<std::string> Storage::SaveReply(const base::Context&, const Reply&) {
  return base::NewError("pallora storage 不支持评论回复");
}
base::Expected<TextMap> Storage::QueryDirectMsg(const base::Context&, const std::string&, const std::string&,
                                                const std::string&, const std::string&, const Time&, int64_t) {
  return base::NewError("pallora storage 不支持私信");
}
base::Expected<std::string> Storage::SaveDirectMsg(const base::Context&, const DirectMsg&) {
  return base::NewError("pallora storage 不支持私信");
}
base::Err Storage::SaveLead(const base::Context&, const Lead*) { return base::NewError("pallora storage 不支持线索"); }

// Starts from the default report, so a day without posts still shows its platforms at 0. A failing
// page fails the whole report, which avoids counts drawn from part of the posts.
base::Expected<DailyStats> Storage::GetDailyStats(const base::Context& ctx, const Time& report_date) {
  DailyStats stats = DefaultDailyStats();
  const StatsWindows w = ResolveStatsWindows(report_date);
  // Every post from the day start to the end of the backlog window, page by page.
  auto posts = CollectPages<ContentMatrix>(
      [&](const std::string& cursor, size_t) -> base::Expected<PageOf<ContentMatrix>> {
        // The largest page ListPage passes on; 101 would fall back to 20 and cost more requests.
        std::vector<QueryOption> opts = {WithLimit(100), WithDateRange(w.day_start, w.backlog_end)};
        if (!cursor.empty()) opts.push_back(WithCursor(cursor));
        // The blank model sets no filter, so the items of the pages can add up to the service's
        // total, which the pager uses as one of its stops.
        auto listed = ListPage(ctx, ContentMatrix{}, ApplyQueryOptions(opts));
        if (!listed) return listed.error();
        return PageOf<ContentMatrix>{std::move(listed->page.items), TrimSpaceCopy(listed->page.next_cursor),
                                     listed->total};
      },
      ContentMatrixIdentity);
  if (!posts) return base::Wrap("查询日报帖子失败", posts.error());
  // Runs after the walk has ended, on posts already freed of duplicates, so a post repeated on two
  // pages is handed over once.
  ClassifyPosts(*posts, w, stats);
  return stats;
}

}  // namespace vantelo::storage::pallora
