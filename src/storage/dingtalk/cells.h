#pragma once
// Reading AI-table cells as text and as times, for the DingTalk store's statistics.

#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "dingtalk/model.h"
#include "storage/timepoint.h"

namespace vantelo::storage::dingtalk {

/// The text of a cell: trimmed text; list items' non-blank texts joined by ", "; an object's
/// "name", "text", "value" or "label"; else the default text form, trimmed. Null gives "".
std::string StringifyCell(const base::Json& v);
/// A time from a cell: a number (seconds or milliseconds, cut toward zero; one no 64-bit integer
/// holds is no time), a text, or an object's "value", "timestamp", "time" or "dateTime".
std::optional<Time> ParseCellTime(const base::Json& v);
/// A whole number, RFC 3339, or a date with optional "T"/blank and hours:minutes[:seconds]
/// (a fraction allowed); no offset means UTC.
std::optional<Time> ParseTimeString(const std::string& text);
/// 0: none; above 10^12 milliseconds, else seconds since 1970 UTC; shown in the local zone. A
/// count beyond what a time holds (past the year 9999 or before the year 1) is none as well.
std::optional<Time> UnixishToTime(int64_t n);
/// The first time read from the record's cells under these field ids (blank ids passed over).
std::optional<Time> FirstRecordTime(const ::vantelo::dingtalk::Record& r, const std::vector<std::string>& field_ids);

}  // namespace vantelo::storage::dingtalk
