/*
 * Builds insertion-ordered JSON objects from sorted-key JSON values and text maps, with PushMember
 * as the shared append step.
 */
#include "browser/platform/linkedin/queue/queue_fields.h"

namespace vantelo::browser::platform::linkedin::detail {

void PushMember(Ordered& obj, std::string key, Ordered value) {
  auto& members = obj.get_ref<Ordered::object_t&>();
  // The cast reaches the plain container beneath the ordered map, whose own emplace would first
  // scan the existing keys; a repeated key would therefore be stored twice.
  static_cast<Ordered::object_t::Container&>(members).emplace_back(std::move(key), std::move(value));
}

Ordered ToOrdered(const Json& value) {
  switch (value.type()) {
    case Json::value_t::object: {
      Ordered o = Ordered::object();
      for (auto it = value.begin(); it != value.end(); ++it) PushMember(o, it.key(), ToOrdered(*it));
      return o;
    }
    case Json::value_t::array: {
      Ordered a = Ordered::array();
      for (const auto& e : value) a.push_back(ToOrdered(e));
      return a;
    }
    case Json::value_t::string: return value.get<std::string>();
    case Json::value_t::boolean: return value.get<bool>();
    case Json::value_t::number_integer: return value.get<int64_t>();
    case Json::value_t::number_unsigned: return value.get<uint64_t>();
    case Json::value_t::number_float: return value.get<double>();
    // Null, and the remaining kinds such as binary, become null.
    default: return nullptr;
  }
}

Ordered TextMapToOrdered(const std::map<std::string, std::string>& m) {
  Ordered o = Ordered::object();
  // The final size is known, so the members are not moved by regrowth.
  o.get_ref<Ordered::object_t&>().reserve(m.size());
  for (const auto& [k, v] : m) PushMember(o, k, v);
  return o;
}

}  // namespace vantelo::browser::platform::linkedin::detail
