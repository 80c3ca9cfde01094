#include "browser/providers/localchrome/devtools.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "base/context_error.h"
#include "base/json.h"
#include "browser/providers/localchrome/provider.h"

namespace vantelo::browser::providers::localchrome {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

// A browser's DevTools listener on 127.0.0.1 that takes one connection and handles it with
// `serve` on a thread of its own. Every way `serve` waits ends when the client closes its side.
class OneConnectionServer {
 public:
  explicit OneConnectionServer(std::function<void(tcp::socket&)> serve)
      : acceptor_(ioc_, tcp::endpoint(asio::ip::address_v4::loopback(), 0)) {
    port_ = acceptor_.local_endpoint().port();
    thread_ = std::thread([this, serve = std::move(serve)] {
      tcp::socket socket(ioc_);
      beast::error_code ec;
      acceptor_.accept(socket, ec);
      accepted_ = true;
      if (!ec && !stopping_) serve(socket);
    });
  }
  ~OneConnectionServer() {
    stopping_ = true;
    if (!accepted_) {
      // A client that never came: one connection of our own, closed at once, lets the accept
      // return (and is not served).
      tcp::socket poke(ioc_);
      beast::error_code ec;
      poke.connect(acceptor_.local_endpoint(), ec);
    }
    thread_.join();
  }
  int port() const { return port_; }

 private:
  asio::io_context ioc_;
  tcp::acceptor acceptor_;
  int port_ = 0;
  std::atomic<bool> accepted_{false};
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

// What the stand-in saw of the client: its upgrade request and its one message.
struct Seen {
  std::string target;
  std::string host;
  std::string message;
};

// Reads the upgrade request, accepts it, and reads the one command; false when the client went.
bool AcceptCommand(websocket::stream<tcp::socket>& ws, Seen& seen) {
  beast::error_code ec;
  beast::flat_buffer buffer;
  http::request<http::string_body> req;
  http::read(ws.next_layer(), buffer, req, ec);
  if (ec) return false;
  seen.target = std::string(req.target());
  seen.host = std::string(req[http::field::host]);
  ws.accept(req, ec);
  if (ec) return false;
  beast::flat_buffer message;
  ws.read(message, ec);
  if (ec) return false;
  seen.message = beast::buffers_to_string(message.data());
  return true;
}

// Waits for the client to close its side.
void UntilClientGoes(websocket::stream<tcp::socket>& ws) {
  beast::error_code ec;
  for (;;) {
    beast::flat_buffer sink;
    ws.read(sink, ec);
    if (ec) return;
  }
}

// The browser's side of each exchange, and what the client makes of it: every exchange ends,
// the silent ones at the caller's deadline.
TEST(SendBrowserCommandTest, EndsOnTheAnswerTheBrowsersGoingOrTheDeadline) {
  enum class Want { kDone, kError, kDeadline };
  struct Case {
    std::string name;
    std::function<void(websocket::stream<tcp::socket>&, Seen&)> browser;
    Want want;
    bool handshake_seen = true;
  };
  auto answer = [](std::vector<std::string> messages) {
    return [messages](websocket::stream<tcp::socket>& ws, Seen& seen) {
      if (!AcceptCommand(ws, seen)) return;
      beast::error_code ec;
      ws.text(true);
      for (const auto& m : messages) ws.write(asio::buffer(m), ec);
      UntilClientGoes(ws);
    };
  };
  const std::vector<Case> cases = {
      {"answers", answer({R"({"id":1,"result":{}})"}), Want::kDone},
      {"events and another command's answer first",
       answer({R"({"method":"Target.targetDestroyed","params":{}})", "not json", R"({"id":2,"result":{}})",
               R"({"id":1,"result":{}})"}),
       Want::kDone},
      {"an error answer", answer({R"({"id":1,"error":{"code":-32000,"message":"Browser.close failed"}})"}),
       Want::kError},
      {"goes without answering",
       [](websocket::stream<tcp::socket>& ws, Seen& seen) {
         if (AcceptCommand(ws, seen)) ws.next_layer().close();
       },
       Want::kDone},
      {"closes the WebSocket without answering",
       [](websocket::stream<tcp::socket>& ws, Seen& seen) {
         beast::error_code ec;
         if (AcceptCommand(ws, seen)) ws.close(websocket::close_code::going_away, ec);
       },
       Want::kDone},
      {"takes the command and never answers",
       [](websocket::stream<tcp::socket>& ws, Seen& seen) {
         if (AcceptCommand(ws, seen)) UntilClientGoes(ws);
       },
       Want::kDeadline},
      {"never answers the upgrade",
       [](websocket::stream<tcp::socket>& ws, Seen&) {
         beast::error_code ec;
         char sink[512];
         while (!ec) ws.next_layer().read_some(asio::buffer(sink), ec);
       },
       Want::kDeadline, false},
      {"refuses the upgrade",
       [](websocket::stream<tcp::socket>& ws, Seen&) {
         beast::error_code ec;
         beast::flat_buffer buffer;
         http::request<http::string_body> req;
         http::read(ws.next_layer(), buffer, req, ec);
         http::response<http::string_body> res{http::status::forbidden, 11};
         res.body() = "Rejected an incoming WebSocket connection";
         res.prepare_payload();
         http::write(ws.next_layer(), res, ec);
         char sink[512];
         while (!ec) ws.next_layer().read_some(asio::buffer(sink), ec);
       },
       Want::kError, false},
  };
  for (const auto& c : cases) {
    Seen seen;
    auto server = std::make_unique<OneConnectionServer>([&](tcp::socket& socket) {
      websocket::stream<tcp::socket> ws(std::move(socket));
      c.browser(ws, seen);
    });
    const int port = server->port();
    const auto started = std::chrono::steady_clock::now();
    const base::Context ctx = base::Context::Background().WithTimeout(300ms);
    base::Err err = SendBrowserCommand(ctx, port, "/devtools/browser/b-1", BrowserCloseMessage(1), 1);
    const auto took = std::chrono::steady_clock::now() - started;
    server.reset();  // the stand-in has seen the client go
    switch (c.want) {
      case Want::kDone:
        EXPECT_EQ(err, nullptr) << c.name << ": " << err->message();
        break;
      case Want::kError:
        ASSERT_NE(err, nullptr) << c.name;
        EXPECT_FALSE(base::IsDeadlineExceeded(err)) << c.name << ": " << err->message();
        break;
      case Want::kDeadline:
        ASSERT_NE(err, nullptr) << c.name;
        EXPECT_TRUE(base::IsDeadlineExceeded(err)) << c.name << ": " << err->message();
        EXPECT_GE(took, 300ms) << c.name;
        break;
    }
    // Bounded by the deadline, not by the stand-in: a loaded machine adds little to it.
    EXPECT_LT(took, 20s) << c.name;
    if (c.handshake_seen) {
      EXPECT_EQ(seen.target, "/devtools/browser/b-1") << c.name;
      EXPECT_EQ(seen.host, "127.0.0.1:" + std::to_string(port)) << c.name;
      auto message = base::ParseJson(seen.message);
      ASSERT_TRUE(message.ok()) << c.name << ": " << seen.message;
      EXPECT_EQ(*message, (base::Json{{"id", 1}, {"method", "Browser.close"}})) << c.name;
    }
  }
}

// Nothing listening: the command and the controller's close fail at once; an ended context is
// not even tried.
TEST(SendBrowserCommandTest, NothingListeningFailsAtOnce) {
  int port = 0;
  {
    asio::io_context ioc;
    tcp::acceptor acceptor(ioc, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    port = acceptor.local_endpoint().port();
  }
  const base::Context ctx = base::Context::Background().WithTimeout(30s);
  const auto started = std::chrono::steady_clock::now();
  base::Err err = SendBrowserCommand(ctx, port, "/devtools/browser/x", BrowserCloseMessage(1), 1);
  ASSERT_NE(err, nullptr);
  EXPECT_FALSE(base::IsDeadlineExceeded(err)) << err->message();
  EXPECT_NE(NewSystemChromeController()->Close(ctx, port), nullptr);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);

  base::Context ended = base::Context::Background().WithCancel();
  ended.Cancel();
  EXPECT_TRUE(base::IsCanceled(SendBrowserCommand(ended, port, "/", BrowserCloseMessage(1), 1)));
}

}  // namespace
}  // namespace vantelo::browser::providers::localchrome
