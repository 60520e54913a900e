// DRX_Field and DRX_FieldList: one named text field of a record, and the ordered list
// of a record's children. The one-field text encoding lives here; whole-tree encoding,
// files and encryption belong to DRX_ConfigObj. Not thread-safe: owners lock around them.
#pragma once

#include <memory>
#include <string>

#include "libbase/drx_object.h"

class DRX_ConfigObj;
class DRX_FieldList;

inline constexpr i32 DRX_FIELD_TYPE_TEXT = 1;
inline constexpr i32 DRX_FIELD_TYPE_RECORD = 2;

// Limits of the one-field encoding's decoder.
inline constexpr u32 DRX_FIELD_MAX_NAME = 10240;
inline constexpr u32 DRX_FIELD_MAX_VALUE = 20480;

// The separator byte of the one-field encoding.
inline constexpr char DRX_FIELD_SEPARATOR = '\x01';

class DRX_Field : public DRX_Object {
 public:
  // A text field without value. A null name is reported and leaves the field invalid and unnamed.
  DRX_Field(const char* name, DRX_ConfigObj* parent);
  // Unlinks itself from a list that still holds it, then frees name and value.
  ~DRX_Field() override;

  virtual u32 GetDataSize();
  virtual u32 GetFieldCount();
  virtual int GetFieldByIndex(u32 index, DRX_Field** out);
  virtual int GetFieldByName(const char* name, DRX_Field** out);
  virtual u32 GetTotalFieldCount();
  // Copies name, value and type (a text field never takes the record type); keeps parent
  // and links.
  virtual int CopyFrom(DRX_Field* source);
  // One-field encoding: '0'+type, 0x01, name, 0x01, value, 0x01. Refuses names and values
  // that hold 0x01 or NUL, and output that would not fit in bufferSize.
  virtual int Serialize(char* buffer, u32 bufferSize, u32* position);
  // Reads one field at *position (never past bufferSize); on failure the field is unchanged.
  virtual int Deserialize(const char* buffer, u32 bufferSize, u32* position, DRX_ConfigObj* parent);
  // 1 when type, name, value, name size and value size are equal; the first difference
  // is reported at level 2.
  virtual int Compare(DRX_Field* other);
  virtual DRX_Field* Clone();
  // Appends "root/.../name" to the text in buffer (bounded by size); 0 when it does not
  // fit, and buffer is then unchanged.
  virtual int BuildPath(char* buffer, u32 size);
  // The names from the root down, joined by '/'.
  std::string GetPath() const;

  // Replaces the value by `length` bytes of `text` (null: no value).
  int SetValue(const void* text, u32 length);
  // The decimal text of value.
  int SetValue(int value);
  // A NUL-terminated text (null: no value).
  int SetValue(const char* text);
  // Replaces the name by a copy; 0 for null (the name is then unchanged).
  int SetName(const char* name);
  // Replaces the name by `length` bytes of `name` (may hold any byte); 0 for null.
  int SetName(const void* name, u32 length);
  // Drops the name: the field becomes unnamed (lookups by name never find it).
  void ClearName();

  // The name (NUL-terminated), or null for an unnamed field.
  const char* GetName() const { return name_.get(); }
  u32 GetNameLength() const { return name_size_ >= 2 ? name_size_ - 2 : 0; }
  u32 GetNameSize() const { return name_size_; }
  // 1 when the name is exactly the C text `name` (never for an unnamed field).
  int HasName(const char* name) const;
  // The value (NUL-terminated), or null when none was set.
  const char* GetValue() const { return value_.get(); }
  u32 GetValueLength() const { return value_size_ >= 2 ? value_size_ - 2 : 0; }
  u32 GetValueSize() const { return value_size_; }
  i32 GetType() const { return type_; }
  int IsRecord() const { return type_ == DRX_FIELD_TYPE_RECORD; }
  DRX_ConfigObj* GetParent() const { return parent_; }
  void SetParent(DRX_ConfigObj* parent) { parent_ = parent; }
  DRX_Field* GetNext() const { return next_; }
  DRX_Field* GetPrev() const { return prev_; }
  // The list that holds the field, or null for a free field.
  DRX_FieldList* GetList() const { return list_; }

 protected:
  // For record objects: a null name gives a valid unnamed record, without a report.
  DRX_Field(const char* name, DRX_ConfigObj* parent, i32 type);
  void SetType(i32 type) { type_ = type; }
  // Moves other's name into this field; other becomes unnamed.
  void TakeName(DRX_Field& other);

 private:
  friend class DRX_FieldList;

  DRX_ConfigObj* parent_;
  DRX_Field* next_ = nullptr;
  DRX_Field* prev_ = nullptr;
  DRX_FieldList* list_ = nullptr;
  i32 type_ = DRX_FIELD_TYPE_TEXT;
  std::unique_ptr<char[]> name_;
  u32 name_size_ = 0;  // name length + 2; 0 when unnamed
  std::unique_ptr<char[]> value_;
  u32 value_size_ = 0;  // value length + 2; 0 when there is no value
};

// The owned, ordered children of a record. Name lookups are byte-exact and case-sensitive,
// the first match in list order wins, and unnamed fields never match.
// A field is in at most one list: linking a field that another list holds fails.
class DRX_FieldList : public DRX_Object {
 public:
  DRX_FieldList() = default;
  ~DRX_FieldList() override;

  int Clear();
  u32 Count() const { return count_; }
  DRX_Field* GetHead() const { return first_; }
  DRX_Field* GetTail() const { return last_; }
  int GetHeadItem(DRX_Field** out) const;
  int GetItem(const char* name, DRX_Field** out) const;
  int GetItemByPos(u32 pos, DRX_Field** out) const;
  const char* GetNameByPos(u32 pos) const;
  int IsItemValid(const char* name) const;
  int AddItemToHead(DRX_Field* field);
  int AddItemToTail(DRX_Field* field);
  int RemoveItem(const char* name);
  int DeleteItem(const char* name);
  int DeleteItemByPos(u32 pos);
  int DeleteHeadItem();
  int DeleteTailItem();
  int MoveItemToHead(const char* name);
  int MoveItemToTail(const char* name);
  int MoveItemUp(const char* name);
  int MoveItemDown(const char* name);

  // Linking primitives.
  DRX_Field* GetListItem(const char* name) const;
  DRX_Field* GetListItemByPos(u32 pos) const;
  int InsertItemBefore(DRX_Field* field, DRX_Field* existing);
  int InsertItemAfter(DRX_Field* field, DRX_Field* existing);
  int RemoveListItem(DRX_Field* field);
  int DeleteListItem(DRX_Field* field);
  // Exchanges the contents of two lists.
  void Swap(DRX_FieldList& other);

 private:
  void Link(DRX_Field* field, DRX_Field* before, DRX_Field* after);

  DRX_Field* first_ = nullptr;
  DRX_Field* last_ = nullptr;
  u32 count_ = 0;
};
