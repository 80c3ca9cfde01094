// Walking a listing against services that answer pages wrongly: the walk always ends, and every
// item comes once.
#include "storage/pager.h"

#include <gtest/gtest.h>

#include <map>

namespace vantelo::storage {
namespace {

// A service as a function of the page asked for ("" is page 1, "page:N" page N).
using Answer = std::function<PageOf<std::string>(int page)>;

// Undoes Cursor: the five characters of "page:" are skipped, so "page:12" gives 12, and the empty
// cursor stands for page 1. Text of another form makes substr or stoi throw, so an Answer should
// build its cursors with Cursor.
int PageOfCursor(const std::string& cursor) { return cursor.empty() ? 1 : std::stoi(cursor.substr(5)); }
std::string Cursor(int page) { return "page:" + std::to_string(page); }

// What a walk collected and how many times it asked for a page. The request count shows that a
// walk stopped at the right moment, which the items alone cannot tell.
struct Walk {
  std::vector<std::string> items;
  int requests = 0;
};

// Walks the listing; a walk that would go on past 50 requests fails the test instead of hanging.
Walk WalkListing(const Answer& answer, size_t limit = std::numeric_limits<size_t>::max()) {
  Walk w;
  auto got = CollectPages<std::string>(
      [&](const std::string& cursor, size_t) -> base::Expected<PageOf<std::string>> {
        // The count goes up before the check, so the 51st call is the one refused, and its error
        // comes back through CollectPages.
        if (++w.requests > 50) return base::NewError("the walk does not end");
        return answer(PageOfCursor(cursor));
      },
      [](const std::string& s) { return s; }, limit);
  // EXPECT rather than ASSERT, because the function returns a value; after a failure the caller
  // still gets the request count, with no items.
  EXPECT_TRUE(got.ok()) << got.error()->message();
  if (got.ok()) w.items = *got;
  return w;
}

TEST(PagerTest, EveryWalkEndsAndCollectsEachItemOnce) {
  struct Case {
    const char* name;
    Answer answer;
    size_t limit;
    std::vector<std::string> items;
    int requests;
  };
  // The expected request count includes the page that ended the walk. A page equal to the one
  // before costs a second request and then stops it, while an empty first page stops it after one,
  // whatever total is promised.
  const std::vector<Case> cases = {
      {"an honest listing of three pages",
       [](int p) { return PageOf<std::string>{{"a" + std::to_string(p)}, p < 3 ? Cursor(p + 1) : "", 3}; },
       SIZE_MAX, {"a1", "a2", "a3"}, 3},
      {"ignores the page asked for",
       [](int) { return PageOf<std::string>{{"a", "b"}, Cursor(2), 1000}; }, SIZE_MAX, {"a", "b"}, 2},
      {"repeats its page under ever new numbers",
       [](int p) { return PageOf<std::string>{{"a", "b"}, Cursor(p + 1), 1000}; }, SIZE_MAX, {"a", "b"}, 2},
      {"an empty page that promises more",
       [](int p) { return PageOf<std::string>{{}, Cursor(p + 1), 100}; }, SIZE_MAX, {}, 1},
      {"an empty page after a full one",
       [](int p) { return PageOf<std::string>{p == 1 ? std::vector<std::string>{"a"} : std::vector<std::string>{},
                                              Cursor(p + 1), 100}; },
       SIZE_MAX, {"a"}, 2},
      {"items repeated across pages",
       [](int p) {
         // Page 2 adds just "c" and page 3 adds nothing new, so the walk ends after three requests
         // although the total says 6 and a cursor to page 4 is offered.
         static const std::map<int, std::vector<std::string>> pages = {{1, {"a", "b"}}, {2, {"b", "c"}}, {3, {"c", "a"}}};
         return PageOf<std::string>{pages.count(p) ? pages.at(p) : std::vector<std::string>{}, Cursor(p + 1), 6};
       },
       SIZE_MAX, {"a", "b", "c"}, 3},
      {"cursors that come round again",
       [](int p) { return PageOf<std::string>{{"x" + std::to_string(p)}, Cursor(p == 3 ? 2 : p + 1), std::nullopt}; },
       SIZE_MAX, {"x1", "x2", "x3"}, 3},
      {"new items without end, but a total of four",
       [](int p) { return PageOf<std::string>{{"n" + std::to_string(p)}, Cursor(p + 1), 4}; },
       SIZE_MAX, {"n1", "n2", "n3", "n4"}, 4},
      {"a limit cuts the page",
       [](int p) { return PageOf<std::string>{{"a" + std::to_string(p), "b" + std::to_string(p)}, Cursor(p + 1), 99}; },
       3, {"a1", "b1", "a2"}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Walk w = WalkListing(c.answer, c.limit);
    EXPECT_EQ(w.items, c.items);
    EXPECT_EQ(w.requests, c.requests);
  }
}

TEST(PagerTest, ALimitOfZeroAsksForNothingAndAFailureEndsTheWalk) {
  Walk none = WalkListing([](int) { return PageOf<std::string>{{"a"}, "", 1}; }, 0);
  EXPECT_EQ(none.requests, 0);
  EXPECT_TRUE(none.items.empty());

  int requests = 0;
  auto failed = CollectPages<std::string>(
      [&](const std::string& cursor, size_t collected) -> base::Expected<PageOf<std::string>> {
        ++requests;
        if (!cursor.empty()) {
          // The second argument is the number of items gathered so far: the first page brought
          // "a", so the second request sees 1.
          EXPECT_EQ(collected, 1u);
          return base::NewError("HTTP 502: bad gateway");
        }
        return PageOf<std::string>{{"a"}, Cursor(2), 10};
      },
      [](const std::string& s) { return s; });
  ASSERT_FALSE(failed.ok());
  // The page's error comes out unchanged, and the "a" already collected is not handed back as a
  // partial result.
  EXPECT_EQ(failed.error()->message(), "HTTP 502: bad gateway");
  EXPECT_EQ(requests, 2);
}

}  // namespace
}  // namespace vantelo::storage
