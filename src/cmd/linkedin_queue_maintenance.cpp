/*
 * Takes the two queue commands and leaves both as they are.
 */
#include "cmd/commands.h"

namespace vantelo::cmd {

void AddLinkedInQueueMaintenanceCommands(cli::Command& comments, cli::Command& messages) {
  (void)comments;
  (void)messages;
}

}  // namespace vantelo::cmd
