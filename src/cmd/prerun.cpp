/*
 * Decides before a command runs whether the API variables must be set. Two skip tests compare the
 * names of the command and those above it with fixed lists, and a yes from either lets the command
 * through. The logger goes in first, so skipped commands have it too.
 */
#include "cmd/prerun.h"

#include <array>
#include <cstdlib>
#include <string_view>

#include "base/log.h"

namespace vantelo::cmd {

namespace {

// Looks one level up only; the root has no parent and gives an empty name.
std::string ParentName(const cli::Command& cmd) { return cmd.parent() ? cmd.parent()->Name() : std::string(); }

template <size_t N>
bool OneOf(const std::string& name, const std::array<std::string_view, N>& names) {
  for (auto n : names) {
    if (name == n) return true;
  }
  return false;
}

template <size_t N>
bool HasAnyAncestor(const cli::Command& cmd, const std::array<std::string_view, N>& names) {
  for (auto n : names) {
    if (HasCommandAncestor(cmd, std::string(n))) return true;
  }
  return false;
}

bool IsAuthCommand(const cli::Command& cmd) { return HasCommandAncestor(cmd, "auth"); }

constexpr std::array<std::string_view, 7> kSelfContained = {"image-gen", "scrape", "search", "schedule",
                                                            "md2html",   "upload-file", "inquiry"};

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

}  // namespace

bool HasCommandAncestor(const cli::Command& cmd, const std::string& name) {
  // The walk starts at the command itself, so `auth` counts as being under "auth".
  for (const cli::Command* c = &cmd; c != nullptr; c = c->parent()) {
    if (c->Name() == name) return true;
  }
  return false;
}

bool ShouldSkipGlobalAPIValidation(const cli::Command& cmd) {
  if (IsAuthCommand(cmd)) return true;
  if (HasAnyAncestor(cmd, std::array<std::string_view, 3>{"browser", "date", "dingtalk"})) return true;
  if (OneOf(cmd.Name(), kSelfContained)) return true;
  return ParentName(cmd) == "schedule";
}

bool ShouldSkipAPIConfig(const cli::Command& cmd) {
  if (IsAuthCommand(cmd)) return true;
  if (HasAnyAncestor(cmd, std::array<std::string_view, 2>{"browser", "date"})) return true;
  const std::string name = cmd.Name();
  if (OneOf(name, kSelfContained)) return true;
  // These names match wherever the command sits in the tree; the test below adds their direct
  // children.
  if (OneOf(name, std::array<std::string_view, 6>{"comment", "message", "lead", "account", "config", "stats"})) {
    return true;
  }
  return OneOf(ParentName(cmd),
               std::array<std::string_view, 6>{"schedule", "comment", "message", "lead", "account", "config"});
}

base::Err RootPersistentPreRun(cli::Command& cmd, const std::vector<std::string>& /*args*/) {
  base::log::Install(Env("DEBUG").empty() ? base::log::Level::kInfo : base::log::Level::kDebug);
  // For `lead save` the first test says no, but the second finds the parent "lead" and skips the
  // check.
  if (ShouldSkipGlobalAPIValidation(cmd) || ShouldSkipAPIConfig(cmd)) return nullptr;
  // Unset and empty look alike here. With both variables missing, only this first one is reported.
  if (Env("QUISP_API_BASE_URL").empty()) return base::NewError("缺少环境变量 QUISP_API_BASE_URL");
  if (Env("QUISP_API_TOKEN").empty()) return base::NewError("缺少环境变量 QUISP_API_TOKEN");
  return nullptr;
}

}  // namespace vantelo::cmd
