// DRX_DebugLog: the bounded message list and its record form.

#include "libkrl/krl_debuglog.h"

#include <vector>

#include "libbase/drx_report.h"
#include "libbase/drx_text.h"
#include "libbase/drx_time.h"
#include "libkrl/krl_reportlines.h"

namespace {

// Keeps a bounded list of messages in order of arrival and copies it to and from records.
// AddMessage numbers and appends a message, then Trim drops the oldest from the head; Serialize
// uses the numbers to pass on only what a reader lacks, and Deserialize rebuilds a log from such a
// record. The list and its counters share mutex_. The error count is kept apart from the list, so
// trimming does not lower it.
constexpr const char* kWhere = "DRX_DebugLog";
// Bounds of a message read from a record (a report is one line).
constexpr u32 kMaxSourceSize = 260;
constexpr u32 kMaxTextSize = 4096;

}  // namespace

const char* DRX_GetMessageLevelName(u32 level) {
  if (level >= DRX_LEVEL_ERROR) return "Error";
  if (level == DRX_LEVEL_WARNING) return "Warning";
  if (level == DRX_LEVEL_INFO) return "Information";
  return "Debug";
}

void DRX_GetMessageDateTime(u64 time, std::string* date, std::string* timeOfDay) {
  tagDRX_DATE day{};
  tagDRX_TIME clock{};
  char dateText[32] = "";
  char timeText[32] = "";
  if (time == 0) {
    *date = *timeOfDay = DRX_UNKNOWN_TIME_TEXT;
    return;
  }
  if (DRX_ConvertAbsTime(time, &day, &clock)) {
    DRX_FormatDateString(&day, DRX_DATE_FORMAT_YMD, "/", dateText, sizeof(dateText));
    DRX_FormatTimeString(&clock, timeText, sizeof(timeText));
  }
  *date = dateText;
  *timeOfDay = timeText;
}

// A maximum of 0 becomes 1, so that Trim cannot drop the message just added. The cast keeps the
// low 32 bits of the scaled clock value as the session id.
DRX_DebugLog::DRX_DebugLog(u32 maxMessages)
    : max_messages_(maxMessages != 0 ? maxMessages : 1),
      session_id_(static_cast<u32>(DRX_GetAbsTimeNs() / 1000000)),
      event_(0, 0) {}

DRX_DebugLog::~DRX_DebugLog() = default;

u32 DRX_DebugLog::AddMessage(u32 level, const char* source, const char* text) {
  auto message = std::make_unique<tagDRX_ERROR_DESCR>();
  message->level = level;
  message->time = DRX_GetAbsTime();
  message->source = source != nullptr ? source : "";
  message->text = text != nullptr ? text : "";
  u32 id = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The id and the place in the list are given under one lock, so two threads cannot append
    // their messages out of id order. A new log starts with id 1, which lets an afterId of 0 cover
    // every message.
    id = message->message_id = ++last_message_id_;
    if (level >= DRX_LEVEL_ERROR) ++error_count_;
    // The list owns the message once it has accepted it; otherwise the unique_ptr still holds it
    // and frees it.
    if (messages_.AddItemToTail(message.get(), id)) message.release();
    Trim();
  }
  // Set after the lock is released, so a thread woken by it does not have to wait for this one to
  // leave the lock.
  event_.Set();
  return id;
}

void DRX_DebugLog::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  messages_.Clear();
  error_count_ = 0;
}

void DRX_DebugLog::Trim() {
  while (messages_.Count() > max_messages_) messages_.DeleteHeadItem();
}

u32 DRX_DebugLog::GetMessageCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return messages_.Count();
}

int DRX_DebugLog::GetMessageByPos(u32 position, tagDRX_ERROR_DESCR** out) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (out == nullptr || position >= messages_.Count()) return 0;
  auto* item = messages_.GetHead();
  // Walks from the oldest message, so the cost grows with the position. The message still belongs
  // to the list, and the pointer is good only until it is trimmed or cleared.
  for (u32 i = 0; i < position; ++i) item = item->GetNext();
  *out = item->GetData();
  return 1;
}

u32 DRX_DebugLog::GetMaxDebugMessage() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return max_messages_;
}

void DRX_DebugLog::SetMaxDebugMessage(u32 maxMessages) {
  std::lock_guard<std::mutex> lock(mutex_);
  max_messages_ = maxMessages != 0 ? maxMessages : 1;
  Trim();
}

u32 DRX_DebugLog::GetErrorCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return error_count_;
}

void DRX_DebugLog::SetErrorCount(u32 count) {
  std::lock_guard<std::mutex> lock(mutex_);
  error_count_ = count;
}

u32 DRX_DebugLog::GetLastMessageId() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return last_message_id_;
}

u32 DRX_DebugLog::GetSessionId() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return session_id_;
}

void DRX_DebugLog::SetSessionId(u32 id) {
  std::lock_guard<std::mutex> lock(mutex_);
  session_id_ = id;
}

int DRX_DebugLog::Serialize(DRX_ConfigObj* record, u32 afterId) const {
  if (record == nullptr) return 0;
  std::lock_guard<std::mutex> lock(mutex_);
  if (!record->AddField("MaxDebugMessage", max_messages_) || !record->AddField("ErrorCount", error_count_) ||
      !record->AddField("LastMessageId", last_message_id_) || !record->AddField("SessionId", session_id_)) {
    return 0;
  }
  for (auto* item = messages_.GetHead(); item != nullptr; item = item->GetNext()) {
    const tagDRX_ERROR_DESCR* m = item->GetData();
    // With an afterId of 8, messages 7 and 8 are skipped and 9 is added. The all-messages value
    // needs its own test, because every id is at or below 0xFFFFFFFF.
    if (afterId != DRX_DEBUG_LOG_ALL_MESSAGES && m->message_id <= afterId) continue;
    DRX_ConfigObj* child = record->AddConfigObj("Message");
    if (child == nullptr || !child->AddField("MessageId", m->message_id) || !child->AddField("Level", m->level) ||
        !child->AddField("Time", m->time) || !child->AddField("Source", m->source) ||
        !child->AddField("Text", m->text)) {
      return 0;
    }
  }
  return 1;
}

int DRX_DebugLog::Deserialize(DRX_ConfigObj* record) {
  if (record == nullptr) return 0;
  // The messages are gathered here first, so the lock is not held while their texts are read from
  // the record.
  std::vector<std::unique_ptr<tagDRX_ERROR_DESCR>> read;
  for (DRX_Field* field = record->GetHead(); field != nullptr; field = field->GetNext()) {
    auto* child = dynamic_cast<DRX_ConfigObj*>(field);
    if (child == nullptr || !child->HasName("Message")) continue;
    auto message = std::make_unique<tagDRX_ERROR_DESCR>();
    child->GetField("MessageId", &message->message_id);
    child->GetField("Level", &message->level);
    child->GetField("Time", &message->time);
    KRL_ReadText(child, "Source", &message->source, kMaxSourceSize, KRL_TEXT_CUT, kWhere);
    KRL_ReadText(child, "Text", &message->text, kMaxTextSize, KRL_TEXT_CUT, kWhere);
    read.push_back(std::move(message));
  }
  std::lock_guard<std::mutex> lock(mutex_);
  u32 maxMessages = max_messages_;
  record->GetField("MaxDebugMessage", &maxMessages);
  max_messages_ = maxMessages != 0 ? maxMessages : 1;
  record->GetField("ErrorCount", &error_count_);
  record->GetField("LastMessageId", &last_message_id_);
  record->GetField("SessionId", &session_id_);
  messages_.Clear();
  for (auto& message : read) {
    if (messages_.AddItemToTail(message.get(), message->message_id)) message.release();
  }
  // The record may carry more messages than its maximum, and then the oldest go: 10 messages with
  // a maximum of 4 leave the last 4.
  Trim();
  return 1;
}

int DRX_DebugLog::SaveTextReport(const char* fileName) const {
  return KRL_SaveReportLines(fileName, "DRX_DebugLog::SaveTextReport", [this](const KRL_LineSink& sink) {
    // Held for all lines, so the report shows a single state of the log. std::mutex is not
    // recursive: nothing the sink calls may add to this log or use its locking methods.
    std::lock_guard<std::mutex> lock(mutex_);
    std::string date, timeOfDay;
    for (auto* item = messages_.GetHead(); item != nullptr; item = item->GetNext()) {
      const tagDRX_ERROR_DESCR* m = item->GetData();
      DRX_GetMessageDateTime(m->time, &date, &timeOfDay);
      // The level is padded to 12 characters, and the longest name has 11, so the texts start in
      // the same column.
      if (!sink(DRX_Format("%s %s  %-12s %s", date.c_str(), timeOfDay.c_str(), DRX_GetMessageLevelName(m->level),
                           DRX_FormatPrintable(m->text).c_str()))) {
        return 0;
      }
    }
    return 1;
  });
}
