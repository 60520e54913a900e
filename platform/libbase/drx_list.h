// DRX_List<T>: the doubly linked list every module uses for ordered collections.
// Each item holds a value, an optional name and an id. The list owns its items,
// never what their values point to (derived lists that own their values say so through
// DestroyItemData). Not for concurrent use: owners lock around it.
#pragma once

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "libbase/drx_object.h"

template <typename T>
class DRX_List;

template <typename T>
class DRX_ListItem : public DRX_Object {
 public:
  DRX_ListItem(T data, u32 id) : id_(id), data_(data) {}

  // The name a lookup compares with: byte-exact, case-sensitive; unnamed items never match.
  bool HasName(const char* name) const { return name != nullptr && name_ && std::strcmp(name_.get(), name) == 0; }

  DRX_ListItem* GetNext() const { return next_; }
  DRX_ListItem* GetPrev() const { return prev_; }
  u32 GetId() const { return id_; }
  void SetId(u32 id) { id_ = id; }
  T& GetData() { return data_; }
  const T& GetData() const { return data_; }
  void SetData(T data) { data_ = data; }
  // The name, or null for an unnamed item.
  const char* GetName() const { return name_.get(); }

  // 0 for a null or empty name; otherwise replaces the name by a copy.
  int SetName(const char* name) {
    if (name == nullptr || *name == '\0') return 0;
    name_.reset();
    size_t length = std::strlen(name);
    std::unique_ptr<char[]> copy(new (std::nothrow) char[length + 1]);
    if (!copy) return 0;
    std::memcpy(copy.get(), name, length + 1);
    name_ = std::move(copy);
    return 1;
  }

 private:
  friend class DRX_List<T>;
  DRX_ListItem* next_ = nullptr;
  DRX_ListItem* prev_ = nullptr;
  u32 id_;
  T data_;
  std::unique_ptr<char[]> name_;
};

// One entry of the array that SortItems hands to its comparison function.
struct DRX_ListSortPair {
  void* item;
  const char* name;
};

// Orders two DRX_ListSortPair by name, byte order; unnamed items come first.
inline int drx_compare_items(const void* a, const void* b) {
  const char* na = static_cast<const DRX_ListSortPair*>(a)->name;
  const char* nb = static_cast<const DRX_ListSortPair*>(b)->name;
  if (na == nullptr || nb == nullptr) return (na != nullptr) - (nb != nullptr);
  return std::strcmp(na, nb);
}

template <typename T>
class DRX_List : public DRX_Object {
 public:
  using Item = DRX_ListItem<T>;

  explicit DRX_List(u32 firstId = 0) : next_id_(firstId), start_id_(firstId) {}
  ~DRX_List() override { Clear(); }

  int Clear() {
    Item* item = head_;
    while (item != nullptr) {
      Item* next = item->next_;
      DestroyItemData(item->data_);
      delete item;
      item = next;
    }
    head_ = tail_ = nullptr;
    count_ = 0;
    next_id_ = start_id_;
    return 1;
  }

  u32 Count() const { return count_; }
  u32 GetNextItemId() const { return next_id_; }
  void SetNextItemId(u32 id) { next_id_ = id; }

  // ---- insertion ----
  int AddItemToHead(T data) { return Link(MakeItem(data, DRX_INVALID_ID, nullptr), nullptr, head_); }
  int AddItemToHead(T data, u32* idOut) { return Link(MakeCounted(data, nullptr, idOut), nullptr, head_); }
  int AddItemToHead(T data, u32 id) { return Link(MakeItem(data, id, nullptr), nullptr, head_); }
  int AddItemToHead(T data, const char* name) { return Link(MakeItem(data, DRX_INVALID_ID, name), nullptr, head_); }

  int AddItemToTail(T data) { return Link(MakeItem(data, DRX_INVALID_ID, nullptr), tail_, nullptr); }
  int AddItemToTail(T data, u32* idOut) { return Link(MakeCounted(data, nullptr, idOut), tail_, nullptr); }
  int AddItemToTail(T data, u32 id) { return Link(MakeItem(data, id, nullptr), tail_, nullptr); }
  int AddItemToTail(T data, const char* name) { return Link(MakeItem(data, DRX_INVALID_ID, name), tail_, nullptr); }
  int AddItemToTail(T data, const char* name, u32* idOut) { return Link(MakeCounted(data, name, idOut), tail_, nullptr); }
  int AddItemToTail(T data, const char* name, u32 id) { return Link(MakeItem(data, id, name), tail_, nullptr); }
  int AddItemToTail(T data, const char* name, Item** itemOut) {
    Item* item = MakeItem(data, DRX_INVALID_ID, name);
    if (!Link(item, tail_, nullptr)) return 0;
    if (itemOut != nullptr) *itemOut = item;
    return 1;
  }

  int AddItemBefore(T data, Item* existing) {
    if (existing == nullptr) return 0;
    return Link(MakeItem(data, DRX_INVALID_ID, nullptr), existing->prev_, existing);
  }
  int AddItemBefore(T data, Item* existing, u32* idOut) {
    if (existing == nullptr) return 0;
    return Link(MakeCounted(data, nullptr, idOut), existing->prev_, existing);
  }
  int AddItemAfter(T data, Item* existing) {
    if (existing == nullptr) return 0;
    return Link(MakeItem(data, DRX_INVALID_ID, nullptr), existing, existing->next_);
  }
  int AddItemAfter(T data, Item* existing, u32* idOut) {
    if (existing == nullptr) return 0;
    return Link(MakeCounted(data, nullptr, idOut), existing, existing->next_);
  }

  int AddItemByPos(T data, u32 pos) { return pos > count_ ? 0 : LinkAt(MakeItem(data, DRX_INVALID_ID, nullptr), pos); }
  int AddItemByPos(T data, u32 pos, u32* idOut) { return pos > count_ ? 0 : LinkAt(MakeCounted(data, nullptr, idOut), pos); }
  int AddItemByPos(T data, u32 pos, u32 id) { return pos > count_ ? 0 : LinkAt(MakeItem(data, id, nullptr), pos); }
  int AddItemByPos(T data, u32 pos, const char* name) {
    return pos > count_ ? 0 : LinkAt(MakeItem(data, DRX_INVALID_ID, name), pos);
  }

  // Link an item made by the caller (the list takes it over). The item must not be
  // linked into a list: one that still carries links, or is this list's only item, is refused.
  int InsertItemBefore(Item* item, Item* existing) {
    if (!IsFree(item) || existing == nullptr || existing == item) return 0;
    return Link(item, existing->prev_, existing);
  }
  int InsertItemAfter(Item* item, Item* existing) {
    if (!IsFree(item) || existing == nullptr || existing == item) return 0;
    return Link(item, existing, existing->next_);
  }

  // ---- lookup ----
  Item* GetHead() const { return head_; }
  Item* GetTail() const { return tail_; }
  int GetHeadItem(T* out) const { return CopyOut(head_, out); }
  int GetTailItem(T* out) const { return CopyOut(tail_, out); }
  int GetItem(u32 id, T* out) const { return CopyOut(GetListItem(id), out); }
  int GetItem(const char* name, T* out) const { return CopyOut(GetListItem(name), out); }
  int GetItemByPos(u32 pos, T* out) const { return CopyOut(GetListItemByPos(pos), out); }

  Item* GetListItem(u32 id) const {
    for (Item* item = head_; item != nullptr; item = item->next_) {
      if (item->id_ == id) return item;
    }
    return nullptr;
  }
  Item* GetListItem(const char* name) const {
    if (name == nullptr) return nullptr;
    for (Item* item = head_; item != nullptr; item = item->next_) {
      if (item->HasName(name)) return item;
    }
    return nullptr;
  }
  Item* GetListItemByPos(u32 pos) const {
    if (pos >= count_) return nullptr;
    Item* item;
    if (pos <= count_ / 2) {
      item = head_;
      while (pos-- > 0) item = item->next_;
    } else {
      item = tail_;
      for (u32 back = count_ - 1 - pos; back > 0; --back) item = item->prev_;
    }
    return item;
  }
  int GetListItemByPos(u32 pos, Item** out) const {
    Item* item = GetListItemByPos(pos);
    if (out != nullptr) *out = item;
    return item != nullptr;
  }

  u32 GetItemPos(u32 id) const {
    u32 pos = 0;
    for (Item* item = head_; item != nullptr; item = item->next_, ++pos) {
      if (item->id_ == id) return pos;
    }
    return DRX_INVALID_ID;
  }
  u32 GetPrevItemId(u32 id) const {
    Item* item = GetListItem(id);
    return (item && item->prev_) ? item->prev_->id_ : DRX_INVALID_ID;
  }
  u32 GetNextItemId(u32 id) const {
    Item* item = GetListItem(id);
    return (item && item->next_) ? item->next_->id_ : DRX_INVALID_ID;
  }

  const char* GetItemNameById(u32 id) const { return NameOf(GetListItem(id)); }
  const char* GetItemNameByPos(u32 pos) const { return NameOf(GetListItemByPos(pos)); }
  int GetItemName(u32 id, char* buffer, u32 size) const {
    if (buffer == nullptr || size == 0) return 0;
    buffer[0] = '\0';
    Item* item = GetListItem(id);
    if (item == nullptr) return 0;
    if (item->name_) {
      const char* name = item->name_.get();
      size_t n = std::strlen(name);
      if (n > size - 1) {
        // Cut on a character boundary: never leave half of a UTF-8 sequence.
        n = size - 1;
        while (n > 0 && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80) --n;
      }
      std::memcpy(buffer, name, n);
      buffer[n] = '\0';
    }
    return 1;
  }
  int IsItemValid(const char* name) const {
    if (name == nullptr || *name == '\0') return 0;
    return GetListItem(name) != nullptr;
  }

  // ---- naming ----
  int SetItemName(u32 id, const char* name) {
    if (name == nullptr || *name == '\0') return 0;
    Item* item = GetListItem(id);
    return item ? item->SetName(name) : 0;
  }
  int ChangeItemName(const char* oldName, const char* newName) {
    if (oldName == nullptr || newName == nullptr) return 0;
    Item* item = GetListItem(oldName);
    return item ? item->SetName(newName) : 0;
  }
  int RenameItem(const char* oldName, const char* newName) { return ChangeItemName(oldName, newName); }
  int SetItemId(const char* name, u32 id) {
    Item* item = GetListItem(name);
    if (item == nullptr) return 0;
    item->id_ = id;
    return 1;
  }

  // ---- removal: destroys the item and its name, never the value ----
  int DeleteHeadItem() { return DeleteListItem(head_); }
  int DeleteTailItem() { return DeleteListItem(tail_); }
  int DeleteItem(u32 id) { return DeleteListItem(GetListItem(id)); }
  int DeleteItem(u32 id, T* out) {
    Item* item = GetListItem(id);
    if (item == nullptr) return 0;
    if (out != nullptr) *out = item->data_;
    return DeleteListItem(item);
  }
  int DeleteItem(const char* name) { return DeleteListItem(GetListItem(name)); }
  int DeleteItemByPos(u32 pos) { return DeleteListItem(GetListItemByPos(pos)); }
  int DeleteListItem(Item* item) {
    if (!RemoveListItem(item)) return 0;
    DestroyItemData(item->data_);
    delete item;
    return 1;
  }
  // Unlinks without destroying; the caller takes the item over. 0 for null or for an
  // item whose links show it is not in this list (for example one removed before).
  int RemoveListItem(Item* item) {
    if (!IsLinkedHere(item)) return 0;
    Unlink(item);
    return 1;
  }

  // ---- reordering ----
  int MoveItemUp(u32 id) { return MoveItemUp(GetListItem(id)); }
  int MoveItemUp(const char* name) { return MoveItemUp(GetListItem(name)); }
  int MoveItemUp(Item* item) {
    if (!IsLinkedHere(item)) return 0;
    Item* before = item->prev_;
    if (before == nullptr) return 1;
    Unlink(item);
    Link(item, before->prev_, before);
    return 1;
  }
  int MoveItemDown(u32 id) { return MoveDown(GetListItem(id)); }
  int MoveItemDown(const char* name) { return MoveDown(GetListItem(name)); }
  int MoveItemToHead(u32 id) { return MoveToHead(GetListItem(id)); }
  int MoveItemToHead(const char* name) { return MoveToHead(GetListItem(name)); }
  int MoveItemToTail(u32 id) { return MoveToTail(GetListItem(id)); }
  int MoveItemToTail(const char* name) { return MoveToTail(GetListItem(name)); }

  // ---- sorting: the comparison receives two const DRX_ListSortPair* ----
  int SortItems(int (*compare)(const void*, const void*)) {
    if (compare == nullptr) return 0;
    if (count_ == 0) return 1;
    std::unique_ptr<DRX_ListSortPair[]> pairs(new (std::nothrow) DRX_ListSortPair[count_]);
    if (!pairs) return 0;
    u32 n = 0;
    for (Item* item = head_; item != nullptr; item = item->next_) pairs[n++] = {item, item->name_.get()};
    std::qsort(pairs.get(), n, sizeof(DRX_ListSortPair), compare);
    head_ = tail_ = nullptr;
    for (u32 i = 0; i < n; ++i) {
      Item* item = static_cast<Item*>(pairs[i].item);
      item->prev_ = tail_;
      item->next_ = nullptr;
      if (tail_ != nullptr) {
        tail_->next_ = item;
      } else {
        head_ = item;
      }
      tail_ = item;
    }
    return 1;
  }
  int SortItemsByName() { return SortItems(drx_compare_items); }

 protected:
  // Called once for each value whose item the list destroys (Clear, the Delete
  // operations); a plain list leaves values alone. Lists that own their values override
  // it and clear themselves in their own destructor, where this call still reaches them.
  virtual void DestroyItemData(T& /*data*/) {}

 private:
  // An item that is in no list: no links, and not this list's only item.
  bool IsFree(const Item* item) const {
    return item != nullptr && item->next_ == nullptr && item->prev_ == nullptr && item != head_;
  }
  // The neighbours (or head and tail) of `item` point back at it.
  bool IsLinkedHere(const Item* item) const {
    if (item == nullptr) return false;
    const bool prevOk = item->prev_ != nullptr ? item->prev_->next_ == item : head_ == item;
    const bool nextOk = item->next_ != nullptr ? item->next_->prev_ == item : tail_ == item;
    return prevOk && nextOk;
  }

  Item* MakeItem(T data, u32 id, const char* name) {
    Item* item = new (std::nothrow) Item(data, id);
    if (item != nullptr && name != nullptr && *name != '\0' && !item->SetName(name)) item->SetValid(0);
    return item;
  }
  Item* MakeCounted(T data, const char* name, u32* idOut) {
    Item* item = MakeItem(data, next_id_, name);
    if (item == nullptr) return nullptr;
    if (idOut != nullptr) *idOut = next_id_;
    ++next_id_;
    return item;
  }

  // Links `item` between `before` and `after` (either may be null at the ends).
  int Link(Item* item, Item* before, Item* after) {
    if (item == nullptr) return 0;
    item->prev_ = before;
    item->next_ = after;
    if (before != nullptr) {
      before->next_ = item;
    } else {
      head_ = item;
    }
    if (after != nullptr) {
      after->prev_ = item;
    } else {
      tail_ = item;
    }
    ++count_;
    return 1;
  }
  int LinkAt(Item* item, u32 pos) {
    if (item == nullptr) return 0;
    if (pos == count_) return Link(item, tail_, nullptr);
    Item* at = GetListItemByPos(pos);
    return Link(item, at->prev_, at);
  }
  void Unlink(Item* item) {
    if (item->prev_ != nullptr) {
      item->prev_->next_ = item->next_;
    } else {
      head_ = item->next_;
    }
    if (item->next_ != nullptr) {
      item->next_->prev_ = item->prev_;
    } else {
      tail_ = item->prev_;
    }
    item->next_ = item->prev_ = nullptr;
    --count_;
  }
  int MoveDown(Item* item) {
    if (item == nullptr) return 0;
    Item* after = item->next_;
    if (after == nullptr) return 1;
    Unlink(item);
    Link(item, after, after->next_);
    return 1;
  }
  int MoveToHead(Item* item) {
    if (item == nullptr) return 0;
    if (item == head_) return 1;
    Unlink(item);
    Link(item, nullptr, head_);
    return 1;
  }
  int MoveToTail(Item* item) {
    if (item == nullptr) return 0;
    if (item == tail_) return 1;
    Unlink(item);
    Link(item, tail_, nullptr);
    return 1;
  }
  static int CopyOut(const Item* item, T* out) {
    if (item == nullptr) return 0;
    if (out != nullptr) *out = item->data_;
    return 1;
  }
  static const char* NameOf(const Item* item) {
    if (item == nullptr) return nullptr;
    return item->name_ ? item->name_.get() : "";
  }

  Item* head_ = nullptr;
  Item* tail_ = nullptr;
  u32 next_id_;
  u32 start_id_;
  u32 count_ = 0;
};
