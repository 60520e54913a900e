// DRX_NameHashTable<T> and DRX_IdHashTable<T>: hash tables whose buckets are DRX_Lists,
// keyed by name (256 buckets, byte sum) or by numeric id (1024 buckets, low ten bits).
// The tables own their bucket lists and items, never the values. No lock inside.
#pragma once

#include <memory>
#include <new>

#include "libbase/drx_list.h"

// Shared bucket array of both tables: bucket lists are made on first use.
template <typename T, u32 BucketCount>
class DRX_HashBuckets {
 public:
  using Item = DRX_ListItem<T>;

  DRX_HashBuckets() = default;
  DRX_HashBuckets(const DRX_HashBuckets&) = delete;
  DRX_HashBuckets& operator=(const DRX_HashBuckets&) = delete;

  // The bucket list at `index`, or null while that bucket is unused.
  DRX_List<T>* Get(u32 index) const { return index < BucketCount ? lists_[index].get() : nullptr; }

  // The bucket list at `index`, made when missing; null when it cannot be made.
  DRX_List<T>* Make(u32 index) {
    if (!lists_[index]) {
      lists_[index].reset(new (std::nothrow) DRX_List<T>(0));
      if (!lists_[index]) return nullptr;
      ++in_use_;
    }
    return lists_[index].get();
  }

  // Destroys every bucket list with its items (not the values).
  void Clear() {
    for (auto& list : lists_) list.reset();
    in_use_ = 0;
  }

  u32 GetBucketsInUse() const { return in_use_; }

  // Entries of all buckets.
  u32 GetCount() const {
    u32 total = 0;
    for (const auto& list : lists_) {
      if (list) total += list->Count();
    }
    return total;
  }

 private:
  std::unique_ptr<DRX_List<T>> lists_[BucketCount];
  u32 in_use_ = 0;  // bucket lists made so far
};

template <typename T>
class DRX_NameHashTable : public DRX_Object {
 public:
  static constexpr u32 BUCKET_COUNT = 256;
  using Item = DRX_ListItem<T>;

  // The bucket of a name: the sum of its bytes, each taken unsigned, modulo 256.
  static u32 GetBucketIndex(const char* name) {
    u8 sum = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p != 0; ++p) sum += *p;
    return sum;
  }

  // Appends `value` under a copy of `name` (an item with id DRX_INVALID_ID). Duplicates
  // are not checked: callers look the name up first. 0 for a null or empty name, or when
  // the bucket or the item cannot be made.
  int Add(T value, const char* name) { return Add(value, name, nullptr); }
  // The same, also giving the new item (the path table points its id entries at it).
  int Add(T value, const char* name, Item** itemOut) {
    if (name == nullptr || *name == '\0') return 0;
    DRX_List<T>* bucket = buckets_.Make(GetBucketIndex(name));
    if (bucket == nullptr) return 0;
    Item* item = nullptr;
    if (!bucket->AddItemToTail(value, name, &item)) return 0;
    if (!item->IsValid()) {  // the name could not be copied: the entry could never be found
      bucket->DeleteListItem(item);
      return 0;
    }
    if (itemOut != nullptr) *itemOut = item;
    return 1;
  }

  // The value of the first entry with exactly this name; 0 when there is none.
  int Lookup(const char* name, T* out) const {
    Item* item = LookupItem(name);
    if (item == nullptr) return 0;
    if (out != nullptr) *out = item->GetData();
    return 1;
  }
  // The first entry with exactly this name, or null.
  Item* LookupItem(const char* name) const {
    if (name == nullptr) return nullptr;
    DRX_List<T>* bucket = buckets_.Get(GetBucketIndex(name));
    return bucket != nullptr ? bucket->GetListItem(name) : nullptr;
  }

  // Removes the first entry with this name (the value is not touched); 0 when none.
  int Remove(const char* name) { return RemoveItem(LookupItem(name)); }
  // Removes this entry of the table; 0 when it is not one of the table's entries.
  int RemoveItem(Item* item) {
    if (item == nullptr || item->GetName() == nullptr) return 0;
    DRX_List<T>* bucket = buckets_.Get(GetBucketIndex(item->GetName()));
    if (bucket == nullptr) return 0;
    for (Item* entry = bucket->GetHead(); entry != nullptr; entry = entry->GetNext()) {
      if (entry == item) return bucket->DeleteListItem(item);
    }
    return 0;
  }

  // Destroys every bucket list (not the values); the table stays usable.
  void Clear() { buckets_.Clear(); }

  // The bucket list at `index` (0..255) for walking the entries; null while unused.
  DRX_List<T>* GetBucket(u32 index) const { return buckets_.Get(index); }
  u32 GetBucketsInUse() const { return buckets_.GetBucketsInUse(); }
  u32 GetCount() const { return buckets_.GetCount(); }

 private:
  DRX_HashBuckets<T, BUCKET_COUNT> buckets_;
};

template <typename T>
class DRX_IdHashTable : public DRX_Object {
 public:
  static constexpr u32 BUCKET_COUNT = 1024;
  using Item = DRX_ListItem<T>;

  // The bucket of an id: its low ten bits.
  static u32 GetBucketIndex(u32 id) { return id & 0x3FF; }

  // Appends `value` under `id` (not checked for uniqueness); 0 when the bucket or the
  // item cannot be made.
  int Add(T value, u32 id) {
    DRX_List<T>* bucket = buckets_.Make(GetBucketIndex(id));
    if (bucket == nullptr) return 0;
    return bucket->AddItemToTail(value, id);
  }

  // The value of the first entry with this id; 0 when there is none.
  int Find(u32 id, T* out) const {
    Item* item = FindItem(id);
    if (item == nullptr) return 0;
    if (out != nullptr) *out = item->GetData();
    return 1;
  }
  Item* FindItem(u32 id) const {
    DRX_List<T>* bucket = buckets_.Get(GetBucketIndex(id));
    return bucket != nullptr ? bucket->GetListItem(id) : nullptr;
  }

  // Removes the first entry with this id (the value is not touched); 0 when none.
  int Remove(u32 id) {
    DRX_List<T>* bucket = buckets_.Get(GetBucketIndex(id));
    return bucket != nullptr ? bucket->DeleteItem(id) : 0;
  }

  void Clear() { buckets_.Clear(); }

  DRX_List<T>* GetBucket(u32 index) const { return buckets_.Get(index); }
  u32 GetBucketsInUse() const { return buckets_.GetBucketsInUse(); }
  u32 GetCount() const { return buckets_.GetCount(); }

 private:
  DRX_HashBuckets<T, BUCKET_COUNT> buckets_;
};
