#pragma once
// The result envelope most commands print on standard output, and the never-overwriting choice of
// the file a command's data goes to when the caller names an output path.
//
//   {"success": true, "data": ...}          result printed
//   {"success": true, "file": "out/r.json"}  result written to a file
//   {"success": false, "error": "..."}      failure (exit code 1)

#include <functional>
#include <optional>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>

#include <sys/types.h>

#include "base/error.h"
#include "base/json.h"

namespace vantelo::output {

/// The envelope. Members print in this order; `data` only when given (an empty object or list
/// is printed), `error` and `file` only when not empty.
struct Result {
  bool success = false;
  std::optional<base::Ordered> data;
  std::string error;
  std::string file;
};

base::Ordered ToJson(const Result& result);

/// The one writer of JSON on standard output: prints a value in the standard-output form (two
/// spaces, "<>&" as themselves, final newline) and flushes. When the stream fails it gives
/// "write standard output failed", and with `report` also prints "output encode error: <cause>"
/// there. Members of a base::Json table come out in byte order of their names, those of a
/// base::Ordered record in insertion order.
base::Err PrintJSON(std::ostream& out, const base::Ordered& value, std::ostream* report = nullptr);
base::Err PrintJSON(std::ostream& out, const base::Json& value, std::ostream* report = nullptr);

/// Prints a success envelope. Without an output path the envelope carries `data` (when given).
/// With one, `data` is written in the data-file form (two spaces, "<>&" escaped, no final
/// newline) to a new file chosen as ResolveOutputPath chooses it, and the envelope carries `file`,
/// the path written, instead of `data`. A writing failure is returned unchanged and nothing is
/// printed.
base::Err Write(std::ostream& out, std::ostream& err, const std::optional<base::Ordered>& data,
                const std::string& output_path = {});
/// The same on standard output and standard error.
base::Err Write(const std::optional<base::Ordered>& data, const std::string& output_path = {});

/// Prints the failure envelope (`success` false, `error` the error's text) in the standard-output
/// form, flushes the standard streams and ends the process at once with exit code 1. A failure to
/// print is ignored.
[[noreturn]] void WriteError(std::ostream& out, const base::Err& error);
[[noreturn]] void WriteError(const base::Err& error);

/// The failure line of the commands that report their own failures: "ERROR: ", the message and
/// a line feed on `err`, then a flush. The message often carries outside text (the browser tool's
/// output, page text, a service's reply), so its terminal controls are shown escaped
/// (base::TerminalSafe); its line breaks stay.
void PrintErrorLine(std::ostream& err, std::string_view message);

/// A stream over `out` for text that comes from outside (a page, the browser tool): when
/// `escape` is set (standard output is a terminal) each line reaches `out` through
/// base::TerminalSafe, written whole at its line feed or at a flush; otherwise the bytes pass as
/// they are. What is still held is written when the stream is destroyed.
class OutsideTextStream : public std::ostream {
 public:
  OutsideTextStream(std::ostream& out, bool escape);
  ~OutsideTextStream() override;

 private:
  class Buffer : public std::streambuf {
   public:
    Buffer(std::ostream& out, bool escape) : out_(out), escape_(escape) {}
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* s, std::streamsize n) override;
    int sync() override;

   private:
    void Emit();
    std::ostream& out_;
    bool escape_;
    std::string held_;
  };
  Buffer buffer_;
};

/// Replaces how WriteError ends the process (tests make it throw). Null restores the default.
/// Gives the previous hook.
using ExitFunc = std::function<void(int code)>;
ExitFunc SetExitFuncForTesting(ExitFunc fn);

/// A path that names nothing yet, never an error: "" for ""; else the path cleaned lexically;
/// when something (a file, a folder, a link) is there, the first free "stem(N)ext" in the same
/// folder for N = 1, 2, ... (report.json -> report(1).json, notes -> notes(1), .env -> (1).env,
/// archive.tar.gz -> archive.tar(1).gz). Relative stays relative.
///
/// Choosing a name and then creating it is a race; writers use CreateUniqueFile instead.
std::string ResolveOutputPath(const std::string& path);

struct CreateOptions {
  /// Create missing parent folders with mode 0755; when false a missing folder is an error.
  bool create_parents = true;
  mode_t mode = 0644;
};

/// Writes `bytes` to a new file at the path ResolveOutputPath would choose, without the race:
/// each candidate is created exclusively and never through a link at the final name; a name that
/// is taken by the time it is created moves on to the next number. Gives the path written.
base::Expected<std::string> CreateUniqueFile(const std::string& path, std::string_view bytes,
                                             const CreateOptions& options = {});

}  // namespace vantelo::output
