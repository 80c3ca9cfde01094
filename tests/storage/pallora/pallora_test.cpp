/*
 * Drives the content-centre store through real HTTP requests to a fake server owned by the
 * fixture, and compares the method, path, query, headers and body that arrive byte for byte.
 * Replies come from posts added to the fake or from canned answers queued under a "METHOD path"
 * key, which are used up before the fake answers by itself. Retry pauses are recorded instead of
 * slept, so a test can tell from the request list and the recorded waits whether a call was
 * repeated. Queue an answer before the call it is meant for, and clear the request list between
 * cases that count requests.
 */
#include "storage/pallora/pallora.h"

#include <cstdlib>

#include <gtest/gtest.h>

#include "fakes/fake_content_center.h"

namespace vantelo::storage::pallora {
namespace {

using testing::FakeContentCenter;
using Canned = FakeContentCenter::Canned;

const std::string kPosts = FakeContentCenter::kPostsPath;

// Gives each test a fresh fake server, an empty list of waits and a background context. The stores
// are locals of the tests, so they are gone before the members their wait callback uses.
class PalloraTest : public ::testing::Test {
 protected:
  // Builds the store directly instead of through New, so that a test can choose the timeout. The
  // replaced wait notes the pause and returns true at once, which lets the retry go ahead without
  // real delay.
  std::unique_ptr<Storage> MakeStore(const std::string& base_url, int timeout_sec = 10) {
    auto store = std::make_unique<Storage>(httpclient::New(base_url, "", timeout_sec, kDefaultMaxRetries), "pat-1");
    store->SetWait([this](const base::Context&, std::chrono::milliseconds d) {
      waits.push_back(d);
      return true;
    });
    return store;
  }
  std::unique_ptr<Storage> Store() { return MakeStore(fake.BaseURL()); }

  FakeContentCenter fake;
  // Shared by the stores made in one test, so a test with two stores sees the pauses of both in
  // one list.
  std::vector<std::chrono::milliseconds> waits;
  base::Context ctx = base::Context::Background();
};

// Both settings are trimmed before they are checked, so blanks count as missing. With both
// missing, the base URL is the one reported.
TEST_F(PalloraTest, NewChecksAndTrims) {
  struct Case {
    Config cfg;
    std::string err;
    std::string base;
  };
  const Case cases[] = {
      {{"  ", "pat"}, "gateway base url 不能为空", ""},
      {{"http://x", " \t"}, "gateway PAT 不能为空", ""},
      {{"", ""}, "gateway base url 不能为空", ""},
      {{" https://gw.example// ", " p "}, "", "https://gw.example"},
  };
  for (const auto& c : cases) {
    auto s = New(c.cfg);
    if (!c.err.empty()) {
      ASSERT_FALSE(s.ok());
      EXPECT_EQ(s.error()->message(), c.err);
    } else {
      ASSERT_TRUE(s.ok());
      EXPECT_EQ((*s)->client().base_url(), c.base);
      // One retry means at most two attempts for a request. These two values are what New itself
      // chooses, since Config is given nothing but the URL and the token here.
      EXPECT_EQ((*s)->client().max_retries(), 1);
      EXPECT_EQ((*s)->client().timeout(), std::chrono::seconds(120));
    }
  }
}

// Pins the create request to the byte. The id, record id, status, post link and error message are
// filled in as well, to show that they stay out of the body.
TEST_F(PalloraTest, CreateSendsTheTwelveTrimmedKeysInOrderWithTheBearer) {
  auto store = Store();
  ContentMatrix m;
  m.id = "ignored";
  m.record_id = "rec";
  m.status = "已发布";
  m.post_link = "https://x";
  m.error_message = "e";
  m.title = "  Hello <b> & co ";
  m.publish_platform = " LinkedIn ";
  m.content_type = "图文";
  m.target_audience = "CTO";
  m.hot_topic = "AI";
  m.keywords = "k1,k2";
  m.content = " body ";
  m.image_link = "https://img";
  m.writing_idea = "why";
  m.publish_region = "EU";
  m.publish_lang = "en";
  // The zone's offset is part of the expected text: 09:30 at +08:00 goes out with that offset and
  // is not converted to UTC.
  m.publish_date = Time::FromCivil(2026, 4, 1, 9, 30, 0, 0, Zone::Fixed(8 * 3600));
  auto id = store->SaveContentMatrix(ctx, &m);
  ASSERT_TRUE(id.ok()) << id.error()->message();
  EXPECT_EQ(*id, "post-1");
  // Besides being returned, the new id is written into the caller's record, replacing the
  // "ignored" set above.
  EXPECT_EQ(m.id, "post-1");
  auto reqs = fake.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].path, kPosts);
  EXPECT_EQ(reqs[0].raw_query, "");
  EXPECT_EQ(reqs[0].authorization, "Bearer pat-1");
  EXPECT_EQ(reqs[0].content_type, "application/json");
  EXPECT_EQ(reqs[0].body,
            R"({"content":"body","content_type":"图文","image_url":"https://img","keywords":"k1,k2","language":"en",)"
            R"("publish_platform":"LinkedIn","publish_region":"EU","scheduled_publish_date":"2026-04-01T09:30:00+08:00",)"
            R"("target_audience":"CTO","title":"Hello \u003cb\u003e \u0026 co","trending_topic":"AI","writing_motivation":"why"})");

  // The same moment held in UTC goes out as 01:30:00Z; empty values are sent as empty text.
  ContentMatrix utc;
  utc.publish_date = m.publish_date->In(Zone::UTC());
  ASSERT_TRUE(store->SaveContentMatrix(ctx, &utc).ok());
  EXPECT_EQ(fake.Requests()[1].body,
            R"({"content":"","content_type":"","image_url":"","keywords":"","language":"","publish_platform":"",)"
            R"("publish_region":"","scheduled_publish_date":"2026-04-01T01:30:00Z","target_audience":"","title":"",)"
            R"("trending_topic":"","writing_motivation":""})");
}

// A create can fail before sending, on a null record or a missing publish date, or afterwards,
// when the reply holds no usable id.
TEST_F(PalloraTest, CreateRefusalsAndReplyChecks) {
  auto store = Store();
  EXPECT_EQ(store->SaveContentMatrix(ctx, nullptr).error()->message(), "model 不能为空");
  ContentMatrix no_date;
  EXPECT_EQ(store->SaveContentMatrix(ctx, &no_date).error()->message(), "publishDate 不能为空");
  // Both refusals came from local checks, so the server has seen nothing yet.
  EXPECT_TRUE(fake.Requests().empty());

  struct Case {
    std::string body;
    std::string err;
  };
  // A blank id and an absent one are both reported as missing, while an id of the wrong type, or a
  // reply that is not an object, is a decoding failure. The decoding cases give just the start of
  // the message.
  const Case cases[] = {
      {R"({"code":0,"data":{"id":"  "}})", "创建响应缺少 id"},
      {R"({"code":0,"data":{}})", "创建响应缺少 id"},
      {R"({"code":0,"data":{"id":7}})", "解析创建响应失败: "},
      {R"([1,2])", "解析创建响应失败: "},
      {R"({"code":0,"data":{"id":" p9 "}})", ""},
  };
  for (const auto& c : cases) {
    fake.Queue("POST " + kPosts, {{200, c.body}});
    ContentMatrix m;
    // The Unix epoch is a date like any other here: it counts as set and passes the publish date
    // check.
    m.publish_date = Time::FromUnix(0);
    auto id = store->SaveContentMatrix(ctx, &m);
    if (c.err.empty()) {
      ASSERT_TRUE(id.ok());
      // The returned id is the reply's text as it came, blanks included, while the record receives
      // the trimmed form.
      EXPECT_EQ(*id, " p9 ");
      EXPECT_EQ(m.id, "p9");
    } else {
      ASSERT_FALSE(id.ok()) << c.body;
      EXPECT_EQ(id.error()->message().rfind(c.err, 0), 0u) << id.error()->message();
    }
  }
}

// Checks how the example record and the options turn into the query string, and that a malformed
// cursor is refused before a request goes out.
TEST_F(PalloraTest, ListQueryValues) {
  auto store = Store();
  Time start = Time::FromCivil(2026, 4, 1, 0, 0, 0, 0, Zone::Fixed(8 * 3600));
  // The two times lie in different zones on purpose. In UTC the start would fall on 31 March and
  // the end on 4 April (00:59:59), yet the query must say 04-01 and 04-03: the date is taken in
  // the time's own zone.
  Time end = Time::FromCivil(2026, 4, 3, 23, 59, 59, 0, Zone::Fixed(-3600));
  struct Case {
    ContentMatrix example;
    std::vector<QueryOption> opts;
    std::string query;
  };
  ContentMatrix filtered;
  filtered.publish_platform = " LinkedIn ";
  filtered.status = " 待审核 ";
  filtered.content_type = "x";  // filtered on this side only
  // Page sizes from 1 to 100 are sent as given; 0, -3 and 101 fall back to 20 instead of being
  // clamped. A later cursor option replaces an earlier one, so the empty one leads back to page 1.
  // Filters are trimmed and percent-encoded, and the keys are sorted.
  const std::vector<Case> cases = {
      {{}, {}, "page=1&page_size=20"},
      {{}, {WithLimit(0)}, "page=1&page_size=20"},
      {{}, {WithLimit(-3)}, "page=1&page_size=20"},
      {{}, {WithLimit(101)}, "page=1&page_size=20"},
      {{}, {WithLimit(1)}, "page=1&page_size=1"},
      {{}, {WithLimit(100)}, "page=1&page_size=100"},
      {{}, {WithCursor("page:3")}, "page=3&page_size=20"},
      {{}, {WithCursor("  page:3 \t")}, "page=3&page_size=20"},
      {{}, {WithCursor("page:3"), WithCursor("")}, "page=1&page_size=20"},
      {filtered, {WithDateRange(start, end)},
       "page=1&page_size=20&publish_platform=LinkedIn&scheduled_end_date=2026-04-03&scheduled_start_date=2026-04-01&"
       "status=%E5%BE%85%E5%AE%A1%E6%A0%B8"},
  };
  for (const auto& c : cases) {
    // Forgets the previous case's request, so that exactly one is expected below.
    fake.ClearRequests();
    ASSERT_TRUE(store->QueryContentMatrixWithCursor(ctx, c.example, c.opts).ok());
    auto reqs = fake.Requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, "GET");
    EXPECT_EQ(reqs[0].path, kPosts);
    EXPECT_EQ(reqs[0].raw_query, c.query);
    EXPECT_EQ(reqs[0].body, "");
    EXPECT_EQ(reqs[0].authorization, "Bearer pat-1");
    EXPECT_EQ(reqs[0].content_type, "application/json");
  }
  fake.ClearRequests();
  // A cursor must be "page:" followed by a whole number of at least 1. A bare number, a missing
  // number and trailing characters are refused alike.
  for (const char* bad : {"page:0", "page:-1", "3", "next", "page:", "page:2x"}) {
    auto r = store->QueryContentMatrixWithCursor(ctx, {}, {WithCursor(bad)});
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error()->message(), "无效游标");
  }
  EXPECT_TRUE(fake.Requests().empty());
}

TEST_F(PalloraTest, NextCursorFromTheReply) {
  struct Case {
    int64_t page, size, total;
    const char* want;
  };
  // A further page exists while page times size is below the total: 2 * 20 = 40 leaves one of 41
  // posts, hence "page:3", but none of 40. A page or size of 0 gives no cursor, because such a
  // reply does not tell where the walk stands.
  const Case cases[] = {{2, 20, 41, "page:3"}, {2, 20, 40, ""}, {0, 20, 100, ""}, {1, 0, 100, ""}, {1, 20, 21, "page:2"},
                        // Numbers of a hostile reply whose product no integer holds: no next page.
                        {INT64_MAX / 2, 100, INT64_MAX, ""}, {INT64_MAX, 1, INT64_MAX, ""}};
  for (const auto& c : cases) EXPECT_EQ(NextCursor(c.page, c.size, c.total), c.want);
}

// The content type is compared after the page has arrived, so a page can come out short or empty.
// The next cursor still follows the server's count, or a caller would stop before the later pages.
TEST_F(PalloraTest, ListMapsPostsAndFiltersContentTypeKeepingTheCursor) {
  auto store = Store();
  // The reply uses other names than the create for some fields: publish_date and writing_idea
  // here, scheduled_publish_date and writing_motivation there. The last three keys have no place
  // in the record and must not disturb the decoding.
  fake.AddPost({{"id", "a"},
                {"title", "T"},
                {"publish_platform", "LinkedIn"},
                {"content_type", "图文"},
                {"target_audience", "aud"},
                {"trending_topic", "hot"},
                {"keywords", "kw"},
                {"publish_date", "2026-04-01T09:30:00+08:00"},
                {"status", " 已发布 "},
                {"content", " c "},
                {"post_url", "https://p"},
                {"image_url", "https://i"},
                {"writing_idea", "idea"},
                {"publish_region", "EU"},
                {"language", "en"},
                {"error_message", " err "},
                {"review_comment", "dropped"},
                {"created_at", "2026-01-01T00:00:00Z"},
                {"unknown", {1, 2}}});
  fake.AddPost({{"id", "b"}, {"content_type", "视频"}, {"publish_date", "0001-01-01T00:00:00Z"}});
  // A null date has to decode without an error; this post is read from page 2 below.
  fake.AddPost({{"id", "c"}, {"content_type", "图文"}, {"publish_date", nullptr}});

  auto page = store->QueryContentMatrixWithCursor(ctx, {}, {WithLimit(2)});
  ASSERT_TRUE(page.ok()) << page.error()->message();
  // Page 1 of size 2 covers two of three posts, so a next page is announced.
  EXPECT_EQ(page->next_cursor, "page:2");
  ASSERT_EQ(page->items.size(), 2u);
  // Status and error message are trimmed on the way in, while the content keeps its blanks. The
  // record id stays empty because the reply has no counterpart for it.
  EXPECT_EQ(base::EncodeJson(ToJson(page->items[0]), base::JsonForm::kCompact),
            R"({"id":"a","recordId":"","publishPlatform":"LinkedIn","contentType":"图文","targetAudience":"aud",)"
            R"("publishDate":"2026-04-01T09:30:00+08:00","status":"已发布","content":" c ","postLink":"https://p",)"
            R"("imageLink":"https://i","writingIdea":"idea","title":"T","publishRegion":"EU","publishLang":"en",)"
            R"("errorMessage":"err","hotTopic":"hot","keywords":"kw"})");
  EXPECT_FALSE(page->items[1].publish_date);  // the zero time counts as absent

  ContentMatrix video;
  video.content_type = "视频";
  // Page 2 holds post "c" alone, whose type differs, so nothing is left. 2 * 2 = 4 is past the
  // total of 3, which ends the listing.
  auto second = store->QueryContentMatrixWithCursor(ctx, video, {WithLimit(2), WithCursor("page:2")});
  ASSERT_TRUE(second.ok());
  EXPECT_TRUE(second->items.empty());
  EXPECT_EQ(second->next_cursor, "");
  ContentMatrix exact;
  exact.content_type = "视频 ";  // byte for byte
  // The trailing blank in the filter keeps post "b" from matching, since this filter is not
  // trimmed. The page is empty and yet "page:2" is offered: an empty page is not the end of the
  // listing.
  auto first = store->QueryContentMatrixWithCursor(ctx, exact, {WithLimit(2)});
  ASSERT_TRUE(first.ok());
  EXPECT_TRUE(first->items.empty());
  EXPECT_EQ(first->next_cursor, "page:2");
}

// A single bad member, even one unreadable date inside one post, fails the whole page; no partial
// list is returned.
TEST_F(PalloraTest, UndecodableListFails) {
  auto store = Store();
  for (const char* body : {R"({"code":0,"data":{"items":{}}})", R"({"code":0,"data":{"total":"3"}})",
                           R"({"code":0,"data":{"items":[{"publish_date":"tomorrow"}]}})", "not json"}) {
    fake.Queue("GET " + kPosts, {{200, body}});
    auto r = store->QueryContentMatrixWithCursor(ctx, {}, {});
    ASSERT_FALSE(r.ok()) << body;
    EXPECT_EQ(r.error()->message().rfind("解析列表响应失败: ", 0), 0u) << r.error()->message();
  }
}

// The full message is compared here, since it tells which member had the wrong type and what was
// expected instead.
TEST_F(PalloraTest, UndecodableRepliesNameTheMember) {
  auto store = Store();
  struct Case {
    const char* body;
    std::string want;
  };
  // 9223372036854775808 is one more than an int64 can hold, and 1.5 is not a whole number; both
  // are refused rather than rounded or wrapped. When a whole object has the wrong shape there is
  // no member to name, so the message names the target: post, list or envelope.
  const Case lists[] = {
      {R"({"code":0,"data":{"items":{}}})", R"(解析列表响应失败: json: cannot unmarshal field "items" into array)"},
      {R"({"code":0,"data":{"items":"x"}})", R"(解析列表响应失败: json: cannot unmarshal field "items" into array)"},
      {R"({"code":0,"data":{"total":"3"}})", R"(解析列表响应失败: json: cannot unmarshal field "total" into int64)"},
      {R"({"code":0,"data":{"page":1.5}})", R"(解析列表响应失败: json: cannot unmarshal field "page" into int64)"},
      {R"({"code":0,"data":{"page_size":9223372036854775808}})",
       R"(解析列表响应失败: json: cannot unmarshal field "page_size" into int64)"},
      {R"({"code":0,"data":{"items":[{"title":5}]}})", R"(解析列表响应失败: json: cannot unmarshal field "title" into string)"},
      {R"({"code":0,"data":{"items":[{"error_message":[]}]}})",
       R"(解析列表响应失败: json: cannot unmarshal field "error_message" into string)"},
      {R"({"code":0,"data":{"items":[{"publish_date":5}]}})",
       R"(解析列表响应失败: json: cannot unmarshal field "publish_date" into time)"},
      {R"({"code":0,"data":{"items":[7]}})", "解析列表响应失败: json: cannot unmarshal number into post"},
      {R"({"code":0,"data":[]})", "解析列表响应失败: json: cannot unmarshal array into list"},
      {R"([])", "解析列表响应失败: json: cannot unmarshal array into envelope"},
  };
  for (const auto& c : lists) {
    fake.Queue("GET " + kPosts, {{200, c.body}});
    auto r = store->QueryContentMatrixWithCursor(ctx, {}, {});
    ASSERT_FALSE(r.ok()) << c.body;
    EXPECT_EQ(r.error()->message(), c.want) << c.body;
  }
  // The same decoding errors carry another prefix when a single post is read.
  const Case reads[] = {
      {R"({"code":0,"data":{"title":true}})", R"(解析详情响应失败: json: cannot unmarshal field "title" into string)"},
      {R"({"code":0,"data":"x"})", "解析详情响应失败: json: cannot unmarshal string into post"},
  };
  for (const auto& c : reads) {
    fake.Queue("GET " + kPosts + "/p1", {{200, c.body}});
    ContentMatrix model;
    // An id in the example record turns the query into a read of that one post, which is why the
    // answer is queued under the post's own path.
    model.id = "p1";
    auto r = store->QueryContentMatrixWithCursor(ctx, model, {});
    ASSERT_FALSE(r.ok()) << c.body;
    EXPECT_EQ(r.error()->message(), c.want) << c.body;
  }
}

// With an id set, the server gets no filters. The date range and the content type are applied to
// the post after it has been read.
TEST_F(PalloraTest, ReadByIdEscapesOneSegmentAndHonoursTheDateRange) {
  auto store = Store();
  // The id holds a blank and a slash, to show that both are escaped, and the date equals the end
  // of the range used below.
  fake.AddPost({{"id", "a b/c"}, {"publish_date", "2026-04-03T23:59:59+08:00"}, {"content_type", "图文"}});
  fake.AddPost({{"id", "nodate"}});
  Time start = Time::FromCivil(2026, 4, 1, 0, 0, 0, 0, Zone::Fixed(8 * 3600));
  Time end = Time::FromCivil(2026, 4, 3, 23, 59, 59, 0, Zone::Fixed(8 * 3600));

  ContentMatrix by_id;
  by_id.id = " a b/c ";
  // The cursor "x" would be refused in a listing. It passes here, and the query stays empty,
  // because a read by id uses neither cursor nor limit.
  auto r = store->QueryContentMatrixWithCursor(ctx, by_id, {WithDateRange(start, end), WithLimit(5), WithCursor("x")});
  ASSERT_TRUE(r.ok()) << r.error()->message();
  ASSERT_EQ(r->items.size(), 1u);  // exactly at the range's end stays
  EXPECT_EQ(r->next_cursor, "");
  // The outer blanks are trimmed, then the slash becomes %2F, so the id remains one path segment
  // instead of splitting into two.
  EXPECT_EQ(fake.Requests().back().path, kPosts + "/a%20b%2Fc");
  EXPECT_EQ(fake.Requests().back().raw_query, "");

  ContentMatrix wrong_type = by_id;
  wrong_type.content_type = "视频";
  EXPECT_TRUE(store->QueryContentMatrixWithCursor(ctx, wrong_type, {})->items.empty());

  ContentMatrix nodate;
  nodate.id = "nodate";
  // A post without a date cannot lie within a range, so it is left out when a range is given and
  // kept when there is none.
  EXPECT_TRUE(store->QueryContentMatrixWithCursor(ctx, nodate, {WithDateRange(start, end)})->items.empty());
  EXPECT_EQ(store->QueryContentMatrixWithCursor(ctx, nodate, {})->items.size(), 1u);

  // A missing post is no error (HTTP 404 and business error alike), other errors are.
  ContentMatrix missing;
  missing.id = "gone";
  auto gone = store->QueryContentMatrixWithCursor(ctx, missing, {});
  ASSERT_TRUE(gone.ok()) << gone.error()->message();
  EXPECT_TRUE(gone->items.empty());
  // The canned replies below come with HTTP 200, so the outcome depends on the code and message in
  // the body. The not-found reply gives a successful empty result, code 5 an error, and code 0
  // with an array as data a decoding error.
  fake.Queue("GET " + kPosts + "/gone", {{200, R"({"code":40401,"message":"post_not_found: gone"})"}});
  EXPECT_TRUE(store->QueryContentMatrixWithCursor(ctx, missing, {}).ok());
  fake.Queue("GET " + kPosts + "/gone", {{200, R"({"code":5,"message":"denied"})"}});
  EXPECT_EQ(store->QueryContentMatrixWithCursor(ctx, missing, {}).error()->message(), "业务错误(code=5): denied");
  fake.Queue("GET " + kPosts + "/gone", {{200, R"({"code":0,"data":[]})"}});
  EXPECT_EQ(store->QueryContentMatrixWithCursor(ctx, missing, {}).error()->message().rfind("解析详情响应失败: ", 0), 0u);
}

// In a URL path "." and ".." are steps, not names, so such an id could lead to a different
// resource. Escaping does not help, as dots are left as they are; the id has to be refused
// instead.
TEST_F(PalloraTest, DotSegmentsAreRefusedBeforeAnyRequest) {
  auto store = Store();
  for (const char* id : {".", "..", " .. "}) {
    ContentMatrix m;
    m.id = id;
    // Gives the update a field to send, so that its refusal can be put down to the id and not to
    // an empty update.
    m.status = "已发布";
    EXPECT_FALSE(store->QueryContentMatrixWithCursor(ctx, m, {}).ok()) << id;
    auto e = store->UpdateContentMatrix(ctx, &m);
    ASSERT_TRUE(e) << id;
    EXPECT_EQ(e->message().rfind("无效的帖子 id: ", 0), 0u) << e->message();
  }
  EXPECT_TRUE(fake.Requests().empty());
  // Dots within a longer id are harmless to the path and stay unescaped, while characters that
  // would start a query, a fragment or an escape are encoded.
  EXPECT_EQ(PostPath("x.y").value(), kPosts + "/x.y");
  EXPECT_EQ(PostPath("a?b#c%").value(), kPosts + "/a%3Fb%23c%25");
}

// An update sends just the fields that were given a value, so those left out do not appear in the
// body as empty text that could overwrite something.
TEST_F(PalloraTest, UpdateBodies) {
  auto store = Store();
  fake.AddPost({{"id", "p1"}});
  struct Case {
    std::function<base::Err()> call;
    std::string body;
  };
  ContentMatrix full;
  full.id = " p1 ";
  full.content = " new ";
  full.image_link = "https://i";
  full.post_link = "https://p";
  full.error_message = " boom ";
  full.status = " Published ";
  // Title and platform are filled in but missing from the expected body: this update carries
  // content, error message, image, post link and status.
  full.title = "not sent";
  full.publish_platform = "not sent";
  // Blank text counts as not given, as with the image of the article and the link of the published
  // post. For the review result, nullopt leaves a key out, whereas an empty list is a value and is
  // sent as [].
  const std::vector<Case> cases = {
      {[&] { return store->UpdateContentMatrix(ctx, &full); },
       R"({"content":"new","error_message":"boom","image_url":"https://i","post_url":"https://p","status":"Published"})"},
      {[&] { return store->UpdateArticle(ctx, "p1", "text", "  "); }, R"({"content":"text"})"},
      {[&] { return store->UpdatePublishStatus(ctx, "p1", "待审核"); }, R"({"status":"待审核"})"},
      {[&] { return store->MarkAsPublished(ctx, "p1", "https://post"); },
       R"({"post_url":"https://post","status":"已发布"})"},
      {[&] { return store->MarkAsPublished(ctx, "p1", " "); }, R"({"status":"已发布"})"},
      {[&] { return store->UpdatePostImagePrompt(ctx, "p1", " a cat <3 "); }, R"({"image_prompt":"a cat \u003c3"})"},
      {[&] { return store->UpdatePostAIReviewResult(ctx, "p1", std::nullopt, std::vector<AIReviewInspectionItem>{}); },
       R"({"inspection_items":[]})"},
      {[&] {
         // The verdict false is a given value too and must reach the server; a check for truth
         // instead of presence would drop it.
         return store->UpdatePostAIReviewResult(ctx, "p1", false,
                                                std::vector<AIReviewInspectionItem>{{"i1", "tone", true, "ok"}});
       },
       R"({"inspection_items":[{"id":"i1","name":"tone","is_passed":true,"description":"ok"}],"is_overall_passed":false})"},
  };
  for (const auto& c : cases) {
    fake.ClearRequests();
    auto e = c.call();
    ASSERT_FALSE(e) << e->message();
    auto reqs = fake.Requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, "PUT");
    EXPECT_EQ(reqs[0].path, kPosts + "/p1");
    EXPECT_EQ(reqs[0].authorization, "Bearer pat-1");
    EXPECT_EQ(reqs[0].body, c.body);
  }
}

// Covers the updates refused by local checks, with their exact messages; the empty request list at
// the end shows that they stopped before sending.
TEST_F(PalloraTest, UpdateRefusalsSendNothing) {
  auto store = Store();
  ContentMatrix blank_id;
  blank_id.id = " ";
  blank_id.content = "x";
  ContentMatrix blank_content;
  blank_content.id = "p1";
  blank_content.content = "   ";
  struct Case {
    std::function<base::Err()> call;
    std::string err;
  };
  // Makes a record whose id is valid, so that the status is the sole ground for refusal.
  auto with_status = [](const char* s) {
    ContentMatrix m;
    m.id = "p1";
    m.status = s;
    return m;
  };
  // The first status has blanks around it, but the message quotes it without them: trimming comes
  // before the comparison, so padding does not get a status past the check.
  ContentMatrix refused1 = with_status(" 待发布 "), refused2 = with_status("已驳回"), refused3 = with_status("待生成");
  // Content made of blanks counts as absent, so that update is empty and refused. A review result
  // needs a verdict or a list; with both nullopt there is nothing to store.
  const std::vector<Case> cases = {
      {[&] { return store->UpdateContentMatrix(ctx, nullptr); }, "model 不能为空"},
      {[&] { return store->UpdateContentMatrix(ctx, &blank_id); }, "id 不能为空"},
      {[&] { return store->UpdateContentMatrix(ctx, &refused1); }, "cli 不支持的更新状态: 待发布"},
      {[&] { return store->UpdateContentMatrix(ctx, &refused2); }, "cli 不支持的更新状态: 已驳回"},
      {[&] { return store->UpdateContentMatrix(ctx, &refused3); }, "cli 不支持的更新状态: 待生成"},
      {[&] { return store->UpdateContentMatrix(ctx, &blank_content); }, "不支持空更新，当前传入字段：无"},
      {[&] { return store->UpdateArticle(ctx, "p1", "", ""); }, "不支持空更新，当前传入字段：无"},
      {[&] { return store->UpdatePostImagePrompt(ctx, " ", "x"); }, "id 不能为空"},
      {[&] { return store->UpdatePostImagePrompt(ctx, "p1", " "); }, "image_prompt 不能为空"},
      {[&] { return store->UpdatePostAIReviewResult(ctx, "", true, std::nullopt); }, "id 不能为空"},
      {[&] { return store->UpdatePostAIReviewResult(ctx, "p1", std::nullopt, std::nullopt); }, "ai_review_result 不能为空"},
  };
  for (const auto& c : cases) {
    auto e = c.call();
    ASSERT_TRUE(e) << c.err;
    EXPECT_EQ(e->message(), c.err);
  }
  EXPECT_TRUE(fake.Requests().empty());
}

// A reply with HTTP 200 and a non-zero code is an answer from the server, not a transport failure,
// so repeating the request is pointless and the error is reported at once.
TEST_F(PalloraTest, BusinessErrorsAreNotRetried) {
  auto store = Store();
  struct Case {
    std::string body;
    std::string err;  // empty: passes
  };
  // A blank or absent message is replaced by text built from the code. The code is honoured when
  // it is a number and the message, if present, is text; otherwise the reply goes on to the list
  // decoder, which accepts an empty data object as an empty page.
  const Case cases[] = {
      {R"({"code":1001,"message":"  "})", "业务错误(code=1001): business error code=1001"},
      {R"({"code":1001})", "业务错误(code=1001): business error code=1001"},
      {R"({"code":7,"message":" quota exceeded "})", "业务错误(code=7): quota exceeded"},
      {R"({"code":0,"message":"ok","data":{"items":[]}})", ""},
      {R"({"code":"7","message":"x","data":{}})", ""},   // code of another type: handed on
      {R"({"code":7,"message":3,"data":{}})", ""},
      {R"([])", "解析列表响应失败: "},                        // not an object: handed on, then undecodable
  };
  for (const auto& c : cases) {
    fake.ClearRequests();
    fake.Queue("GET " + kPosts, {{200, c.body}});
    auto r = store->QueryContentMatrixWithCursor(ctx, {}, {});
    // One request and, below, no recorded wait together show that no case was repeated.
    EXPECT_EQ(fake.Requests().size(), 1u) << c.body;
    if (c.err.empty()) {
      EXPECT_TRUE(r.ok()) << c.body << ": " << r.error()->message();
    } else {
      ASSERT_FALSE(r.ok()) << c.body;
      EXPECT_EQ(r.error()->message().rfind(c.err, 0), 0u) << r.error()->message();
    }
  }
  EXPECT_TRUE(waits.empty());
}

// A listing and a status update can be repeated without changing the outcome, so a 5xx answer
// earns one more attempt.
TEST_F(PalloraTest, ReadsAndUpdatesAreTriedTwice) {
  auto store = Store();
  fake.AddPost({{"id", "p1"}});
  // Just one failure is queued, so the second attempt gets the fake's ordinary listing and the
  // call succeeds.
  fake.Queue("GET " + kPosts, {{500, "boom"}});
  auto ok = store->QueryContentMatrixWithCursor(ctx, {}, {});
  ASSERT_TRUE(ok.ok()) << ok.error()->message();
  EXPECT_EQ(fake.Requests().size(), 2u);
  ASSERT_EQ(waits.size(), 1u);
  EXPECT_EQ(waits[0], std::chrono::milliseconds(500));

  fake.ClearRequests();
  // Both attempts fail here. The error reported is the last one, 503, with the number of retries
  // in front.
  fake.Queue("PUT " + kPosts + "/p1", {{502, "bad gateway"}, {503, "still down"}});
  auto e = store->UpdatePublishStatus(ctx, "p1", "已发布");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->message(), "after 1 retries: HTTP 503: still down");
  EXPECT_EQ(fake.Requests().size(), 2u);
}

// Repeating a create may make a second post, so it is repeated only if the first attempt cannot
// have arrived. An HTTP 500 proves that the request did arrive, a refused connection that it did
// not.
TEST_F(PalloraTest, CreateIsRepeatedOnlyWhenNothingReachedTheServer) {
  auto store = Store();
  fake.Queue("POST " + kPosts, {{500, "internal"}});
  ContentMatrix m;
  m.publish_date = Time::FromUnix(0);
  auto r = store->SaveContentMatrix(ctx, &m);
  ASSERT_FALSE(r.ok());
  // Sent once by design: the failure as it is, with no claim of a retry.
  EXPECT_EQ(r.error()->message(), "HTTP 500: internal");
  EXPECT_EQ(fake.Requests().size(), 1u);
  // The canned 500 answered in place of the fake's own create, so no post was stored.
  EXPECT_EQ(fake.Posts().size(), 0u);
  EXPECT_TRUE(waits.empty());

  // No server at all: the connection is refused, so the create is tried a second time.
  int closed_port;
  {
    // Borrows a port number from a short-lived server. Once the block ends the server is gone, and
    // a connection to that port is refused.
    FakeContentCenter gone;
    closed_port = gone.port();
  }
  auto offline = MakeStore("http://127.0.0.1:" + std::to_string(closed_port));
  auto r2 = offline->SaveContentMatrix(ctx, &m);
  ASSERT_FALSE(r2.ok());
  EXPECT_EQ(r2.error()->message().rfind("after 1 retries: ", 0), 0u) << r2.error()->message();
  // The list was empty before the offline store was used, so this single wait is its one retry.
  EXPECT_EQ(waits.size(), 1u);
}

// After a timeout the client cannot know whether the server has created the post, so the create
// counts as possibly done and is not sent again.
TEST_F(PalloraTest, CreateIsNotRepeatedAfterATimeout) {
  auto store = MakeStore(fake.BaseURL(), 1);
  // The reply would come after ten minutes: the client's one second always ends the wait first.
  fake.Queue("POST " + kPosts, {{200, R"({"code":0,"data":{"id":"late"}})", 600000}});
  ContentMatrix m;
  m.publish_date = Time::FromUnix(0);
  auto r = store->SaveContentMatrix(ctx, &m);
  ASSERT_FALSE(r.ok());
  // The message names the method, the full URL and the limit. What follows is left open, so just
  // the beginning is compared.
  EXPECT_EQ(r.error()->message().rfind("Post \"" + fake.BaseURL() + kPosts + "\": timeout after 1s: ", 0), 0u)
      << r.error()->message();
  EXPECT_EQ(fake.Requests().size(), 1u);
  EXPECT_TRUE(waits.empty());
}

// A blank id means the first post of the listing, fetched with a page size of 1; a given id is
// looked up. Unlike the query by id, which returns an empty result, an unknown id is an error
// here.
TEST_F(PalloraTest, GetPostContent) {
  auto store = Store();
  fake.AddPost({{"id", "p1"}, {"content", "first"}, {"image_url", "https://i1"}});
  fake.AddPost({{"id", "p2"}, {"content", "second"}});
  auto first = store->GetPostContent(ctx, "  ");
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(first->content, "first");
  EXPECT_EQ(first->image_link, "https://i1");
  EXPECT_EQ(fake.Requests().back().raw_query, "page=1&page_size=1");
  auto second = store->GetPostContent(ctx, "p2");
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second->content, "second");
  EXPECT_EQ(store->GetPostContent(ctx, "nope").error()->message(), "未找到 ID 为 nope 的记录");
}

// Leads, media accounts, replies and direct messages are refused with a fixed message before the
// arguments matter, which is why null and empty ones will do. Init has nothing to report and
// succeeds.
TEST_F(PalloraTest, UnsupportedOperations) {
  auto store = Store();
  EXPECT_FALSE(store->Init(ctx));
  EXPECT_EQ(store->SaveLead(ctx, nullptr)->message(), "pallora storage 不支持线索");
  EXPECT_EQ(store->SaveMediaAccount(ctx, nullptr).error()->message(), "pallora storage 不支持社媒账号");
  EXPECT_EQ(store->UpdateMediaAccountStatus(ctx, "", "")->message(), "pallora storage 不支持社媒账号");
  EXPECT_EQ(store->QueryMediaAccount(ctx, "", "", "", "", 0).error()->message(), "pallora storage 不支持社媒账号");
  EXPECT_EQ(store->SaveReply(ctx, {}).error()->message(), "pallora storage 不支持评论回复");
  EXPECT_EQ(store->QueryReply(ctx, "", "", "", "", {}, {}, "", "", 0).error()->message(), "pallora storage 不支持评论回复");
  EXPECT_EQ(store->SaveDirectMsg(ctx, {}).error()->message(), "pallora storage 不支持私信");
  EXPECT_EQ(store->QueryDirectMsg(ctx, "", "", "", "", {}, 0).error()->message(), "pallora storage 不支持私信");
  EXPECT_TRUE(fake.Requests().empty());
}

}  // namespace
}  // namespace vantelo::storage::pallora
