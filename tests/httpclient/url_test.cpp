/*
 * Checks the address and query readers, the loopback rule and the choice of proxy with tables of
 * inputs and exact answers; no request is made. ParseWebAddress and FirstQueryValue are read under
 * both the strict and the lenient rule, so that a row shows where the two part. ParseURL is the
 * narrower reader: it insists on a host, splits the address into more pieces and explains a
 * refusal in words. The proxy test works through the process's environment, so it runs in a
 * fixture that looks after those variables.
 */
#include "httpclient/url.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "httpclient/proxy.h"
#include "support/scoped_env.h"

namespace vantelo::httpclient {
namespace {

// "scheme|host|raw path|path|raw query", or "null" when the reader refuses the text.
std::string Show(const std::optional<WebAddress>& a) {
  // A refusal differs from an address whose parts are all empty, which shows as "||||".
  if (!a) return "null";
  return a->scheme + "|" + a->host + "|" + a->raw_path + "|" + a->path + "|" + a->raw_query;
}

// The texts the post-address readers (LinkedIn strict, Facebook lenient), the CDP endpoint and
// the AdsPower base address meet, with the answers their own splitters gave. The strict column
// is LinkedIn's former reader, the lenient one Facebook's; both agree with them on every row but
// the opaque ones marked below.
TEST(ParseWebAddressTest, FormerCallersInputs) {
  // The expected texts are in the form Show gives, one for each rule.
  struct Case {
    const char* text;
    const char* strict;
    const char* lenient;
  };
  // Under both rules the scheme comes out in lower case, the host keeps its case, and user info
  // and fragment are dropped. The query stays raw, so a broken escape there refuses nothing. The
  // rules part on a bad scheme: for ":foo" the strict one refuses, while the lenient one takes the
  // whole text as a path. They also part on an escape in the host, which the lenient rule keeps
  // undecoded. The raw path keeps its escapes and the path has them decoded: "/posts/x%2Fy" gives
  // "/posts/x/y".
  const Case cases[] = {
      {"https://www.linkedin.com/feed/update/urn:li:activity:123/", "https|www.linkedin.com|/feed/update/urn:li:activity:123/|/feed/update/urn:li:activity:123/|", "https|www.linkedin.com|/feed/update/urn:li:activity:123/|/feed/update/urn:li:activity:123/|"},
      {"https://www.linkedin.com/posts/abc_def-123?utm=1", "https|www.linkedin.com|/posts/abc_def-123|/posts/abc_def-123|utm=1", "https|www.linkedin.com|/posts/abc_def-123|/posts/abc_def-123|utm=1"},
      {"/feed/update/urn:li:activity:9", "||/feed/update/urn:li:activity:9|/feed/update/urn:li:activity:9|", "||/feed/update/urn:li:activity:9|/feed/update/urn:li:activity:9|"},
      {"/posts/x%2Fy", "||/posts/x%2Fy|/posts/x/y|", "||/posts/x%2Fy|/posts/x/y|"},
      {"https://www.facebook.com/permalink.php?story_fbid=1&id=2", "https|www.facebook.com|/permalink.php|/permalink.php|story_fbid=1&id=2", "https|www.facebook.com|/permalink.php|/permalink.php|story_fbid=1&id=2"},
      {"https://www.facebook.com/story.php?story_fbid=1;x=2&id=3", "https|www.facebook.com|/story.php|/story.php|story_fbid=1;x=2&id=3", "https|www.facebook.com|/story.php|/story.php|story_fbid=1;x=2&id=3"},
      {"https://l.facebook.com/l.php?u=https%3A%2F%2Fwww.facebook.com%2Fposts%2F1&h=x", "https|l.facebook.com|/l.php|/l.php|u=https%3A%2F%2Fwww.facebook.com%2Fposts%2F1&h=x", "https|l.facebook.com|/l.php|/l.php|u=https%3A%2F%2Fwww.facebook.com%2Fposts%2F1&h=x"},
      {"https://www.linkedin.com/redir?url=https%3A%2F%2Fwww.linkedin.com%2Fposts%2F1", "https|www.linkedin.com|/redir|/redir|url=https%3A%2F%2Fwww.linkedin.com%2Fposts%2F1", "https|www.linkedin.com|/redir|/redir|url=https%3A%2F%2Fwww.linkedin.com%2Fposts%2F1"},
      {"https://user:pw@www.facebook.com:443/x/posts/9#frag", "https|www.facebook.com:443|/x/posts/9|/x/posts/9|", "https|www.facebook.com:443|/x/posts/9|/x/posts/9|"},
      {"HTTPS://WWW.Facebook.com/Reel/1", "https|WWW.Facebook.com|/Reel/1|/Reel/1|", "https|WWW.Facebook.com|/Reel/1|/Reel/1|"},
      {":foo", "null", "||:foo|:foo|"},
      {":/foo", "null", "||:/foo|:/foo|"},
      {"1a:b", "null", "||1a:b|1a:b|"},
      {"a b:c/d", "null", "||a b:c/d|a b:c/d|"},
      {"%68ttps://www.facebook.com/posts/1", "null", "||%68ttps://www.facebook.com/posts/1|https://www.facebook.com/posts/1|"},
      {"https://www.face%62ook.com/posts/1", "null", "https|www.face%62ook.com|/posts/1|/posts/1|"},
      {"https://www.facebook.com/posts/%zz", "null", "null"},
      {"mailto:someone@example.com", "mailto||||", "mailto||||"},
      {"mailto:%zz", "mailto||||", "mailto||||"},
      {"https:/posts/1", "https||/posts/1|/posts/1|", "https||/posts/1|/posts/1|"},
      {"//www.facebook.com/posts/1", "|www.facebook.com|/posts/1|/posts/1|", "|www.facebook.com|/posts/1|/posts/1|"},
      {"www.facebook.com/posts/1", "||www.facebook.com/posts/1|www.facebook.com/posts/1|", "||www.facebook.com/posts/1|www.facebook.com/posts/1|"},
      {"posts/1:2", "||posts/1:2|posts/1:2|", "||posts/1:2|posts/1:2|"},
      {"?url=x", "||||url=x", "||||url=x"},
      {"#x:y", "||||", "||||"},
      {"https://a.b/c?url=%zz&url=ok", "https|a.b|/c|/c|url=%zz&url=ok", "https|a.b|/c|/c|url=%zz&url=ok"},
      {"https://a.b/c?u=1;2&u=3", "https|a.b|/c|/c|u=1;2&u=3", "https|a.b|/c|/c|u=1;2&u=3"},
      {"https://a.b/c?a&a=1&=2", "https|a.b|/c|/c|a&a=1&=2", "https|a.b|/c|/c|a&a=1&=2"},
      {"https://a.b/c?a=%41+b", "https|a.b|/c|/c|a=%41+b", "https|a.b|/c|/c|a=%41+b"},
      {"ws://LOCALHOST:9222/devtools/browser/x?y=1", "ws|LOCALHOST:9222|/devtools/browser/x|/devtools/browser/x|y=1", "ws|LOCALHOST:9222|/devtools/browser/x|/devtools/browser/x|y=1"},
      {"http://localhost/json", "http|localhost|/json|/json|", "http|localhost|/json|/json|"},
      {"ws://user@localhost:9222/x", "ws|localhost:9222|/x|/x|", "ws|localhost:9222|/x|/x|"},
      {"localhost:9222", "localhost||||", "localhost||||"},
      {"ws://[::1]:9222/x", "ws|[::1]:9222|/x|/x|", "ws|[::1]:9222|/x|/x|"},
      {"http://local.adspower.net:50325/api/v1", "http|local.adspower.net:50325|/api/v1|/api/v1|", "http|local.adspower.net:50325|/api/v1|/api/v1|"},
      {"http://127.0.0.1:50325/api/v1?k=%zz&j=1", "http|127.0.0.1:50325|/api/v1|/api/v1|k=%zz&j=1", "http|127.0.0.1:50325|/api/v1|/api/v1|k=%zz&j=1"},
      {"http://127.0.0.1:50325/api/v1#frag", "http|127.0.0.1:50325|/api/v1|/api/v1|", "http|127.0.0.1:50325|/api/v1|/api/v1|"},
      {"HTTP://Local.AdsPower.net:50325/a/./b/../c", "http|Local.AdsPower.net:50325|/a/./b/../c|/a/./b/../c|", "http|Local.AdsPower.net:50325|/a/./b/../c|/a/./b/../c|"},
      {"http://u:p@h:1/p", "http|h:1|/p|/p|", "http|h:1|/p|/p|"},
      {"::not a url::", "null", "||::not a url::|::not a url::|"},
      {" http://x/", "null", "|| http://x/| http://x/|"},
      {"http://x/a b", "http|x|/a b|/a b|", "http|x|/a b|/a b|"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Show(ParseWebAddress(c.text, AddressRule::kStrict)), c.strict) << c.text;
    EXPECT_EQ(Show(ParseWebAddress(c.text, AddressRule::kLenient)), c.lenient) << c.text;
  }
}

// Opaque addresses (a scheme without "//") have no host and no path under both rules. LinkedIn's
// former reader took the opaque part as the path ("mailto|||someone@example.com|"), or refused it
// when it held a broken escape; with no host, no post address came of either, and the whole text
// then fails the percent-decoding retry the same way, so no post address changes.
TEST(ParseWebAddressTest, OpaqueAddressesHaveNoPath) {
  // "localhost:9222" belongs here because, without "//", the part before the colon reads as a
  // scheme and not as a host. The two broken escapes do no harm, since the opaque part is not
  // decoded.
  for (const char* text : {"mailto:someone@example.com", "mailto:%zz", "x:a%?b", "localhost:9222"}) {
    for (auto rule : {AddressRule::kStrict, AddressRule::kLenient}) {
      auto a = ParseWebAddress(text, rule);
      ASSERT_TRUE(a.has_value()) << text;
      // The scheme is the one part that tells an opaque address from an empty one.
      EXPECT_FALSE(a->scheme.empty()) << text;
      EXPECT_EQ(a->host, "") << text;
      EXPECT_EQ(a->path, "") << text;
    }
  }
}

TEST(ParseWebAddressTest, ControlCharactersAndBrokenPathEscapesAreRefusedByBoth) {
  // The lenient rule has no fallback for these. "%4" is cut short and "%g1" is not hexadecimal;
  // \x7f (DEL) counts as a control character although it lies above the printable range.
  for (const char* text : {"https://www.facebook.com/posts/1\n", "https://www.facebook.com/\x7f", "/posts/%4",
                           "/posts/%g1"}) {
    EXPECT_FALSE(ParseWebAddress(text, AddressRule::kStrict).has_value()) << text;
    EXPECT_FALSE(ParseWebAddress(text, AddressRule::kLenient).has_value()) << text;
  }
}

TEST(QueryCodecTest, FirstQueryValueSkipsWhatItCannotRead) {
  struct Case {
    const char* query;
    const char* key;
    const char* strict;
    const char* lenient;
  };
  // In "u=1;2&u=3" the strict rule drops the piece with the ";" and finds 3, while the lenient one
  // keeps "1;2". A name without "=" is a key with an empty value, so "a&a=1" gives the empty first
  // one and not 1. A piece whose key or value has a broken escape is passed over, and the search
  // goes on to the next.
  const Case cases[] = {
      {"url=%zz&url=ok", "url", "ok", "ok"},
      {"u=1;2&u=3", "u", "3", "1;2"},
      {"a&a=1&=2", "a", "", ""},
      {"a=1&a=2", "a", "1", "1"},
      {"a=%41+b", "a", "A b", "A b"},
      {"%zz=1&a=2", "a", "2", "2"},
      {"u=https%3A%2F%2Fwww.facebook.com%2Fposts%2F1&h=x", "u", "https://www.facebook.com/posts/1",
       "https://www.facebook.com/posts/1"},
      {"", "a", "", ""},
      {"b=1", "a", "", ""},
  };
  for (const auto& c : cases) {
    // A missing key and a key with an empty value both give "", so a caller can't tell them apart
    // from the result.
    EXPECT_EQ(FirstQueryValue(c.query, c.key, AddressRule::kStrict), c.strict) << c.query;
    EXPECT_EQ(FirstQueryValue(c.query, c.key, AddressRule::kLenient), c.lenient) << c.query;
  }
}

// What the AdsPower base address's query becomes when a request re-encodes it. Its former reader
// kept a broken escape as text ("k=%25zz") and a piece holding ";" ("k=1%3B2"); both pieces are
// now left out, as the other readers of a query do.
TEST(QueryCodecTest, ReadQueryLenientThenEncode) {
  // Encoding sorts by key but keeps the values of one key in the order they were read:
  // "b=2&a=1&a=0" becomes "a=1&a=0&b=2". Empty pieces vanish, a bare "x" gains its "=", and %20
  // comes back as "+".
  const std::pair<const char*, const char*> cases[] = {
      {"k=v&user_id=old", "k=v&user_id=old"},
      {"b=2&a=1&a=0", "a=1&a=0&b=2"},
      {"k=%zz&j=1", "j=1"},    // changed: was "j=1&k=%25zz"
      {"k=1;2&j=1", "j=1"},    // changed: was "j=1&k=1%3B2"
      {"a+b=c%20d&&", "a+b=c+d"},
      {"x", "x="},
      {"", ""},
  };
  for (const auto& [in, want] : cases) {
    // The reader leaves out the pieces it can't read instead of failing; kStrict makes a ";" one
    // of the reasons to leave a piece out.
    EXPECT_EQ(EncodeQuery(ReadQueryLenient(in, AddressRule::kStrict)), want) << in;
  }
}

TEST(QueryCodecTest, EscapeAndUnescape) {
  // The escape works on bytes, so one Chinese character, three bytes in UTF-8, becomes three
  // escapes. Only "-_.~" pass unchanged among the signs used here, and a literal "+" must be
  // escaped because a bare one stands for a space.
  const std::pair<const char*, const char*> cases[] = {
      {"a b", "a+b"},       {"a+b", "a%2Bb"},    {"x/y?z=1&w", "x%2Fy%3Fz%3D1%26w"},
      {"-_.~", "-_.~"},     {"中", "%E4%B8%AD"}, {"", ""},
  };
  for (const auto& [plain, escaped] : cases) {
    EXPECT_EQ(QueryEscape(plain), escaped) << plain;
    // Each row is also read backwards, so the two functions have to stay exact inverses on these
    // texts.
    auto back = QueryUnescape(escaped);
    ASSERT_TRUE(back.ok()) << escaped;
    EXPECT_EQ(*back, plain);
  }
  // Lower-case hex digits are read too, though the escaping above writes capitals: 0x41 is "A" and
  // 0x6a is "j".
  EXPECT_EQ(*QueryUnescape("%41%6a"), "Aj");
  // Unlike the query readers, which skip a broken piece, decoding a single text reports the
  // failure.
  for (const char* broken : {"%", "%4", "%zz", "a%g0"}) EXPECT_FALSE(QueryUnescape(broken).ok()) << broken;
}

TEST(ParseURLTest, OriginAuthorityAndFragmentAsWritten) {
  // The origin keeps the text as written, with its case and user info, while the authority leaves
  // the user info out. The host loses the brackets of an IPv6 address, which the authority keeps.
  // The fragment includes its "#".
  struct Case {
    const char* url;
    const char* origin;
    const char* authority;
    const char* host;
    const char* port;
    const char* path;
    const char* fragment;
  };
  const Case cases[] = {
      {"HTTP://u:p@Host.Example:8080/a/b?q=1#f", "HTTP://u:p@Host.Example:8080", "Host.Example:8080", "Host.Example",
       "8080", "/a/b", "#f"},
      {"https://portal.example", "https://portal.example", "portal.example", "portal.example", "", "", ""},
      {"http://[::1]:3000/callback", "http://[::1]:3000", "[::1]:3000", "::1", "3000", "/callback", ""},
      {"ws://localhost:/x", "ws://localhost:", "localhost:", "localhost", "", "/x", ""},
      {"http://h?x#y", "http://h", "h", "h", "", "", "#y"},
  };
  for (const auto& c : cases) {
    auto p = ParseURL(c.url);
    ASSERT_TRUE(p.ok()) << c.url;
    EXPECT_EQ(p->origin_text, c.origin) << c.url;
    EXPECT_EQ(p->authority, c.authority) << c.url;
    EXPECT_EQ(p->host, c.host) << c.url;
    EXPECT_EQ(p->port, c.port) << c.url;
    EXPECT_EQ(p->path, c.path) << c.url;
    EXPECT_EQ(p->fragment, c.fragment) << c.url;
  }
  // Two of these are read by ParseWebAddress: the path that starts with "/feed", and the opaque
  // mailto address, which fails here for want of a host. The message quotes the input unchanged,
  // even its newline.
  const std::pair<const char*, const char*> refused[] = {
      {"::not a url::", "parse \"::not a url::\": missing protocol scheme"},
      {"/feed/update/urn:li:activity:9", "parse \"/feed/update/urn:li:activity:9\": first path segment in URL cannot contain colon"},
      {"mailto:x@y", "parse \"mailto:x@y\": missing host"},
      {"http://x:abc/", "parse \"http://x:abc/\": invalid port \":abc\" after host"},
      {"http://x/\n", "parse \"http://x/\n\": invalid control character in URL"},
  };
  for (const auto& [url, text] : refused) {
    auto p = ParseURL(url);
    ASSERT_FALSE(p.ok()) << url;
    // The whole message is compared, so a change of wording in the parser shows up here.
    EXPECT_EQ(p.error()->message(), text);
  }
}

TEST(LoopbackTest, AddressesAndNames) {
  const std::pair<const char*, bool> addresses[] = {
      {"127.0.0.1", true}, {"127.9.8.7", true}, {"::1", true},        {"::ffff:127.0.0.2", true},
      {"128.0.0.1", false}, {"10.0.0.1", false}, {"localhost", false}, {"", false},
  };
  for (const auto& [ip, want] : addresses) EXPECT_EQ(IsLoopbackAddress(ip), want) << ip;
  // Host names are judged without regard to case; a final dot and any name ending in ".localhost"
  // are accepted. "localhost.example.com" only begins that way and is an ordinary outside name.
  // Numeric addresses are accepted here as well.
  const std::pair<const char*, bool> hosts[] = {
      {"LOCALHOST", true}, {"localhost.", true}, {"a.localhost", true}, {"127.0.0.1", true},
      {"box.local", false}, {"localhost.example.com", false}, {"", false},
  };
  for (const auto& [host, want] : hosts) EXPECT_EQ(IsLoopbackHost(host), want) << host;
}

class ProxyRuleTest : public ::testing::Test {
 protected:
  // gtest builds a new fixture for each test, so this member is in place before the body sets
  // variables of its own and goes away after the body ends.
  vantelo::testing::ScopedUnsetEnv env_{vantelo::testing::kProxyVariables};
};

// One rule for every client: the environment's variables in either case, NO_PROXY, and the local
// machine direct; a client's own direct hosts on top.
TEST_F(ProxyRuleTest, EnvironmentLoopbackAndDirectHosts) {
  ::setenv("HTTP_PROXY", "proxy.corp:3128", 1);
  ::setenv("https_proxy", "http://secure.corp:8443", 1);
  ::setenv("no_proxy", "skip.me", 1);
  // True means that the client goes to this host directly, whatever the environment says.
  const DirectHostRule direct = [](const std::string& host) { return host == "lan.box"; };
  const std::pair<const char*, const char*> cases[] = {
      {"http://gateway.example/api", "http://proxy.corp:3128"},
      {"https://gateway.example/api", "http://secure.corp:8443"},
      {"http://a.skip.me/", ""},
      {"http://127.0.0.1:9/", ""},
      {"http://[::1]:9/", ""},
      {"http://LocalHost:9/", ""},
      {"http://dev.localhost:9/", ""},
      {"http://lan.box/", ""},
      {"ftp://gateway.example/", ""},
      {"not a url", ""},
  };
  for (const auto& [url, want] : cases) EXPECT_EQ(ProxyFor(url, direct), want) << url;
  // The rule may be left out. The same host then follows the environment, which shows that only
  // the client's own rule had made it direct above.
  EXPECT_EQ(ProxyFor("http://lan.box/", nullptr), "http://proxy.corp:3128");
}

}  // namespace
}  // namespace vantelo::httpclient
