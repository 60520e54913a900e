// Helpers shared by the option and resource records (log, e-mail, user, disk, share, sound,
// space-monitor records): bounded text members and the reading of child records. Not for
// general text handling (drx_text.h) nor for secrets (krl_secret.h).
#pragma once

#include <string>

#include "libbase/drx_configobj.h"
#include "libbase/drx_list.h"
#include "libbase/drx_types.h"

// How a text member treats a text that does not fit its field (size includes the terminator).
inline constexpr int KRL_TEXT_REFUSE = 0;  // names, paths, addresses, keys: refused with a report
inline constexpr int KRL_TEXT_CUT = 1;     // display texts: cut on a UTF-8 character boundary

// Stores text (null: empty) into *member when it is shorter than size bytes. A longer text is
// cut (KRL_TEXT_CUT, result 1) or refused (KRL_TEXT_REFUSE: level-5 report "<where>: Text too
// long (N bytes, limit M)", member unchanged, result 0). The text itself is never reported.
int KRL_StoreText(std::string* member, const char* text, u32 size, int fit, const char* where);

// Reads the text field `key` of record into *member with the same bounds. An absent key keeps
// the member and returns 1; a refused value keeps the member, is reported at level 4 and
// returns 0. A value holding a NUL byte is refused the same way, whatever `fit` says.
int KRL_ReadText(DRX_ConfigObj* record, const char* key, std::string* member, u32 size, int fit, const char* where);

// The child record `key` of record. 1 with *child set when it exists as a record; 1 with
// *child = null when there is no field of that name; 0 (level-4 report) when the name holds
// a text field.
int KRL_FindChildRecord(DRX_ConfigObj* record, const char* key, DRX_ConfigObj** child, const char* where);

// Reads the flag `key` of record as 0 or 1 (any non-zero number is 1); an absent or
// unreadable key leaves *flag as it was.
inline void KRL_ReadFlag(DRX_ConfigObj* record, const char* key, int* flag) {
  int value = 0;
  if (record->GetField(key, &value)) *flag = value != 0;
}

// A list that owns its values: deleting an item or clearing the list deletes the value.
// Like every list that owns what it holds it cannot be copied; real copies go through records.
template <typename T>
class DRX_OwningList : public DRX_List<T*> {
 public:
  DRX_OwningList() = default;
  ~DRX_OwningList() override { this->Clear(); }

  // The first item whose value satisfies `match`, or null.
  template <typename Match>
  DRX_ListItem<T*>* FindValueItem(Match match) const {
    for (auto* item = this->GetHead(); item != nullptr; item = item->GetNext()) {
      if (match(item->GetData())) return item;
    }
    return nullptr;
  }
  // 1 with the first value that satisfies `match` in *out (when out is not null); else 0.
  template <typename Match>
  int FindValue(Match match, T** out) const {
    auto* item = FindValueItem(match);
    if (item == nullptr) return 0;
    if (out != nullptr) *out = item->GetData();
    return 1;
  }

 protected:
  void DestroyItemData(T*& data) override {
    delete data;
    data = nullptr;
  }
};
