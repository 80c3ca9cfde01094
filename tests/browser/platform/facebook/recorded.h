#pragma once
// Snapshot and command output recorded from the real Playwright tool over the fixture Facebook
// pages (tests/fakes/site/www.facebook.com), kept in testdata/ next to these tests.

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace vantelo::browser::platform::facebook::testdata {

/// The recorded output named `name` ("post.txt", "messages_open.txt", ...).
inline std::string Recorded(const std::string& name) {
  const std::string path = std::string(VANTELO_SOURCE_DIR) + "/tests/browser/platform/facebook/testdata/" + name;
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("missing recording " + path);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

/// The reference on the first line of a recording that contains `needle`.
std::string RefOnLine(const std::string& recording, const std::string& needle);

}  // namespace vantelo::browser::platform::facebook::testdata
