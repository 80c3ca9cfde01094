/*
 * Feeds a table of addresses to NormalizeCDPEndpoint and compares each result as an exact string,
 * so an unwanted rewrite and a lost character both fail.
 */
#include <gtest/gtest.h>

#include <utility>

#include "browser/session/session.h"

namespace vantelo::browser::session {
namespace {

// Addresses the endpoint rule leaves alone: only a well-formed address whose host is the name
// localhost is rewritten.
TEST(NormalizeCDPEndpointTest, OnlyWellFormedLocalhostAddressesChange) {
  // The first ten rows swap just the host and keep the rest byte for byte, even an empty port or
  // the leading zero of 09222; the later rows must come back untouched. Port 65535 is rewritten
  // and 65536 is not, and a space in the path or query blocks the rewrite while angle brackets and
  // braces do not.
  const std::pair<const char*, const char*> cases[] = {
      {"ws://user@localhost:9222/x", "ws://user@127.0.0.1:9222/x"},
      {"ws://:pw@LocalHost:1", "ws://:pw@127.0.0.1:1"},
      {"ws://localhost:/x", "ws://127.0.0.1:/x"},
      {"ws://localhost", "ws://127.0.0.1"},
      {"ws://LocalHost?x", "ws://127.0.0.1?x"},
      {"ws://localhost#f", "ws://127.0.0.1#f"},
      {"ws://localhost:65535/x", "ws://127.0.0.1:65535/x"},
      {"ws://localhost:09222/x", "ws://127.0.0.1:09222/x"},
      {"x+y://localhost/", "x+y://127.0.0.1/"},
      {"ws://localhost:9222/a<b>\"{}", "ws://127.0.0.1:9222/a<b>\"{}"},
      {"ws://localhost:65536/x", "ws://localhost:65536/x"},
      {"ws://localhost:123456/", "ws://localhost:123456/"},
      {"ws://localhost:9222/a b", "ws://localhost:9222/a b"},
      {"http://localhost:1/?q=a b", "http://localhost:1/?q=a b"},
      {"ws://a@b@localhost:1/", "ws://a@b@localhost:1/"},
      {"ws://[localhost]:1/", "ws://[localhost]:1/"},
      {"ws://localhost.:1/", "ws://localhost.:1/"},
      {"ws://localhost:abc/", "ws://localhost:abc/"},
      {"ws://[::1]:9222/x", "ws://[::1]:9222/x"},
      {"ws:///x", "ws:///x"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(NormalizeCDPEndpoint(in), want) << in;
}

}  // namespace
}  // namespace vantelo::browser::session
