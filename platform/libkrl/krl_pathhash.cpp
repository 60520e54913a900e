// KRL_PathHash: ids for directory paths on the platform's name and id hash tables, and the
// record form that saved action lists and preview pages carry.

#include "libkrl/krl_pathhash.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "libbase/drx_configobj.h"
#include "libbase/drx_report.h"
#include "libbase/drx_text.h"

// Gives directory paths numeric ids and finds either one from the other. An entry in names_ holds
// the path text and ids_ holds a pointer to that entry, so the two tables must change together:
// AddPath fills both and ClearAll empties both. GetPathId and Deserialize add through AddPath, the
// first with the next free id, the second with the ids that a record carries, so ids survive a
// save and a load.
KRL_PathHash::KRL_PathHash() = default;

KRL_PathHash::~KRL_PathHash() { ClearAll(); }

u32 KRL_PathHash::GetPathId(const char* path) {
  if (path == nullptr || *path == '\0') {
    DRX_Report()(DRX_LEVEL_ERROR, "KRL_PathHash::GetPathId: invalid path");
    return DRX_INVALID_ID;
  }
  u32 id = DRX_INVALID_ID;
  if (names_.Lookup(path, &id)) return id;
  // Paths already in the table are still found above when the ids have run out.
  if (next_id_ == DRX_INVALID_ID) {
    DRX_Report()(DRX_LEVEL_ERROR, "KRL_PathHash::GetPathId: no path id left");
    return DRX_INVALID_ID;
  }
  id = next_id_;
  if (!AddPath(id, path)) return DRX_INVALID_ID;
  return id;
}

int KRL_PathHash::AddPath(u32 id, const char* path) {
  NameItem* entry = nullptr;
  if (path == nullptr || !names_.Add(id, path, &entry)) {
    DRX_Report()(DRX_LEVEL_ERROR, "KRL_PathHash::AddPath: cannot add path to the hash");
    return 0;
  }
  // DRX_INVALID_ID means "no directory" in action records: it is never a path's id.
  if (id == DRX_INVALID_ID || !ids_.Add(entry, id)) {
    // Takes the name entry out again, or GetPathId would find a path whose id GetPath cannot
    // resolve.
    names_.RemoveItem(entry);
    DRX_Report()(DRX_LEVEL_ERROR, "KRL_PathHash::AddPath: cannot add path ID to the hash");
    return 0;
  }
  // Id 7 in an empty table makes the next id 8; adding id 3 afterwards leaves it at 8.
  if (next_id_ <= id) next_id_ = id + 1;
  return 1;
}

const char* KRL_PathHash::GetPath(u32 id) const {
  NameItem* entry = nullptr;
  if (!ids_.Find(id, &entry) || entry == nullptr) return nullptr;
  return entry->GetName();
}

int KRL_PathHash::ClearAll() {
  // The items of ids_ point at entries of names_, so they go first.
  ids_.Clear();
  names_.Clear();
  next_id_ = 0;
  return 1;
}

int KRL_PathHash::Serialize(DRX_ConfigObj* record) const {
  if (record == nullptr) return 0;
  // Entries by ascending id; entries of one id keep the order they were added (stable sort).
  std::vector<std::pair<u32, const char*>> entries;
  entries.reserve(GetPathCount());
  for (auto* item = ids_.GetList().GetHead(); item != nullptr; item = item->GetNext()) {
    entries.emplace_back(item->GetId(), item->GetData()->GetName());
  }
  std::stable_sort(entries.begin(), entries.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [id, path] : entries) {
    std::string name = std::to_string(id);
    if (!record->AddField(name.c_str(), path)) {
      DRX_Report()(DRX_LEVEL_ERROR, "KRL_PathHash::Serialize: cannot add path field - %" PRIu32, id);
      return 0;
    }
  }
  return 1;
}

int KRL_PathHash::Deserialize(DRX_ConfigObj* record) {
  if (record == nullptr) return 0;
  // A null record leaves the old content in place; a read that fails from here on has already
  // dropped it.
  ClearAll();
  for (DRX_Field* field = record->GetHead(); field != nullptr; field = field->GetNext()) {
    u32 id = 0;
    const char* name = field->GetName();
    if (field->IsRecord() || name == nullptr || !DRX_ParseU32(name, &id)) {
      DRX_Report()(DRX_LEVEL_ERROR, "KRL_PathHash::Deserialize: invalid path id - %s", name != nullptr ? name : "");
      return 0;
    }
    if (!AddPath(id, field->GetValue())) return 0;
  }
  return 1;
}
