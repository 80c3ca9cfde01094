#pragma once
// What the content-plan commands share: the platform and status forms they send, the strict
// dates they read, and the fields of a planned post as `schedule query` selects and prints them.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "storage/model.h"
#include "storage/timepoint.h"

namespace vantelo::cmd {

/// Trimmed; a known platform word (any case) in its display form ("LINKEDIN" -> "LinkedIn"),
/// any other name lower-cased with its first character upper-cased ("XING" -> "Xing"); a blank
/// name gives "".
std::string NormalizePlatform(const std::string& name);
/// The status with surrounding white space removed.
std::string NormalizeScheduleStatus(const std::string& status);

/// Local midnight of a date written strictly as YYYY-MM-DD (four-digit year, two-digit month
/// and day, a real calendar day). The error is the date reader's own message.
base::Expected<storage::Time> ParseLocalDate(const std::string& text);
/// The same in the given zone.
base::Expected<storage::Time> ParseDateIn(const std::string& text, const storage::Zone& zone);
/// A planned date of a content-matrix file: "YYYY-MM-DD hh:mm" or "YYYY-MM-DD" in the local zone;
/// nothing for any other text.
std::optional<storage::Time> ParsePlannedDate(const std::string& text);

/// `n` box-drawing rule characters (U+2500).
std::string BoxRule(size_t n);

/// Keys of a planned post in the order `schedule query` prints them, with their labels.
struct ScheduleFieldRow {
  std::string key;
  std::string label;
};
const std::vector<ScheduleFieldRow>& SchedulePrintRows();

/// The keys named in a `--select` text: comma-separated keys or column names ("备注" reads as
/// "错误信息"); unknown names are dropped; empty when nothing was selected.
std::set<std::string> ParseSelectFields(const std::string& text);
/// The selected keys of a post (text, or for `publishDate` the time or null), keys sorted.
base::Json PickContentMatrixFields(const std::set<std::string>& selection, const storage::ContentMatrix& post);
/// The text printed for a field: `content` "-" when empty, `publishDate` as "YYYY-MM-DD hh:mm" in
/// the offset it carries or "-", other keys unchanged, unknown keys "".
std::string GetContentMatrixFieldValue(const std::string& key, const storage::ContentMatrix& post);

}  // namespace vantelo::cmd
