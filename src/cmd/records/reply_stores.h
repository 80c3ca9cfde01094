#pragma once
// The stores of the two reply saves: the DingTalk store for the backend "dingtalk", else the
// local SQLite file.

#include <string>

#include "base/error.h"
#include "storage/dingtalk/config.h"
#include "storage/model.h"

namespace vantelo::cmd {

/// Errors: "初始化钉钉存储失败: <cause>", "保存评论回复记录失败: <cause>".
base::Expected<std::string> SaveCommentReply(const std::string& backend, const storage::dingtalk::DingTalkConfig& cfg,
                                             const storage::CommentReplyRecord& record);
/// Errors: "初始化钉钉存储失败: <cause>", "保存私信回复记录失败: <cause>".
base::Expected<std::string> SavePrivateMessageReply(const std::string& backend,
                                                    const storage::dingtalk::DingTalkConfig& cfg,
                                                    const storage::PrivateMessageReplyRecord& record);

}  // namespace vantelo::cmd
