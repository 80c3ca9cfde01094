#include "cmd/dotenv.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "base/fileio.h"
#include "base/strings.h"
#include "paths/paths.h"

namespace vantelo::cmd {

namespace {

// The longest line the reader takes, terminator excluded, is one byte short of this.
constexpr size_t kMaxLine = 64 * 1024;

// The most the file may hold: a few lines of KEY=value are a few hundred bytes, so this is far
// past any real file, and a file that large is refused before any of its lines is applied.
constexpr uint64_t kMaxFile = 1024 * 1024;

constexpr std::string_view kExportPrefix = "export ";

base::Err SetEnv(const std::string& key, const std::string& value) {
  // The environment cannot hold a NUL byte; the key cannot hold "=" (it is cut at the first one).
  if (key.find('\0') != std::string::npos || value.find('\0') != std::string::npos) {
    return base::WrapWithMessage("setenv: invalid argument", base::ErrnoError("", EINVAL));
  }
  if (::setenv(key.c_str(), value.c_str(), 1) != 0) return base::ErrnoError("setenv", errno);
  return nullptr;
}

// Applies one raw line (terminator removed). Blank and comment lines are skipped.
base::Err ApplyLine(const std::string& path, std::string_view raw) {
  std::string_view line = base::TrimSpace(raw);
  if (line.empty() || line.front() == '#') return nullptr;
  auto pair = ParseVanteloDotEnvLine(line);
  if (!pair.ok()) return base::Wrap("parse dotenv " + path, pair.error());
  if (auto e = SetEnv(pair->key, pair->value)) return base::Wrap("set env from dotenv " + path, e);
  return nullptr;
}

}  // namespace

base::Expected<std::string> VanteloDotEnvPath() {
  auto home = paths::UserHomeDir();
  if (!home.ok()) return home.error();
  return paths::Join({*home, ".zorvik-agent", ".env"});
}

std::string StripDotEnvQuotes(std::string_view value) {
  if (value.size() >= 2) {
    const char first = value.front();
    if ((first == '"' || first == '\'') && value.back() == first) return std::string(value.substr(1, value.size() - 2));
  }
  return std::string(value);
}

base::Expected<DotEnvPair> ParseVanteloDotEnvLine(std::string_view line) {
  const std::string_view trimmed = base::TrimSpace(line);
  std::string_view rest = trimmed;
  if (rest.size() >= kExportPrefix.size() && rest.substr(0, kExportPrefix.size()) == kExportPrefix) {
    rest = base::TrimSpace(rest.substr(kExportPrefix.size()));
  }
  auto invalid = [&] { return base::NewError("invalid dotenv line: " + base::QuoteGo(trimmed)); };
  const size_t eq = rest.find('=');
  if (eq == std::string_view::npos) return invalid();
  DotEnvPair pair;
  pair.key = std::string(base::TrimSpace(rest.substr(0, eq)));
  if (pair.key.empty()) return invalid();
  pair.value = StripDotEnvQuotes(base::TrimSpace(rest.substr(eq + 1)));
  return pair;
}

base::Err LoadDotEnvFile(const std::string& path) {
  // Only a regular file is read (a pipe or a device at the path would hold or feed the program
  // for ever); a folder opens and its first read fails, as it always did.
  auto opened = base::OpenInputFile(path, kMaxFile);
  if (!opened) {
    if (base::HasTag(opened.error(), "not_exist")) return nullptr;
    return base::Wrap("open dotenv " + path, opened.error());
  }
  const int fd = *opened;
  base::Err result;
  std::string pending;  // bytes of the current line read so far
  uint64_t total = 0;   // bytes read so far (the file may grow while it is read)
  char buf[8192];
  auto too_long = [&] { return base::Wrap("scan dotenv " + path, base::NewError("bufio.Scanner: token too long")); };
  // Applies the complete line held in `pending` (without its "\n"; a trailing "\r" is dropped).
  auto take_line = [&]() -> base::Err {
    if (pending.size() >= kMaxLine) return too_long();
    std::string_view line = pending;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return ApplyLine(path, line);
  };
  bool done = false;
  while (!done && !result) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      result = base::Wrap("scan dotenv " + path, base::ErrnoError("read " + path, errno));
      break;
    }
    total += static_cast<uint64_t>(n);
    if (total > kMaxFile) {
      result = base::Wrap("scan dotenv " + path, base::FileTooLarge("read", path, kMaxFile));
      break;
    }
    if (n == 0) {
      done = true;
      if (!pending.empty()) result = take_line();
      break;
    }
    size_t start = 0;
    for (size_t i = 0; i < static_cast<size_t>(n) && !result; ++i) {
      if (buf[i] != '\n') continue;
      pending.append(buf + start, i - start);
      start = i + 1;
      result = take_line();
      pending.clear();
    }
    if (result) break;
    pending.append(buf + start, static_cast<size_t>(n) - start);
    if (pending.size() >= kMaxLine) {
      result = too_long();
      break;
    }
  }
  if (::close(fd) != 0 && !result) result = base::Wrap("close dotenv " + path, base::ErrnoError("close " + path, errno));
  return result;
}

base::Err LoadVanteloDotEnv() {
  auto path = VanteloDotEnvPath();
  if (!path.ok()) return path.error();
  return LoadDotEnvFile(*path);
}

}  // namespace vantelo::cmd
