#pragma once
// A scratch queue root for the LinkedIn queue tests: a fresh folder, a fixed settable clock, and
// small file helpers relative to the root.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "browser/platform/linkedin/comments/comment_state_store.h"
#include "browser/platform/linkedin/messages/message_state_store.h"
#include "support/blackbox.h"
#include "support/scoped_env.h"

namespace vantelo::testing {

class QueueRootTest : public ::testing::Test {
 protected:
  void SetUp() override { root_ = MakeTempDir("vantelo-queue-"); }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  /// The clock the stores under test read.
  std::chrono::system_clock::time_point now_ =
      std::chrono::sys_days{std::chrono::year{2026} / 3 / 31} + std::chrono::hours{10};
  std::function<std::chrono::system_clock::time_point()> Clock() {
    return [this] { return now_; };
  }
  void SetNow(int y, unsigned m, unsigned d, int hh = 0, int mm = 0, int ss = 0) {
    now_ = std::chrono::sys_days{std::chrono::year{y} / std::chrono::month{m} / std::chrono::day{d}} +
           std::chrono::hours{hh} + std::chrono::minutes{mm} + std::chrono::seconds{ss};
  }

  std::string P(const std::string& rel) const { return root_ + "/" + rel; }
  bool Exists(const std::string& rel) const { return std::filesystem::exists(P(rel)); }
  std::string Read(const std::string& rel) const {
    std::ifstream in(P(rel), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  void Write(const std::string& rel, const std::string& content) const {
    std::filesystem::create_directories(std::filesystem::path(P(rel)).parent_path());
    std::ofstream out(P(rel), std::ios::binary | std::ios::trunc);
    out << content;
  }
  mode_t Mode(const std::string& rel) const {
    struct stat st {};
    if (::stat(P(rel).c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
  }
  ino_t Inode(const std::string& rel) const {
    struct stat st {};
    return ::stat(P(rel).c_str(), &st) == 0 ? st.st_ino : 0;
  }
  /// Names in a folder below the root, sorted.
  std::vector<std::string> List(const std::string& rel) const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(P(rel), ec)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string root_;
};

/// The same root, with LINKEDIN_PROFILE_ID set to `profile` for the test's life: the comment
/// workflows name their tasks by it.
class ProfileQueueRootTest : public QueueRootTest {
 protected:
  explicit ProfileQueueRootTest(std::string profile) : profile_(std::move(profile)) {}
  void SetUp() override {
    QueueRootTest::SetUp();
    profile_id_.emplace("LINKEDIN_PROFILE_ID", profile_.c_str());
  }
  void TearDown() override {
    profile_id_.reset();
    QueueRootTest::TearDown();
  }

 private:
  std::string profile_;
  std::optional<ScopedEnv> profile_id_;
};

/// The same root with a comment and a message store on it, both reading the test's clock.
class QueueStoresTest : public QueueRootTest {
 public:
  browser::platform::linkedin::CommentStateStore Comments() {
    auto s = browser::platform::linkedin::NewCommentStateStore(root_);
    s.now = Clock();
    return s;
  }
  browser::platform::linkedin::MessageStateStore Messages() {
    auto s = browser::platform::linkedin::NewMessageStateStore(root_);
    s.now = Clock();
    return s;
  }
};

}  // namespace vantelo::testing
