// DRX_MemPool1: page pool for small records (action records, file names).

#include "libbase/drx_mempool.h"

#include <new>

#include "libbase/drx_report.h"

// Buffers are carved from the front of the current page, with used + free always equal to the page
// size. When the rest of that page is too small, AddPage appends a fresh one and the old tail
// stays idle until Reset. AllocBuffer makes its own page when there is none, so Init only prepares
// the first page early and sets the ready event.
static_assert(DRX_MEM_PAGE_SIZE % DRX_MEM_ALIGNMENT == 0);
static_assert(alignof(tagDRX_TALD_MEM_PAGE) >= alignof(u64));

DRX_MemPool1::DRX_MemPool1() = default;

DRX_MemPool1::~DRX_MemPool1() { ClearAll(); }

void DRX_MemPool1::FreePage(tagDRX_TALD_MEM_PAGE* page) { delete page; }

int DRX_MemPool1::Init() {
  if (current_ == nullptr && !AddPage()) return 0;
  GetReady()->Set();
  return 1;
}

int DRX_MemPool1::AddPage() {
  // Default-initialised: the data bytes are not cleared, only the bookkeeping is set.
  tagDRX_TALD_MEM_PAGE* page = new (std::nothrow) tagDRX_TALD_MEM_PAGE;
  if (page == nullptr) {
    DRX_Report()(DRX_LEVEL_ERROR, "Cannot alloc %" PRIu32 " bytes of memory",
                 static_cast<u32>(sizeof(tagDRX_TALD_MEM_PAGE)));
    return 0;
  }
  page->used = 0;
  page->free = DRX_MEM_PAGE_SIZE;
  u32 id = 0;
  // Until this succeeds the list does not hold the page, so a failure must free it here.
  if (!pages_.AddItemToTail(page, &id)) {
    FreePage(page);
    DRX_Report()(DRX_LEVEL_ERROR, "Cannot alloc %" PRIu32 " bytes of memory",
                 static_cast<u32>(sizeof(DRX_ListItem<tagDRX_TALD_MEM_PAGE*>)));
    return 0;
  }
  page->pageId = id;
  current_ = page;
  return 1;
}

u8* DRX_MemPool1::AllocBuffer(u32 length) {
  if (length > DRX_MEM_PAGE_SIZE) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_MemPool1: Unsupported buffer length - %" PRIu32, length);
    return nullptr;
  }
  // A zero-length request still gets a distinct buffer of its own.
  const u32 rounded = length == 0 ? DRX_MEM_ALIGNMENT : (length + DRX_MEM_ALIGNMENT - 1) & ~(DRX_MEM_ALIGNMENT - 1);
  // A length of 13 needs 16 bytes, so 8 free bytes force a new page. The limit is itself a
  // multiple of 8, so rounded always fits an empty page and free cannot wrap.
  if (current_ == nullptr || current_->free < rounded) {
    if (!AddPage()) return nullptr;
  }
  u8* buffer = current_->data + current_->used;
  current_->used += rounded;
  current_->free -= rounded;
  allocated_ += rounded;
  return buffer;
}

int DRX_MemPool1::ReleaseBuffer(void* /*buffer*/) { return 0; }

int DRX_MemPool1::Reset() {
  tagDRX_TALD_MEM_PAGE* first = nullptr;
  if (!pages_.GetHeadItem(&first)) {
    allocated_ = 0;
    return 1;
  }
  while (pages_.Count() > 1) {
    tagDRX_TALD_MEM_PAGE* page = nullptr;
    pages_.GetTailItem(&page);
    pages_.DeleteTailItem();
    FreePage(page);
  }
  first->used = 0;
  first->free = DRX_MEM_PAGE_SIZE;
  // Ids carry on right after the kept page's, as if the dropped pages had never been added.
  pages_.SetNextItemId(first->pageId + 1);
  current_ = first;
  allocated_ = 0;
  return 1;
}

int DRX_MemPool1::ClearAll() {
  // Only the pages are freed here; the list items stay intact for GetNext until Clear.
  for (auto* item = pages_.GetHead(); item != nullptr; item = item->GetNext()) FreePage(item->GetData());
  pages_.Clear();
  current_ = nullptr;
  allocated_ = 0;
  return 1;
}
