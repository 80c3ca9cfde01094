#pragma once
// One error type for the whole program: a message, an optional chain of causes (single or
// joined), an optional exit code and an optional machine tag. Errors are immutable and shared.
//
// Messages read like the wrapped errors of the command line's contract: wrapping "ctx" around a
// cause "boom" reads "ctx: boom"; joining causes reads them one per line.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace vantelo::base {

class Error;
/// A possibly absent error: nullptr means success. A call whose error is dropped unread is a
/// warning: a deliberate drop says why in a comment on its `(void)`.
class [[nodiscard]] Err : public std::shared_ptr<const Error> {
 public:
  using std::shared_ptr<const Error>::shared_ptr;
  Err() = default;
  Err(std::shared_ptr<const Error> error) noexcept : std::shared_ptr<const Error>(std::move(error)) {}  // NOLINT
};

class Error {
 public:
  Error(std::string message, std::vector<Err> causes, std::optional<int> exit_code, std::string tag)
      : message_(std::move(message)), causes_(std::move(causes)), exit_code_(exit_code), tag_(std::move(tag)) {}

  /// The full text of the error, causes included where the wrapper put them.
  const std::string& message() const { return message_; }
  const std::vector<Err>& causes() const { return causes_; }
  /// The exit code this error itself carries (not its causes).
  std::optional<int> own_exit_code() const { return exit_code_; }
  /// A machine tag for identity tests ("not_exist", "timeout", ...); empty when none.
  const std::string& tag() const { return tag_; }

 private:
  std::string message_;
  std::vector<Err> causes_;
  std::optional<int> exit_code_;
  std::string tag_;
};

/// A fresh error with this text.
Err NewError(std::string message);
/// A fresh error with this text and a machine tag.
Err NewTaggedError(std::string message, std::string tag);
/// "context: cause", keeping the cause in the chain. A null cause gives a null error.
Err Wrap(std::string_view context, const Err& cause);
/// An error whose text is given whole by the caller (e.g. "open dotenv /x: permission denied")
/// that keeps `cause` in its chain. A null cause still gives an error.
Err WrapWithMessage(std::string message, const Err& cause);
/// Joins errors: the texts one per line, all kept as causes; null entries are dropped and
/// no entries gives null.
Err Join(const std::vector<Err>& errors);
/// An error that offers an exit code, with the cause's text and the cause kept.
Err WithExitCode(const Err& cause, int exit_code);
/// An error that offers an exit code with its own text.
Err NewExitCodeError(std::string message, int exit_code);
/// An error from errno (strerror text), with tag "not_exist" for ENOENT, "exist" for EEXIST,
/// "permission" for EACCES/EPERM and "errno:<n>" otherwise. `context` (may be empty) is put in
/// front as "context: strerror".
Err ErrnoError(std::string_view context, int errnum);

/// The exit code of the first error in the chain (depth first, following joined causes in order)
/// that carries one; 1 when none does. A null error gives 0.
int ExitCodeForError(const Err& err);
/// True when this error or any error of its chain has the tag.
bool HasTag(const Err& err, std::string_view tag);
/// The first error in the chain (itself included) with the tag, else null.
Err FindTagged(const Err& err, std::string_view tag);

/// A value or an error.
template <typename T>
class [[nodiscard]] Expected {
 public:
  Expected(T value) : v_(std::move(value)) {}  // NOLINT: implicit by design
  Expected(Err error) : v_(std::move(error)) {}  // NOLINT: implicit by design
  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  /// The error; null when a value is held.
  Err error() const { return ok() ? Err{} : std::get<1>(v_); }

 private:
  std::variant<T, Err> v_;
};

}  // namespace vantelo::base
