/*
 * Builds immutable error nodes that point to their causes, and searches the resulting tree. Wrap
 * and Join copy the causes' text into the new message but set no tag or exit code of their own;
 * the lookups therefore descend into the causes, depth first. A tag or code set deep down thus
 * survives later wrapping.
 */
#include "base/error.h"

#include <cerrno>
#include <cstring>

namespace vantelo::base {

Err NewError(std::string message) {
  return std::make_shared<Error>(std::move(message), std::vector<Err>{}, std::nullopt, std::string{});
}

Err NewTaggedError(std::string message, std::string tag) {
  return std::make_shared<Error>(std::move(message), std::vector<Err>{}, std::nullopt, std::move(tag));
}

Err Wrap(std::string_view context, const Err& cause) {
  // Lets a caller wrap a result unconditionally: success stays null.
  if (!cause) return nullptr;
  std::string msg(context);
  msg += ": ";
  msg += cause->message();
  return std::make_shared<Error>(std::move(msg), std::vector<Err>{cause}, std::nullopt, std::string{});
}

Err WrapWithMessage(std::string message, const Err& cause) {
  std::vector<Err> causes;
  if (cause) causes.push_back(cause);
  return std::make_shared<Error>(std::move(message), std::move(causes), std::nullopt, std::string{});
}

Err Join(const std::vector<Err>& errors) {
  std::vector<Err> kept;
  std::string msg;
  for (const auto& e : errors) {
    if (!e) continue;
    // Tests `kept`, not `msg`, so an entry with an empty text still gets its own line.
    if (!kept.empty()) msg += "\n";
    msg += e->message();
    kept.push_back(e);
  }
  if (kept.empty()) return nullptr;
  return std::make_shared<Error>(std::move(msg), std::move(kept), std::nullopt, std::string{});
}

// A null cause still gives an error, with an empty text. The new code hides one deeper down: code
// 2 around an error with code 3 exits with 2.
Err WithExitCode(const Err& cause, int exit_code) {
  std::string msg = cause ? cause->message() : std::string{};
  std::vector<Err> causes;
  if (cause) causes.push_back(cause);
  return std::make_shared<Error>(std::move(msg), std::move(causes), exit_code, std::string{});
}

Err NewExitCodeError(std::string message, int exit_code) {
  return std::make_shared<Error>(std::move(message), std::vector<Err>{}, exit_code, std::string{});
}

// ENOENT with context "open /x" reads "open /x: no such file or directory".
Err ErrnoError(std::string_view context, int errnum) {
  std::string text = std::strerror(errnum);
  // Go-style lower-case system messages read better inside wrapped texts.
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  std::string msg;
  if (!context.empty()) {
    msg = std::string(context) + ": " + text;
  } else {
    msg = text;
  }
  std::string tag;
  switch (errnum) {
    case ENOENT: tag = "not_exist"; break;
    case EEXIST: tag = "exist"; break;
    case EACCES:
    case EPERM: tag = "permission"; break;
    default: tag = "errno:" + std::to_string(errnum); break;
  }
  return std::make_shared<Error>(std::move(msg), std::vector<Err>{}, std::nullopt, std::move(tag));
}

namespace {
// An error's own code is looked at before its causes, so the outermost on a path wins.
std::optional<int> FirstExitCode(const Err& err) {
  if (!err) return std::nullopt;
  if (auto c = err->own_exit_code()) return c;
  for (const auto& cause : err->causes()) {
    if (auto c = FirstExitCode(cause)) return c;
  }
  return std::nullopt;
}
}  // namespace

int ExitCodeForError(const Err& err) {
  if (!err) return 0;
  if (auto c = FirstExitCode(err)) return *c;
  return 1;
}

Err FindTagged(const Err& err, std::string_view tag) {
  if (!err) return nullptr;
  // An empty `tag` matches the first error that has none.
  if (err->tag() == tag) return err;
  for (const auto& cause : err->causes()) {
    if (auto found = FindTagged(cause, tag)) return found;
  }
  return nullptr;
}

bool HasTag(const Err& err, std::string_view tag) { return FindTagged(err, tag) != nullptr; }

}  // namespace vantelo::base
