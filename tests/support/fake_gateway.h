#pragma once
// Starts tests/fakes/fake_portal_gateway.py on a free loopback port for one test, tells it how to
// answer, and reads back every request it received.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace vantelo::testing {

class FakeGateway {
 public:
  /// Starts the stand-in and waits until it listens (throws when it does not within the hang
  /// limit of wait_until.h).
  /// `port` 0 picks a free one.
  explicit FakeGateway(int port = 0);
  ~FakeGateway();
  FakeGateway(const FakeGateway&) = delete;
  FakeGateway& operator=(const FakeGateway&) = delete;

  int port() const { return port_; }
  /// "http://127.0.0.1:<port>".
  std::string BaseURL() const;

  /// One reply: a status with a text body, or a JSON body, optional headers and a delay.
  static nlohmann::json Text(int status, const std::string& body);
  static nlohmann::json Json(int status, const nlohmann::json& body);
  static nlohmann::json Delayed(nlohmann::json reply, int delay_ms);
  /// The reply, held back until `in_flight` requests (this one included) are being answered at
  /// once, so that a client that keeps that many going is seen doing so whatever the timing.
  /// With `of` set, the number of requests its key will get in all, a held reply is also let go
  /// once the last of them has come: the last requests of a list may find no partner left.
  static nlohmann::json HeldUntilInFlight(nlohmann::json reply, int in_flight, int of = 0);
  static nlohmann::json Redirect(int status, const std::string& location);

  /// Sets the replies of one key ("POST /path" or "/path"), used in order, the last repeating.
  /// Setting any route restarts every key's count.
  void Route(const std::string& key, const std::vector<nlohmann::json>& replies);

  /// Every request received so far, oldest first (see the script for the members).
  std::vector<nlohmann::json> Requests() const;
  /// The requests whose path is `path`.
  std::vector<nlohmann::json> RequestsTo(const std::string& path) const;

 private:
  void WriteRoutes() const;

  std::string dir_;
  int port_ = 0;
  int pid_ = -1;
  nlohmann::json routes_ = nlohmann::json::object();
};

}  // namespace vantelo::testing
