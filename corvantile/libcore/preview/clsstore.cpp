// The file pool and the string store of classification results.
#include "libcore/preview/clsstore.h"

#include <cstring>
#include <limits>
#include <new>

// Hands out file entries from reusable slots and keeps copies of texts in large blocks, both at
// addresses that do not move. Each slot is allocated on its own and holds an entry together with
// the list item that points at it; a slot is either in use or on the free list, and allocating,
// freeing and clearing keep the flag and that list in step. The string store places texts one
// after another in the current block and records their addresses by id, so a text stays readable
// until the store is cleared.
struct DRX_FilePool::Slot {
  explicit Slot(u32 id) : item(&entry, id) {}
  tagKRL_FILE_EX entry;
  Item item;
  bool in_use = false;
};

DRX_FilePool::DRX_FilePool() = default;
DRX_FilePool::~DRX_FilePool() = default;

int DRX_FilePool::AllocFile(const u8* data, u64 size, Item** item) {
  if (item == nullptr) return 0;
  Slot* slot = nullptr;
  // The slot freed last is reused first and keeps its id. A new slot is made only when none is
  // free; its id is the slot count plus one, so ids start at 1 and 0 names no entry.
  if (!free_.empty()) {
    slot = free_.back();
    free_.pop_back();
  } else {
    if (slots_.size() >= std::numeric_limits<u32>::max() - 1) return 0;
    std::unique_ptr<Slot> made(new (std::nothrow) Slot(static_cast<u32>(slots_.size() + 1)));
    if (!made) return 0;
    by_item_.emplace(&made->item, made.get());
    slots_.push_back(std::move(made));
    slot = slots_.back().get();
  }
  slot->entry = tagKRL_FILE_EX{};
  if (data != nullptr) std::memcpy(slot->entry.data, data, sizeof slot->entry.data);
  slot->entry.size = size;
  slot->item.SetData(&slot->entry);
  slot->in_use = true;
  *item = &slot->item;
  return 1;
}

u32 DRX_FilePool::GetUsedCount() const { return static_cast<u32>(slots_.size() - free_.size()); }

u32 DRX_FilePool::GetFreeCount() const { return static_cast<u32>(free_.size()); }

int DRX_FilePool::ClearAll() {
  free_.clear();
  // Filled from the last slot to the first because AllocFile takes from the back: after clearing
  // three slots, ids 1, 2 and 3 are handed out in that order.
  for (auto it = slots_.rbegin(); it != slots_.rend(); ++it) {
    (*it)->in_use = false;
    free_.push_back(it->get());
  }
  return 1;
}

int DRX_FilePool::FreeFile(Item* item) {
  // Only the address is looked up, so a foreign pointer is refused without being read. The in_use
  // test keeps a slot from entering the free list twice.
  auto found = by_item_.find(item);
  if (found == by_item_.end() || !found->second->in_use) return 0;
  found->second->in_use = false;
  free_.push_back(found->second);
  return 1;
}

int DRX_FilePool::GetFile(u32 id, Item** item) const {
  if (id == 0 || id > slots_.size() || !slots_[id - 1]->in_use) return 0;
  if (item != nullptr) *item = &slots_[id - 1]->item;
  return 1;
}

namespace {
constexpr u32 kStringBlockSize = 64 * 1024;
}

DRX_StringStor::DRX_StringStor() : block_size_(kStringBlockSize) {}

DRX_StringStor::~DRX_StringStor() = default;

char* DRX_StringStor::Reserve(u64 bytes) {
  if (last_block_ != 0 && bytes <= block_left_) {
    // After a first text of 10 bytes in a 65536-byte block, block_left_ is 65526, so the next text
    // starts at offset 10.
    char* at = blocks_[last_block_ - 1].get() + (block_size_ - block_left_);
    block_left_ -= bytes;
    return at;
  }
  // A text larger than a block gets a block of its own; the current block keeps taking texts.
  const bool own = bytes > block_size_;
  const u64 size = own ? bytes : block_size_;
  std::unique_ptr<char[]> block(new (std::nothrow) char[size]);
  if (!block) return nullptr;
  char* at = block.get();
  blocks_.push_back(std::move(block));
  reserved_ += size;
  if (!own) {
    last_block_ = static_cast<u32>(blocks_.size());
    block_left_ = size - bytes;
  }
  return at;
}

int DRX_StringStor::AddString(const char* text, u32* id) {
  if (text == nullptr || texts_.size() >= std::numeric_limits<u32>::max() - 1) return 0;
  const u64 bytes = std::strlen(text) + 1;
  char* at = Reserve(bytes);
  if (at == nullptr) return 0;
  std::memcpy(at, text, bytes);
  texts_.push_back(at);
  used_ += bytes;
  if (id != nullptr) *id = static_cast<u32>(texts_.size() - 1);
  return 1;
}

const char* DRX_StringStor::GetString(u32 id) const { return id < texts_.size() ? texts_[id] : nullptr; }

u32 DRX_StringStor::GetCount() const { return static_cast<u32>(texts_.size()); }

u64 DRX_StringStor::GetUsedBytes() const { return used_; }

u64 DRX_StringStor::GetReservedBytes() const { return reserved_; }

void DRX_StringStor::Clear() {
  texts_.clear();
  blocks_.clear();
  used_ = reserved_ = block_left_ = 0;
  last_block_ = 0;
}
