#pragma once
// The DevTools protocol of a local Chrome, as far as the provider speaks it: one command to the
// browser over the WebSocket its debugging port serves. Only 127.0.0.1 is ever connected to.

#include <string>

#include "base/context.h"
#include "base/error.h"

namespace vantelo::browser::providers::localchrome {

/// The message that asks a browser to close, with the command id `id`.
std::string BrowserCloseMessage(int id);

/// Sends `message` (a DevTools command with the id `id`, as BrowserCloseMessage gives) to the
/// browser's WebSocket at 127.0.0.1:<port><target> (`target`: the path of the address
/// /json/version gives, "/devtools/browser/<id>") and waits for its answer. Done (nullptr) when
/// the answer with that id came, or when the browser ended the connection once the command was
/// sent (a closing browser may go before it answers). An error when nothing could be connected
/// to, the handshake or the write failed, the answer is an error, or `ctx` ended first (tagged as
/// the context's errors): every wait is bounded by `ctx`.
base::Err SendBrowserCommand(const base::Context& ctx, int port, const std::string& target,
                             const std::string& message, int id);

}  // namespace vantelo::browser::providers::localchrome
