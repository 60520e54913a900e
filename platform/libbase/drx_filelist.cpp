// The file list: filled through the directory walk (byte order of names), sorted by
// permuting the values over the items, trimmed and deleted for log rotation.

#include "libbase/drx_filelist.h"

#include <sys/stat.h>

#include <algorithm>
#include <new>
#include <vector>

#include "libbase/drx_dir.h"
#include "libbase/drx_errors.h"
#include "libbase/drx_fileinfo.h"
#include "libbase/drx_fsutil.h"
#include "libbase/drx_path.h"

namespace {

// Returns 1 exactly when code is DRX_ERR_NONE, so callers can set the optional error and return in
// one step.
int SetError(u32* error, u32 code) {
  if (error != nullptr) *error = code;
  return code == DRX_ERR_NONE ? 1 : 0;
}

// State handed to CollectEntry through param1; a null filter takes every file of the wanted kinds.
struct Collect {
  DRX_FileList* list;
  u32 kinds;
  const DRX_FileListFilter* filter;
  bool failed = false;
};

// Returns 1 for a skipped entry as well as a listed one; 0 comes only with *error set.
int CollectEntry(tagDRX_DIR_ENTRY* entry, u32* error, void* param1, void* /*param2*/) {
  Collect* collect = static_cast<Collect*>(param1);
  const bool link = entry->isLink != 0;
  // A link needs its own kind bit; anything else must be a regular file by its mode, and the next
  // line then asks for that kind.
  if (link ? !(collect->kinds & DRX_FILELIST_LINKS) : !S_ISREG(entry->extAttributes)) return 1;
  if (!link && !(collect->kinds & DRX_FILELIST_REGULAR_FILES)) return 1;
  tagDRX_FILE_INFO info;
  info.size = entry->size;
  info.modificationTime = entry->modificationTime;
  info.creationTime = entry->creationTime;
  info.attributes = entry->attributes;
  info.isLink = entry->isLink;
  DRX_FileInfo* file = new (std::nothrow) DRX_FileInfo(entry->name, drx_fs::Join(entry->directory, entry->name), info);
  if (file == nullptr) {
    *error = DRX_ERR_NO_OBJECT;
    return 0;
  }
  // The filter sees the finished object. Until AddItemToTail succeeds the object belongs to this
  // function, so both early exits delete it.
  if (collect->filter != nullptr && !(*collect->filter)(*file)) {
    delete file;
    return 1;
  }
  if (!collect->list->AddItemToTail(file, file->GetName())) {
    delete file;
    *error = DRX_ERR_NO_OBJECT;
    return 0;
  }
  return 1;
}

// -1, 0, 1 by the key alone.
int CompareKey(const DRX_FileInfo* a, const DRX_FileInfo* b, u32 field) {
  // Compared, not subtracted: a u64 difference would wrap or not fit an int.
  auto three = [](auto x, auto y) { return x < y ? -1 : (y < x ? 1 : 0); };
  switch (field) {
    case DRX_FILELIST_SORT_SIZE: return three(a->GetSize(), b->GetSize());
    case DRX_FILELIST_SORT_MODIFIED: return three(a->GetModificationTime(), b->GetModificationTime());
    case DRX_FILELIST_SORT_CREATED: return three(a->GetCreationTime(), b->GetCreationTime());
    // The views compare text, not pointers, byte by byte: "log10" sorts before "log2".
    default: return three(std::string_view(a->GetName()), std::string_view(b->GetName()));
  }
}

}  // namespace

DRX_FileInfo::DRX_FileInfo(std::string name, std::string path, const tagDRX_FILE_INFO& info)
    : name_(std::move(name)),
      path_(std::move(path)),
      size_(info.size),
      modificationTime_(info.modificationTime),
      creationTime_(info.creationTime),
      attributes_(info.attributes),
      isLink_(info.isLink ? 1 : 0) {}

DRX_FileList::DRX_FileList(u32 kinds) : kinds_(kinds) {}

// Cleared here because a virtual call from the base destructor would no longer reach this class's
// DestroyItemData.
DRX_FileList::~DRX_FileList() { Clear(); }

void DRX_FileList::DestroyItemData(DRX_FileInfo*& data) {
  delete data;
  data = nullptr;
}

int DRX_FileList::Update(const char* directory, const char* pattern, u32* error) {
  Clear();
  Collect collect{this, kinds_, nullptr};
  // A failed walk may already have added files; they are dropped so that no partial list remains.
  if (!DRX_ParseDirEx(directory, pattern, DRX_PARSE_FILES, 0, error, CollectEntry, &collect, nullptr)) {
    Clear();
    return 0;
  }
  // The walk delivers names in byte order, so the order is recorded without sorting.
  sortField_ = DRX_FILELIST_SORT_NAME;
  sortOrder_ = DRX_FILELIST_ASCENDING;
  return SetError(error, DRX_ERR_NONE);
}

int DRX_FileList::Update(const char* directory, const DRX_FileListFilter& filter, u32* error) {
  Clear();
  // An empty std::function would throw when called, so it is passed as no filter.
  Collect collect{this, kinds_, filter ? &filter : nullptr};
  if (!DRX_ParseDirEx(directory, "*", DRX_PARSE_FILES, 0, error, CollectEntry, &collect, nullptr)) {
    Clear();
    return 0;
  }
  sortField_ = DRX_FILELIST_SORT_NAME;
  sortOrder_ = DRX_FILELIST_ASCENDING;
  return SetError(error, DRX_ERR_NONE);
}

int DRX_FileList::Sort(u32 field, u32 order) {
  if (field < DRX_FILELIST_SORT_NAME || field > DRX_FILELIST_SORT_CREATED) return 0;
  if (order != DRX_FILELIST_ASCENDING && order != DRX_FILELIST_DESCENDING) return 0;
  // Only the pointers are sorted, then written back over the same items; no file object is copied
  // or freed.
  std::vector<DRX_FileInfo*> files;
  files.reserve(Count());
  for (Item* item = GetHead(); item != nullptr; item = item->GetNext()) files.push_back(item->GetData());
  std::stable_sort(files.begin(), files.end(), [field, order](const DRX_FileInfo* a, const DRX_FileInfo* b) {
    int c = CompareKey(a, b, field);
    // Ties go by ascending name even in descending order: sizes a=10, b=10, c=20 give c, a, b.
    if (c == 0) return CompareKey(a, b, DRX_FILELIST_SORT_NAME) < 0;
    return order == DRX_FILELIST_DESCENDING ? c > 0 : c < 0;
  });
  size_t i = 0;
  for (Item* item = GetHead(); item != nullptr; item = item->GetNext(), ++i) {
    item->SetData(files[i]);
    // The item's name has to move with its value, since items are named by their file.
    item->SetName(files[i]->GetName());
  }
  sortField_ = field;
  sortOrder_ = order;
  return 1;
}

// After a descending sort by modification time, a count of 3 on 10 files leaves the 7 oldest for
// DeleteFiles. A count beyond the length empties the list.
int DRX_FileList::RemoveFilesFromHead(u32 count) {
  for (u32 i = 0; i < count && GetHead() != nullptr; ++i) DeleteHeadItem();
  return 1;
}

int DRX_FileList::DeleteFiles(u32* error) {
  u32 first = DRX_ERR_NONE;
  Item* item = GetHead();
  while (item != nullptr) {
    // Read before DeleteListItem, after which item must not be touched.
    Item* next = item->GetNext();
    u32 code = DRX_ERR_NONE;
    // A file already gone counts as deleted.
    if (DRX_DeleteFileEx(item->GetData()->GetPath(), DRX_DELETE_ALL, &code) || code == DRX_ERR_NOT_FOUND) {
      DeleteListItem(item);
    } else if (first == DRX_ERR_NONE) {
      // The fallback code keeps a failure without a code from being returned as success.
      first = code != DRX_ERR_NONE ? code : DRX_ERR_IO;
    }
    item = next;
  }
  return SetError(error, first);
}
