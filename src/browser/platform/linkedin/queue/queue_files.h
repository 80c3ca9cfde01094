#pragma once
// Pieces both LinkedIn task queues share: the queue clock's time type, the text form of queue
// times, root-folder expansion, atomic file replacement, partition names, and the accessors that
// read loosely typed JSON values of a context payload.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/disk.h"
#include "base/error.h"
#include "base/fileio.h"
#include "base/json.h"

namespace vantelo::browser::platform::linkedin {

/// A point in time as the queues keep it: microseconds since 1970 in UTC. Wide enough for every
/// year from 0000 to 9999, unlike the nanosecond system clock.
using QueueTime = std::chrono::sys_time<std::chrono::microseconds>;

/// Age in seconds after which a lease counts as stale (strictly more than this).
inline constexpr int64_t kQueueLeaseTTLSeconds = 900;

/// The two partition kinds, which are also their folder names below `state`.
inline constexpr const char* kPartitionHandled = "handled";
inline constexpr const char* kPartitionFailed = "failed";

/// Queue time text: UTC, cut to the whole second, "YYYY-MM-DDTHH:MM:SSZ".
std::string FormatUTCISO(QueueTime t);
std::string FormatUTCISO(std::chrono::system_clock::time_point t);

/// Reads queue time text: trimmed; RFC 3339 (Z or +hh:mm offset, optional fraction of a second),
/// else the same form without a zone, read as UTC. Fails with "empty timestamp" or
/// "invalid timestamp: <text as given>".
base::Expected<QueueTime> ParseUTCISO(std::string_view text);

/// A partition file name "YYYY-MM-DD.jsonl" (a real calendar date, extension exactly ".jsonl";
/// only the part after the last slash or backslash counts) gives that day at 00:00 UTC.
std::optional<std::chrono::sys_days> ParsePartitionDate(std::string_view name);

/// Expands a queue root: "~" is the home folder, "~/rest" (or "~\rest") and "~rest" are below it;
/// any other path is made absolute against the working folder. The result is cleaned (no "." or
/// ".." parts, no doubled or trailing separator). Fails when the home folder cannot be found.
base::Expected<std::string> ExpandUserPath(const std::string& path);

/// Joins path parts with "/" and cleans the result.
std::string JoinPath(const std::vector<std::string>& parts);

/// Replaces a queue file atomically: a fresh owner-only temporary file in the same folder,
/// flushed to disk, renamed over the target, then the folder flushed. The target keeps mode 0600.
base::Err AtomicWrite(base::Disk& disk, const std::string& path, std::string_view data);
/// The same with the bytes made piece by piece (see base::WriteFileAtomicPieces).
base::Err AtomicWritePieces(base::Disk& disk, const std::string& path, const base::PieceWriter& write);

/// The cutoff day of a compaction: the day of `now` (UTC) less `retention_days` calendar days.
std::chrono::sys_days RetentionCutoff(QueueTime now, int64_t retention_days);

// Accessors for loosely typed JSON (context payloads, partition rows).

/// The value itself when it is an object, else null.
const base::Json* PayloadMap(const base::Json* value);
/// The object elements of a list, in order; anything else gives an empty list.
std::vector<const base::Json*> PayloadSliceMap(const base::Json* value);
/// Text of a value: none gives "", text is trimmed, anything else is its JSON text (3, true,
/// 2.5, {"a":1}) trimmed.
std::string PayloadString(const base::Json* value);

}  // namespace vantelo::browser::platform::linkedin
