// The stores behind classification results: the file pool that hands out and takes back the
// file entries of result classes, and the string store that keeps texts at stable addresses.
// Both own their memory; nothing here touches files.
#pragma once

#include <memory>
#include <unordered_map>
#include <vector>

#include "libbase/drx_list.h"
#include "libbase/drx_object.h"
#include "libbase/drx_types.h"

// One file entry of a result class: entry data, then the size in bytes.
struct tagKRL_FILE_EX {
  u8 data[24] = {};
  u64 size = 0;
};

// The store of a result class's file entries. Items it hands out belong to it: never link
// them into a DRX_List (a list deletes its items) and never delete them.
class DRX_FilePoolEx : public DRX_Object {
 public:
  using Item = DRX_ListItem<tagKRL_FILE_EX*>;
  ~DRX_FilePoolEx() override = default;
  void Destroy() override { delete this; }
  // An entry holding `size` and, when given, the first 24 bytes of `data`; 0 without memory.
  virtual int AllocFile(const u8* data, u64 size, Item** item) = 0;
  virtual u32 GetUsedCount() const = 0;  // entries handed out and not taken back
  virtual u32 GetFreeCount() const = 0;  // entries kept for reuse
  // Takes back every entry; the pool keeps its memory, so old items stay addressable.
  virtual int ClearAll() = 0;
  // Takes back an entry that a result class removes: 0 for an item this pool did not hand
  // out or already took back.
  virtual int FreeFile(Item* item) = 0;
  // The entry in use with that id (ids are fixed per slot and come back with reuse).
  virtual int GetFile(u32 id, Item** item) const = 0;
};

// The file pool of the platform: slots made one at a time and reused after FreeFile.
class DRX_FilePool : public DRX_FilePoolEx {
 public:
  DRX_FilePool();
  DRX_FilePool(const DRX_FilePool&) = delete;
  DRX_FilePool& operator=(const DRX_FilePool&) = delete;
  ~DRX_FilePool() override;

  int AllocFile(const u8* data, u64 size, Item** item) override;
  u32 GetUsedCount() const override;
  u32 GetFreeCount() const override;
  int ClearAll() override;
  int FreeFile(Item* item) override;
  int GetFile(u32 id, Item** item) const override;

 private:
  struct Slot;
  std::vector<std::unique_ptr<Slot>> slots_;   // index + 1 is the slot's id
  std::vector<Slot*> free_;                    // slots to reuse, last freed first
  std::unordered_map<const Item*, Slot*> by_item_;
};

// Texts kept at stable addresses until Clear: each added text gets a 32-bit id. Filled and
// read by the platform operations of a classification.
class DRX_StringStor : public DRX_Object {
 public:
  DRX_StringStor();
  DRX_StringStor(const DRX_StringStor&) = delete;
  DRX_StringStor& operator=(const DRX_StringStor&) = delete;
  ~DRX_StringStor() override;

  // Copies `text` (null refused) and gives its id; 0 without memory or past 2^32 - 2 texts.
  int AddString(const char* text, u32* id);
  // The stored text, or null for an unknown id.
  const char* GetString(u32 id) const;
  u32 GetCount() const;
  u64 GetUsedBytes() const;       // bytes of the texts stored, terminators included
  u64 GetReservedBytes() const;   // bytes of the blocks that hold them
  void Clear();

 private:
  char* Reserve(u64 bytes);

  std::vector<std::unique_ptr<char[]>> blocks_;
  std::vector<const char*> texts_;  // by id
  u64 used_ = 0;
  u64 reserved_ = 0;
  u64 block_left_ = 0;  // free bytes at the end of the last ordinary block
  u32 block_size_;
  u32 last_block_ = 0;  // index + 1 of the block that takes small texts, 0 for none
};
