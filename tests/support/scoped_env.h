#pragma once
// Sets (or unsets) one environment variable for a scope and puts the old value back.

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vantelo::testing {

class ScopedEnv {
 public:
  /// `value` null: the variable is unset for the scope.
  ScopedEnv(std::string name, const char* value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    if (value) setenv(name_.c_str(), value, 1); else unsetenv(name_.c_str());
  }
  ~ScopedEnv() {
    if (old_) setenv(name_.c_str(), old_->c_str(), 1); else unsetenv(name_.c_str());
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

/// The proxy variables in both spellings: a test of a proxy rule starts with none of them set.
inline constexpr const char* kProxyVariables[] = {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY",
                                                  "https_proxy", "NO_PROXY", "no_proxy"};

/// Unsets every variable named for a scope and puts the old values back.
class ScopedUnsetEnv {
 public:
  template <size_t N>
  explicit ScopedUnsetEnv(const char* const (&names)[N]) {
    for (const char* n : names) vars_.push_back(std::make_unique<ScopedEnv>(n, nullptr));
  }

 private:
  std::vector<std::unique_ptr<ScopedEnv>> vars_;
};

}  // namespace vantelo::testing
