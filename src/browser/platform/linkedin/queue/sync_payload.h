#pragma once
// The mirror payload types the queue acts fill, from the DingTalk mirror.

#include "dingtalksync/payload.h"

namespace vantelo::browser::platform::linkedin {

using dingtalksync::LinkedInAccountPayload;
using dingtalksync::LinkedInCommentSyncPayload;
using dingtalksync::LinkedInCommentTaskPayload;
using dingtalksync::LinkedInMessageSyncPayload;
using dingtalksync::LinkedInMessageTaskPayload;
using dingtalksync::ToJson;

}  // namespace vantelo::browser::platform::linkedin
