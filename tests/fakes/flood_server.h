#pragma once
// A loopback HTTP peer whose every reply (any method, any path) is a body of the test's choosing
// in size: one that never ends (sent in chunks until the client goes away), or one sent with a
// declared Content-Length. It counts the requests and the bytes it got out, so a test sees where
// the client stopped reading.

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace vantelo::testing {

class FloodServer {
 public:
  /// `declared_length` 0: a body without end; else a body of exactly that many bytes.
  explicit FloodServer(size_t declared_length = 0) : length_(declared_length) {
    auto handler = [this](const httplib::Request&, httplib::Response& res) { Reply(res); };
    server_.Get(".*", handler);
    server_.Post(".*", handler);
    server_.Put(".*", handler);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~FloodServer() {
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }
  FloodServer(const FloodServer&) = delete;
  FloodServer& operator=(const FloodServer&) = delete;

  std::string BaseURL() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int requests() const { return requests_; }
  size_t bytes_sent() const { return sent_; }

 private:
  static constexpr size_t kChunk = 1 << 20;

  void Reply(httplib::Response& res) {
    ++requests_;
    static const std::string chunk(kChunk, ' ');
    if (length_ == 0) {
      res.set_chunked_content_provider("application/json", [this](size_t, httplib::DataSink& sink) {
        if (!sink.write(chunk.data(), chunk.size())) return false;
        sent_ += chunk.size();
        return true;
      });
      return;
    }
    res.set_content_provider(length_, "application/json", [this](size_t offset, size_t length, httplib::DataSink& sink) {
      const size_t n = std::min(length, kChunk);
      (void)offset;
      if (!sink.write(chunk.data(), n)) return false;
      sent_ += n;
      return true;
    });
  }

  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  size_t length_;
  std::atomic<int> requests_{0};
  std::atomic<size_t> sent_{0};
};

}  // namespace vantelo::testing
