#include "browser/platform/linkedin/queue/queue_json_members.h"

namespace vantelo::browser::platform::linkedin::detail {

Err TypeError(const std::string& where, const char* key, const char* want) {
  return base::NewTaggedError(where + ": " + key + ": " + want, "json_type");
}

const Json* Member(const Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return nullptr;
  return &*it;
}

Err ReadText(const Json& obj, const char* key, std::string* out, const std::string& where) {
  const Json* m = Member(obj, key);
  if (m == nullptr) return nullptr;
  if (!m->is_string()) return TypeError(where, key, "want a text");
  *out = m->get<std::string>();
  return nullptr;
}

Err ReadInt(const Json& obj, const char* key, int64_t* out, const std::string& where) {
  const Json* m = Member(obj, key);
  if (m == nullptr) return nullptr;
  if (m->is_number_integer()) {
    *out = m->get<int64_t>();
    return nullptr;
  }
  return TypeError(where, key, "want an integer");
}

Err ReadOptionalText(const Json& obj, const char* key, std::optional<std::string>* out, const std::string& where) {
  const Json* m = Member(obj, key);
  if (m == nullptr) {
    out->reset();
    return nullptr;
  }
  if (!m->is_string()) return TypeError(where, key, "want a text or null");
  *out = m->get<std::string>();
  return nullptr;
}

Err ReadTextList(const Json& obj, const char* key, std::vector<std::string>* out, const std::string& where) {
  const Json* m = Member(obj, key);
  if (m == nullptr) return nullptr;
  if (!m->is_array()) return TypeError(where, key, "want a list of texts");
  out->reserve(m->size());
  for (const auto& e : *m) {
    if (e.is_null()) {
      out->emplace_back();
    } else if (e.is_string()) {
      out->push_back(e.get<std::string>());
    } else {
      return TypeError(where, key, "want a list of texts");
    }
  }
  return nullptr;
}

Err ReadObject(const Json& obj, const char* key, Json* out, const std::string& where) {
  const Json* m = Member(obj, key);
  if (m == nullptr) {
    *out = nullptr;
    return nullptr;
  }
  if (!m->is_object()) return TypeError(where, key, "want an object");
  *out = *m;
  return nullptr;
}

}  // namespace vantelo::browser::platform::linkedin::detail
