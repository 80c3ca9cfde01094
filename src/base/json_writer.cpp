/*
 * Turns a sequence of Begin, Key, value and End calls into JSON text, using a stack of open
 * containers to place commas and indents. Key and Close read the top of that stack, so a container
 * must be open when they run.
 */
#include "base/json_writer.h"

#include <charconv>

#include "base/json_append.h"

namespace vantelo::base {

void JsonWriter::Newline(size_t depth) {
  out_->push_back('\n');
  out_->append(2 * depth, ' ');
}

void JsonWriter::BeforeValue() {
  // Inside an object, Key has already written the comma and the indent.
  if (levels_.empty() || !levels_.back().array) return;
  if (levels_.back().count++ > 0) out_->push_back(',');
  if (indented_) Newline(levels_.size());
}

void JsonWriter::Open(char c) {
  BeforeValue();
  out_->push_back(c);
  levels_.push_back({c == '[', 0});
}

void JsonWriter::Close(char c) {
  // An empty container closes on the same line, as {} or []. Popping first gives the bracket its
  // parent's indent.
  const bool any = levels_.back().count > 0;
  levels_.pop_back();
  if (any && indented_) Newline(levels_.size());
  out_->push_back(c);
}

void JsonWriter::Key(std::string_view key) {
  if (levels_.back().count++ > 0) out_->push_back(',');
  if (indented_) Newline(levels_.size());
  AppendJsonString(*out_, key, true);
  out_->append(indented_ ? ": " : ":");
}

void JsonWriter::String(std::string_view s) {
  BeforeValue();
  AppendJsonString(*out_, s, true);
}

void JsonWriter::Int(int64_t v) {
  BeforeValue();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_->append(buf, r.ptr);
}

void JsonWriter::Null() {
  BeforeValue();
  out_->append("null");
}

void JsonWriter::Value(const Json& v) {
  BeforeValue();
  AppendJson(*out_, v, StyleFor(indented_ ? JsonForm::kIndentedFile : JsonForm::kCompact),
             static_cast<int>(levels_.size()));
}

}  // namespace vantelo::base
