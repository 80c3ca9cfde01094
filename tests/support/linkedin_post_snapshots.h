/*
 * Recorded tool replies for one publishing session, held as text so that tests can run without a
 * browser. Read in order, the constants follow a single post: the feed, the dialog, the image
 * editor, the previews, one of three notices and the post's own page. Element references carry
 * over between them, so the dialog stays e17 and its "Post" button e22 until the detail page
 * starts a new f1e series. The typed text does not appear in a snapshot: kDialog and kDialogTyped
 * hold the same characters. Recorded() serves the later recordings from disk instead.
 */
#pragma once
// Output of the pinned playwright-cli (0.1.22, Debian chromium) over the LinkedIn publishing pages of
// the fixture site (tests/fakes/site/www.linkedin.com/feed/ and the recorder of
// support/linkedin_post_site.h), copied verbatim, for unit tests of the publishing workflow.
//
// The constants below were recorded before the feed showed an older post of the member; the
// files that Recorded() reads (tests/browser/platform/linkedin/snapshots/publish_*.txt, written
// by post_snapshot_recorder_chromium_test.cpp) show the feed as it is now: the older post's "View post"
// link above the notice, a draft the composer puts back, a second tab.

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace vantelo::testing::linkedin_post_snapshots {

/// The recorded tool output in tests/browser/platform/linkedin/snapshots/ named `name`.
inline std::string Recorded(const std::string& name) {
  // `name` is appended as it stands, so it must carry its extension, as in "publish_x.txt". The
  // root comes from the VANTELO_SOURCE_DIR macro, which has to be defined wherever this header is
  // compiled; because the path starts there, the lookup does not depend on the directory a test
  // names or on the location of this header.
  const std::string path = std::string(VANTELO_SOURCE_DIR) + "/tests/browser/platform/linkedin/snapshots/" + name;
  // Binary mode keeps the bytes as they are on disk. In text mode some platforms turn CR LF into
  // LF, and a comparison with the tool's real output, or an offset into it, would then differ from
  // one system to another.
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened throws with its full path. Returning an empty string here would
  // look like a tool reply without a page, and the test would fail later, in the parser, with no
  // hint that the recording was the cause. The throw also means that callers need no check of
  // their own before they use the text.
  if (!in) throw std::runtime_error("missing recording " + path);
  // A fresh string stream collects the text for each call and nothing is cached, so a recording
  // rewritten on disk is picked up by the next call, and two tests that read the same name share
  // no state.
  std::ostringstream out;
  // Streaming the buffer copies the whole file in one go, with line breaks and the UTF-8 bytes of
  // texts such as "你好" untouched. Reading with >> would skip white space, and the indentation that
  // carries the nesting of the YAML outline would be lost.
  out << in.rdbuf();
  // The text comes back whole, including any newline at its end. This matters when it is mixed
  // with the constants below: the snapshot constants end in a newline, while the tab-list, eval
  // and screenshot ones stop right after their last character. An empty file gives an empty string
  // and no error, since only a failed open is checked above.
  return out.str();
}

/// `snapshot` of the feed with a messaging pop-up open.
inline constexpr const char* kFeedWithChat = R"snap(### Page
- Page URL: https://www.linkedin.com/feed/
- Page Title: Feed | LinkedIn
- Console: 1 errors, 0 warnings
### Snapshot
```yaml
- generic [ref=e1]:
  - navigation "Primary" [ref=e2]:
    - link "Home" [ref=e3] [cursor=pointer]:
      - /url: /feed/
    - link "My Network" [ref=e4] [cursor=pointer]:
      - /url: /mynetwork/
    - link "Messaging" [ref=e5] [cursor=pointer]:
      - /url: /messaging/
    - link "Notifications" [ref=e6] [cursor=pointer]:
      - /url: /notifications/
    - link "Me" [ref=e7] [cursor=pointer]:
      - /url: /in/fixture-member/
  - main [ref=e8]:
    - heading "Feed" [level=1] [ref=e9]
    - button "Start a post" [ref=e10]
    - article [ref=e11]:
      - heading "Fixture Member" [level=2] [ref=e12]
      - paragraph [ref=e13]: Welcome to the fixture feed.
  - complementary "Messaging overlay" [ref=e14]:
    - paragraph [ref=e15]: Ada Lovelace
    - button "Close your conversation with Ada Lovelace" [ref=e16]: ×
```
)snap";

/// `snapshot` of the feed once the pop-up is closed.
inline constexpr const char* kFeed = R"snap(### Page
- Page URL: https://www.linkedin.com/feed/
- Page Title: Feed | LinkedIn
- Console: 1 errors, 0 warnings
### Snapshot
```yaml
- generic [active] [ref=e1]:
  - navigation "Primary" [ref=e2]:
    - link "Home" [ref=e3] [cursor=pointer]:
      - /url: /feed/
    - link "My Network" [ref=e4] [cursor=pointer]:
      - /url: /mynetwork/
    - link "Messaging" [ref=e5] [cursor=pointer]:
      - /url: /messaging/
    - link "Notifications" [ref=e6] [cursor=pointer]:
      - /url: /notifications/
    - link "Me" [ref=e7] [cursor=pointer]:
      - /url: /in/fixture-member/
  - main [ref=e8]:
    - heading "Feed" [level=1] [ref=e9]
    - button "Start a post" [ref=e10]
    - article [ref=e11]:
      - heading "Fixture Member" [level=2] [ref=e12]
      - paragraph [ref=e13]: Welcome to the fixture feed.
```
)snap";

/// `snapshot` after "Start a post": the post dialog with its editor.
inline constexpr const char* kDialog = R"snap(### Page
- Page URL: https://www.linkedin.com/feed/
- Page Title: Feed | LinkedIn
- Console: 1 errors, 0 warnings
### Snapshot
```yaml
- generic [ref=e1]:
  - navigation "Primary" [ref=e2]:
    - link "Home" [ref=e3] [cursor=pointer]:
      - /url: /feed/
    - link "My Network" [ref=e4] [cursor=pointer]:
      - /url: /mynetwork/
    - link "Messaging" [ref=e5] [cursor=pointer]:
      - /url: /messaging/
    - link "Notifications" [ref=e6] [cursor=pointer]:
      - /url: /notifications/
    - link "Me" [ref=e7] [cursor=pointer]:
      - /url: /in/fixture-member/
  - dialog "Create a post" [ref=e17]:
    - generic [ref=e18]:
      - heading "Create a post" [level=2] [ref=e19]
      - textbox "Text editor for creating content" [active] [ref=e20]
      - list
      - button "Add media" [ref=e21]: Media
      - button "Post" [ref=e22]
```
)snap";

/// `snapshot` of the post dialog after typing "Hello 你好".
inline constexpr const char* kDialogTyped = R"snap(### Page
- Page URL: https://www.linkedin.com/feed/
- Page Title: Feed | LinkedIn
- Console: 1 errors, 0 warnings
### Snapshot
```yaml
- generic [ref=e1]:
  - navigation "Primary" [ref=e2]:
    - link "Home" [ref=e3] [cursor=pointer]:
      - /url: /feed/
    - link "My Network" [ref=e4] [cursor=pointer]:
      - /url: /mynetwork/
    - link "Messaging" [ref=e5] [cursor=pointer]:
      - /url: /messaging/
    - link "Notifications" [ref=e6] [cursor=pointer]:
      - /url: /notifications/
    - link "Me" [ref=e7] [cursor=pointer]:
      - /url: /in/fixture-member/
  - dialog "Create a post" [ref=e17]:
    - generic [ref=e18]:
      - heading "Create a post" [level=2] [ref=e19]
      - textbox "Text editor for creating content" [active] [ref=e20]
      - list
      - button "Add media" [ref=e21]: Media
      - button "Post" [ref=e22]
```
)snap";

/// `snapshot` of the image editor after the first image.
inline constexpr const char* kEditorOne = R"snap(### Page
- Page URL: https://www.linkedin.com/feed/
- Page Title: Feed | LinkedIn
- Console: 1 errors, 0 warnings
### Snapshot
```yaml
- generic [active] [ref=e1]:
  - navigation "Primary" [ref=e2]:
    - link "Home" [ref=e3] [cursor=pointer]:
      - /url: /feed/
    - link "My Network" [ref=e4] [cursor=pointer]:
      - /url: /mynetwork/
    - link "Messaging" [ref=e5] [cursor=pointer]:
      - /url: /messaging/
    - link "Notifications" [ref=e6] [cursor=pointer]:
      - /url: /notifications/
    - link "Me" [ref=e7] [cursor=pointer]:
      - /url: /in/fixture-member/
  - dialog "Create a post" [ref=e17]:
    - generic [ref=e23]:
      - heading "Editor" [level=2] [ref=e24]
      - paragraph [ref=e25]: 1 image(s) selected
      - button "Back" [ref=e26]
      - button "Add" [ref=e27]
      - button "Next" [ref=e28]
```
)snap";

/// `snapshot` of the image editor after the second image.
inline constexpr const char* kEditorTwo = R"snap(### Page
- Page URL: https://www.linkedin.com/feed/
- Page Title: Feed | LinkedIn
- Console: 1 errors, 0 warnings
### Snapshot
```yaml
- generic [ref=e1]:
  - navigation "Primary" [ref=e2]:
    - link "Home" [ref=e3] [cursor=pointer]:
      - /url: /feed/
    - link "My Network" [ref=e4] [cursor=pointer]:
      - /url: /mynetwork/
    - link "Messaging" [ref=e5] [cursor=pointer]:
      - /url: /messaging/
    - link "Notifications" [ref=e6] [cursor=pointer]:
      - /url: /notifications/
    - link "Me" [ref=e7] [cursor=pointer]:
      - /url: /in/fixture-member/
  - dialog "Create a post" [ref=e17]:
    - generic [ref=e23]:
      - heading "Editor" [level=2] [ref=e24]
      - paragraph [ref=e25]: 2 image(s) selected
      - button "Back" [ref=e26]
      - button "Add" [active] [ref=e27]
      - button "Next" [ref=e28]
```
)snap";

/// `snapshot` of the post dialog after "Next": both image previews.
inline constexpr const char* kDialogImages = R"snap(### Page
- Page URL: https://www.linkedin.com/feed/
- Page Title: Feed | LinkedIn
- Console: 1 errors, 0 warnings
### Snapshot
```yaml
- generic [active] [ref=e1]:
  - navigation "Primary" [ref=e2]:
    - link "Home" [ref=e3] [cursor=pointer]:
      - /url: /feed/
    - link "My Network" [ref=e4] [cursor=pointer]:
      - /url: /mynetwork/
    - link "Messaging" [ref=e5] [cursor=pointer]:
      - /url: /messaging/
    - link "Notifications" [ref=e6] [cursor=pointer]:
      - /url: /notifications/
    - link "Me" [ref=e7] [cursor=pointer]:
      - /url: /in/fixture-member/
  - dialog "Create a post" [ref=e17]:
    - generic [ref=e18]:
      - heading "Create a post" [level=2] [ref=e19]
      - textbox "Text editor for creating content" [ref=e20]
      - list [ref=e29]:
        - listitem [ref=e30]:
          - text: first.png
          - button "Edit image" [ref=e31]
          - button "Remove image" [ref=e32]
        - listitem [ref=e33]:
          - text: second.png
          - button "Edit image" [ref=e34]
          - button "Remove image" [ref=e35]
      - button "Add media" [ref=e21]: Media
      - button "Post" [ref=e22]
```
)snap";

/// `snapshot` of the feed after "Post": the notice with a "View post" link.
inline constexpr const char* kToastWithLink = R"snap(### Page
- Page URL: https://www.linkedin.com/feed/
- Page Title: Feed | LinkedIn
- Console: 1 errors, 0 warnings
### Snapshot
```yaml
- generic [active] [ref=e1]:
  - navigation "Primary" [ref=e2]:
    - link "Home" [ref=e3] [cursor=pointer]:
      - /url: /feed/
    - link "My Network" [ref=e4] [cursor=pointer]:
      - /url: /mynetwork/
    - link "Messaging" [ref=e5] [cursor=pointer]:
      - /url: /messaging/
    - link "Notifications" [ref=e6] [cursor=pointer]:
      - /url: /notifications/
    - link "Me" [ref=e7] [cursor=pointer]:
      - /url: /in/fixture-member/
  - main [ref=e8]:
    - heading "Feed" [level=1] [ref=e9]
    - button "Start a post" [ref=e10]
    - article [ref=e11]:
      - heading "Fixture Member" [level=2] [ref=e12]
      - paragraph [ref=e13]: Welcome to the fixture feed.
  - status [ref=e36]:
    - text: Post successful.
    - link "View post" [ref=e37] [cursor=pointer]:
      - /url: /feed/update/urn:li:activity:7100000000000000001/
```
)snap";

/// `snapshot` of the feed after "Post": the notice with a "View post" button.
inline constexpr const char* kToastWithButton = R"snap(### Page
- Page URL: https://www.linkedin.com/feed/
- Page Title: Feed | LinkedIn
- Console: 1 errors, 0 warnings
### Snapshot
```yaml
- generic [active] [ref=e1]:
  - navigation "Primary" [ref=e2]:
    - link "Home" [ref=e3] [cursor=pointer]:
      - /url: /feed/
    - link "My Network" [ref=e4] [cursor=pointer]:
      - /url: /mynetwork/
    - link "Messaging" [ref=e5] [cursor=pointer]:
      - /url: /messaging/
    - link "Notifications" [ref=e6] [cursor=pointer]:
      - /url: /notifications/
    - link "Me" [ref=e7] [cursor=pointer]:
      - /url: /in/fixture-member/
  - main [ref=e8]:
    - heading "Feed" [level=1] [ref=e9]
    - button "Start a post" [ref=e10]
    - article [ref=e11]:
      - heading "Fixture Member" [level=2] [ref=e12]
      - paragraph [ref=e13]: Welcome to the fixture feed.
  - status [ref=e36]:
    - text: Post successful.
    - button "View post" [ref=e37]
```
)snap";

/// `snapshot` of the feed after "Post": the notice without any way to the post.
inline constexpr const char* kToastNone = R"snap(### Page
- Page URL: https://www.linkedin.com/feed/
- Page Title: Feed | LinkedIn
- Console: 1 errors, 0 warnings
### Snapshot
```yaml
- generic [active] [ref=e1]:
  - navigation "Primary" [ref=e2]:
    - link "Home" [ref=e3] [cursor=pointer]:
      - /url: /feed/
    - link "My Network" [ref=e4] [cursor=pointer]:
      - /url: /mynetwork/
    - link "Messaging" [ref=e5] [cursor=pointer]:
      - /url: /messaging/
    - link "Notifications" [ref=e6] [cursor=pointer]:
      - /url: /notifications/
    - link "Me" [ref=e7] [cursor=pointer]:
      - /url: /in/fixture-member/
  - main [ref=e8]:
    - heading "Feed" [level=1] [ref=e9]
    - button "Start a post" [ref=e10]
    - article [ref=e11]:
      - heading "Fixture Member" [level=2] [ref=e12]
      - paragraph [ref=e13]: Welcome to the fixture feed.
  - status [ref=e36]: Post successful.
```
)snap";

/// `snapshot` of the new post's page.
inline constexpr const char* kDetail = R"snap(### Page
- Page URL: https://www.linkedin.com/feed/update/urn:li:activity:7100000000000000001/
- Page Title: Post | LinkedIn
### Snapshot
```yaml
- generic [active] [ref=f1e1]:
  - navigation "Primary" [ref=f1e2]:
    - link "Home" [ref=f1e3] [cursor=pointer]:
      - /url: /feed/
  - main [ref=f1e4]:
    - article [ref=f1e5]:
      - heading "Fixture Member" [level=1] [ref=f1e6]
      - paragraph [ref=f1e7]: Hello 你好
      - list [ref=f1e8]:
        - listitem [ref=f1e9]: first.png
        - listitem [ref=f1e10]: second.png
```
)snap";

/// `tab-list` on the feed.
inline constexpr const char* kTabListOnFeed = R"snap(### Result
- 0: (current) [Feed | LinkedIn](https://www.linkedin.com/feed/))snap";

/// `tab-list` on the new post's page.
inline constexpr const char* kTabListOnDetail = R"snap(### Result
- 0: (current) [Post | LinkedIn](https://www.linkedin.com/feed/update/urn:li:activity:7100000000000000001/))snap";

/// `eval "() => window.location.href"` on the feed.
inline constexpr const char* kEvalOnFeed = R"snap(### Result
"https://www.linkedin.com/feed/"
### Ran Playwright code
```js
await page.evaluate('() => window.location.href');
```)snap";

/// `eval "() => window.location.href"` on the new post's page.
inline constexpr const char* kEvalOnDetail = R"snap(### Result
"https://www.linkedin.com/feed/update/urn:li:activity:7100000000000000001/"
### Ran Playwright code
```js
await page.evaluate('() => window.location.href');
```)snap";

/// `screenshot`.
inline constexpr const char* kScreenshot = R"snap(### Result
- [Screenshot of viewport](.playwright-cli/page-2026-12-15T13-51-43-149Z.png)
### Ran Playwright code
```js
// Screenshot viewport and save it as .playwright-cli/page-2026-12-15T13-51-43-149Z.png
await page.screenshot({
  path: '.playwright-cli/page-2026-12-15T13-51-43-149Z.png',
  scale: 'css',
  type: 'png'
});
```)snap";

/// The "View post" control of the two notices.
inline constexpr const char* kToastViewPostButtonRef = "e37";
// Both references are e37 because the two notices were recorded from the same state: the status
// element took e36, and the control inside it, link or button, took the next number. The value
// alone therefore does not tell which kind of control it is; that comes from the snapshot it is
// used with, kToastWithLink or kToastWithButton. kToastNone has no e37 at all. If the notices are
// recorded again, these two constants have to be checked against the new numbers, since nothing
// ties them to the text above.
inline constexpr const char* kToastViewPostLinkRef = "e37";

}  // namespace vantelo::testing::linkedin_post_snapshots
