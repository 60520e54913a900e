// DRX_ConfigObj: the record of the whole system, a tree of named text fields and named
// child records. Values are stored as text; typed accessors write and parse them
// locale-independently. Whole trees encode to a length-prefixed binary form (any byte is
// safe in names and values), save to checked record files and can be encrypted.
#pragma once

#include <cstddef>
#include <string>

#include "libbase/drx_field.h"

// Limits of the whole-tree decoder.
inline constexpr u32 DRX_RECORD_MAX_NAME = 10240;
inline constexpr u32 DRX_RECORD_MAX_VALUE = 16u * 1024 * 1024;
inline constexpr u32 DRX_RECORD_MAX_DEPTH = 64;
inline constexpr u32 DRX_RECORD_MAX_NODES = 1000000;

// The record version every file of the system is saved with.
inline constexpr u32 DRX_RECORD_VERSION = 9;

class DRX_ConfigObj : public DRX_Field {
 public:
  // An unnamed root.
  DRX_ConfigObj();
  // A record named `name` (null: unnamed) whose parent pointer is `parent`; it is not
  // linked into the parent's children (AddConfigObj does that).
  explicit DRX_ConfigObj(const char* name, DRX_ConfigObj* parent = nullptr);
  explicit DRX_ConfigObj(DRX_ConfigObj* parent);
  explicit DRX_ConfigObj(std::nullptr_t);
  // An independent copy of the whole tree (name and children), without parent. When a
  // copy step fails the new object is left invalid (IsValid() == 0) and empty.
  DRX_ConfigObj(const DRX_ConfigObj& other);
  DRX_ConfigObj& operator=(const DRX_ConfigObj&) = delete;
  ~DRX_ConfigObj() override;

  // ---- tree slots ----
  u32 GetDataSize() override;
  u32 GetFieldCount() override;
  int GetFieldByIndex(u32 index, DRX_Field** out) override;
  int GetFieldByName(const char* name, DRX_Field** out) override;
  u32 GetTotalFieldCount() override;
  // Replaces name and children by a copy of source's (a text field source copies name
  // only). On failure nothing changes. A record's own value is not part of the record:
  // it is not copied, encoded or compared.
  int CopyFrom(DRX_Field* source) override;
  // Whole-tree encoding of this record at *position (bounded by bufferSize; GetDataSize()
  // is always enough).
  int Serialize(char* buffer, u32 bufferSize, u32* position) override;
  // Replaces name and children by the tree encoded at *position and advances *position
  // past it; on failure nothing changes.
  int Deserialize(const char* buffer, u32 bufferSize, u32* position, DRX_ConfigObj* parent) override;
  // 1 when names, fields, values and children are equal, in order; the first difference
  // is reported at level 2.
  int Compare(DRX_Field* other) override;
  DRX_Field* Clone() override;

  // Encodes the whole tree; 0 on failure (error code in *error).
  int Encode(std::string* out, u32* error = nullptr) const;
  // Replaces name and children by the decoded tree, which must fill `length` exactly;
  // on failure nothing changes.
  int Decode(const void* data, size_t length, u32* error = nullptr);

  // ---- adding children ----
  int AddField(const char* name, DRX_Field** out, int append, int checkDuplicate);
  int AddField(const char* name, DRX_Field* field, int checkDuplicate);
  int AddField(DRX_Field* field);
  int AddField(DRX_Field* field, int checkDuplicate);
  int AddField(DRX_Field* field, int checkDuplicate, int setParent);
  // Typed values, stored as text (numbers in decimal, doubles in shortest round-trip form).
  int AddField(const char* name, const char* value, int checkDuplicate = 0);
  int AddField(const char* name, const std::string& value, int checkDuplicate = 0);
  int AddField(const char* name, u32 value, int checkDuplicate = 0);
  int AddField(const char* name, u64 value, int checkDuplicate = 0);
  int AddField(const char* name, int value, int checkDuplicate = 0);
  int AddField(const char* name, u16 value, int checkDuplicate = 0);
  int AddField(const char* name, double value, int checkDuplicate = 0);
  // A text field holding `length` arbitrary bytes.
  int AddFieldData(const char* name, const void* data, u32 length, int checkDuplicate = 0);
  DRX_ConfigObj* AddConfigObj(const char* name);
  int AddConfigObj(const char* name, DRX_ConfigObj** out);

  // ---- reading children: 1 when the child exists and its value was stored;
  //      otherwise 0 and the output is left unchanged ----
  int GetField(const char* name, char* buffer, u32 size);
  int GetField(const char* name, std::string* value);
  int GetField(const char* name, u32* value);
  int GetField(const char* name, u64* value);
  int GetField(const char* name, int* value);
  int GetField(const char* name, u16* value);
  int GetField(const char* name, double* value);
  // The first child of that name, only when it is a record (it stays linked).
  int GetField(const char* name, DRX_ConfigObj** out);
  int GetFieldById(u32 id, DRX_Field** out);
  int IsFieldExists(const char* name);

  // ---- removing children ----
  int DeleteFieldByIndex(u32 index);
  int DeleteField(const char* name);
  // Unlinks the named child without destroying it; the caller takes it over.
  int RemoveField(const char* name);
  int Clear();
  // Takes over the name and children of `tree` (a free record, say one just decoded)
  // without copying them; `tree` keeps this record's old children and no name.
  void TakeTree(DRX_ConfigObj& tree);
  // Exchanges the children of two records (names stay); the children's parents follow.
  // 0 when one record lies inside the other (that would make a cycle).
  int SwapChildren(DRX_ConfigObj& other);

  DRX_FieldList* GetFieldList() { return &children_; }
  const DRX_FieldList* GetFieldList() const { return &children_; }
  DRX_Field* GetHead() const { return children_.GetHead(); }

  // ---- files ----
  // Loads a record file (falls back to "<name>.bak" when the file is damaged); replaces
  // the children (the record keeps its own name). fileType/version receive the header's.
  int Load(const char* fileName, u32* error, u32* fileType = nullptr, u32* version = nullptr);
  // Saves atomically; the previous file is kept as "<name>.bak".
  int Save(const char* fileName, u32 fileType, u32 version, u32* error);
  // For a caller that loaded a file whose content it cannot use: moves the file aside
  // as "<name>.corrupt-YYYYMMDDhhmmss" so that resetting never overwrites the only copy.
  static int MoveAside(const char* fileName, u32* error);

  // ---- protection: replaces the children by one encrypted field and back ----
  // The key is the SHA-256 of keyText (AES-256-GCM); algorithm and flags are reserved and
  // must be 0. Encrypt replaces the children by the text field "EncryptedData"; Decrypt
  // restores them and fails, leaving the record unchanged, on a wrong key or any change.
  int Encrypt(const char* keyText, u32 algorithm, u32 flags);
  int Decrypt(const char* keyText, u32 algorithm, u32 flags);

 private:
  // Checks shared by the AddField overloads that adopt a field.
  int CanAdopt(DRX_Field* field) const;
  // Deep copy of source's children into `into` (empty); 0 when an allocation failed.
  static int CopyChildren(const DRX_ConfigObj& source, DRX_ConfigObj* into);

  DRX_FieldList children_;
};
