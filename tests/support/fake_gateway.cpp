#include "support/fake_gateway.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "base/fileio.h"
#include "base/process.h"
#include "support/blackbox.h"
#include "support/wait_until.h"

namespace vantelo::testing {

namespace fs = std::filesystem;

FakeGateway::FakeGateway(int port) : dir_(MakeTempDir("vantelo-fakegw-")) {
  // Written first so that the routes file named on the command line exists when the script starts.
  WriteRoutes();
  base::ProcessRequest req;
  req.program = "/usr/bin/python3";
  if (!base::PathExists(req.program)) req.program = "python3";
  req.args = {FakesDir() + "/fake_portal_gateway.py",
              "--port", std::to_string(port),
              "--port-file", dir_ + "/port",
              "--log", dir_ + "/requests.jsonl",
              "--routes", dir_ + "/routes.json",
              "--parent-pid", std::to_string(::getpid())};
  auto pid = base::StartDetached(req);
  if (!pid) throw std::runtime_error("cannot start the fake gateway: " + pid.error()->message());
  pid_ = *pid;
  // The port file appears once the server listens.
  const bool listening = WaitUntil([&] {
    auto text = base::ReadFile(dir_ + "/port");
    if (!text.ok() || text->empty()) return false;
    port_ = std::stoi(*text);
    return true;
  });
  if (listening) return;
  ::kill(-pid_, SIGKILL);
  // The kill above is needed because the destructor does not run when the constructor throws.
  throw std::runtime_error("the fake gateway did not start listening");
}

FakeGateway::~FakeGateway() {
  // The negative pid signals the whole process group. The guard matters: -pid_ would be 0, this
  // process's own group, for pid 0, and 1 for the initial -1.
  if (pid_ > 0) ::kill(-pid_, SIGTERM);
  std::error_code ec;
  if (std::getenv("VANTELO_KEEP_TEST_HOME") == nullptr) fs::remove_all(dir_, ec);
}

std::string FakeGateway::BaseURL() const { return "http://127.0.0.1:" + std::to_string(port_); }

nlohmann::json FakeGateway::Text(int status, const std::string& body) { return {{"status", status}, {"body", body}}; }

nlohmann::json FakeGateway::Json(int status, const nlohmann::json& body) { return {{"status", status}, {"json", body}}; }

nlohmann::json FakeGateway::Delayed(nlohmann::json reply, int delay_ms) {
  reply["delay_ms"] = delay_ms;
  return reply;
}

nlohmann::json FakeGateway::HeldUntilInFlight(nlohmann::json reply, int in_flight, int of) {
  reply["hold_until_in_flight"] = in_flight;
  if (of > 0) reply["hold_of"] = of;
  return reply;
}

nlohmann::json FakeGateway::Redirect(int status, const std::string& location) {
  return {{"status", status}, {"body", ""}, {"headers", {{"Location", location}}}};
}

void FakeGateway::Route(const std::string& key, const std::vector<nlohmann::json>& replies) {
  routes_[key] = replies;
  WriteRoutes();
}

// Replaces the file atomically, so a reader meets the old routes or the new ones, not a mixture.
void FakeGateway::WriteRoutes() const {
  if (auto e = base::WriteFileAtomic(dir_ + "/routes.json", routes_.dump(), {.mode = 0644})) {
    throw std::runtime_error(e->message());
  }
}

std::vector<nlohmann::json> FakeGateway::Requests() const {
  std::vector<nlohmann::json> out;
  // Before the log exists the stream fails to open and the result is simply empty.
  std::ifstream in(dir_ + "/requests.jsonl");
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty()) out.push_back(nlohmann::json::parse(line));
  }
  return out;
}

std::vector<nlohmann::json> FakeGateway::RequestsTo(const std::string& path) const {
  std::vector<nlohmann::json> out;
  for (auto& r : Requests()) {
    if (r["path"] == path) out.push_back(r);
  }
  return out;
}

}  // namespace vantelo::testing
