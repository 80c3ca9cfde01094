#pragma once
// Output of the pinned playwright-cli (0.1.22, Debian chromium) against the fixture site of
// tests/fakes/site, copied verbatim, for unit tests that read real tool text.

namespace vantelo::testing::tool_output {

/// `snapshot` on https://www.linkedin.com/feed/ (logged in).
inline constexpr const char* kLinkedInFeedSnapshot = R"(### Page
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
    - textbox "Text editor for creating content" [ref=e11]
    - paragraph [ref=e12]: "Draft:"
    - button "Post" [ref=e13]
    - article [ref=e14]:
      - heading "Fixture Member" [level=2] [ref=e15]
      - paragraph [ref=e16]: Welcome to the fixture feed.
      - link "View post" [ref=e17] [cursor=pointer]:
        - /url: /feed/update/urn:li:activity:7000000000000000001/
  - contentinfo [ref=e18]:
    - link "Sign in to another account" [ref=e19] [cursor=pointer]:
      - /url: /login
```
)";

/// `snapshot` on https://www.linkedin.com/login, with a second tab open.
inline constexpr const char* kLinkedInLoginSnapshot = R"(### Open tabs
- 0: (current) [LinkedIn Login, Sign in | LinkedIn](https://www.linkedin.com/login)
- 1: [Messaging | LinkedIn](https://www.linkedin.com/messaging/)
### Page
- Page URL: https://www.linkedin.com/login
- Page Title: LinkedIn Login, Sign in | LinkedIn
### Snapshot
```yaml
- main [ref=f4e2]:
  - heading "Sign in" [level=1] [ref=f4e3]
  - paragraph [ref=f4e4]: Stay updated on your professional world
  - generic [ref=f4e5]:
    - generic [ref=f4e6]:
      - text: Email or phone
      - textbox "Email or phone" [ref=f4e7]
    - generic [ref=f4e8]:
      - text: Password
      - textbox "Password" [ref=f4e9]
    - link "Forgot password?" [ref=f4e10] [cursor=pointer]:
      - /url: /checkpoint/rp/request-password-reset
    - button "Sign in" [ref=f4e11]
  - button "Continue with Google" [ref=f4e12]
  - paragraph [ref=f4e13]:
    - text: New to LinkedIn?
    - link "Join now" [ref=f4e14] [cursor=pointer]:
      - /url: /signup
```
)";

/// `snapshot` on https://www.facebook.com/messages (logged in), with a second tab open.
inline constexpr const char* kFacebookMessagesSnapshot = R"(### Open tabs
- 0: (current) [Messenger | Facebook](https://www.facebook.com/messages)
- 1: [Messaging | LinkedIn](https://www.linkedin.com/messaging/)
### Page
- Page URL: https://www.facebook.com/messages
- Page Title: Messenger | Facebook
- Console: 1 errors, 0 warnings
### Snapshot
```yaml
- generic [active] [ref=f2e1]:
  - navigation "Facebook" [ref=f2e2]:
    - link "Home" [ref=f2e3] [cursor=pointer]:
      - /url: /
    - link "Messenger" [ref=f2e4] [cursor=pointer]:
      - /url: /messages
  - main [ref=f2e5]:
    - heading "Chats" [level=1] [ref=f2e6]
    - grid "Chats" [ref=f2e7]:
      - row [ref=f2e8]:
        - link "Grace Hopper" [ref=f2e9] [cursor=pointer]:
          - /url: /messages/t/1000001/
        - text: Unread message · 2h
      - row [ref=f2e10]:
        - link "Linus Torvalds" [ref=f2e11] [cursor=pointer]:
          - /url: /messages/t/1000002/
        - text: "You: see you then · 1d"
```
)";

/// `snapshot` on https://www.facebook.com/login, with a second tab open.
inline constexpr const char* kFacebookLoginSnapshot = R"(### Open tabs
- 0: (current) [Log into Facebook](https://www.facebook.com/login)
- 1: [Messaging | LinkedIn](https://www.linkedin.com/messaging/)
### Page
- Page URL: https://www.facebook.com/login
- Page Title: Log into Facebook
### Snapshot
```yaml
- main [ref=f3e2]:
  - heading "Log into Facebook" [level=1] [ref=f3e3]
  - generic [ref=f3e4]:
    - textbox "Email or mobile number" [ref=f3e5]
    - textbox "Password" [ref=f3e6]
    - button "Log in" [ref=f3e7]
  - link "Forgotten password?" [ref=f3e8] [cursor=pointer]:
    - /url: /recover/initiate/
  - button "Create new account" [ref=f3e9] [cursor=pointer]
```
)";

/// `snapshot` on the fixture text box after typing "hé" into it.
inline constexpr const char* kTextboxTypedSnapshot = R"(### Page
- Page URL: https://www.linkedin.com/fixture/textbox.html
- Page Title: Text box | LinkedIn
- Console: 1 errors, 0 warnings
### Snapshot
```yaml
- main [ref=e2]:
  - heading "Reply" [level=1] [ref=e3]
  - textbox "Add a reply…" [active] [ref=e5]: hé
  - paragraph [ref=e6]: "Typed: hé"
```
)";

/// `tab-list` with one tab.
inline constexpr const char* kTabListOne = R"(### Result
- 0: (current) [Feed | LinkedIn](https://www.linkedin.com/feed/)
)";

/// `tab-list` with three tabs, the first current, the last untitled.
inline constexpr const char* kTabListThree = R"(### Result
- 0: (current) [Upload | LinkedIn](https://www.linkedin.com/fixture/upload.html)
- 1: [Messaging | LinkedIn](https://www.linkedin.com/messaging/)
- 2: [](about:blank)
)";

/// `tab-list` while an alert is open.
inline constexpr const char* kTabListAlert = R"(### Result
- 0: (current) [](https://www.linkedin.com/fixture/dialog.html)
### Modal state
- ["alert" dialog with message "hello there"]: can be handled by dialog-accept or dialog-dismiss
)";

/// `click` on a button that opened a confirm dialog.
inline constexpr const char* kClickRaisedConfirm = R"(### Ran Playwright code
```js
await page.getByRole('button', { name: 'Ask' }).click();
```
### Page
- Page URL: https://www.linkedin.com/fixture/dialog.html
- Console: 1 errors, 0 warnings
### Modal state
- ["confirm" dialog with message "Leave this page?"]: can be handled by dialog-accept or dialog-dismiss
### Snapshot
- [Snapshot](.playwright-cli/page-2026-12-15T08-24-33-746Z.yml)
)";

/// `snapshot` while an alert is open (exit code 1).
inline constexpr const char* kSnapshotBlockedByAlert = R"(### Error
Error: Tool "browser_snapshot" does not handle the modal state.
### Modal state
- ["alert" dialog with message "hello there"]: can be handled by dialog-accept or dialog-dismiss
)";

/// `click` on a reference the page no longer has (exit code 1).
inline constexpr const char* kClickStaleRef = R"(### Error
Error: Ref e99 not found in the current page snapshot. Try capturing new snapshot.
)";

/// `upload` without a pending file chooser (exit code 1).
inline constexpr const char* kUploadWithoutChooser = R"(### Error
Error: The tool "browser_file_upload" can only be used when there is related modal state present.
)";

/// `attach` to a browser showing one blank tab.
inline constexpr const char* kAttachOneTab = R"(### Session `social-browser` created, attached to `http://127.0.0.1:19992`.
Run commands with: playwright-cli -s=social-browser <command>

### Page
- Page URL: about:blank
### Snapshot
- [Snapshot](.playwright-cli/page-2026-12-15T23-24-16-051Z.yml)
)";

/// `goto` https://www.linkedin.com/feed/ in the only tab.
inline constexpr const char* kGotoFeed = R"(### Ran Playwright code
```js
await page.goto('https://www.linkedin.com/feed/');
```
### Page
- Page URL: https://www.linkedin.com/feed/
- Page Title: Feed | LinkedIn
- Console: 1 errors, 0 warnings
### Snapshot
- [Snapshot](.playwright-cli/page-2026-12-15T23-24-19-493Z.yml)
### Events
- New console entries: .playwright-cli/console-2026-12-15T23-24-18-625Z.log#L1
)";

/// `click` that raised an alert, in the second of two tabs.
inline constexpr const char* kClickRaisedAlert = R"(### Ran Playwright code
```js
await page.getByRole('button', { name: 'Show alert' }).click();
```
### Open tabs
- 0: [Feed | LinkedIn](https://www.linkedin.com/feed/)
- 1: (current) [](https://www.linkedin.com/fixture/dialog.html)
### Page
- Page URL: https://www.linkedin.com/fixture/dialog.html
### Modal state
- ["alert" dialog with message "hello there"]: can be handled by dialog-accept or dialog-dismiss
### Snapshot
- [Snapshot](.playwright-cli/page-2026-12-15T23-24-30-973Z.yml)
)";

/// `dialog-dismiss` of that alert.
inline constexpr const char* kAlertDismissed = R"(### Open tabs
- 0: [Feed | LinkedIn](https://www.linkedin.com/feed/)
- 1: (current) [Dialog | LinkedIn](https://www.linkedin.com/fixture/dialog.html)
### Page
- Page URL: https://www.linkedin.com/fixture/dialog.html
- Page Title: Dialog | LinkedIn
)";

/// `tab-select 0` with two tabs.
inline constexpr const char* kTabSelected = R"(### Result
- 0: (current) [Feed | LinkedIn](https://www.linkedin.com/feed/)
- 1: [Dialog | LinkedIn](https://www.linkedin.com/fixture/dialog.html)
)";

/// `click` on the fixture's "Add media" button, which opens a file chooser.
inline constexpr const char* kClickOpenedFileChooser = R"(### Ran Playwright code
```js
await page.getByRole('button', { name: 'Add media' }).click();
```
### Open tabs
- 0: (current) [](https://www.linkedin.com/fixture/upload.html)
- 1: [Dialog | LinkedIn](https://www.linkedin.com/fixture/dialog.html)
### Page
- Page URL: https://www.linkedin.com/fixture/upload.html
### Modal state
- [File chooser]: can be handled by upload
### Snapshot
- [Snapshot](.playwright-cli/page-2026-12-15T23-24-50-802Z.yml)
)";

/// `upload` that answered that file chooser.
inline constexpr const char* kUploadAnswered = R"(### Ran Playwright code
```js
await fileChooser.setFiles(["/tmp/photo.png"])
```
### Open tabs
- 0: (current) [Upload | LinkedIn](https://www.linkedin.com/fixture/upload.html)
- 1: [Dialog | LinkedIn](https://www.linkedin.com/fixture/dialog.html)
### Page
- Page URL: https://www.linkedin.com/fixture/upload.html
- Page Title: Upload | LinkedIn
### Snapshot
- [Snapshot](.playwright-cli/page-2026-12-15T23-24-53-815Z.yml)
)";

}  // namespace vantelo::testing::tool_output
