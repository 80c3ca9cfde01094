#pragma once
// Loading a content-matrix file (a JSON list of planned posts, English or Chinese member names)
// into the local content schedule.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "scheduler/schedule_db.h"

namespace vantelo::scheduler {

/// One row of a content-matrix file.
struct MatrixItem {
  int64_t id = 0;
  std::string title, title_cn;                        // title, 标题
  std::string channel, channel_cn;                    // channel, 发布平台
  std::string content_type, content_type_cn;          // content_type, 内容类型
  std::string writing_approach, writing_cn;           // writing_approach, 写作思路
  std::string keywords, keywords_cn;                  // keywords, 关键词
  std::string audience, audience_cn;                  // audience, 目标受众
  std::string reference_source, hotspot_cn;           // reference_source, 热点
  std::string target_region, target_region_cn;        // target_region, 发布地区
  std::string language, language_cn;                  // language, 发布语言
  std::optional<int64_t> reuse_from;                  // reuse_from
  std::optional<std::string> publish_date;            // publish_date
  std::optional<std::string> publish_date_cn;         // 发布计划日期
  std::optional<std::string> target_timezone;         // target_timezone
};

struct ImportResult {
  int64_t success = 0;
  int64_t skipped = 0;  // always 0
  std::vector<std::string> errors;
  std::string source_file;
  std::string enterprise;
};
base::Ordered ToJson(const ImportResult& r);

/// Decodes a content-matrix document: a JSON list of objects whose members are matched by name
/// exactly, else without regard to ASCII case; unknown members are ignored; `id` and
/// `reuse_from` must be whole numbers, the others texts or null.
base::Expected<std::vector<MatrixItem>> DecodeMatrixItems(std::string_view text);

/// "linkedin" -> "Linkedin", "ΣΟΦΊΑ" -> "Σοφία": trimmed, lower-cased, first letter upper-cased,
/// by Unicode letter case.
std::string NormalizePlatform(std::string_view name);

/// "2026-04-01 09:30" in the zone with this code (CET, CEST, GMT, UTC, EST, EDT, BRT, GST, AEST;
/// any case) as UTC "2026-04-01 08:30:00"; empty when the code or the time is not understood.
std::string ConvertToUTC(const std::string& local_time, const std::string& timezone_code);

/// The enterprise a file belongs to by its name: "acme_2026-04.json" -> "acme".
std::string EnterpriseFromFileName(const std::string& path);

/// Imports the file's rows: each row alone, its failure listed in the result's errors. When
/// `replace_existing`, the rows of an earlier import of the same file are removed first; removal
/// and inserts form one transaction, so an import that cannot finish keeps the old rows.
base::Expected<ImportResult> ImportFromJSON(DB& db, const std::string& file_path, const std::string& enterprise,
                                            bool replace_existing);

}  // namespace vantelo::scheduler
