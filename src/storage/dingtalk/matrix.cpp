// The content-matrix operations of the DingTalk store: table discovery, the column mapping, and
// creating, updating, reading and querying plan rows.

#include <charconv>
#include <cmath>
#include <cstdio>

#include "base/strings.h"
#include "storage/dingtalk/store.h"

namespace vantelo::storage::dingtalk {

namespace {

using base::Json;
using base::TrimSpaceCopy;

// Init looks for this exact name: both discovery routines compare with ==, so a table whose name
// merely contains it is passed over.
const char* kMatrixTable = "内容矩阵";

// A float in its shortest digits; exponent form when the decimal exponent is below -4 or at
// least the precision bound (6, or the digit count for short integral values).
std::string FloatText(double v) {
  // std::to_chars writes NaN and infinity without an exponent, so they must leave before the text
  // is split at 'e'.
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  char buf[64];
  // Without a precision this gives the fewest digits that read back as the same double, so 0.1
  // becomes 1e-01. A double needs at most 24 characters here, so buf cannot run out.
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string sci(buf, res.ptr);
  // sci: [-]d[.ddd]e[+-]XX
  size_t e = sci.find('e');
  std::string mant = sci.substr(0, e);
  // std::stoi accepts the sign, so "+06" gives 6 and "-05" gives -5.
  int exp = std::stoi(sci.substr(e + 1));
  bool neg = !mant.empty() && mant[0] == '-';
  if (neg) mant.erase(0, 1);
  std::string digits;
  for (char c : mant) {
    if (c != '.') digits.push_back(c);
  }
  const int nd = static_cast<int>(digits.size());
  int eprec = 6;
  if (eprec > nd && nd >= exp + 1) eprec = nd;
  std::string out;
  // 1234567 has exp 6 and comes out as 1.234567e+06, and 0.00001 as 1e-05, while 123456 has exp 5
  // and stays plain.
  if (exp < -4 || exp >= eprec) {
    out = digits.substr(0, 1);
    if (nd > 1) out += "." + digits.substr(1);
    char eb[16];
    std::snprintf(eb, sizeof eb, "e%c%02d", exp < 0 ? '-' : '+', std::abs(exp));
    out += eb;
  } else if (exp < 0) {
    // For 0.00012 the digits are 12 and exp is -4, so three zeros go in front of them.
    out = "0." + std::string(static_cast<size_t>(-exp - 1), '0') + digits;
  } else if (exp + 1 >= nd) {
    // For 1500 the digits are 15 and exp is 3, so two zeros are appended. Zero itself also ends
    // here, as "0".
    out = digits + std::string(static_cast<size_t>(exp + 1 - nd), '0');
  } else {
    // For 1234.5 the digits are 12345 and exp is 3, so the point goes after the fourth digit.
    out = digits.substr(0, static_cast<size_t>(exp + 1)) + "." + digits.substr(static_cast<size_t>(exp + 1));
  }
  return neg ? "-" + out : out;
}

}  // namespace

// Renders a JSON value as display text, recursing into arrays and objects. Nested strings are
// neither quoted nor escaped, so the text cannot be parsed back. RecordToMatrix uses it for cells
// without a url, name or link, and GetPostContent uses it directly.
std::string DefaultCellText(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return "<nil>";
    case Json::value_t::string:
      return v.get<std::string>();
    case Json::value_t::boolean:
      return v.get<bool>() ? "true" : "false";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      // Integers take the float path too, so a stored 1234567 reads as 1.234567e+06, and whole
      // numbers beyond 2^53 may be rounded.
      return FloatText(v.get<double>());
    case Json::value_t::array: {
      // Elements are separated by one space: [1,"a",null] becomes "[1 a <nil>]".
      std::string out = "[";
      bool first = true;
      for (const auto& e : v) {
        out += (first ? "" : " ") + DefaultCellText(e);
        first = false;
      }
      return out + "]";
    }
    case Json::value_t::object: {
      // {"b":1,"a":true} becomes "map[a:true b:1]".
      std::string out = "map[";
      bool first = true;
      for (const auto& [k, e] : v.items()) {  // Json keeps keys sorted
        out += (first ? "" : " ") + k + ":" + DefaultCellText(e);
        first = false;
      }
      return out + "]";
    }
    default:
      return v.dump();
  }
}

// Fixes the table first and then its columns, because LoadFieldMapping reads the base and table
// ids that discovery stores in config_. A search over all bases also stores the base it found, so
// a later Init looks in that base alone.
base::Err DingTalkStorageImpl::Init(const base::Context&) {
  if (!config_.base_id.empty()) {
    if (auto e = DiscoverTableInBase(config_.base_id, kMatrixTable)) {
      return base::Wrap("在指定 base 中发现内容矩阵表失败", e);
    }
  } else if (auto e = DiscoverTable(kMatrixTable)) {
    return base::Wrap("自动发现内容矩阵表失败", e);
  }
  if (auto e = LoadFieldMapping()) return base::Wrap("加载字段映射失败", e);
  return nullptr;
}

// Takes the first match in listing order. config_ changes only on a match, so a failed search
// leaves the earlier ids in place.
base::Err DingTalkStorageImpl::DiscoverTable(const std::string& name) {
  auto bases = service_->ListBases();
  if (!bases) return base::Wrap("钉钉认证失败或无法列出表格", bases.error());
  for (const auto& b : *bases) {
    auto tables = service_->ListTables(b.base_id);
    // A base whose tables cannot be listed is skipped, so one inaccessible base does not stop the
    // search. If no other base has the table, the caller gets the not-found error.
    if (!tables) continue;
    for (const auto& t : *tables) {
      if (t.table_name == name) {
        config_.base_id = b.base_id;
        config_.table_id = t.table_id;
        return nullptr;
      }
    }
  }
  return base::NewError("未找到名为 " + base::QuoteGo(name) + " 的数据表");
}

// With a single base there is nothing to fall back on, so here a listing failure is returned,
// unlike in DiscoverTable.
base::Err DingTalkStorageImpl::DiscoverTableInBase(const std::string& base_id, const std::string& name) {
  auto tables = service_->ListTables(base_id);
  if (!tables) return base::Wrap("无法列出 base " + base_id + " 下的表格", tables.error());
  for (const auto& t : *tables) {
    if (t.table_name == name) {
      config_.base_id = base_id;
      config_.table_id = t.table_id;
      return nullptr;
    }
  }
  return base::NewError("在 base " + base_id + " 中未找到名为 " + base::QuoteGo(name) + " 的数据表");
}

// Ties model keys to the field ids of the live table by comparing column names exactly, without
// trimming. An expected column that the table lacks raises no error: writes leave it out, reads
// give empty text, and GetFieldID reports it when asked.
base::Err DingTalkStorageImpl::LoadFieldMapping() {
  auto table = service_->GetTable(config_.base_id, config_.table_id);
  if (!table) return base::Wrap("获取表格字段失败", table.error());
  for (const auto& f : table->fields) {
    for (const auto& [key, column] : ContentMatrixFieldNameMap()) {
      // The loop does not stop at a hit, so several keys may share one column. If two columns bear
      // the same name, the later one replaces the earlier.
      if (column == f.field_name) field_map_[key] = FieldMapping{key, f.field_id, f.type};
    }
  }
  return nullptr;
}

// An unmapped key is an error here, whereas the cell builders below skip it silently.
base::Expected<std::string> DingTalkStorageImpl::GetFieldID(const std::string& key) const {
  auto it = field_map_.find(key);
  if (it == field_map_.end()) return base::NewError("字段 " + key + " 未找到映射");
  return it->second.field_id;
}

base::Expected<FieldMapping> DingTalkStorageImpl::GetFieldMapping(const std::string& key) const {
  auto it = field_map_.find(key);
  if (it == field_map_.end()) return base::NewError("字段 " + key + " 未找到映射");
  return it->second;
}

// Builds the cells for both creating and updating a row. Empty values and unmapped keys are left
// out, so an update through UpdateContentMatrix cannot blank a column: a field emptied in the
// model keeps its stored value.
Json DingTalkStorageImpl::MatrixToCells(const ContentMatrix& m) const {
  Json cells = Json::object();
  auto put = [&](const std::string& key, const std::string& text) {
    if (text.empty()) return;
    auto it = field_map_.find(key);
    if (it == field_map_.end()) return;
    std::string type = it->second.field_type;
    for (auto& c : type) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (type == "attachment") {
      // An attachment column takes a list of file tokens: "ft_abc" is sent as ["ft_abc"]. Text
      // without that prefix, such as a web address, is dropped rather than sent.
      if (text.rfind("ft_", 0) == 0) cells[it->second.field_id] = Json::array({text});
      return;
    }
    cells[it->second.field_id] = text;
  };
  for (const auto& key : ContentMatrixKeys()) {
    // The date is added after the loop from publish_date itself, in RFC 3339 form, so the generic
    // text is not used for it.
    if (key == "publishDate") continue;
    put(key, ContentMatrixText(m, key));
  }
  if (m.publish_date) put("publishDate", FormatRFC3339(*m.publish_date));
  return cells;
}

// Reverses MatrixToCells, but accepts more shapes, since a cell may be read back in another form
// than it was written. It depends on field_map_, so with no mapping loaded only record_id is
// filled.
ContentMatrix DingTalkStorageImpl::RecordToMatrix(const dt::Record& r) const {
  auto cell = [&](const std::string& key) -> const Json* {
    auto it = field_map_.find(key);
    if (it == field_map_.end() || !r.cells.is_object()) return nullptr;
    auto c = r.cells.find(it->second.field_id);
    if (c == r.cells.end() || c->is_null()) return nullptr;
    return &*c;
  };
  auto text = [&](const std::string& key) -> std::string {
    const Json* v = cell(key);
    if (!v) return "";
    // For a list of objects, such as attachments, the url of the first element stands for the
    // whole cell; later elements are ignored.
    if (v->is_array() && !v->empty() && (*v)[0].is_object()) {
      auto url = (*v)[0].find("url");
      if (url != (*v)[0].end() && url->is_string()) return TrimSpaceCopy(url->get<std::string>());
    }
    if (v->is_object()) {
      // name is tried before link, so {"name":"A","link":"B"} reads as "A". An object with neither
      // falls through to the map[...] text.
      auto name = v->find("name");
      if (name != v->end() && name->is_string()) return name->get<std::string>();
      auto link = v->find("link");
      if (link != v->end() && link->is_string()) return TrimSpaceCopy(link->get<std::string>());
    }
    return DefaultCellText(*v);
  };
  ContentMatrix m;
  // record_id is the row's own identity, which updates need; id below is the text of an ordinary
  // column.
  m.record_id = r.record_id;
  m.id = text("id");
  m.publish_platform = text("publishPlatform");
  m.content_type = text("contentType");
  m.target_audience = text("targetAudience");
  m.status = text("status");
  m.content = text("content");
  m.post_link = text("postLink");
  m.image_link = text("imageLink");
  m.writing_idea = text("writingIdea");
  m.title = text("title");
  m.publish_region = text("publishRegion");
  m.publish_lang = text("publishLang");
  m.error_message = TrimSpaceCopy(text("errorMessage"));
  m.hot_topic = text("hotTopic");
  m.keywords = text("keywords");
  if (const Json* d = cell("publishDate")) {
    // The date may come back as a number or as RFC 3339 text. Any other type, or text that does
    // not parse, leaves publish_date unset without an error.
    if (d->is_number()) {
      // Milliseconds; a count no time point can hold leaves the date unset.
      if (auto ms = WholeNumber(*d)) m.publish_date = HeldUnixMilliTime(*ms, Zone::Local());
    } else if (d->is_string()) {
      auto t = ParseRFC3339(d->get<std::string>());
      if (t) m.publish_date = *t;
    }
  }
  return m;
}

// The new record id is returned but not stored in model, so the caller must set record_id before
// passing the model to UpdateContentMatrix.
base::Expected<std::string> DingTalkStorageImpl::SaveContentMatrix(const base::Context&, ContentMatrix* model) {
  if (!model) return base::NewError("model 不能为空");
  auto created = service_->CreateRecord(config_.base_id, config_.table_id, MatrixToCells(*model));
  if (!created) return base::Wrap("创建记录失败", created.error());
  return created->record_id;
}

// ids and errs have one entry per model, at the same index. A failed batch puts its error on each
// of its models and the loop goes on, so earlier and later batches can still succeed.
std::pair<std::vector<std::string>, std::vector<base::Err>> DingTalkStorageImpl::SaveContentMatrixBatch(
    const base::Context&, const std::vector<ContentMatrix>& models, int batch_size) {
  // A size outside 1 to 100 becomes 100. With 250 models that gives the ranges 0-99, 100-199 and
  // 200-249.
  const size_t size = batch_size >= 1 && batch_size <= 100 ? static_cast<size_t>(batch_size) : 100;
  std::vector<std::string> ids(models.size());
  std::vector<base::Err> errs(models.size());
  for (size_t start = 0; start < models.size(); start += size) {
    const size_t end = std::min(models.size(), start + size);
    std::vector<dt::Record> batch;
    for (size_t i = start; i < end; ++i) batch.push_back(dt::Record{"", MatrixToCells(models[i])});
    auto created = service_->CreateRecords(config_.base_id, config_.table_id, batch);
    for (size_t i = start; i < end; ++i) {
      if (!created) {
        errs[i] = created.error();
      } else if (i - start < created->size()) {
        // Results are matched to models by position in the batch. The size check guards against a
        // reply shorter than the request; the models beyond it keep an empty id and a null error.
        ids[i] = (*created)[i - start].record_id;
      }
    }
  }
  return {ids, errs};
}

// content is written even when empty, unlike in MatrixToCells, while an empty image_url leaves the
// image column untouched.
base::Err DingTalkStorageImpl::UpdateArticle(const base::Context&, const std::string& id, const std::string& content,
                                             const std::string& image_url) {
  Json cells = Json::object();
  if (auto f = field_map_.find("content"); f != field_map_.end()) cells[f->second.field_id] = content;
  if (!image_url.empty()) {
    if (auto f = field_map_.find("imageLink"); f != field_map_.end()) cells[f->second.field_id] = image_url;
  }
  auto r = service_->UpdateRecord(config_.base_id, config_.table_id, id, cells);
  return r ? nullptr : r.error();
}

// Needs record_id, the row's identity; the id column will not do.
base::Err DingTalkStorageImpl::UpdateContentMatrix(const base::Context&, const ContentMatrix* model) {
  if (!model || model->record_id.empty()) return base::NewError("model.RecordID 不能为空");
  auto r = service_->UpdateRecord(config_.base_id, config_.table_id, model->record_id, MatrixToCells(*model));
  return r ? nullptr : r.error();
}

base::Err DingTalkStorageImpl::UpdatePublishStatus(const base::Context&, const std::string& id,
                                                   const std::string& status) {
  Json cells = Json::object();
  if (auto f = field_map_.find("status"); f != field_map_.end()) cells[f->second.field_id] = status;
  auto r = service_->UpdateRecord(config_.base_id, config_.table_id, id, cells);
  return r ? nullptr : r.error();
}

// Status and link travel in one UpdateRecord call, so there is no moment between two requests when
// one is set without the other.
base::Err DingTalkStorageImpl::MarkAsPublished(const base::Context&, const std::string& id,
                                               const std::string& post_link) {
  Json cells = Json::object();
  if (auto f = field_map_.find("status"); f != field_map_.end()) cells[f->second.field_id] = "已发布";
  if (auto f = field_map_.find("postLink"); f != field_map_.end()) cells[f->second.field_id] = post_link;
  auto r = service_->UpdateRecord(config_.base_id, config_.table_id, id, cells);
  return r ? nullptr : r.error();
}

// Fetches the row by record id. Its cells go straight to DefaultCellText, without the search for
// url, name or link that RecordToMatrix does.
base::Expected<PostContent> DingTalkStorageImpl::GetPostContent(const base::Context&, const std::string& id) {
  auto page = service_->QueryRecords(config_.base_id, config_.table_id, {dt::WithRecordIDs({id})});
  if (!page) return base::Wrap("查询记录失败", page.error());
  if (page->records.empty()) return base::NewError("记录不存在: " + id);
  const dt::Record& r = page->records.front();
  auto text = [&](const std::string& key) -> std::string {
    auto it = field_map_.find(key);
    if (it == field_map_.end() || !r.cells.is_object()) return "";
    auto c = r.cells.find(it->second.field_id);
    if (c == r.cells.end()) return "";
    return DefaultCellText(*c);
  };
  return PostContent{text("content"), text("imageLink")};
}

// A record id in model replaces all field filters. Otherwise the non-empty, mapped ones of id,
// platform, status and content type must all match. The date range is not sent to the service but
// applied here to the fetched page.
base::Expected<ContentPage> DingTalkStorageImpl::QueryContentMatrixWithCursor(const base::Context&,
                                                                              const ContentMatrix& model,
                                                                              const std::vector<QueryOption>& opts) {
  const QueryParams p = ApplyQueryOptions(opts);
  std::vector<dt::QueryRecordsOption> q;
  if (!model.record_id.empty()) {
    q.push_back(dt::WithRecordIDs({model.record_id}));
  } else {
    std::vector<Json> conditions;
    const std::pair<const char*, const std::string*> keys[] = {{"id", &model.id},
                                                                {"publishPlatform", &model.publish_platform},
                                                                {"status", &model.status},
                                                                {"contentType", &model.content_type}};
    for (const auto& [key, value] : keys) {
      if (value->empty()) continue;
      auto f = field_map_.find(key);
      if (f == field_map_.end()) continue;
      conditions.push_back(dt::BuildFilter("eq", {f->second.field_id, *value}));
    }
    if (!conditions.empty()) q.push_back(dt::WithFilters(dt::BuildFilter("and", conditions)));
  }
  int64_t size = p.limit < 1 ? 1 : p.limit;
  // Both ends are needed: a lone start or end date does not filter at all.
  const bool ranged = p.start_date && p.end_date;
  // Rows are dropped after the fetch, so a small page could easily lose them all. A limit of 10
  // with a range therefore reads 100 rows, and up to 100 items may come back.
  if (ranged && size < 100) size = 100;
  q.push_back(dt::WithLimit(size));
  if (!p.cursor.empty()) q.push_back(dt::WithCursor(p.cursor));
  auto page = service_->QueryRecords(config_.base_id, config_.table_id, q);
  if (!page) return base::Wrap("查询内容矩阵失败", page.error());
  ContentPage out;
  // An empty page ends the paging: next_cursor stays empty whatever the service sent.
  if (page->records.empty()) return out;
  for (const auto& r : page->records) {
    ContentMatrix m = RecordToMatrix(r);
    // Both bounds are inclusive, and a row without a date is dropped. A page may thus yield no
    // items yet carry a cursor, so callers should page until the cursor is empty.
    if (ranged && (!m.publish_date || *m.publish_date < *p.start_date || *m.publish_date > *p.end_date)) continue;
    out.items.push_back(std::move(m));
  }
  out.next_cursor = page->next_cursor;
  return out;
}

// Returns one page and discards its cursor; callers that need further rows must use
// QueryContentMatrixWithCursor.
base::Expected<std::vector<ContentMatrix>> DingTalkStorageImpl::QueryContentMatrix(
    const base::Context& ctx, const ContentMatrix& model, const std::vector<QueryOption>& opts) {
  auto page = QueryContentMatrixWithCursor(ctx, model, opts);
  if (!page) return page.error();
  return std::move(page->items);
}

}  // namespace vantelo::storage::dingtalk
