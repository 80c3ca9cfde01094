#pragma once
// The field tables of the queue records: a table per record kind says how each member is read and
// written, and drives the readers and writers of the index and the rows files, so each store names
// only its members.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/json_writer.h"
#include "browser/platform/linkedin/queue/queue_json_members.h"

namespace vantelo::browser::platform::linkedin::detail {

using base::Err;
using base::Expected;
using base::Json;
using base::Ordered;
using base::JsonWriter;  // the queue files' writer, for every header of the layer

/// Appends a member to an ordered object without a duplicate search (the caller guarantees keys
/// are new), so large objects build in linear time.
void PushMember(Ordered& obj, std::string key, Ordered value);
/// A sorted-key value as an ordered one, keeping its (sorted) member order.
Ordered ToOrdered(const Json& value);
/// A text map as an object with keys in byte order.
Ordered TextMapToOrdered(const std::map<std::string, std::string>& m);

// ---- field tables ----

/// How one member of a record is read and written.
enum class FieldKind { kText, kInt, kTextList, kObject };

template <class R>
struct Field {
  const char* name;
  FieldKind kind;
  std::string R::*text = nullptr;
  int64_t R::*integer = nullptr;
  std::vector<std::string> R::*list = nullptr;
  Json R::*object = nullptr;
  /// Written even when empty (else left out when empty, 0, or an empty or non-object value).
  bool always = false;
};

template <class R>
Field<R> TextField(const char* name, std::string R::*m, bool always = false) {
  Field<R> f{name, FieldKind::kText};
  f.text = m;
  f.always = always;
  return f;
}
template <class R>
Field<R> IntField(const char* name, int64_t R::*m, bool always = false) {
  Field<R> f{name, FieldKind::kInt};
  f.integer = m;
  f.always = always;
  return f;
}
template <class R>
Field<R> ListField(const char* name, std::vector<std::string> R::*m) {
  Field<R> f{name, FieldKind::kTextList};
  f.list = m;
  return f;
}
template <class R>
Field<R> ObjectField(const char* name, Json R::*m) {
  Field<R> f{name, FieldKind::kObject};
  f.object = m;
  return f;
}

/// A record's members in file order.
template <class R>
using Fields = std::vector<Field<R>>;

template <class R>
const Field<R>* FindField(const Fields<R>& fields, std::string_view name) {
  for (const auto& f : fields) {
    if (name == f.name) return &f;
  }
  return nullptr;
}

template <class R>
bool FieldIsWritten(const Field<R>& f, const R& r) {
  switch (f.kind) {
    case FieldKind::kText: return f.always || !(r.*f.text).empty();
    case FieldKind::kInt: return f.always || r.*f.integer != 0;
    case FieldKind::kTextList: return f.always || !(r.*f.list).empty();
    case FieldKind::kObject: return (r.*f.object).is_object() && !(r.*f.object).empty();
  }
  return false;
}

/// A record as an ordered object (members in table order).
template <class R>
Ordered FieldsToOrdered(const R& r, const Fields<R>& fields) {
  Ordered o = Ordered::object();
  for (const auto& f : fields) {
    if (!FieldIsWritten(f, r)) continue;
    switch (f.kind) {
      case FieldKind::kText: PushMember(o, f.name, r.*f.text); break;
      case FieldKind::kInt: PushMember(o, f.name, r.*f.integer); break;
      case FieldKind::kTextList: PushMember(o, f.name, Ordered(r.*f.list)); break;
      case FieldKind::kObject: PushMember(o, f.name, ToOrdered(r.*f.object)); break;
    }
  }
  return o;
}


template <class R>
void WriteFields(JsonWriter& w, const R& r, const Fields<R>& fields) {
  w.BeginObject();
  for (const auto& f : fields) {
    if (!FieldIsWritten(f, r)) continue;
    w.Key(f.name);
    switch (f.kind) {
      case FieldKind::kText: w.String(r.*f.text); break;
      case FieldKind::kInt: w.Int(r.*f.integer); break;
      case FieldKind::kTextList:
        w.BeginArray();
        for (const auto& s : r.*f.list) w.String(s);
        w.EndArray();
        break;
      case FieldKind::kObject: w.Value(r.*f.object); break;
    }
  }
  w.EndObject();
}

}  // namespace vantelo::browser::platform::linkedin::detail
