/*
 * Turns a content-matrix JSON file into rows of the content_schedule table. ImportFromJSON reads
 * and decodes the whole file before it opens a transaction, so a malformed file changes nothing in
 * the database. Decoding goes through a table that ties each JSON key to a MatrixItem field, with
 * English and Chinese spellings kept apart until the import picks one. Inside the transaction the
 * old rows of the file may be removed, then each item is inserted or listed as an error.
 */
#include "scheduler/import.h"

#include <chrono>
#include <map>

#include "base/fileio.h"
#include "base/json_members.h"
#include "base/sqlite.h"
#include "base/strings.h"
#include "base/time.h"
#include "paths/paths.h"
#include "paths/sqlite_path.h"
#include "scheduler/matrix_files.h"

namespace vantelo::scheduler {
namespace {

enum class Kind { kText, kOptText, kInt, kOptInt };

// One key of the table and the field it fills. Just the pointer that fits `kind` is set; Assign
// follows that one without a null check, so kind and pointer must agree.
struct Member {
  const char* key;
  Kind kind;
  std::string MatrixItem::*text = nullptr;
  std::optional<std::string> MatrixItem::*opt_text = nullptr;
  int64_t MatrixItem::*integer = nullptr;
  std::optional<int64_t> MatrixItem::*opt_int = nullptr;
};

const std::vector<Member>& Members() {
  static const std::vector<Member> members = [] {
    std::vector<Member> m;
    // The pointers are filled by position, so their order in Member matters here and in the pushes
    // below.
    auto text = [&](const char* key, std::string MatrixItem::*f) { m.push_back({key, Kind::kText, f}); };
    auto opt_text = [&](const char* key, std::optional<std::string> MatrixItem::*f) {
      m.push_back({key, Kind::kOptText, nullptr, f});
    };
    m.push_back({"id", Kind::kInt, nullptr, nullptr, &MatrixItem::id});
    text("title", &MatrixItem::title);
    text("标题", &MatrixItem::title_cn);
    text("channel", &MatrixItem::channel);
    text("发布平台", &MatrixItem::channel_cn);
    text("content_type", &MatrixItem::content_type);
    text("内容类型", &MatrixItem::content_type_cn);
    text("writing_approach", &MatrixItem::writing_approach);
    text("写作思路", &MatrixItem::writing_cn);
    text("keywords", &MatrixItem::keywords);
    text("关键词", &MatrixItem::keywords_cn);
    text("audience", &MatrixItem::audience);
    text("目标受众", &MatrixItem::audience_cn);
    text("reference_source", &MatrixItem::reference_source);
    text("热点", &MatrixItem::hotspot_cn);
    text("target_region", &MatrixItem::target_region);
    text("发布地区", &MatrixItem::target_region_cn);
    text("language", &MatrixItem::language);
    text("发布语言", &MatrixItem::language_cn);
    m.push_back({"reuse_from", Kind::kOptInt, nullptr, nullptr, nullptr, &MatrixItem::reuse_from});
    opt_text("publish_date", &MatrixItem::publish_date);
    opt_text("发布计划日期", &MatrixItem::publish_date_cn);
    opt_text("target_timezone", &MatrixItem::target_timezone);
    return m;
  }();
  return members;
}

// Looks through the whole table for an exact match before it ignores case, so a key that differs
// from another only in case would still be reachable. The pointer leads into the static table and
// stays valid.
const Member* FindMember(const std::string& key) {
  for (const auto& m : Members()) {
    if (key == m.key) return &m;
  }
  for (const auto& m : Members()) {
    if (base::EqualFoldAscii(key, m.key)) return &m;
  }
  return nullptr;
}

// The content-matrix document's wording of a member of the wrong kind.
const base::JsonMemberRules kMatrixMembers{
    .pattern = "json: cannot unmarshal {found} into field {key} of type {want}",
    .wants = {.text = "string", .integer = "int"},
    .integers = base::JsonIntegers::kWholeNumber,
};

base::Err Assign(MatrixItem& item, const Member& m, const base::Ordered& v) {
  switch (m.kind) {
    case Kind::kText:
      // A null leaves the field as it was, which is empty unless another spelling of the same key
      // came before. The optional kinds below are cleared by null instead.
      if (v.is_null()) return nullptr;
      return base::ReadJsonText(v, &(item.*m.text), kMatrixMembers, "", m.key);
    case Kind::kOptText: {
      if (v.is_null()) {
        item.*m.opt_text = std::nullopt;
        return nullptr;
      }
      // Read into a local first, so a value of the wrong kind leaves the item's field untouched.
      std::string text;
      if (auto e = base::ReadJsonText(v, &text, kMatrixMembers, "", m.key)) return e;
      item.*m.opt_text = std::move(text);
      return nullptr;
    }
    case Kind::kInt:
      if (v.is_null()) return nullptr;
      return base::ReadJsonInteger(v, &(item.*m.integer), kMatrixMembers, "", m.key);
    case Kind::kOptInt: {
      if (v.is_null()) {
        item.*m.opt_int = std::nullopt;
        return nullptr;
      }
      int64_t n = 0;
      if (auto e = base::ReadJsonInteger(v, &n, kMatrixMembers, "", m.key)) return e;
      item.*m.opt_int = n;
      return nullptr;
    }
  }
  return nullptr;
}

/// Reads "YYYY-MM-DD HH:MM" exactly; minutes since the epoch of that wall-clock time.
std::optional<int64_t> ParseLocalMinutes(const std::string& s) {
  // The length check comes first and keeps the fixed positions in range. It also refuses unpadded
  // forms such as "2026-4-1 9:30".
  if (s.size() != 16 || s[4] != '-' || s[7] != '-' || s[10] != ' ' || s[13] != ':') return std::nullopt;
  auto digits = [&](size_t pos, size_t n) -> std::optional<int> {
    int v = 0;
    for (size_t i = pos; i < pos + n; ++i) {
      // Signs and spaces are refused here, so every number is plain digits and cannot be negative.
      if (s[i] < '0' || s[i] > '9') return std::nullopt;
      v = v * 10 + (s[i] - '0');
    }
    return v;
  };
  auto y = digits(0, 4), mo = digits(5, 2), d = digits(8, 2), h = digits(11, 2), mi = digits(14, 2);
  // Hour and minute have no lower check because digits() cannot give a negative; IsCivilDate
  // judges the day against its month and year.
  if (!y || !mo || !d || !h || !mi || *h > 23 || *mi > 59 || !base::IsCivilDate(*y, *mo, *d)) return std::nullopt;
  const int64_t days = base::DaysFromCivil(*y, *mo, *d);
  // 1440 minutes make a day: "1970-01-02 00:30" is 1 * 1440 + 0 * 60 + 30 = 1470.
  return days * 1440 + *h * 60 + *mi;
}

// The input counts whole minutes, so the seconds are written as a fixed "00".
std::string FormatUTC(int64_t minutes) {
  const base::CivilTime t = base::CivilFromWall(minutes * 60);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:00", t.day.year, t.day.month, t.day.day, t.hour, t.minute);
  return buf;
}

}  // namespace

base::Ordered ToJson(const ImportResult& r) {
  base::Ordered o = base::Ordered::object();
  o["success"] = r.success;
  o["skipped"] = r.skipped;
  o["errors"] = r.errors;
  o["source_file"] = r.source_file;
  o["enterprise"] = r.enterprise;
  return o;
}

base::Expected<std::vector<MatrixItem>> DecodeMatrixItems(std::string_view text) {
  auto doc = base::ParseOrdered(text);
  if (!doc) return doc.error();
  if (!doc->is_array()) {
    return base::NewError(std::string("json: cannot unmarshal ") + base::JsonTypeName(*doc) + " into a list of matrix items");
  }
  std::vector<MatrixItem> items;
  items.reserve(doc->size());
  for (const auto& row : *doc) {
    MatrixItem item;
    if (row.is_null()) {
      // A null row becomes an item with default fields, which the import then lists as "ID 0:
      // missing required fields".
      items.push_back(item);
      continue;
    }
    if (!row.is_object()) {
      return base::NewError(std::string("json: cannot unmarshal ") + base::JsonTypeName(row) + " into a matrix item");
    }
    for (auto it = row.begin(); it != row.end(); ++it) {
      const Member* m = FindMember(it.key());
      if (m == nullptr) continue;
      // One bad member fails the whole document, unlike a missing title, which costs only its own
      // row. When two keys of a row fold to the same member, the one visited later wins.
      if (auto e = Assign(item, *m, it.value())) return e;
    }
    items.push_back(std::move(item));
  }
  return items;
}

std::string NormalizePlatform(std::string_view name) {
  return base::UpperFirstRune(base::ToLowerUnicode(base::TrimSpace(name)));
}

// Shifts a wall-clock time by a fixed whole-hour offset. Summer time is not worked out from the
// date: the code itself must say it, as CEST or EDT do.
std::string ConvertToUTC(const std::string& local_time, const std::string& timezone_code) {
  static const std::map<std::string, int> offsets = {{"CET", 1},  {"CEST", 2}, {"GMT", 0},
                                                     {"UTC", 0},  {"EST", -5}, {"EDT", -4},
                                                     {"BRT", -3}, {"GST", 4},  {"AEST", 10}};
  std::string code = timezone_code;
  // The table's keys are upper case, so the code is raised to match; spaces around it are not
  // removed.
  for (auto& c : code) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto it = offsets.find(code);
  if (it == offsets.end()) return "";
  auto minutes = ParseLocalMinutes(local_time);
  if (!minutes) return "";
  // The offset is subtracted, so a zone behind UTC moves the time forward: "2026-03-31 22:00" in
  // EST is 22:00 + 5 h, which gives "2026-04-01 03:00:00".
  return FormatUTC(*minutes - it->second * 60);
}

std::string EnterpriseFromFileName(const std::string& path) {
  std::string name = paths::Base(path);
  const std::string ext = paths::Ext(name);
  name.resize(name.size() - ext.size());
  // The search starts at the second character, so a leading underscore stays in the name:
  // "_acme_x.json" gives "_acme".
  const size_t us = name.find('_', 1);
  if (us != std::string::npos) name.resize(us);
  return name;
}

base::Expected<ImportResult> ImportFromJSON(DB& db, const std::string& file_path, const std::string& enterprise,
                                            bool replace_existing) {
  auto content = base::ReadRegularFile(file_path, kMatrixFileMaxBytes);
  if (!content) return base::Wrap("failed to read file", content.error());
  auto items = DecodeMatrixItems(*content);
  if (!items) return base::Wrap("failed to parse JSON", items.error());

  ImportResult result;
  result.enterprise = enterprise.empty() ? EnterpriseFromFileName(file_path) : enterprise;
  // DeleteBySourceFile compares this text exactly, so it must not depend on the folder the program
  // runs in. The same file reached through a link under another name counts as a different source.
  result.source_file = paths::AbsoluteDBPath(file_path);

  // kImmediate asks for the write lock at the start, so waiting for another writer happens before
  // any row is removed or inserted.
  auto err = base::InSQLiteTransaction(db.handle(), base::SQLiteBegin::kImmediate, [&]() -> base::Err {
    if (replace_existing) {
      auto removed = DeleteBySourceFile(db, result.source_file);
      // If the old rows cannot be removed the import stops, since inserting anyway would leave
      // both sets.
      if (!removed) return removed.error();
    }
    for (const auto& item : *items) {
      // An empty English text counts as missing, so the Chinese one fills in.
      auto pick = [](const std::string& en, const std::string& cn) { return en.empty() ? cn : en; };
      const std::string title = pick(item.title, item.title_cn);
      const std::string channel = NormalizePlatform(pick(item.channel, item.channel_cn));
      if (title.empty() || channel.empty()) {
        // The row is reported under its own matrix id and not counted in `skipped`; the rows after
        // it still go in.
        result.errors.push_back("ID " + std::to_string(item.id) + ": missing required fields");
        continue;
      }
      ContentSchedule row;
      row.matrix_id = item.id;
      row.title = title;
      row.channel = channel;
      row.content_type = pick(item.content_type, item.content_type_cn);
      row.writing_approach = pick(item.writing_approach, item.writing_cn);
      row.keywords = pick(item.keywords, item.keywords_cn);
      row.audience = pick(item.audience, item.audience_cn);
      row.reference_source = pick(item.reference_source, item.hotspot_cn);
      row.target_region = pick(item.target_region, item.target_region_cn);
      row.source_file = result.source_file;
      // Presence decides here, not content: an English date that is present but empty still hides
      // the Chinese one.
      row.publish_date = item.publish_date ? item.publish_date : item.publish_date_cn;
      row.target_timezone = item.target_timezone;
      if (row.publish_date && row.target_timezone) {
        // A date or zone that is not understood is stored as an empty text; the column stays NULL
        // only when one of the two is absent.
        row.publish_date_utc = ConvertToUTC(*row.publish_date, *row.target_timezone);
      }
      row.language = pick(item.language, item.language_cn);
      // The insert names the language column, so the schema's own default would not step in for an
      // empty text.
      if (row.language.empty()) row.language = "EN";
      row.reuse_from = item.reuse_from;
      row.enterprise = result.enterprise;
      row.status = "pending";
      auto id = InsertContent(db, row);
      if (!id) {
        // A failure that ended the transaction (the database rolled it back) ends the import:
        // going on would write the remaining rows outside it.
        if (sqlite3_get_autocommit(db.handle())) return id.error();
        // The transaction is still open, so only this row is lost and the rows before it stay part
        // of the import.
        result.errors.push_back("ID " + std::to_string(item.id) + ": " + id.error()->message());
        continue;
      }
      ++result.success;
    }
    return nullptr;
  });
  // When the transaction fails, the counts and the list of row errors are dropped with it.
  if (err) return err;
  return result;
}

}  // namespace vantelo::scheduler
