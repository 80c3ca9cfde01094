/*
 * Opens a store for the chosen backend, writes one record through it and hands back the new id.
 * Both saves follow the same path and differ only in the store interface and the record type. A
 * store is opened for each call and held by a shared pointer local to that call, so no store is
 * kept here between saves.
 */
#include "cmd/records/reply_stores.h"

#include "base/context.h"
#include "paths/sqlite_path.h"
#include "storage/factory/factory.h"
#include "storage/sqlite/sqlite_store.h"

namespace vantelo::cmd {

namespace {

// The DingTalk store for "dingtalk", else the SQLite file; `Store` is the view of the save.
template <typename Store>
base::Expected<std::shared_ptr<Store>> ReplyStore(const std::string& backend,
                                                  const storage::dingtalk::DingTalkConfig& cfg) {
  if (backend == "dingtalk") {
    auto store = storage::factory::NewStorage(cfg);
    if (!store) return base::Wrap("初始化钉钉存储失败", store.error());
    // Converts the factory's pointer to the narrower interface `Store`, so the factory's type must
    // be convertible to each interface this template is used with.
    return std::shared_ptr<Store>(std::move(*store));
  }
  // Each backend name other than the exact text "dingtalk" ends up here, including one in other
  // letter case.
  return std::shared_ptr<Store>(std::make_shared<storage::sqlite::SQLiteStorageImpl>(storage::sqlite::DefaultSQLitePath()));
}

}  // namespace

base::Expected<std::string> SaveCommentReply(const std::string& backend, const storage::dingtalk::DingTalkConfig& cfg,
                                             const storage::CommentReplyRecord& record) {
  auto store = ReplyStore<storage::CommentReplyStore>(backend, cfg);
  // Returned as it is, because ReplyStore has already added its own prefix; only failures of the
  // save itself get one below.
  if (!store) return store.error();
  auto id = (*store)->SaveCommentReplyRecord(base::Context::Background(), &record);
  if (!id) return base::Wrap("保存评论回复记录失败", id.error());
  return *id;
}

base::Expected<std::string> SavePrivateMessageReply(const std::string& backend,
                                                    const storage::dingtalk::DingTalkConfig& cfg,
                                                    const storage::PrivateMessageReplyRecord& record) {
  auto store = ReplyStore<storage::PrivateMessageReplyStore>(backend, cfg);
  if (!store) return store.error();
  auto id = (*store)->SavePrivateMessageReplyRecord(base::Context::Background(), &record);
  if (!id) return base::Wrap("保存私信回复记录失败", id.error());
  return *id;
}

}  // namespace vantelo::cmd
