// KRL_PathHash: the two-way table between directory paths and numeric ids that keeps the
// engine's action records small (an action names its directories by id). No lock: one
// thread at a time, under its owner's locking.
#pragma once

#include "libbase/drx_hash.h"

class DRX_ConfigObj;

class KRL_PathHash : public DRX_Object {
 public:
  // An empty table; the first new path gets id 0.
  KRL_PathHash();
  ~KRL_PathHash() override;
  // Copies would share entries with their source: copy through records instead.
  KRL_PathHash(const KRL_PathHash&) = delete;
  KRL_PathHash& operator=(const KRL_PathHash&) = delete;

  // The id of the path (exact, case-sensitive); a path not in the table is added under the
  // next id, which then grows by 1. DRX_INVALID_ID (with a report) for a null or empty
  // path, when the ids are used up or when the entry cannot be made.
  u32 GetPathId(const char* path);
  // Adds the path under the given id without looking for an existing entry; afterwards the
  // next id is greater than every id in the table. 0 with a report for a null or empty
  // path, the id DRX_INVALID_ID (which means "no directory") or an entry that cannot be made.
  int AddPath(u32 id, const char* path);
  // The path of the first entry with the id, or null.
  const char* GetPath(u32 id) const;
  u32 GetPathCount() const { return names_.GetCount(); }
  u32 GetNextId() const { return next_id_; }

  // Removes every entry; the next id starts again at 0.
  int ClearAll();
  // Record form: one text field per entry, named by the id in decimal and holding the path,
  // in ascending id order. Deserialize replaces the content; a field whose name is not a
  // decimal id fails the read (the entries read so far stay).
  int Serialize(DRX_ConfigObj* record) const;
  int Deserialize(DRX_ConfigObj* record);

 private:
  using NameItem = DRX_ListItem<u32>;

  DRX_NameHashTable<u32> names_;       // path -> id; owns the path texts
  DRX_IdHashTable<NameItem*> ids_;     // id -> the path's entry in names_
  u32 next_id_ = 0;
};
