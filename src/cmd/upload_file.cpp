/*
 * Adds the `upload-file` subcommand with its name and description only, setting no arguments or
 * run function.
 */
#include "cmd/commands.h"

namespace vantelo::cmd {

void RegisterUploadFileCommand(cli::Command& parent) {
  auto& c = parent.AddCommand("upload-file", "上传文件");
  (void)c;
}

}  // namespace vantelo::cmd
