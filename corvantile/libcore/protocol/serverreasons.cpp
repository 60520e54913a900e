// The reasons of a refused request from the server's message log.
#include "libcore/protocol/serverreasons.h"

#include <algorithm>

#include "libcore/protocol/corvantileinterface.h"
#include "libkrl/krl_debuglog.h"

u32 DRX_MarkServerLog(DRX_CorvantileInterface* client) {
  // No message has an id above the highest: the answer carries the log's last id alone.
  DRX_DebugLog log(1);
  u32 session = 0;
  if (client == nullptr || !client->GetDebugLog(DRX_DEBUG_LOG_ALL_MESSAGES - 1, 1, &session, &log)) {
    return DRX_INVALID_ID;
  }
  return log.GetLastMessageId();
}

std::vector<std::string> DRX_GetServerReasons(DRX_CorvantileInterface* client, u32 mark) {
  std::vector<std::string> reasons;
  if (client == nullptr) return reasons;
  // The refusal's own reason, taken before the log's request replaces it.
  const std::string refusal = client->GetRefusalReason();
  if (!refusal.empty()) {
    // The refusal says why itself, one reason a line: the log, which may hold other clients'
    // lines, is not read.
    size_t begin = 0;
    while (begin <= refusal.size()) {
      const size_t end = std::min(refusal.find('\n', begin), refusal.size());
      if (end > begin) reasons.push_back(refusal.substr(begin, end - begin));
      begin = end + 1;
    }
    return reasons;
  }
  DRX_DebugLog log(DRX_DEBUG_LOG_MAX_MESSAGES);
  u32 session = 0;
  if (mark == DRX_INVALID_ID || !client->GetDebugLog(mark, 0, &session, &log)) return reasons;
  for (u32 i = 0; i < log.GetMessageCount(); ++i) {
    tagDRX_ERROR_DESCR* message = nullptr;
    if (!log.GetMessageByPos(i, &message) || message == nullptr || message->level < DRX_LEVEL_WARNING) continue;
    // The reason without the "Class::Method: " the server's reports begin with.
    std::string text = message->text;
    const size_t scope = text.find("::");
    const size_t colon = text.find(": ");
    if (scope != std::string::npos && colon != std::string::npos && scope < colon && text.find(' ') == colon + 1) {
      text.erase(0, colon + 2);
    }
    if (text != refusal) reasons.push_back(std::move(text));
  }
  return reasons;
}
