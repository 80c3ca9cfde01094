#include <string>
#include <vector>

#include "base/error.h"
#include "cmd/commands.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  auto root = vantelo::cmd::NewRootCommand();
  auto err = vantelo::cli::Execute(*root, args);
  return vantelo::base::ExitCodeForError(err);
}
