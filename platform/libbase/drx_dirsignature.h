// DRX_DirSignature: decides whether two directory trees are equal, as a SHA-256 signature of
// a tree and as a side-by-side comparison that names the first difference. Both read the
// trees through the sorted listings of drx_dir.h, so equal trees give equal results on any
// file system. Reading only: nothing in the trees is changed, and links are never followed.
#pragma once

#include <memory>
#include <string>

#include "libbase/drx_object.h"

// Upper-case hexadecimal digits of a signature.
inline constexpr u32 DRX_DIR_SIGNATURE_LENGTH = 64;

// What makes two trees equal. Always: the same entries below the roots (the roots' own
// names and metadata are not part of a tree), with the same names in byte order and the same
// kind (file, directory, symbolic link); files with the same size, last-write time and
// content; links with the same target text (a link is never followed and its own times do
// not count). Fifos, sockets and devices are left out. The two switches add:
//  - attributes: the permission bits (07777) of every file and directory;
//  - directory times: the last-write time of every directory.
class DRX_DirSignature : public DRX_Object {
 public:
  DRX_DirSignature(u32 compareAttributes, u32 compareDirTimes);
  ~DRX_DirSignature() override;

  // The signature of the tree below root: SHA-256 over every entry's facts (and file
  // contents) in listing order, as DRX_DIR_SIGNATURE_LENGTH upper-case hex digits. Two
  // trees have equal signatures exactly when CompareDirectories finds them equal. 0 with
  // *error (optional) and a level-5 report when a directory or file cannot be read, or a
  // file changes its size while it is read.
  int CalcSignature(const char* root, std::string* signature, u32* error = nullptr);

  // Compares the trees below first and second entry by entry and stops at the first
  // difference. 1 when they are equal. 0 when they differ: *difference (optional) then
  // says where and what, e.g. "a/b.txt: content differs", and *error is 0. 0 with *error
  // set and a level-5 report when a tree cannot be read.
  int CompareDirectories(const char* first, const char* second, std::string* difference = nullptr,
                         u32* error = nullptr);

  u32 GetCompareAttributes() const { return compare_attributes_; }
  u32 GetCompareDirTimes() const { return compare_dir_times_; }

 private:
  struct Walker;
  u32 compare_attributes_;
  u32 compare_dir_times_;
  std::unique_ptr<Walker> walker_;  // listings and read buffers, reused by every call
};
