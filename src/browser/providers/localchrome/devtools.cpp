#include "browser/providers/localchrome/devtools.h"

#include <algorithm>
#include <chrono>
#include <optional>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/websocket.hpp>

#include "base/context_error.h"
#include "base/json.h"

namespace vantelo::browser::providers::localchrome {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// What a browser answers one command with, at most; its answer to a close is a few bytes.
constexpr std::size_t kMaxMessage = 1 << 20;

// One connection to a browser's WebSocket, each step of it run on this thread until it ends or
// the context does.
class Connection {
 public:
  explicit Connection(const base::Context& ctx) : ctx_(ctx), ws_(ioc_) { ws_.read_message_max(kMaxMessage); }

  // Starts one asynchronous operation with a handler that records its outcome and runs it to its
  // end. An ended context closes the socket, which ends the operation at once; the context's
  // error is given then.
  template <class Start>
  base::Expected<beast::error_code> Run(Start&& start) {
    std::optional<beast::error_code> outcome;
    start([&outcome](beast::error_code ec, auto&&...) { outcome = ec; });
    ioc_.restart();
    while (!outcome) {
      if (ctx_.Done()) {
        beast::get_lowest_layer(ws_).close();
        // The aborted operation's handler still runs, before `outcome` goes out of scope.
        ioc_.restart();
        ioc_.run();
        return base::ContextError(ctx_);
      }
      auto slice = std::chrono::milliseconds(20);
      if (auto left = ctx_.Remaining()) slice = std::min(slice, std::chrono::ceil<std::chrono::milliseconds>(*left));
      ioc_.run_for(slice);
    }
    return *outcome;
  }

  websocket::stream<beast::tcp_stream>& ws() { return ws_; }

 private:
  const base::Context& ctx_;
  asio::io_context ioc_;
  websocket::stream<beast::tcp_stream> ws_;
};

base::Err StepError(const std::string& where, const std::string& step, const beast::error_code& ec) {
  return base::NewError("devtools " + where + " " + step + ": " + ec.message());
}

// Whether a read error means the browser ended the connection (rather than a fault of ours).
bool ConnectionEnded(const beast::error_code& ec) {
  return ec == websocket::error::closed || ec == asio::error::eof || ec == asio::error::connection_reset ||
         ec == beast::http::error::end_of_stream || ec == asio::error::broken_pipe;
}

}  // namespace

std::string BrowserCloseMessage(int id) {
  return base::EncodeJson(base::Json{{"id", id}, {"method", "Browser.close"}}, base::JsonForm::kCompact);
}

base::Err SendBrowserCommand(const base::Context& ctx, int port, const std::string& target,
                             const std::string& message, int id) {
  if (auto err = base::ContextError(ctx)) return err;
  if (port <= 0 || port > 65535) return base::NewError("devtools: invalid port " + std::to_string(port));
  const std::string host = "127.0.0.1:" + std::to_string(port);
  const std::string where = "ws://" + host + target;
  Connection c(ctx);
  auto& ws = c.ws();
  const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), static_cast<unsigned short>(port));
  auto step = c.Run([&](auto handler) { beast::get_lowest_layer(ws).async_connect(endpoint, std::move(handler)); });
  if (!step) return step.error();
  if (*step) return StepError(where, "connect", *step);
  step = c.Run([&](auto handler) { ws.async_handshake(host, target.empty() ? "/" : target, std::move(handler)); });
  if (!step) return step.error();
  if (*step) return StepError(where, "handshake", *step);
  ws.text(true);
  step = c.Run([&](auto handler) { ws.async_write(asio::buffer(message), std::move(handler)); });
  if (!step) return step.error();
  if (*step) return StepError(where, "write", *step);
  // Events may come before the answer; only the answer with our id ends the wait.
  for (;;) {
    beast::flat_buffer buffer;
    step = c.Run([&](auto handler) { ws.async_read(buffer, std::move(handler)); });
    if (!step) return step.error();
    if (*step) {
      if (ConnectionEnded(*step)) return nullptr;
      return StepError(where, "read", *step);
    }
    auto answer = base::ParseJson(beast::buffers_to_string(buffer.data()));
    // A message that is not JSON, or another command's, is not the answer: the wait goes on.
    if (!answer || !answer->is_object()) continue;
    auto it = answer->find("id");
    if (it == answer->end() || !it->is_number_integer() || it->get<long long>() != id) continue;
    if (auto e = answer->find("error"); e != answer->end()) {
      std::string text = e->is_object() && e->contains("message") && (*e)["message"].is_string()
                             ? (*e)["message"].get<std::string>()
                             : base::EncodeJson(*e, base::JsonForm::kCompact);
      return base::NewError("devtools " + where + ": " + text);
    }
    return nullptr;
  }
}

}  // namespace vantelo::browser::providers::localchrome
