/*
 * Holds one table, built on the first call and shared by later callers, so the returned reference
 * stays good while the program runs.
 */
#include "cmd/schedule/platforms.h"

namespace vantelo::cmd {

const std::map<std::string, std::string>& CanonicalPlatforms() {
  static const std::map<std::string, std::string> table = {
      {"facebook", "Facebook"}, {"linkedin", "LinkedIn"}, {"youtube", "YouTube"},
      {"reddit", "Reddit"},     {"instagram", "Instagram"}, {"twitter", "Twitter"},
      {"tiktok", "TikTok"},     {"wechat", "WeChat"},     {"weibo", "Weibo"},
  };
  return table;
}

}  // namespace vantelo::cmd
