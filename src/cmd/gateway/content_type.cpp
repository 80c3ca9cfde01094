/*
 * Maps file extensions to content types and saves Base64 images from the gateway to disk. A type
 * lookup tries a fixed table first and then a shared one, which is filled on first use and only
 * read afterwards. Saving an image runs in a set order: decode the data, derive the extension from
 * the MIME type, settle the folder, write the file. Bad data or an unsupported type therefore
 * fails before a folder or file is created.
 */
#include "cmd/gateway/content_type.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "base/fileio.h"
#include "base/strings.h"
#include "paths/paths.h"

namespace vantelo::cmd {

namespace {

// These entries win over the platform table because DetectContentType looks here first: .json gets
// its charset from this table, while the other one lists it without.
const std::map<std::string, std::string>& ExtraMimeTypes() {
  static const std::map<std::string, std::string> table = {
      {".html", "text/html; charset=utf-8"},      {".htm", "text/html; charset=utf-8"},
      {".md", "text/markdown; charset=utf-8"},    {".json", "application/json; charset=utf-8"},
      {".csv", "text/csv; charset=utf-8"},        {".svg", "image/svg+xml"},
      {".webp", "image/webp"},
  };
  return table;
}

// Common types first, then what the system registers (which never replaces a built-in entry).
const std::map<std::string, std::string>& PlatformMimeTypes() {
  static std::map<std::string, std::string> table;
  static std::once_flag once;
  // The table is filled once even when several threads ask at the same time; later callers wait
  // until it is complete. Nothing changes it afterwards, so the returned reference can be read
  // without a lock.
  std::call_once(once, [] {
    table = {
        {".avif", "image/avif"},          {".css", "text/css; charset=utf-8"},
        {".gif", "image/gif"},            {".htm", "text/html; charset=utf-8"},
        {".html", "text/html; charset=utf-8"}, {".jpeg", "image/jpeg"},
        {".jpg", "image/jpeg"},           {".js", "text/javascript; charset=utf-8"},
        {".json", "application/json"},    {".mjs", "text/javascript; charset=utf-8"},
        {".pdf", "application/pdf"},      {".png", "image/png"},
        {".svg", "image/svg+xml"},        {".wasm", "application/wasm"},
        {".webp", "image/webp"},          {".xml", "text/xml; charset=utf-8"},
    };
    // When the file cannot be opened, the loop ends at once and the built-in entries stand alone.
    std::ifstream in("/etc/mime.types");
    std::string line;
    while (std::getline(in, line)) {
      if (line.empty() || line[0] == '#') continue;
      // A line holds a type followed by its extensions, so "image/jpeg jpeg jpg" registers two
      // keys; a type with no extension adds none.
      std::istringstream words(line);
      std::string type, ext;
      if (!(words >> type)) continue;
      while (words >> ext) {
        if (ext[0] == '#') break;
        // emplace leaves an existing key alone, so among repeated extensions in the file the first
        // one wins. Keys are stored in lower case with a dot: JPG becomes ".jpg".
        table.emplace("." + base::ToLowerAscii(ext), type);
      }
    }
  });
  return table;
}

}  // namespace

// The lookup is exact, so the caller must pass a lower-case extension with its dot, as
// LowerExtension gives; ".PNG" would fall through to the default type.
std::string DetectContentType(const std::string& ext) {
  if (auto it = ExtraMimeTypes().find(ext); it != ExtraMimeTypes().end()) return it->second;
  if (!ext.empty()) {
    if (auto it = PlatformMimeTypes().find(ext); it != PlatformMimeTypes().end()) return it->second;
  }
  return "application/octet-stream";
}

std::string LowerExtension(const std::string& path) { return base::ToLowerAscii(paths::Ext(path)); }

base::Expected<std::string> ImageExtensionFromMIMEType(const std::string& mime_type) {
  // Only the comparison uses the cleaned copy: " Image/JPEG " gives "jpg". A type with parameters,
  // such as "image/png; q=1", matches nothing.
  std::string t = base::ToLowerAscii(base::TrimSpaceCopy(mime_type));
  if (t == "image/png") return std::string("png");
  if (t == "image/jpeg" || t == "image/jpg") return std::string("jpg");
  if (t == "image/webp") return std::string("webp");
  return base::NewError("不支持的图片 MIME 类型: " + mime_type);
}

namespace {

// Standard Base64 with its closing equals signs; nothing else is accepted.
base::Expected<std::string> DecodeStdBase64(const std::string& text) {
  static const std::string kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string s;
  for (char c : text) {
    // Line breaks are dropped before decoding, so the byte positions in the errors below count the
    // remaining characters and not those of the original text.
    if (c != '\r' && c != '\n') s.push_back(c);
  }
  if (s.size() % 4 != 0) {
    // Points at the start of the incomplete last group: 10 characters give position 8.
    return base::NewError("illegal base64 data at input byte " + std::to_string(s.size() - s.size() % 4));
  }
  std::string out;
  for (size_t i = 0; i < s.size(); i += 4) {
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      char c = s[i + k];
      // Padding is accepted only as the third or fourth character of the last group. Anywhere else
      // "=" is not found in the alphabet and fails below, as does a letter that follows padding,
      // because pad is then above 0.
      if (c == '=' && i + 4 == s.size() && k >= 2) {
        v[k] = 0;
        ++pad;
        continue;
      }
      auto pos = kAlphabet.find(c);
      if (pos == std::string::npos || pad > 0) return base::NewError("illegal base64 data at input byte " + std::to_string(i + k));
      v[k] = static_cast<int>(pos);
    }
    // Four 6-bit values make 24 bits, or three bytes, and each "=" takes one byte off the end.
    // "TWE=" has the values 19, 22, 4 and 0, so n is 0x4D6100; with pad at 1 the bytes 4D and 61
    // are kept, which is "Ma".
    int n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    out.push_back(static_cast<char>((n >> 16) & 0xFF));
    if (pad < 2) out.push_back(static_cast<char>((n >> 8) & 0xFF));
    if (pad < 1) out.push_back(static_cast<char>(n & 0xFF));
  }
  return out;
}

}  // namespace

base::Expected<std::string> WriteGatewayImage(const std::string& output_dir, const std::string& image_base64,
                                              const std::string& mime_type) {
  std::string b64 = base::TrimSpaceCopy(image_base64);
  if (b64.empty()) return base::NewError("gateway response missing image_base64");
  auto bytes = DecodeStdBase64(b64);
  if (!bytes) return base::Wrap("解码图片 base64 失败", bytes.error());
  auto ext = ImageExtensionFromMIMEType(mime_type);
  if (!ext) return ext.error();
  std::string dir = output_dir;
  // Only "~" alone or a leading "~/" is expanded; "~name" stays as it is. substr(1) keeps the
  // slash, so "~/img" becomes the home folder followed by "/img".
  if (dir == "~" || dir.rfind("~/", 0) == 0) {
    if (auto home = paths::UserHomeDir(); home.ok()) dir = *home + dir.substr(1);
  }
  dir = paths::Absolute(dir);
  if (auto e = base::MkdirAll(dir, 0755)) return base::Wrap("创建输出目录失败", e);
  // The name is fixed, so a later image of the same type saved to the same folder goes to the same
  // path.
  std::string path = paths::Join({dir, "image." + *ext});
  if (auto e = base::WriteFileInPlace(path, *bytes, 0644)) return base::Wrap("保存图片失败", e);
  return path;
}

}  // namespace vantelo::cmd
