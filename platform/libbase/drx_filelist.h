// DRX_FileList: the files of one directory that match a name pattern or a caller's test,
// sorted, for trimming a series of log files (keep the newest N, delete the rest). Not a
// walk: one directory level, regular files only unless links are asked for.
#pragma once

#include <functional>
#include <string>

#include "libbase/drx_list.h"

struct tagDRX_FILE_INFO;

// One listed file.
class DRX_FileInfo : public DRX_Object {
 public:
  DRX_FileInfo(std::string name, std::string path, const tagDRX_FILE_INFO& info);

  const char* GetName() const { return name_.c_str(); }
  const char* GetPath() const { return path_.c_str(); }
  u64 GetSize() const { return size_; }
  u64 GetModificationTime() const { return modificationTime_; }
  u64 GetCreationTime() const { return creationTime_; }
  u32 GetAttributes() const { return attributes_; }
  int IsLink() const { return isLink_; }

 private:
  std::string name_;
  std::string path_;
  u64 size_ = 0;
  u64 modificationTime_ = 0;  // 100-ns units since 1601
  u64 creationTime_ = 0;
  u32 attributes_ = 0;
  int isLink_ = 0;
};

// Kinds of entries a list takes (its first setting).
enum : u32 {
  DRX_FILELIST_REGULAR_FILES = 0x1,
  DRX_FILELIST_LINKS = 0x2,  // symlinks too (described and deleted as themselves)
};

// Sort keys and orders.
enum : u32 {
  DRX_FILELIST_SORT_NAME = 1,      // byte order
  DRX_FILELIST_SORT_SIZE = 2,
  DRX_FILELIST_SORT_MODIFIED = 3,  // last-modification time
  DRX_FILELIST_SORT_CREATED = 4,
};
enum : u32 {
  DRX_FILELIST_ASCENDING = 0,
  DRX_FILELIST_DESCENDING = 1,  // newest, largest or last name first
};

// Decides whether a file goes into the list.
using DRX_FileListFilter = std::function<bool(const DRX_FileInfo& file)>;

// The list owns its DRX_FileInfo values. Items are named by the file name. Not copyable.
class DRX_FileList : public DRX_List<DRX_FileInfo*> {
 public:
  explicit DRX_FileList(u32 kinds = DRX_FILELIST_REGULAR_FILES);
  ~DRX_FileList() override;

  // Replaces the list with the files of `directory` whose names match `pattern` (glob
  // patterns separated by ";"; "*" for all), in name order. A directory that cannot be
  // read: 0 with *error (DRX_TranslateFileError) and an empty list.
  int Update(const char* directory, const char* pattern, u32* error = nullptr);
  // The same with a test of the caller's in place of the pattern.
  int Update(const char* directory, const DRX_FileListFilter& filter, u32* error = nullptr);

  // Sorts by a key (DRX_FILELIST_SORT_*) in an order; equal keys keep name order. An
  // unknown key or order: 0, the list unchanged.
  int Sort(u32 field, u32 order);
  // Takes the first `count` files out of the list (the files stay on disk).
  int RemoveFilesFromHead(u32 count);
  // Deletes every listed file from disk (read-only ones too; a link itself, never its
  // target) and takes it out of the list. Files that cannot be deleted stay listed: 0 with
  // the first error.
  int DeleteFiles(u32* error = nullptr);

  u32 GetKinds() const { return kinds_; }
  u32 GetSortField() const { return sortField_; }
  u32 GetSortOrder() const { return sortOrder_; }

 protected:
  void DestroyItemData(DRX_FileInfo*& data) override;

 private:
  u32 kinds_;
  u32 sortField_ = DRX_FILELIST_SORT_NAME;
  u32 sortOrder_ = DRX_FILELIST_ASCENDING;
};
