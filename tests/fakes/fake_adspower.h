#pragma once
// Stand-in for AdsPower's local HTTP interface on 127.0.0.1: GET .../browser/start, /stop and
// /active answer from a table the test fills (by default a success whose `data.ws.puppeteer`
// names `endpoint`), and every request is recorded as "<path>?<query>" with the query keys sorted.

#include <httplib.h>

#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vantelo::testing {

class FakeAdsPower {
 public:
  FakeAdsPower() {
    server_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard<std::mutex> lock(mu_);
      std::string query;
      for (const auto& [k, v] : req.params) query += (query.empty() ? "" : "&") + k + "=" + v;
      requests_.push_back(req.path + (query.empty() ? "" : "?" + query));
      for (const auto& [suffix, reply] : replies_) {
        if (req.path.size() >= suffix.size() && req.path.compare(req.path.size() - suffix.size(), suffix.size(), suffix) == 0) {
          res.status = reply.first;
          res.set_content(reply.second, "application/json");
          return;
        }
      }
      if (req.path.size() >= 14 && req.path.compare(req.path.size() - 14, 14, "/browser/start") == 0) {
        res.set_content(R"({"code":0,"msg":"success","data":{"ws":{"puppeteer":")" + endpoint_ + R"("}}})",
                        "application/json");
        return;
      }
      res.set_content(R"({"code":0,"msg":"success"})", "application/json");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~FakeAdsPower() {
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }
  FakeAdsPower(const FakeAdsPower&) = delete;
  FakeAdsPower& operator=(const FakeAdsPower&) = delete;

  int port() const { return port_; }
  /// http://127.0.0.1:<port>/api/v1
  std::string BaseURL() const { return "http://127.0.0.1:" + std::to_string(port_) + "/api/v1"; }
  /// The endpoint the default start reply hands out.
  void SetEndpoint(const std::string& endpoint) {
    std::lock_guard<std::mutex> lock(mu_);
    endpoint_ = endpoint;
  }
  /// The reply to every request whose path ends with `suffix` ("/browser/start").
  void Reply(const std::string& suffix, int status, const std::string& body) {
    std::lock_guard<std::mutex> lock(mu_);
    replies_[suffix] = {status, body};
  }
  std::vector<std::string> Requests() {
    std::lock_guard<std::mutex> lock(mu_);
    return requests_;
  }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mu_;
  std::string endpoint_ = "ws://127.0.0.1:9/devtools/browser/fake";
  std::map<std::string, std::pair<int, std::string>> replies_;
  std::vector<std::string> requests_;
};

}  // namespace vantelo::testing
