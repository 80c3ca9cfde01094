/*
 * Starts the program: adjusts signal handling, loads the dotenv settings, then passes the
 * arguments to the command tree.
 */
#include <iostream>
#include <string>
#include <vector>

#include "base/platform.h"
#include "cmd/commands.h"
#include "cmd/dotenv.h"

int main(int argc, char** argv) {
  vantelo::base::IgnoreFileSizeLimitSignal();
  if (auto err = vantelo::cmd::LoadVanteloDotEnv()) {
    std::cerr << "load vantelo dotenv: " << err->message() << "\n";
    return 1;
  }
  // argv[0], the program name, is left out.
  return vantelo::cmd::Execute(std::vector<std::string>(argv + 1, argv + argc));
}
