#pragma once
// The piecewise writer of the queue files: the index file's text made a piece at a time, and the
// check whether a file already holds exactly what a writer would write.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/disk.h"
#include "base/error.h"
#include "base/fileio.h"
#include "base/json_writer.h"
#include "browser/platform/linkedin/queue/queue_fields.h"

namespace vantelo::browser::platform::linkedin::detail {

/// True when the file at `path` on `disk` holds exactly the bytes `write` makes (compared piece by
/// piece; the writing stops at the first difference).
bool FileHoldsPieces(base::Disk& disk, const std::string& path, const base::PieceWriter& write);

/// About the size of the pieces an index file is written in (an entry is never split).
inline constexpr size_t kIndexPiece = 256 * 1024;

/// Writes the index file's bytes for this index and (cleaned) pending list piece by piece, handing
/// each piece to `put`; stops at the first error `put` gives.
template <class Index, class Record>
Err EncodeIndexPieces(const Index& index, const std::vector<std::string>& pending, const Fields<Record>& fields,
                      const std::function<Err(std::string_view)>& put) {
  std::string out;
  out.reserve(64 * 1024);
  Err err;
  // Hands the buffer on once it is full (or at the end); false once `put` failed.
  auto flush = [&](bool last) {
    if (last || out.size() >= kIndexPiece) {
      err = put(out);
      out.clear();
    }
    return !err;
  };
  JsonWriter w(&out, true);
  w.BeginObject();
  for (auto [key, m] : {std::pair{"processed_ids", &index.processed_ids}, {"failed_ids", &index.failed_ids}}) {
    w.Key(key);
    w.BeginObject();
    for (const auto& [k, v] : *m) {
      w.Key(k);
      w.String(v);
      if (!flush(false)) return err;
    }
    w.EndObject();
  }
  w.Key("pending_ids");
  w.BeginArray();
  for (const auto& id : pending) {
    w.String(id);
    if (!flush(false)) return err;
  }
  w.EndArray();
  w.Key("processing_ids");
  w.BeginObject();
  for (const auto& [id, rec] : index.processing_ids) {
    w.Key(id);
    WriteFields(w, rec, fields);
    if (!flush(false)) return err;
  }
  w.EndObject();
  w.EndObject();
  out.push_back('\n');
  flush(true);
  return err;
}


}  // namespace vantelo::browser::platform::linkedin::detail
