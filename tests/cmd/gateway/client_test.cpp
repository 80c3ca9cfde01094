/*
 * Checks the pieces of the gateway client that need no server: choosing the base address, building
 * the multipart upload body, mapping file names to content types and decoding the upload reply.
 * Address resolution reads process-wide environment variables, so that test sets and clears them
 * in a fixed order. The body and the refusal messages are compared in full, so a change of wording
 * or of a single line break fails here.
 */
#include "cmd/gateway/client.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "cmd/gateway/content_type.h"

namespace vantelo::cmd {
namespace {

TEST(GatewayClientTest, BaseAddressSources) {
  ::setenv("QUISP_GATEWAY_BASE_URL", "  https://env.example/// ", 1);
  // The flag wins over the variable. Only the spaces around it go; its trailing slash stays at
  // this stage.
  EXPECT_EQ(ResolveGatewayBaseURL("  https://flag.example/ "), "https://flag.example/");
  // A flag of nothing but blanks counts as not given, so the variable is used, again with its
  // slashes kept.
  EXPECT_EQ(ResolveGatewayBaseURL(" "), "https://env.example///");
  EXPECT_EQ(NewGatewayClient(ResolveGatewayBaseURL("")).base_url(), "https://env.example");
  ::unsetenv("QUISP_GATEWAY_BASE_URL");
  ::setenv("ZORVIK_RUNTIME_ENV", " DEV ", 1);
  // With no address set, the second variable picks the default. " DEV " has to be recognised
  // despite its case and blanks, or dev and prod below would be equal.
  std::string dev = ResolveGatewayBaseURL("");
  ::unsetenv("ZORVIK_RUNTIME_ENV");
  std::string prod = ResolveGatewayBaseURL("");
  EXPECT_NE(dev, prod);
  EXPECT_EQ(prod.rfind("https://", 0), 0u);
  EXPECT_EQ(NewGatewayClient("x").max_retries(), 1);
  EXPECT_EQ(NewGatewayClient("x").timeout(), std::chrono::seconds(120));
}

TEST(GatewayClientTest, MultipartBodyAndFileNameEscaping) {
  // Quote and backslash gain a backslash, while the newline and the 0x01 byte become the visible
  // text \n and \x01, so the header stays on one line.
  EXPECT_EQ(QuoteMultipartFilename("a\"b\\c\nd\x01.png"), "a\\\"b\\\\c\\nd\\x01.png");
  EXPECT_EQ(QuoteMultipartFilename("报告.html"), "报告.html");
  auto m = BuildUploadMultipart("x\".png", "image/png", "BYTES");
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(m->boundary.size(), 60u);
  const std::string b = "--" + m->boundary;
  // The name appears twice: raw as the value of the first part, and escaped in the file part's
  // header. The last boundary ends in two more dashes, which closes the body.
  EXPECT_EQ(m->body, b + "\r\nContent-Disposition: form-data; name=\"filename\"\r\n\r\nx\".png\r\n" + b +
                         "\r\nContent-Disposition: form-data; name=\"content_type\"\r\n\r\nimage/png\r\n" + b +
                         "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"x\\\".png\"\r\n"
                         "Content-Type: image/png\r\n\r\nBYTES\r\n" + b + "--\r\n");
  // Each build draws a new boundary, which is why the expected body above is put together from
  // m->boundary.
  EXPECT_NE(BuildUploadMultipart("a", "b", "c")->boundary, m->boundary);
}

TEST(ContentTypeTest, ProgramTableFirstThenPlatformElseOctetStream) {
  struct Case {
    std::string path;
    std::string type;
  } cases[] = {
      {"r.HTML", "text/html; charset=utf-8"},  {"n.md", "text/markdown; charset=utf-8"},
      {"d.json", "application/json; charset=utf-8"}, {"t.csv", "text/csv; charset=utf-8"},
      {"i.svg", "image/svg+xml"},              {"i.webp", "image/webp"},
      {"p.png", "image/png"},                  {"p.JPG", "image/jpeg"},
      {"noext", "application/octet-stream"},   {"x.zzqqunknown", "application/octet-stream"},
      {"dir.d/noext", "application/octet-stream"},
  };
  // Extensions are lowered before the lookup, so "r.HTML" finds the html entry. The dot in
  // "dir.d/noext" belongs to the folder and must not count as an extension.
  for (const auto& c : cases) EXPECT_EQ(DetectContentType(LowerExtension(c.path)), c.type) << c.path;
  // The MIME type is trimmed and lowered first, and the informal "image/jpg" is accepted as well.
  EXPECT_EQ(*ImageExtensionFromMIMEType(" Image/JPG "), "jpg");
  EXPECT_EQ(ImageExtensionFromMIMEType("image/gif").error()->message(), "不支持的图片 MIME 类型: image/gif");
}

// The upload reply's refusals, word for word; null and missing members read empty or zero.
TEST(GatewayClientTest, UploadReplyMembersOfAnotherKindAreRefusedInTheirOwnWords) {
  struct Case {
    const char* body;
    const char* want;  // "" when it reads
  };
  // The number rows mark the edges of int64: 9223372036854775808 is one past the maximum and is
  // refused, and 1.0 is refused although its value is whole. Where both bucket and url are wrong,
  // only bucket is named.
  const Case cases[] = {
      {R"({"url":1})", "json: cannot unmarshal number into field url of type string"},
      {R"({"provider":true})", "json: cannot unmarshal boolean into field provider of type string"},
      {R"({"bucket":[],"url":2})", "json: cannot unmarshal array into field bucket of type string"},
      {R"({"object_key":{}})", "json: cannot unmarshal object into field object_key of type string"},
      {R"({"content_type":"a","content_length":"5"})", "json: cannot unmarshal string into field content_length of type int64"},
      {R"({"content_length":1.5})", "json: cannot unmarshal number into field content_length of type int64"},
      {R"({"content_length":1.0})", "json: cannot unmarshal number into field content_length of type int64"},
      {R"({"content_length":9223372036854775808})", "json: cannot unmarshal number into field content_length of type int64"},
      {R"({"content_length":false})", "json: cannot unmarshal boolean into field content_length of type int64"},
      {R"([1])", "json: cannot unmarshal array into the upload reply object"},
      {R"("x")", "json: cannot unmarshal string into the upload reply object"},
      {R"({"url":null,"content_length":null})", ""},
      {R"(null)", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto got = DecodeGatewayUploadedFile(c.body);
    if (*c.want == '\0') {
      ASSERT_TRUE(got.ok()) << got.error()->message();
      EXPECT_EQ(got->url, "");
      EXPECT_EQ(got->content_length, 0);
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error()->message(), c.want);
    }
  }
  // The largest int64 must survive exactly; a detour through a double would round it up to 2^63.
  auto whole = DecodeGatewayUploadedFile(R"({"url":"u","content_length":9223372036854775807})");
  ASSERT_TRUE(whole.ok());
  EXPECT_EQ(whole->content_length, INT64_MAX);
}

}  // namespace
}  // namespace vantelo::cmd
