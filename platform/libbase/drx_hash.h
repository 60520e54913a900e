// DRX_NameHashTable<T> and DRX_IdHashTable<T>: tables of DRX_ListItems keyed by name or by
// numeric id. The entries sit in one DRX_List in the order they were added; an index of
// open-addressed slots (a well-mixed 64-bit hash of the key, linear probing, at most half
// full, doubled as it fills) leads from each key to the first entry of that key, so a
// look-up costs the same however many entries the table holds. The tables own their items,
// never the values. No lock inside.
#pragma once

#include <memory>
#include <new>
#include <string_view>

#include "libbase/drx_list.h"

// The 64-bit finaliser of SplitMix64: every input bit moves every output bit.
inline u64 DRX_HashMix(u64 value) {
  value = (value ^ (value >> 30)) * 0xBF58476D1CE4E5B9ull;
  value = (value ^ (value >> 27)) * 0x94D049BB133111EBull;
  return value ^ (value >> 31);
}

// FNV-1a over the bytes of a name, then mixed.
inline u64 DRX_HashName(std::string_view name) {
  u64 hash = 0xCBF29CE484222325ull;
  for (unsigned char byte : name) hash = (hash ^ byte) * 0x100000001B3ull;
  return DRX_HashMix(hash);
}

inline u64 DRX_HashId(u32 id) { return DRX_HashMix(id); }

// The entries and the key index shared by both tables. KeyOf gives an entry's key (a name
// key views the text its entry owns, so it lives as long as the entry); HashOf its hash.
template <typename T, typename Key, Key (*KeyOf)(const DRX_ListItem<T>*), u64 (*HashOf)(Key)>
class DRX_HashEntries {
 public:
  using Item = DRX_ListItem<T>;

  DRX_HashEntries() = default;
  DRX_HashEntries(const DRX_HashEntries&) = delete;
  DRX_HashEntries& operator=(const DRX_HashEntries&) = delete;

  // Indexes the item just added at the list's tail; the item is deleted again when the index
  // cannot grow. 0 then.
  int IndexTail(Item* item) {
    const Key key = KeyOf(item);
    const u64 hash = HashOf(key);
    if (Slot* slot = Find(key, hash); slot != nullptr) {
      ++slot->count;
      return 1;
    }
    if ((used_ + 1) * 2 > Capacity() && !Grow()) {
      entries_.DeleteListItem(item);
      return 0;
    }
    Place(Slot{item, hash, 1});
    ++used_;
    return 1;
  }

  // The first entry with the key, or null.
  Item* First(Key key) const {
    const Slot* slot = Find(key, HashOf(key));
    return slot != nullptr ? slot->first : nullptr;
  }

  // Removes this entry; 0 when it is not one of the table's entries.
  int Remove(Item* item) {
    if (item == nullptr) return 0;
    const Key key = KeyOf(item);
    Slot* slot = Find(key, HashOf(key));
    if (slot == nullptr) return 0;
    if (slot->first == item) {
      if (slot->count == 1) {
        Erase(static_cast<u32>(slot - slots_.get()));
      } else {
        // Later entries of the key follow the first in the list: the next one takes its place.
        Item* next = item->GetNext();
        while (next != nullptr && KeyOf(next) != key) next = next->GetNext();
        slot->first = next;
        --slot->count;
      }
    } else {
      // A later entry of the key: it must be found after the first, or it is not ours.
      Item* walk = slot->count > 1 ? slot->first->GetNext() : nullptr;
      while (walk != nullptr && walk != item) walk = walk->GetNext();
      if (walk == nullptr) return 0;
      --slot->count;
    }
    return entries_.DeleteListItem(item);
  }

  void Clear() {
    slots_.reset();
    mask_ = 0;
    used_ = 0;
    entries_.Clear();
  }

  DRX_List<T>& List() { return entries_; }
  const DRX_List<T>& List() const { return entries_; }

 private:
  struct Slot {
    Item* first = nullptr;  // the earliest entry of the key; null: the slot is free
    u64 hash = 0;
    u32 count = 0;          // entries of the key
  };

  u32 Capacity() const { return slots_ ? mask_ + 1 : 0; }

  Slot* Find(Key key, u64 hash) const {
    if (!slots_) return nullptr;
    for (u32 i = static_cast<u32>(hash) & mask_;; i = (i + 1) & mask_) {
      Slot& slot = slots_[i];
      if (slot.first == nullptr) return nullptr;
      if (slot.hash == hash && KeyOf(slot.first) == key) return &slot;
    }
  }

  // Puts a slot into the first free place of its probe run (there is always one).
  void Place(const Slot& entry) {
    u32 i = static_cast<u32>(entry.hash) & mask_;
    while (slots_[i].first != nullptr) i = (i + 1) & mask_;
    slots_[i] = entry;
  }

  // Doubles the index (16 slots at first) and places every key again; 0 when out of memory.
  int Grow() {
    const u32 capacity = slots_ ? (mask_ + 1) * 2 : 16;
    if (capacity == 0) return 0;
    std::unique_ptr<Slot[]> grown(new (std::nothrow) Slot[capacity]);
    if (!grown) return 0;
    std::unique_ptr<Slot[]> old = std::move(slots_);
    const u32 oldCapacity = old ? mask_ + 1 : 0;
    slots_ = std::move(grown);
    mask_ = capacity - 1;
    for (u32 i = 0; i < oldCapacity; ++i) {
      if (old[i].first != nullptr) Place(old[i]);
    }
    return 1;
  }

  // Frees slot `hole` and moves later slots of the probe run back, so that no run has a gap.
  void Erase(u32 hole) {
    for (u32 j = (hole + 1) & mask_; slots_[j].first != nullptr; j = (j + 1) & mask_) {
      const u32 home = static_cast<u32>(slots_[j].hash) & mask_;
      if (((j - home) & mask_) >= ((j - hole) & mask_)) {
        slots_[hole] = slots_[j];
        hole = j;
      }
    }
    slots_[hole] = Slot{};
    --used_;
  }

  DRX_List<T> entries_{0};
  std::unique_ptr<Slot[]> slots_;
  u32 mask_ = 0;  // slot count - 1 (a power of two)
  u32 used_ = 0;  // slots holding a key
};

template <typename T>
inline std::string_view DRX_HashNameOf(const DRX_ListItem<T>* item) {
  return std::string_view(item->GetName());
}
template <typename T>
inline u32 DRX_HashIdOf(const DRX_ListItem<T>* item) {
  return item->GetId();
}

template <typename T>
class DRX_NameHashTable : public DRX_Object {
 public:
  using Item = DRX_ListItem<T>;

  // Appends `value` under a copy of `name` (an item with id DRX_INVALID_ID). Duplicates
  // are not checked: callers look the name up first. 0 for a null or empty name, or when
  // the item cannot be made.
  int Add(T value, const char* name) { return Add(value, name, nullptr); }
  // The same, also giving the new item (the path table points its id entries at it).
  int Add(T value, const char* name, Item** itemOut) {
    if (name == nullptr || *name == '\0') return 0;
    Item* item = nullptr;
    if (!entries_.List().AddItemToTail(value, name, &item)) return 0;
    if (!item->IsValid() || item->GetName() == nullptr) {  // the name could not be copied
      entries_.List().DeleteListItem(item);
      return 0;
    }
    if (!entries_.IndexTail(item)) return 0;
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
    return name != nullptr ? entries_.First(std::string_view(name)) : nullptr;
  }

  // Removes the first entry with this name (the value is not touched); 0 when none.
  int Remove(const char* name) { return RemoveItem(LookupItem(name)); }
  // Removes this entry of the table; 0 when it is not one of the table's entries.
  int RemoveItem(Item* item) {
    if (item == nullptr || item->GetName() == nullptr) return 0;
    return entries_.Remove(item);
  }

  // Destroys every entry (not the values); the table stays usable.
  void Clear() { entries_.Clear(); }

  // Every entry, in the order added, for walking.
  const DRX_List<T>& GetList() const { return entries_.List(); }
  u32 GetCount() const { return entries_.List().Count(); }

 private:
  DRX_HashEntries<T, std::string_view, &DRX_HashNameOf<T>, &DRX_HashName> entries_;
};

template <typename T>
class DRX_IdHashTable : public DRX_Object {
 public:
  using Item = DRX_ListItem<T>;

  // Appends `value` under `id` (not checked for uniqueness); 0 when the item cannot be made.
  int Add(T value, u32 id) {
    if (!entries_.List().AddItemToTail(value, id)) return 0;
    return entries_.IndexTail(entries_.List().GetTail());
  }

  // The value of the first entry with this id; 0 when there is none.
  int Find(u32 id, T* out) const {
    Item* item = FindItem(id);
    if (item == nullptr) return 0;
    if (out != nullptr) *out = item->GetData();
    return 1;
  }
  Item* FindItem(u32 id) const { return entries_.First(id); }

  // Removes the first entry with this id (the value is not touched); 0 when none.
  int Remove(u32 id) { return entries_.Remove(FindItem(id)); }

  void Clear() { entries_.Clear(); }

  // Every entry, in the order added, for walking.
  const DRX_List<T>& GetList() const { return entries_.List(); }
  u32 GetCount() const { return entries_.List().Count(); }

 private:
  DRX_HashEntries<T, u32, &DRX_HashIdOf<T>, &DRX_HashId> entries_;
};
