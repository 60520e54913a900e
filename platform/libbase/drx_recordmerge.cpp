// The three-way record merge: fields matched by name, units replaced whole.
#include "libbase/drx_recordmerge.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// A child's name as a key: its bytes (a name may hold any byte), and unnamed children
// under a key no name has.
std::string KeyOf(const DRX_Field* field) {
  if (field->GetName() == nullptr) return std::string(1, '\0');
  return std::string(1, '\1').append(field->GetName(), field->GetNameLength());
}

std::vector<DRX_Field*> Group(DRX_ConfigObj* record, const std::string& key) {
  std::vector<DRX_Field*> fields;
  for (DRX_Field* child = record->GetHead(); child != nullptr; child = child->GetNext()) {
    if (KeyOf(child) == key) fields.push_back(child);
  }
  return fields;
}

// The distinct keys of the children, in the order they first appear.
std::vector<std::string> Keys(DRX_ConfigObj* record) {
  std::vector<std::string> keys;
  for (DRX_Field* child = record->GetHead(); child != nullptr; child = child->GetNext()) {
    std::string key = KeyOf(child);
    if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(std::move(key));
  }
  return keys;
}

bool Contains(const std::vector<std::string>& keys, const std::string& key) {
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

bool SameGroup(const std::vector<DRX_Field*>& a, const std::vector<DRX_Field*>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (!DRX_SameField(a[i], b[i])) return false;
  }
  return true;
}

// Whether the names both records hold stand in another order in `after`.
bool Reordered(const std::vector<std::string>& before, const std::vector<std::string>& after) {
  std::vector<std::string> common;
  for (const std::string& key : before) {
    if (Contains(after, key)) common.push_back(key);
  }
  size_t next = 0;
  for (const std::string& key : after) {
    if (!Contains(before, key)) continue;
    if (key != common[next++]) return true;
  }
  return false;
}

// Replaces the fields `old` of `record` by copies of `fresh`, where the first of `old` stood
// (at the end when there is none). 0 when a copy could not be made; nothing changed then.
int ReplaceGroup(DRX_ConfigObj* record, const std::vector<DRX_Field*>& old, const std::vector<DRX_Field*>& fresh) {
  std::vector<std::unique_ptr<DRX_Field>> copies;
  for (DRX_Field* field : fresh) {
    std::unique_ptr<DRX_Field> copy(field->Clone());
    if (copy == nullptr) return 0;
    copies.push_back(std::move(copy));
  }
  DRX_FieldList* list = record->GetFieldList();
  DRX_Field* anchor = old.empty() ? nullptr : old.front();
  for (std::unique_ptr<DRX_Field>& copy : copies) {
    copy->SetParent(record);
    const int linked = anchor != nullptr ? list->InsertItemBefore(copy.get(), anchor) : list->AddItemToTail(copy.get());
    if (!linked) return 0;
    copy.release();
  }
  for (DRX_Field* field : old) list->DeleteListItem(field);
  return 1;
}

int Merge(DRX_ConfigObj* before, DRX_ConfigObj* after, DRX_ConfigObj* current, u32* changes) {
  const std::vector<std::string> beforeKeys = Keys(before);
  const std::vector<std::string> afterKeys = Keys(after);
  if (Reordered(beforeKeys, afterKeys)) {
    if (DRX_SameField(before, after)) return 1;
    DRX_ConfigObj copy(*after);
    if (!copy.IsValid() || !current->SwapChildren(copy)) return 0;
    ++*changes;
    return 1;
  }
  std::vector<std::string> keys = afterKeys;
  for (const std::string& key : beforeKeys) {
    if (!Contains(keys, key)) keys.push_back(key);
  }
  for (const std::string& key : keys) {
    const std::vector<DRX_Field*> was = Group(before, key);
    const std::vector<DRX_Field*> now = Group(after, key);
    if (SameGroup(was, now)) continue;
    const std::vector<DRX_Field*> there = Group(current, key);
    if (was.size() == 1 && now.size() == 1 && there.size() == 1 && was[0]->IsRecord() && now[0]->IsRecord() &&
        there[0]->IsRecord()) {
      if (!Merge(static_cast<DRX_ConfigObj*>(was[0]), static_cast<DRX_ConfigObj*>(now[0]),
                 static_cast<DRX_ConfigObj*>(there[0]), changes)) {
        return 0;
      }
      continue;
    }
    if (!ReplaceGroup(current, there, now)) return 0;
    ++*changes;
  }
  return 1;
}

}  // namespace

int DRX_SameField(DRX_Field* a, DRX_Field* b) {
  if (a == nullptr || b == nullptr) return a == b ? 1 : 0;
  if (a->GetType() != b->GetType() || KeyOf(a) != KeyOf(b)) return 0;
  if (!a->IsRecord()) {
    if (a->GetValueSize() != b->GetValueSize()) return 0;
    return a->GetValueSize() == 0 || std::memcmp(a->GetValue(), b->GetValue(), a->GetValueLength()) == 0 ? 1 : 0;
  }
  DRX_Field* x = static_cast<DRX_ConfigObj*>(a)->GetHead();
  DRX_Field* y = static_cast<DRX_ConfigObj*>(b)->GetHead();
  for (; x != nullptr && y != nullptr; x = x->GetNext(), y = y->GetNext()) {
    if (!DRX_SameField(x, y)) return 0;
  }
  return x == nullptr && y == nullptr ? 1 : 0;
}

int DRX_MergeRecordChanges(DRX_ConfigObj* before, DRX_ConfigObj* after, DRX_ConfigObj* current, u32* changes) {
  u32 counted = 0;
  if (changes != nullptr) *changes = 0;
  if (before == nullptr || after == nullptr || current == nullptr) return 0;
  // Merged into a copy first: a failure leaves `current` as it was.
  DRX_ConfigObj work(*current);
  if (!work.IsValid() || !Merge(before, after, &work, &counted)) return 0;
  if (counted != 0 && !current->SwapChildren(work)) return 0;
  if (changes != nullptr) *changes = counted;
  return 1;
}
