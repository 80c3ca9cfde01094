#pragma once
// A streaming JSON writer: builds a document straight into one buffer, event by event, without a
// tree, in the encoder's layout and escaping.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace vantelo::base {

/// Writes JSON text straight into one buffer, in the layout of the encoder: two-space indent with
/// ": " (or compact with ":"), "<>&" escaped, empty containers as {} and [].
class JsonWriter {
 public:
  JsonWriter(std::string* out, bool indented) : out_(out), indented_(indented) {}
  void BeginObject() { Open('{'); }
  void EndObject() { Close('}'); }
  void BeginArray() { Open('['); }
  void EndArray() { Close(']'); }
  void Key(std::string_view key);
  void String(std::string_view s);
  void Int(int64_t v);
  void Value(const Json& v);
  void Null();

 private:
  void Open(char c);
  void Close(char c);
  void BeforeValue();
  void Newline(size_t depth);

  struct Level {
    bool array;
    size_t count;
  };
  std::string* out_;
  bool indented_;
  std::vector<Level> levels_;
};

}  // namespace vantelo::base
