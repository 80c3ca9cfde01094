/*
 * Hands the bytes to base::WriteFileInPlace with mode 0644.
 */
#include "fileio/fileio.h"

#include "base/fileio.h"

namespace vantelo::fileio {

base::Err WriteJSON(const std::string& path, std::string_view bytes) {
  return base::WriteFileInPlace(path, bytes, 0644);
}

}  // namespace vantelo::fileio
