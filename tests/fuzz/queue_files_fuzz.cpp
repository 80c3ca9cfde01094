// The LinkedIn queue files, read through the stores' public loaders: the first byte picks the
// file, the rest is its content. Outcome rows are read back by the message compaction.
#include <filesystem>

#include "browser/platform/linkedin/comments/comment_state_store.h"
#include "browser/platform/linkedin/messages/message_state_store.h"
#include "fuzz/fuzz_support.h"

using namespace vantelo;
namespace li = browser::platform::linkedin;

// Each input exercises a single queue file. The queue folder is emptied first, and both stores get
// a fixed clock and a sleep that returns at once, so earlier inputs and the time of day don't
// affect the outcome. The content goes to the path the store itself names, and the matching loader
// reads it. Results are dropped, so only a crash or a sanitizer report counts as a finding.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The selector byte must exist; a lone byte leaves the content empty, which tries an empty file.
  if (size == 0) return 0;
  const std::string_view content = fuzz::AsText(data + 1, size - 1);
  const std::string root = fuzz::ScratchDir() + "/queue";
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  auto comments = li::NewCommentStateStore(root + "/comments");
  auto messages = li::NewMessageStateStore(root + "/messages");
  comments.now = messages.now = [] { return base::SystemTime(std::chrono::seconds(1767225600)); };
  comments.sleep = messages.sleep = [](std::chrono::milliseconds) {};
  auto put = [&](base::Expected<std::string> path) {
    if (path) (void)base::WriteFileInPlace(*path, content);
  };
  // A first byte of 9 leaves 2, the comment queue rows; a remainder of 6 takes the default branch.
  switch (data[0] % 7) {
    case 0:
      put(li::CommentsQueueIndexPath(comments));
      (void)li::LoadCommentsQueueIndex(comments);
      break;
    case 1:
      put(li::CommentsMetaPath(comments));
      (void)li::LoadCommentsMeta(comments);
      break;
    case 2:
      put(li::CommentsQueueRowsPath(comments));
      (void)li::LoadCommentQueueRows(comments);
      break;
    case 3:
      put(li::MessagesIndexPath(messages));
      (void)li::LoadMessagesIndex(messages);
      break;
    case 4:
      put(li::MessagesMetaPath(messages));
      (void)li::LoadMessagesMeta(messages);
      break;
    case 5:
      put(li::MessagesQueuePath(messages));
      (void)li::LoadMessageQueueRows(messages);
      break;
    default:
      put(li::MessagesPartitionPath(messages, "handled", messages.Now()));
      (void)li::CompactMessages(messages, 36500);
      break;
  }
  return 0;
}
