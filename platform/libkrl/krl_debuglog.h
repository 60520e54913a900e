// DRX_DebugLog: the server's in-memory log of its last reports (500 by default), which clients
// and the web interface fetch (GetDebugLog). Messages get increasing ids, so a client asks
// only for those after the last it has; the session id tells a restarted server apart.
// Routing reports into it is the server's business (DRX_SetReportSink). Clients show a copy
// and save it as a text report.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "libbase/drx_configobj.h"
#include "libbase/drx_object.h"
#include "libbase/drx_sync.h"
#include "libbase/drx_types.h"
#include "libkrl/krl_recordtext.h"

// The number of messages a log keeps unless set otherwise.
inline constexpr u32 DRX_DEBUG_LOG_MAX_MESSAGES = 500;
// The "after" id that asks for every message the log holds (GetDebugLog's LastMessageId).
inline constexpr u32 DRX_DEBUG_LOG_ALL_MESSAGES = 0xFFFFFFFFu;

// One message of the log.
struct tagDRX_ERROR_DESCR {
  u32 message_id = 0;
  u32 level = 0;     // report level: 2 debug, 3 information, 4 warning, 5 error
  u64 time = 0;      // absolute time (100 ns units)
  std::string source;  // "file:line" of the report
  std::string text;
};

// The name of a report level: "Debug" (2 and below), "Information", "Warning", "Error" (5 and
// above).
const char* DRX_GetMessageLevelName(u32 level);
// A message's local date ("2024/07/15") and time of day ("10:11:12"); both empty when the
// time cannot be converted.
void DRX_GetMessageDateTime(u64 time, std::string* date, std::string* timeOfDay);

class DRX_DebugLog : public DRX_Object {
 public:
  // An empty log keeping maxMessages (0: 1); the session id is chosen from the clock.
  explicit DRX_DebugLog(u32 maxMessages = DRX_DEBUG_LOG_MAX_MESSAGES);
  ~DRX_DebugLog() override;
  // Real copies go through records (Serialize, Deserialize).
  DRX_DebugLog(const DRX_DebugLog&) = delete;
  DRX_DebugLog& operator=(const DRX_DebugLog&) = delete;

  // Appends a message with the next id and the current time, dropping the oldest beyond the
  // maximum; level 5 and above counts as an error. Sets the event. Any thread. The id given.
  u32 AddMessage(u32 level, const char* source, const char* text);
  // Removes the messages and sets the error count back to 0; ids go on from the last one.
  // Any thread.
  void Clear();

  // The list and the reads by position are for a log no other thread changes meanwhile (a
  // client's copy); the server reads its own log through Serialize.
  const DRX_OwningList<tagDRX_ERROR_DESCR>& GetMessageList() const { return messages_; }
  u32 GetMessageCount() const;
  // 0 when position is not below the message count (*out unchanged); else the message at
  // that 0-based position from the oldest, and 1.
  int GetMessageByPos(u32 position, tagDRX_ERROR_DESCR** out) const;

  u32 GetMaxDebugMessage() const;
  // Drops the oldest messages beyond the new maximum (0: 1).
  void SetMaxDebugMessage(u32 maxMessages);
  u32 GetErrorCount() const;
  void SetErrorCount(u32 count);
  u32 GetLastMessageId() const;
  u32 GetSessionId() const;
  void SetSessionId(u32 id);
  // Auto-reset event set by every AddMessage.
  DRX_Event* GetEvent() { return &event_; }

  // Fields "MaxDebugMessage", "ErrorCount", "LastMessageId", "SessionId" and one child
  // "Message" per message with an id above afterId ("MessageId", "Level", "Time", "Source",
  // "Text"), oldest first; afterId DRX_DEBUG_LOG_ALL_MESSAGES gives every message. Any thread.
  int Serialize(DRX_ConfigObj* record, u32 afterId = 0) const;
  // Replaces the log by the record's content, keeping the newest messages within the
  // maximum the record gives (or the current one). 0 (log unchanged) for a null record.
  int Deserialize(DRX_ConfigObj* record);

  // Writes the messages, oldest first, one line each: date, time, level name and text
  // ("2024/07/15 10:11:12  Error        text"; control characters as "?"). The file is
  // written whole or not at all (KRL_SaveReportLines); 0 with a report when it cannot be.
  // Any thread.
  int SaveTextReport(const char* fileName) const;

 private:
  // Drops the oldest messages beyond max_messages_. Caller holds mutex_.
  void Trim();

  mutable std::mutex mutex_;
  DRX_OwningList<tagDRX_ERROR_DESCR> messages_;  // guarded by mutex_
  u32 max_messages_;                             // guarded by mutex_
  u32 error_count_ = 0;                          // guarded by mutex_
  u32 last_message_id_ = 0;                      // guarded by mutex_
  u32 session_id_;                               // guarded by mutex_
  DRX_Event event_;                              // thread-safe itself
};
