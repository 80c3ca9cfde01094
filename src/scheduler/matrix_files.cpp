/*
 * Finds the newest content-matrix file in one folder. FindLatestMatrixFile settles the folder,
 * builds a name pattern from the enterprise, collects the matching names and then compares
 * modification times. ValidNamePattern checks the pattern first, because the enterprise text goes
 * into it unescaped and may hold wildcard characters.
 */
#include "scheduler/matrix_files.h"

#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "paths/paths.h"

namespace vantelo::scheduler {
namespace {

// stat follows links, so a link to a folder counts as one.
bool IsDir(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

bool ValidNamePattern(const std::string& p) {
  for (size_t i = 0; i < p.size(); ++i) {
    if (p[i] == '\\') {
      // A backslash takes the next character literally, so one at the very end is malformed.
      if (++i >= p.size()) return false;
      continue;
    }
    if (p[i] != '[') continue;
    ++i;
    if (i < p.size() && (p[i] == '^' || p[i] == '!')) ++i;
    // Set once the class holds a member; until then "]" means an empty class.
    bool any = false;
    while (true) {
      if (i >= p.size()) return false;  // no closing bracket
      if (p[i] == ']' && any) break;
      if (p[i] == ']') return false;  // empty class
      if (p[i] == '\\' && ++i >= p.size()) return false;
      if (i + 1 < p.size() && p[i + 1] == '-') {
        // For "[a-c]" this steps from "a" to "c", the range's end, and the ++i below then reaches
        // "]".
        i += 2;
        if (i >= p.size() || p[i] == ']') return false;  // range without an end
        if (p[i] == '\\' && ++i >= p.size()) return false;
      }
      any = true;
      ++i;
    }
  }
  return true;
}

base::Expected<std::string> FindLatestMatrixFile(const std::string& dir_in, const std::string& enterprise) {
  std::string dir = dir_in;
  if (dir.empty()) {
    auto primary = paths::JoinFromHome({".zorvik-agent", "social-media", "content-matrix"});
    if (primary.ok() && IsDir(*primary)) {
      dir = *primary;
    } else {
      auto fallback = paths::JoinFromHome({".razereve", "workspace", "output", "social-media", "content-matrix"});
      // A failed home lookup for the first folder is not reported there; it shows up here, where
      // the same lookup is made again.
      if (!fallback.ok()) return fallback.error();
      dir = *fallback;
    }
  }
  const std::string pattern = enterprise.empty() ? "*.json" : enterprise + "_*.json";
  if (!ValidNamePattern(pattern)) return base::NewError("syntax error in pattern");

  std::vector<std::string> names;
  // A folder that cannot be opened leaves the list empty and ends in the same error as one without
  // matches.
  if (DIR* d = ::opendir(dir.c_str())) {
    while (const dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      // A name never holds "/", so a pattern holding one (or "..") matches nothing here.
      if (::fnmatch(pattern.c_str(), name.c_str(), FNM_PATHNAME) == 0) names.push_back(name);
    }
    ::closedir(d);
  }
  if (names.empty()) return base::NewError("no matrix files found");
  // readdir gives no fixed order; sorting makes the tie rule below repeatable.
  std::sort(names.begin(), names.end());

  std::string latest;
  struct timespec latest_time {};
  for (const auto& name : names) {
    const std::string path = paths::Join({dir, name});
    struct stat st {};
    // A file may vanish after it was listed, or be a broken link; it is passed over.
    if (::stat(path.c_str(), &st) != 0) continue;
    const auto& t = st.st_mtim;
    // The first file that can be looked at is taken whatever its time. Later ones must be strictly
    // newer, so on a tie the earlier name stays.
    if (latest.empty() || t.tv_sec > latest_time.tv_sec ||
        (t.tv_sec == latest_time.tv_sec && t.tv_nsec > latest_time.tv_nsec)) {
      latest = path;
      latest_time = t;
    }
  }
  return latest;
}

}  // namespace vantelo::scheduler
