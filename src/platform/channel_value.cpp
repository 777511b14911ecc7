/*
 * Looks up map entries so that lookups can be chained: a non-map or missing key yields a shared
 * static null.
 */
#include "platform/channel_value.h"

namespace kestrum {

const ChannelValue& ChannelValue::operator[](const std::string& key) const {
  static const ChannelValue kNull;
  const Map* map = asMap();
  if (!map) return kNull;
  auto found = map->find(key);
  return found == map->end() ? kNull : found->second;
}

bool ChannelValue::has(const std::string& key) const {
  const Map* map = asMap();
  return map && map->contains(key);
}

}  // namespace kestrum
