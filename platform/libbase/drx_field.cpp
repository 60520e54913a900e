// DRX_Field (one named text field and its one-field encoding) and DRX_FieldList (the
// owned, ordered children of a record). Whole-tree work is in drx_configobj.cpp.

#include "libbase/drx_field.h"

#include <charconv>
#include <cstring>
#include <new>
#include <vector>

#include "libbase/drx_configobj.h"
#include "libbase/drx_report.h"

namespace {

// A heap copy of `length` bytes plus two terminating NULs (the buffer size is length + 2).
std::unique_ptr<char[]> CopyBytes(const void* bytes, u32 length) {
  // The size is added as size_t so that a length near the u32 limit does not wrap. A failed
  // allocation gives a null pointer and no exception, and each caller has to check for it.
  std::unique_ptr<char[]> copy(new (std::nothrow) char[static_cast<size_t>(length) + 2]);
  if (copy) {
    if (length > 0) std::memcpy(copy.get(), bytes, length);
    copy[length] = '\0';
    copy[length + 1] = '\0';
  }
  return copy;
}

// These two bytes would end an item early when ScanItem reads it back, so Serialize refuses a
// field that holds one. With length 0 the pointer is not read and may be null.
bool HoldsReservedByte(const char* bytes, u32 length) {
  for (u32 i = 0; i < length; ++i) {
    if (bytes[i] == DRX_FIELD_SEPARATOR || bytes[i] == '\0') return true;
  }
  return false;
}

// Finds the 0x01 that ends a name or value starting at `start`: 1 with its length, 0 when
// a NUL, the end of the buffer or more than `limit` bytes come first.
int ScanItem(const char* buffer, u32 bufferSize, u32 start, u32 limit, u32* length) {
  for (u32 n = 0;; ++n) {
    // Computed in 64 bits, so a start near the top of the u32 range cannot wrap round to the front
    // of the buffer.
    u64 at = static_cast<u64>(start) + n;
    if (at >= bufferSize) return 0;
    char c = buffer[at];
    // The separator is tested before the limit, so an item of exactly `limit` bytes passes. With
    // limit 3, "abc" and its separator give length 3, while "abcd" fails at n = 3.
    if (c == DRX_FIELD_SEPARATOR) {
      *length = n;
      return 1;
    }
    if (c == '\0' || n == limit) return 0;
  }
}

int SameBytes(const char* a, u32 aLength, const char* b, u32 bLength) {
  if (aLength != bLength) return 0;
  // The length test comes first because the pointers may be null when there are no bytes to
  // compare.
  return aLength == 0 || std::memcmp(a, b, aLength) == 0;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// DRX_Field

DRX_Field::DRX_Field(const char* name, DRX_ConfigObj* parent) : parent_(parent) {
  if (name == nullptr) {
    DRX_Report()(DRX_LEVEL_DEBUG, "Invalid field name.");
    SetValid(0);
    return;
  }
  // SetName marks the field valid itself when it succeeds; only the failure has to be recorded
  // here.
  if (!SetName(name)) SetValid(0);
}

DRX_Field::DRX_Field(const char* name, DRX_ConfigObj* parent, i32 type) : parent_(parent), type_(type) {
  // Unlike in the constructor above, a null name is no error here: the field just starts without a
  // name.
  if (name != nullptr && !SetName(name)) SetValid(0);
}

DRX_Field::~DRX_Field() {
  // A field deleted directly takes itself out of its list, which would otherwise keep a dangling
  // pointer. When DeleteListItem does the deleting, list_ is already null and nothing happens
  // here.
  if (list_ != nullptr) list_->RemoveListItem(this);
}

u32 DRX_Field::GetDataSize() {
  // An upper bound for Serialize, not the exact length, since the stored sizes include two NULs
  // each. Name "ab" and value "xyz" give 4 + 5 + 5 = 14, while the encoding takes 9 bytes. The sum
  // is made in 64 bits and capped.
  u64 size = static_cast<u64>(name_size_) + value_size_ + 5;
  return size > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<u32>(size);
}

u32 DRX_Field::GetFieldCount() { return 0; }

int DRX_Field::GetFieldByIndex(u32, DRX_Field** out) {
  if (out) *out = nullptr;
  return 0;
}

int DRX_Field::GetFieldByName(const char*, DRX_Field** out) {
  if (out) *out = nullptr;
  return 0;
}

u32 DRX_Field::GetTotalFieldCount() { return 1; }

// Both copies are made before anything is replaced, so a failed allocation leaves this field as it
// was. Parent, list membership and the valid flag are not copied.
int DRX_Field::CopyFrom(DRX_Field* source) {
  if (source == nullptr) return 0;
  if (source == this) return 1;
  std::unique_ptr<char[]> name;
  if (source->name_) {
    name = CopyBytes(source->name_.get(), source->GetNameLength());
    if (!name) return 0;
  }
  std::unique_ptr<char[]> value;
  if (source->value_) {
    value = CopyBytes(source->value_.get(), source->GetValueLength());
    if (!value) return 0;
  }
  name_ = std::move(name);
  name_size_ = source->name_size_;
  value_ = std::move(value);
  value_size_ = source->value_size_;
  // Only a record object may carry the record type.
  if (source->type_ != DRX_FIELD_TYPE_RECORD) type_ = source->type_;
  return 1;
}

int DRX_Field::Serialize(char* buffer, u32 bufferSize, u32* position) {
  if (buffer == nullptr || position == nullptr) return 0;
  u32 nameLength = GetNameLength();
  u32 valueLength = GetValueLength();
  // The type is written as a single character, so only 0 to 9 can be encoded.
  if (type_ < 0 || type_ > 9 || HoldsReservedByte(name_.get(), nameLength) ||
      HoldsReservedByte(value_.get(), valueLength)) {
    DRX_Report()(DRX_LEVEL_DEBUG, "DRX_Field::Serialize: Field cannot be encoded - %s", name_ ? name_.get() : "");
    return 0;
  }
  // The 4 is the type digit plus three separators: name "Port" and value "8080" need 4 + 4 + 4 =
  // 12 bytes. No terminating NUL is written.
  u64 need = static_cast<u64>(nameLength) + valueLength + 4;
  // The position is checked first, as the unsigned subtraction would wrap if it lay past the end.
  // On failure neither the buffer nor the position has changed.
  if (*position > bufferSize || need > bufferSize - *position) return 0;
  char* out = buffer + *position;
  *out++ = static_cast<char>('0' + type_);
  *out++ = DRX_FIELD_SEPARATOR;
  if (nameLength > 0) std::memcpy(out, name_.get(), nameLength);
  out += nameLength;
  *out++ = DRX_FIELD_SEPARATOR;
  if (valueLength > 0) std::memcpy(out, value_.get(), valueLength);
  out += valueLength;
  *out++ = DRX_FIELD_SEPARATOR;
  *position += static_cast<u32>(need);
  return 1;
}

int DRX_Field::Deserialize(const char* buffer, u32 bufferSize, u32* position, DRX_ConfigObj* parent) {
  if (buffer == nullptr || position == nullptr) return 0;
  u64 p = *position;
  // The type digit and the separator after it (which is not looked at).
  if (p + 2 > bufferSize) return 0;
  // Only text fields are read back here, although Serialize writes any one-digit type.
  if (buffer[p] - '0' != DRX_FIELD_TYPE_TEXT) return 0;
  u32 nameStart = static_cast<u32>(p + 2);
  u32 nameLength = 0;
  if (!ScanItem(buffer, bufferSize, nameStart, DRX_FIELD_MAX_NAME, &nameLength)) return 0;
  // Cannot wrap: ScanItem found the separator inside the buffer, so the value starts at bufferSize
  // at the latest.
  u32 valueStart = nameStart + nameLength + 1;
  u32 valueLength = 0;
  if (!ScanItem(buffer, bufferSize, valueStart, DRX_FIELD_MAX_VALUE, &valueLength)) return 0;

  // The field and the position are changed only after both copies exist, so a failed read leaves
  // them untouched.
  std::unique_ptr<char[]> name = CopyBytes(buffer + nameStart, nameLength);
  std::unique_ptr<char[]> value = CopyBytes(buffer + valueStart, valueLength);
  if (!name || !value) return 0;
  name_ = std::move(name);
  name_size_ = nameLength + 2;
  value_ = std::move(value);
  value_size_ = valueLength + 2;
  type_ = DRX_FIELD_TYPE_TEXT;

  // Starts on the separator that ends the value and moves past it and any that follow directly.
  // For name "ab" and value "xyz" read from position 0, the name starts at 2, the value at 5, and
  // the position goes from 8 to 9.
  u32 end = valueStart + valueLength;
  while (end < bufferSize && buffer[end] == DRX_FIELD_SEPARATOR) ++end;
  *position = end;
  // Only the back pointer is set; adding the field to a list is left to the caller.
  parent_ = parent;
  SetValid(1);
  return 1;
}

// Returns 1 for equal, not 0 as memcmp does, and reports the first difference at debug level. The
// sizes are compared after the bytes because an unset value has size 0 and an empty one size 2:
// those two count as different.
int DRX_Field::Compare(DRX_Field* other) {
  if (other == nullptr) return 0;
  if (other == this) return 1;
  const char* difference = nullptr;
  if (type_ != other->type_) {
    difference = "Different field type";
  } else if (!SameBytes(name_.get(), GetNameLength(), other->name_.get(), other->GetNameLength())) {
    difference = "Different field name";
  } else if (!SameBytes(value_.get(), GetValueLength(), other->value_.get(), other->GetValueLength())) {
    difference = "Different field value";
  } else if (name_size_ != other->name_size_) {
    difference = "Different name length";
  } else if (value_size_ != other->value_size_) {
    difference = "Different value length";
  }
  if (difference != nullptr) {
    DRX_Report()(DRX_LEVEL_DEBUG, "%s", difference);
    return 0;
  }
  return 1;
}

DRX_Field* DRX_Field::Clone() {
  // "Field" is a passing name that gets the constructor through; CopyFrom replaces it, or removes
  // it if the source has none. The caller owns the result, which has no parent and is in no list.
  std::unique_ptr<DRX_Field> copy(new (std::nothrow) DRX_Field("Field", nullptr));
  if (!copy || !copy->IsValid() || !copy->CopyFrom(this)) return nullptr;
  return copy.release();
}

std::string DRX_Field::GetPath() const {
  std::vector<const DRX_Field*> chain;
  // The chain is collected from this field up to the root and then read backwards, giving for
  // example "Cfg/Net/Port". An ancestor without a name leaves an empty part between the slashes.
  for (const DRX_Field* f = this; f != nullptr; f = f->parent_) chain.push_back(f);
  std::string path;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    if (it != chain.rbegin()) path += '/';
    if ((*it)->name_) path.append((*it)->name_.get(), (*it)->GetNameLength());
  }
  return path;
}

int DRX_Field::BuildPath(char* buffer, u32 size) {
  if (buffer == nullptr || size == 0) return 0;
  // The path is appended to the text already in the buffer, so the caller must pass a terminated
  // string, empty if nothing is to precede it.
  size_t used = strnlen(buffer, size);
  if (used == size) return 0;  // not terminated within size
  std::string path = GetPath();
  // Leaves room for the NUL: with size 16 and 4 bytes used, a path of 11 bytes fits and one of 12
  // is refused with the buffer unchanged.
  if (path.size() >= size - used) return 0;
  std::memcpy(buffer + used, path.c_str(), path.size() + 1);
  return 1;
}

int DRX_Field::SetValue(const void* text, u32 length) {
  // Null removes the value altogether, whereas a non-null pointer with length 0 stores an empty
  // value of size 2.
  if (text == nullptr) {
    value_.reset();
    value_size_ = 0;
    return 1;
  }
  if (length > 0xFFFFFFFFu - 2) return 0;
  // Copied before the old value is released, so `text` may point into that value. If the copy
  // fails the old value is still dropped, unlike in SetName, which keeps the old name.
  std::unique_ptr<char[]> value = CopyBytes(text, length);
  value_.reset();
  value_size_ = 0;
  if (!value) return 0;
  value_ = std::move(value);
  value_size_ = length + 2;
  return 1;
}

int DRX_Field::SetValue(int value) {
  // The longest 32-bit value, "-2147483648", takes 11 characters. std::to_chars writes no
  // terminator, so the length comes from its end pointer.
  char text[16];
  auto result = std::to_chars(text, text + sizeof text, value);
  return SetValue(text, static_cast<u32>(result.ptr - text));
}

int DRX_Field::SetValue(const char* text) {
  if (text == nullptr) return SetValue(static_cast<const void*>(nullptr), 0);
  size_t length = std::strlen(text);
  if (length > 0xFFFFFFFFu - 2) return 0;
  return SetValue(static_cast<const void*>(text), static_cast<u32>(length));
}

int DRX_Field::SetName(const char* name) {
  if (name == nullptr) return 0;
  size_t length = std::strlen(name);
  // Checked while still a size_t, because the cast to u32 would silently shorten a longer length.
  if (length > 0xFFFFFFFFu - 2) return 0;
  return SetName(static_cast<const void*>(name), static_cast<u32>(length));
}

int DRX_Field::SetName(const void* name, u32 length) {
  if (name == nullptr || length > 0xFFFFFFFFu - 2) return 0;
  std::unique_ptr<char[]> copy = CopyBytes(name, length);
  if (!copy) return 0;
  name_ = std::move(copy);
  name_size_ = length + 2;
  // This also makes a field usable again that its constructor had marked invalid.
  SetValid(1);
  return 1;
}

void DRX_Field::ClearName() {
  name_.reset();
  name_size_ = 0;
}

int DRX_Field::HasName(const char* name) const {
  if (name == nullptr || !name_) return 0;
  size_t length = std::strlen(name);
  // An exact, case-sensitive match. The length test keeps memcmp inside both buffers and stops
  // "Port" from matching "Ports".
  return length == GetNameLength() && std::memcmp(name, name_.get(), length) == 0;
}

// Moves the buffer without allocating, so it cannot fail; `other` is left without a name.
void DRX_Field::TakeName(DRX_Field& other) {
  name_ = std::move(other.name_);
  name_size_ = other.name_size_;
  other.name_size_ = 0;
}

// ---------------------------------------------------------------------------------------
// DRX_FieldList

DRX_FieldList::~DRX_FieldList() { Clear(); }

// Deletes the fields, not just the links: each pass frees the head, and RemoveListItem moves
// first_ on to the next one.
int DRX_FieldList::Clear() {
  while (first_ != nullptr) DeleteListItem(first_);
  return 1;
}

int DRX_FieldList::GetHeadItem(DRX_Field** out) const {
  if (out) *out = first_;
  return first_ != nullptr;
}

int DRX_FieldList::GetItem(const char* name, DRX_Field** out) const {
  DRX_Field* field = GetListItem(name);
  if (out) *out = field;
  return field != nullptr;
}

int DRX_FieldList::GetItemByPos(u32 pos, DRX_Field** out) const {
  DRX_Field* field = GetListItemByPos(pos);
  if (out) *out = field;
  return field != nullptr;
}

const char* DRX_FieldList::GetNameByPos(u32 pos) const {
  DRX_Field* field = GetListItemByPos(pos);
  return field ? field->GetName() : nullptr;
}

int DRX_FieldList::IsItemValid(const char* name) const {
  // An empty name is turned down here, though GetListItem would find a field whose name is empty.
  // The check is for presence and does not look at the field's valid flag.
  if (name == nullptr || *name == '\0') return 0;
  return GetListItem(name) != nullptr;
}

int DRX_FieldList::AddItemToHead(DRX_Field* field) {
  // A field can be in one list at a time. On success the list owns it and will delete it; on 0 it
  // remains the caller's.
  if (field == nullptr || field->list_ != nullptr) return 0;
  Link(field, nullptr, first_);
  return 1;
}

int DRX_FieldList::AddItemToTail(DRX_Field* field) {
  if (field == nullptr || field->list_ != nullptr) return 0;
  Link(field, last_, nullptr);
  return 1;
}

// Unlinks without deleting, so the field becomes the caller's to free. Get its pointer beforehand,
// as only a status is returned.
int DRX_FieldList::RemoveItem(const char* name) { return RemoveListItem(GetListItem(name)); }

int DRX_FieldList::DeleteItem(const char* name) { return DeleteListItem(GetListItem(name)); }

int DRX_FieldList::DeleteItemByPos(u32 pos) { return DeleteListItem(GetListItemByPos(pos)); }

int DRX_FieldList::DeleteHeadItem() { return DeleteListItem(first_); }

int DRX_FieldList::DeleteTailItem() { return DeleteListItem(last_); }

int DRX_FieldList::MoveItemToHead(const char* name) {
  DRX_Field* field = GetListItem(name);
  if (field == nullptr) return 0;
  if (field == first_) return 1;
  // Must come before the add, which refuses a field that is still in a list.
  RemoveListItem(field);
  return AddItemToHead(field);
}

int DRX_FieldList::MoveItemToTail(const char* name) {
  DRX_Field* field = GetListItem(name);
  if (field == nullptr) return 0;
  if (field == last_) return 1;
  RemoveListItem(field);
  return AddItemToTail(field);
}

int DRX_FieldList::MoveItemUp(const char* name) {
  DRX_Field* field = GetListItem(name);
  if (field == nullptr) return 0;
  // Read before the removal, which clears prev_. In a, b, c, moving c up keeps b here, takes c out
  // and inserts it before b, giving a, c, b.
  DRX_Field* before = field->prev_;
  if (before == nullptr) return 1;
  RemoveListItem(field);
  return InsertItemBefore(field, before);
}

int DRX_FieldList::MoveItemDown(const char* name) {
  DRX_Field* field = GetListItem(name);
  if (field == nullptr) return 0;
  DRX_Field* after = field->next_;
  if (after == nullptr) return 1;
  RemoveListItem(field);
  return InsertItemAfter(field, after);
}

DRX_Field* DRX_FieldList::GetListItem(const char* name) const {
  if (name == nullptr) return nullptr;
  // Duplicate names are not refused when fields are added; the first in list order wins and later
  // ones can be reached only by position.
  for (DRX_Field* f = first_; f != nullptr; f = f->next_) {
    if (f->HasName(name)) return f;
  }
  return nullptr;
}

DRX_Field* DRX_FieldList::GetListItemByPos(u32 pos) const {
  // Positions start at 0. This bound is what lets the walk below follow next_ without testing for
  // null.
  if (pos >= count_) return nullptr;
  DRX_Field* f = first_;
  while (pos-- > 0) f = f->next_;
  return f;
}

int DRX_FieldList::InsertItemBefore(DRX_Field* field, DRX_Field* existing) {
  // `existing` must belong to this very list; otherwise Link would tie two lists together and
  // count the field in the wrong one.
  if (field == nullptr || existing == nullptr || field->list_ != nullptr || existing->list_ != this) return 0;
  Link(field, existing->prev_, existing);
  return 1;
}

int DRX_FieldList::InsertItemAfter(DRX_Field* field, DRX_Field* existing) {
  if (field == nullptr || existing == nullptr || field->list_ != nullptr || existing->list_ != this) return 0;
  Link(field, existing, existing->next_);
  return 1;
}

int DRX_FieldList::RemoveListItem(DRX_Field* field) {
  if (field == nullptr || field->list_ != this) return 0;
  if (field->prev_) field->prev_->next_ = field->next_;
  else first_ = field->next_;
  if (field->next_) field->next_->prev_ = field->prev_;
  else last_ = field->prev_;
  // Clearing all three pointers marks the field as free, so that it can be added again and its
  // destructor leaves the list alone.
  field->prev_ = nullptr;
  field->next_ = nullptr;
  field->list_ = nullptr;
  --count_;
  return 1;
}

int DRX_FieldList::DeleteListItem(DRX_Field* field) {
  // A null field or one from another list is refused here and therefore not deleted.
  if (!RemoveListItem(field)) return 0;
  delete field;
  return 1;
}

void DRX_FieldList::Swap(DRX_FieldList& other) {
  std::swap(first_, other.first_);
  std::swap(last_, other.last_);
  std::swap(count_, other.count_);
  // Every field points back to its list, so both chains must be relabelled; otherwise
  // RemoveListItem would refuse them and their destructors would address the wrong list. The
  // fields' parent pointers are not changed.
  for (DRX_Field* f = first_; f != nullptr; f = f->next_) f->list_ = this;
  for (DRX_Field* f = other.first_; f != nullptr; f = f->next_) f->list_ = &other;
}

// Relies on its callers: `field` must be in no list, and `before` and `after` must be neighbours,
// with null standing for an end of the list. In an empty list both are null, and the field becomes
// first and last.
void DRX_FieldList::Link(DRX_Field* field, DRX_Field* before, DRX_Field* after) {
  field->prev_ = before;
  field->next_ = after;
  field->list_ = this;
  if (before) before->next_ = field;
  else first_ = field;
  if (after) after->prev_ = field;
  else last_ = field;
  ++count_;
}
