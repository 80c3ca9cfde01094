/*
 * Converts between the texts of a content plan and its typed values: platform names, dates, field
 * selections and printed field values. The date readers share one shape check on the first ten
 * bytes and then add their own rule on the total length. Field selection always ends in keys,
 * whichever form the user typed, and the functions that read a post take those keys.
 */
#include "cmd/schedule/fields.h"

#include "base/strings.h"
#include "base/time.h"
#include "cmd/schedule/platforms.h"

namespace vantelo::cmd {

namespace {

// Does no bounds check: the caller must make sure that `from + n` is within the string.
bool Digits(const std::string& s, size_t from, size_t n) {
  for (size_t i = from; i < from + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
  }
  return true;
}

// Call it only on a range that Digits has accepted, since stoi throws on text without a leading
// number. The ranges used here have at most four digits, so the value cannot overflow.
int Number(const std::string& s, size_t from, size_t n) { return std::stoi(s.substr(from, n)); }

struct YMD {
  int year = 0, month = 0, day = 0;
};

// The date part of s (its first ten bytes) when it reads as YYYY-MM-DD of a real day.
std::optional<YMD> ReadYMD(const std::string& s) {
  // The length test has to come first, because the tests after it index up to byte 9.
  if (s.size() < 10 || !Digits(s, 0, 4) || s[4] != '-' || !Digits(s, 5, 2) || s[7] != '-' || !Digits(s, 8, 2)) {
    return std::nullopt;
  }
  YMD d{Number(s, 0, 4), Number(s, 5, 2), Number(s, 8, 2)};
  // The shape alone lets "2026-02-30" through; the calendar check refuses it.
  if (!base::IsCivilDate(d.year, d.month, d.day)) return std::nullopt;
  return d;
}

}  // namespace

std::string BoxRule(size_t n) {
  std::string out;
  // The character takes three bytes in UTF-8, so it is appended as a string: n = 2 gives two
  // characters in six bytes.
  for (size_t i = 0; i < n; ++i) out += "─";
  return out;
}

std::string NormalizePlatform(const std::string& name) {
  const std::string trimmed = base::TrimSpaceCopy(name);
  if (trimmed.empty()) return "";
  const std::string lower = base::ToLowerUnicode(trimmed);
  const auto& table = CanonicalPlatforms();
  // The lookup uses the lower-cased word, so a table key must be in lower case to be found.
  if (auto it = table.find(lower); it != table.end()) return it->second;
  return base::UpperFirstRune(lower);
}

std::string NormalizeScheduleStatus(const std::string& status) { return base::TrimSpaceCopy(status); }

base::Expected<storage::Time> ParseDateIn(const std::string& text, const storage::Zone& zone) {
  // ReadYMD looks only at the first ten bytes, so the exact length is what refuses "2026-03-24x".
  auto d = text.size() == 10 ? ReadYMD(text) : std::nullopt;
  if (!d) return base::NewError("parsing time " + base::QuoteGo(text) + ": want a date as YYYY-MM-DD");
  return storage::Time::FromCivil(d->year, d->month, d->day, 0, 0, 0, 0, zone);
}

base::Expected<storage::Time> ParseLocalDate(const std::string& text) {
  return ParseDateIn(text, storage::Zone::Local());
}

std::optional<storage::Time> ParsePlannedDate(const std::string& text) {
  auto d = ReadYMD(text);
  if (!d) return std::nullopt;
  if (text.size() == 10) return storage::Time::FromCivil(d->year, d->month, d->day, 0, 0, 0, 0, storage::Zone::Local());
  // Only sixteen bytes remain possible here: "2026-03-24 09:30" has the hour at 11 and the minute
  // at 14. A "T" in place of the space, or added seconds, gives nothing.
  if (text.size() != 16 || text[10] != ' ' || !Digits(text, 11, 2) || text[13] != ':' || !Digits(text, 14, 2)) {
    return std::nullopt;
  }
  const int hour = Number(text, 11, 2);
  const int minute = Number(text, 14, 2);
  // Two digits cannot be negative, so upper bounds are enough; "24:00" is refused.
  if (hour > 23 || minute > 59) return std::nullopt;
  return storage::Time::FromCivil(d->year, d->month, d->day, hour, minute, 0, 0, storage::Zone::Local());
}

const std::vector<ScheduleFieldRow>& SchedulePrintRows() {
  static const std::vector<ScheduleFieldRow> rows = {
      {"id", "ID"},           {"publishPlatform", "平台"}, {"status", "状态"},         {"publishDate", "发布计划日期"},
      {"title", "标题"},      {"contentType", "内容类型"}, {"targetAudience", "目标受众"}, {"publishRegion", "发布地区"},
      {"publishLang", "发布语言"}, {"hotTopic", "热点"},   {"keywords", "关键词"},       {"postLink", "帖子链接"},
      {"imageLink", "图片链接"}, {"writingIdea", "写作思路"}, {"errorMessage", "错误信息"}, {"content", "正文"},
  };
  return rows;
}

std::set<std::string> ParseSelectFields(const std::string& text) {
  std::set<std::string> selection;
  if (text.empty()) return selection;
  const auto& columns = storage::ContentMatrixFieldNameMap();
  size_t start = 0;
  // For "a,b" the pieces end at 1 and 3, so `start` goes 0, 2, 4 and the loop stops as 4 exceeds
  // the size 3. A trailing comma only yields one more empty piece, which is skipped.
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    std::string piece = base::TrimSpaceCopy(std::string_view(text).substr(start, comma - start));
    start = comma + 1;
    if (piece.empty()) continue;
    // The alias is replaced before both lookups, so it is handled just like the column name it
    // stands for.
    if (piece == "备注") piece = "错误信息";
    if (columns.count(piece)) {
      selection.insert(piece);
      continue;
    }
    // The map runs from key to column, so a column name needs a scan. Storing the key makes a
    // field named both ways count once.
    for (const auto& [key, column] : columns) {
      if (column == piece) {
        selection.insert(key);
        break;
      }
    }
  }
  return selection;
}

base::Json PickContentMatrixFields(const std::set<std::string>& selection, const storage::ContentMatrix& post) {
  base::Json out = base::Json::object();
  for (const auto& key : selection) {
    if (key == "publishDate") {
      // A missing date becomes null rather than an empty text, so a reader of the JSON can tell it
      // from a text field that is empty.
      out[key] = post.publish_date ? base::Json(storage::FormatRFC3339Nano(*post.publish_date)) : base::Json(nullptr);
    } else {
      out[key] = storage::ContentMatrixText(post, key);
    }
  }
  return out;
}

std::string GetContentMatrixFieldValue(const std::string& key, const storage::ContentMatrix& post) {
  if (key == "publishDate") return post.publish_date ? storage::FormatDateMinute(*post.publish_date) : "-";
  if (key == "content") return post.content.empty() ? "-" : post.content;
  return storage::ContentMatrixText(post, key);
}

}  // namespace vantelo::cmd
