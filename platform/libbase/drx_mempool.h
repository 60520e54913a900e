// Memory pools: DRX_MemPool is the interface its owners hold; DRX_MemPool1 hands out
// small buffers from 32 KB pages and takes them all back at once (Reset, ClearAll).
// Buffers are never returned one by one. No lock inside: owners serialise the calls.
#pragma once

#include "libbase/drx_list.h"
#include "libbase/drx_sync.h"

// Bytes of one page, and the largest buffer a page pool hands out.
inline constexpr u32 DRX_MEM_PAGE_SIZE = 0x8000;
// Every buffer starts on, and is rounded up to, this boundary (the alignment of u64).
inline constexpr u32 DRX_MEM_ALIGNMENT = 8;

// One page: its data, then its bookkeeping.
struct tagDRX_TALD_MEM_PAGE {
  alignas(DRX_MEM_ALIGNMENT) u8 data[DRX_MEM_PAGE_SIZE];
  u32 pageId;  // the page list's next id when the page was added
  u32 used;    // bytes handed out from the start of data
  u32 free;    // bytes left after them
};

class DRX_MemPool : public DRX_Object {
 public:
  // The ready event: manual reset, set once the pool can hand out buffers.
  DRX_MemPool() : ready_(1, 0) {
    if (!ready_.IsValid()) SetValid(0);
  }

  virtual int Init() = 0;
  virtual int ClearAll() = 0;
  virtual int Reset() = 0;
  virtual u8* AllocBuffer(u32 length) = 0;
  virtual int ReleaseBuffer(void* buffer) = 0;
  virtual u64 GetAllocatedLength() = 0;

  DRX_Event* GetReady() { return &ready_; }

 private:
  DRX_Event ready_;
};

class DRX_MemPool1 : public DRX_MemPool {
 public:
  DRX_MemPool1();
  ~DRX_MemPool1() override;

  // Makes the first page; 0 when it cannot be allocated.
  int Init() override;
  // Frees every page. The pool stays usable: the next AllocBuffer makes a page.
  int ClearAll() override;
  // Keeps the first page and frees the others; every byte can be handed out again.
  int Reset() override;
  // A buffer of `length` bytes (rounded up to 8) at an 8-byte boundary; null for a length
  // above 32768 or when no page can be made. Valid until the next Reset or ClearAll.
  u8* AllocBuffer(u32 length) override;
  // Buffers are not returned one by one: always 0.
  int ReleaseBuffer(void* buffer) override;
  // Bytes handed out since the last Reset or ClearAll, counted after rounding.
  u64 GetAllocatedLength() override { return allocated_; }

  // Adds an empty page and makes it the current one; 0 when it cannot be allocated.
  int AddPage();
  u32 GetPageCount() const { return pages_.Count(); }

 private:
  void FreePage(tagDRX_TALD_MEM_PAGE* page);

  DRX_List<tagDRX_TALD_MEM_PAGE*> pages_;  // owns the pages (freed by this class)
  tagDRX_TALD_MEM_PAGE* current_ = nullptr;
  u64 allocated_ = 0;
};
