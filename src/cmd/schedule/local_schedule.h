#pragma once
// The local content-schedule command group (import, query, stats, update over the SQLite file).
// The root does not register it: the root's `schedule` is the content-center group. It is built
// as a tree of its own so that it can be attached to a parent and run.

#include "cli/cli.h"

namespace vantelo::cmd {

/// Attaches `schedule` with `import`, `query`, `stats` and `update` to `parent`.
void AddLocalScheduleCommands(cli::Command& parent);

}  // namespace vantelo::cmd
