// DRX_StringList: lines of text (e-mail bodies, reports, exports) kept as heap copies in a
// DRX_List<char*>. Unlike a plain list it owns its texts: deleting a line frees it.
// Lines are stored without line ends; Save writes each one followed by "\n".
#pragma once

#include <cstddef>
#include <string>

#include "libbase/drx_list.h"

class DRX_StringList : public DRX_List<char*> {
 public:
  DRX_StringList();
  ~DRX_StringList() override;

  // Appends a copy of `line`; 0 for null or when the copy cannot be made.
  int AddString(const char* line);
  // Appends the printf-like formatted text as one line.
  int AddStringEx(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Removes and frees every line; 1.
  int ClearAll();
  // Writes the lines to `fileName`, each followed by "\n". The file is written beside
  // the target under a temporary name and renamed over it, so a reader never sees half
  // a file and a failed save leaves the previous file as it was.
  int Save(const char* fileName);
  // Appends copies of this list's lines to `target` (which may be this list); on failure
  // nothing is appended.
  int Export(DRX_StringList* target);
  // Bytes of all lines plus one line break for each.
  u32 GetDataLength() const { return data_length_; }

  // Lines enter only as copies (AddString, AddStringEx, Export): the list's plain inserts
  // would give it texts it does not own, and unlinking or deleting a line with its text
  // handed back would leave the caller with freed memory.
  template <typename... A> int AddItemToHead(A&&...) = delete;
  template <typename... A> int AddItemToTail(A&&...) = delete;
  template <typename... A> int AddItemBefore(A&&...) = delete;
  template <typename... A> int AddItemAfter(A&&...) = delete;
  template <typename... A> int AddItemByPos(A&&...) = delete;
  template <typename... A> int InsertItemBefore(A&&...) = delete;
  template <typename... A> int InsertItemAfter(A&&...) = delete;
  template <typename... A> int RemoveListItem(A&&...) = delete;
  using DRX_List<char*>::DeleteItem;
  int DeleteItem(u32 id, char** out) = delete;

 protected:
  void DestroyItemData(char*& line) override;

 private:
  int AddCopy(const char* text, size_t length);

  u32 data_length_ = 0;
};

// Adds lines to a list for a writer of many lines: after the first line that cannot be added
// it adds nothing more and Ok() is 0, so the writer checks once at the end.
class DRX_StringListWriter {
 public:
  explicit DRX_StringListWriter(DRX_StringList* list) : list_(list) {}
  void Add(const std::string& line) {
    if (ok_ && !list_->AddString(line.c_str())) ok_ = false;
  }
  // Lines of a part written by another function: its result joins this one's.
  void Join(int result) { ok_ = ok_ && result != 0; }
  int Ok() const { return ok_ ? 1 : 0; }

 private:
  DRX_StringList* list_;
  bool ok_ = true;
};
